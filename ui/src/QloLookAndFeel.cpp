/*
 * Acts as a JUCE LookAndFeel that loads the plug-in's two embedded faces and colours its drawing
 * from a palette. Each window attaches its own palette, and drawing uses the most recently
 * attached one, falling back to an owned palette of default colours. While any window is attached,
 * this object is the global default LookAndFeel. It gives up that role when the last window
 * detaches. Overrides supply the plug-in typeface for fonts that name it and draw scrollbars,
 * popup menus and tooltips.
 */
#include "QloLookAndFeel.h"

#include "QloConstants.h"
#include "QloEmbeddedResources.h"
#include "QloUiHelpers.h"

#include <algorithm>

namespace
{
juce::Typeface::Ptr makeTypeface(const qlo::EmbeddedData& data)
{
    return juce::Typeface::createSystemTypefaceFor(data.data, data.size);
}

bool isPluginTypeface(const juce::Font& font)
{
    // Fonts are matched by typeface name ignoring case; only these are served from the embedded
    // faces.
    return font.getTypefaceName().equalsIgnoreCase(QloConstants::typefaceName);
}
} // namespace

QloLookAndFeel::QloLookAndFeel()
{
    const QloSchemeColours defaults{QloSettings::parseColour(QloConstants::defaultColourBg1),
                                    QloSettings::parseColour(QloConstants::defaultColourBg2),
                                    QloSettings::parseColour(QloConstants::defaultColourAccent)};
    // The owned palette gets the default colours twice with a mix of 0, so getPalette has colours
    // before any window attaches.
    ownPalette.setColours(defaults, defaults, 0.0f);

    regularTypeface = makeTypeface(qlo::getRegularTypefaceData());
    mediumTypeface = makeTypeface(qlo::getMediumTypefaceData());

    // Popup windows stay unfilled so that the rounded panel of drawPopupMenuBackground shows.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00ffffff));
}

QloLookAndFeel::~QloLookAndFeel()
{
    regularTypeface = nullptr;
    mediumTypeface = nullptr;
}

void QloLookAndFeel::attachWindow(const QloColourScheme& windowPalette)
{
    bindPalette(windowPalette);
    // Only the first attach, while another LookAndFeel is default, changes the global default and
    // clears the cache.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() != this)
    {
        juce::LookAndFeel::setDefaultLookAndFeel(this);
        // Fonts resolved before now may hold a system face for the plug-in's typeface name.
        juce::Typeface::clearTypefaceCache();
    }
}

void QloLookAndFeel::detachWindow(const QloColourScheme& windowPalette)
{
    unbindPalette(windowPalette);
    // The default is reset only when no window is left and nothing else has become default since.
    if (boundPalettes.empty() && &juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void QloLookAndFeel::bindPalette(const QloColourScheme& windowPalette)
{
    // Any earlier entry for the same palette is removed first, so re-attaching a window moves its
    // palette to the back instead of adding a duplicate.
    boundPalettes.erase(std::remove(boundPalettes.begin(), boundPalettes.end(), &windowPalette),
                        boundPalettes.end());
    boundPalettes.push_back(&windowPalette);
}

void QloLookAndFeel::unbindPalette(const QloColourScheme& windowPalette)
{
    // Only this window's palette goes; another open window keeps painting with its own.
    boundPalettes.erase(std::remove(boundPalettes.begin(), boundPalettes.end(), &windowPalette),
                        boundPalettes.end());
}

const QloColourScheme& QloLookAndFeel::getPalette() const noexcept
{
    // The last palette bound is the one drawing uses, so the window attached most recently wins.
    return boundPalettes.empty() ? ownPalette : *boundPalettes.back();
}

void QloLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                                   int height, bool isScrollbarVertical, int thumbStartPosition,
                                   int thumbSize, bool isMouseOver, bool /*isMouseDown*/)
{
    const auto& p = getPalette();
    g.setColour(isMouseOver ? p[QloColour::scrollThumbHighlighted] : p[QloColour::scrollThumb]);

    // A scrollbar can set a "spacing" property to inset the thumb horizontally on each side, with
    // a default of 1. The vertical inset is always 1. Example: a 10-wide thumb with the default
    // spacing is painted 8 wide.
    const auto* spacingValue = scrollbar.getProperties().getVarPointer("spacing");
    const int s = spacingValue != nullptr ? (int)*spacingValue : 1;

    const auto box = isScrollbarVertical ? juce::Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                         : juce::Rectangle<int>(thumbStartPosition, y, thumbSize, height);
    g.fillRoundedRectangle((float)(box.getX() + s), (float)(box.getY() + 1),
                           (float)juce::jmax(0, box.getWidth() - 2 * s),
                           (float)juce::jmax(0, box.getHeight() - 2), 4.0f);
}

juce::Typeface::Ptr QloLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    if (isPluginTypeface(font))
    {
        // Bold requests get the medium face and all others the regular one. If loading a face
        // failed, JUCE's own lookup is used instead.
        auto face = font.isBold() ? mediumTypeface : regularTypeface;
        if (face != nullptr)
            return face;
    }
    return juce::LookAndFeel::getTypefaceForFont(font);
}

void QloLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.setColour(getPalette()[QloColour::popupMenuBackground]);
    g.fillRoundedRectangle(0.0f, 0.0f, (float)width, (float)height, 3.5f);
}

void QloLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    // JUCE's version 4 drawing with the palette's text and highlight colours and a smaller icon.
    const auto& p = getPalette();

    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        // The separator is a one-pixel line at the vertical middle of the row, 5 pixels in from
        // each side.
        r.removeFromTop(juce::roundToInt(((float)r.getHeight() * 0.5f) - 0.5f));
        g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.3f));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    const auto textColour = textColourToUse == nullptr ? p[QloColour::popupMenuText] : *textColourToUse;
    auto r = area.reduced(1);

    if (isHighlighted && isActive)
    {
        g.setColour(p[QloColour::popupMenuBackground].darker(0.1f));
        g.fillRect(r);
        g.setColour(findColour(juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour(textColour.withMultipliedAlpha(isActive ? 1.0f : 0.5f));
    }

    r.reduce(juce::jmin(5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    // The font is capped so the text fills at most 1/1.3 of the row. A 26-high item has 24 inside,
    // so the cap is about 18.5 and the 18-point menu font stays as it is.
    const auto maxFontHeight = (float)r.getHeight() / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    // A square of the capped font height is reserved on the left whether or not there is an icon
    // or tick, so item text lines up.
    const auto iconArea = r.removeFromLeft(juce::roundToInt(maxFontHeight)).toFloat().reduced(2.0f);

    if (icon != nullptr)
    {
        icon->drawWithin(g, iconArea,
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
        r.removeFromLeft(juce::roundToInt(maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea.reduced(iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        // The arrow takes a strip of its own height from the right, so the label text below never
        // runs under it.
        const auto x = (float)r.removeFromRight((int)arrowH).getX();
        const auto halfH = (float)r.getCentreY();

        juce::Path path;
        path.startNewSubPath(x, halfH - arrowH * 0.5f);
        path.lineTo(x + arrowH * 0.6f, halfH);
        path.lineTo(x, halfH + arrowH * 0.5f);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }

    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight(shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale(0.95f);
        g.setFont(shortcutFont);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

juce::Font QloLookAndFeel::getPopupMenuFont()
{
    return qlo::font(18.0f, false);
}

int QloLookAndFeel::getPopupMenuBorderSize()
{
    return 6;
}

juce::Font QloLookAndFeel::getLabelFont(juce::Label& label)
{
    const auto labelFont = label.getFont();
    if (isPluginTypeface(labelFont))
        return labelFont;
    // Labels not already in the plug-in face are switched to it at the same height and style.
    return juce::Font(QloConstants::typefaceName, labelFont.getHeight(), labelFont.getStyleFlags());
}

void QloLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto& p = getPalette();
    const auto bounds = juce::Rectangle<float>(0.0f, 0.0f, (float)width, (float)height);
    g.setColour(p[QloColour::tooltipBackground]);
    g.fillRoundedRectangle(bounds, 6.0f);

    // The system sans-serif face, left to JUCE by getTypefaceForFont.
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(text, juce::Font(juce::Font::getDefaultSansSerifFontName(), "Bold", 15.0f),
             p[QloColour::tooltipText]);

    juce::TextLayout layout;
    // Lines are balanced within a 400-wide limit, then the layout is drawn over the whole tooltip
    // box.
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    layout.draw(g, bounds);
}
