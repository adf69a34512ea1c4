/*
 * Paints four kinds of button for the UI, all coloured from a shared QloColourScheme. Two image
 * buttons take their icon from QloImageComponentBase, which tints an SVG on each resize or scheme
 * change. They draw it inside an optional pill, dimmed when the button is disabled. Two further
 * buttons lay out a checkbox or icon next to right-aligned text in resized(), then paint from the
 * stored rectangles. The record button is a filled circle whose colours and caption follow an
 * integer state set by its owner.
 */
#include "QloImageButtons.h"

#include "QloEmbeddedResources.h"
#include "QloUiHelpers.h"

namespace
{
// Disabled icons keep 60% of their set opacity: an opacity of 1.0 paints at 0.6.
constexpr float disabledOpacityFactor = 0.6f;

float opacityFor(const juce::Component& c, float opacity)
{
    return qlo::isDisabledHere(c) ? opacity * disabledOpacityFactor : opacity;
}

void fillPill(juce::Graphics& g, float w, float h, juce::Colour colour)
{
    g.setColour(colour);
    // Corner radius is half the shorter side, so the ends are full semicircles; a 100 x 40 button
    // gets radius 20.
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, juce::jmin(w, h) / 2.0f);
}
} // namespace

//==============================================================================
QloImageButton::QloImageButton(const juce::String& name, QloColourScheme& scheme, bool background,
                               float imageInset, const juce::String& svgText)
    : juce::Button(name), QloImageComponentBase(scheme, svgText), inset(imageInset),
      drawBackground(background)
{
    // The button name doubles as its tooltip text.
    setTooltip(name);
}

void QloImageButton::setImageOpacity(float opacity)
{
    imageOpacity = opacity;
    repaint();
}

float QloImageButton::getEffectiveOpacity() const
{
    return opacityFor(*this, imageOpacity);
}

void QloImageButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    if (drawBackground)
        fillPill(g, w, h, (*palette)[QloColour::iconButtonFill]);

    // getTintedDrawable is null when the button was built with empty SVG text, so only the pill is
    // painted then.
    if (auto* icon = getTintedDrawable())
        icon->drawWithin(g, {inset, inset, juce::jmax(0.0f, w - 2 * inset), juce::jmax(0.0f, h - 2 * inset)},
                         juce::RectanglePlacement::centred, getEffectiveOpacity());
}

void QloImageButton::resized()
{
    // Re-tinting on resize rebuilds the drawable from the white master, so a colour set by
    // setImageColour lasts only until the next resize.
    colourSchemeChanged();
}

//==============================================================================
QloImageAndTextButton::QloImageAndTextButton(const juce::String& name, QloColourScheme& scheme,
                                             const juce::String& buttonText, const juce::Font& textFont)
    : juce::Button(name), QloImageComponentBase(scheme, qlo::getSvgText(qlo::EmbeddedImage::refresh)),
      text(buttonText), font(textFont)
{
}

void QloImageAndTextButton::setImageOpacity(float opacity)
{
    imageOpacity = opacity;
    repaint();
}

void QloImageAndTextButton::setInset(float newInset)
{
    inset = newInset;
    // The rectangles depend on the inset, so the layout is redone at once rather than waiting for
    // the next size change.
    resized();
}

void QloImageAndTextButton::resized()
{
    colourSchemeChanged();

    const auto w = (float)getWidth(), h = (float)getHeight();
    auto p = inset;
    float innerHeight;
    // A negative inset selects the default padding of 3 on each side.
    if (p < 0.0f)
    {
        p = 3.0f;
        innerHeight = h - 6.0f;
    }
    else
    {
        innerHeight = h - 2 * p;
    }
    innerHeight = juce::jmax(0.0f, innerHeight);

    // Side margins are three quarters of the shorter side; the icon is a square no wider than the
    // text span. Example: 200 x 40 with the default inset gives p 3, height 34, side 30, span 140,
    // iconRect {30, 3, 34, 34} and textRect {64, 3, 106, 34}.
    const auto side = 0.75f * juce::jmin(w, h);
    const auto textSpan = juce::jmax(0.0f, w - 2 * side);
    const auto iconWidth = juce::jmin(textSpan, innerHeight);
    iconRect = {side, p, iconWidth, innerHeight};
    textRect = {side + iconWidth, p, textSpan - iconWidth, innerHeight};
}

void QloImageAndTextButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (drawBackground)
        fillPill(g, (float)getWidth(), (float)getHeight(), (*palette)[QloColour::iconButtonFill]);

    if (auto* icon = getTintedDrawable())
        icon->drawWithin(g, iconRect, juce::RectanglePlacement::centred, opacityFor(*this, imageOpacity));

    g.setColour((*palette)[QloColour::text]);
    g.setFont(font);
    // The text sits right-aligned in textRect, away from the icon, and is ellipsised if it does
    // not fit.
    g.drawText(text, textRect, juce::Justification::centredRight, true);
}

//==============================================================================
QloToggleAndTextButton::QloToggleAndTextButton(QloColourScheme& scheme, const juce::String& buttonText,
                                               const juce::Font& textFont)
    : juce::Button("btnToggle" + buttonText.removeCharacters(" ")), palette(&scheme), text(buttonText),
      font(textFont)
{
}

// Flips the toggle state itself and sends no notification, so listeners hear only the click.
void QloToggleAndTextButton::clicked()
{
    setToggleState(!getToggleState(), juce::dontSendNotification);
    repaint();
}

void QloToggleAndTextButton::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    const auto side = 0.75f * juce::jmin(w, h);
    const auto textSpan = juce::jmax(0.0f, w - 2 * side);

    auto p = inset;
    float boxHeight;
    if (p < 0.0f)
    {
        // Negative inset means padding 2, so the box is 4 smaller than the height.
        p = 2.0f;
        boxHeight = h - 4.0f;
    }
    else
    {
        boxHeight = h - 2 * p;
    }
    boxHeight = juce::jmax(0.0f, boxHeight);
    const auto boxWidth = juce::jmin(textSpan, boxHeight);
    boxRect = {side, p, boxWidth, boxHeight};

    // The tick is scaled from the box height. With a 20-high box it runs from (5, 10) to (8, 13.2)
    // to (15, 5), measured from the box corner.
    const auto bx = boxRect.getX(), by = boxRect.getY(), bh = boxHeight;
    tickPath.clear();
    tickPath.startNewSubPath(bx + 0.25f * bh, by + 0.5f * bh);
    tickPath.lineTo(bx + 0.4f * bh, by + 0.66f * bh);
    tickPath.lineTo(bx + 0.75f * bh, by + 0.25f * bh);

    textRect = {side + boxWidth, p, textSpan - boxWidth, boxHeight};
}

void QloToggleAndTextButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto& p = *palette;
    const auto corner = 0.25f * boxRect.getHeight();
    g.setColour(p[QloColour::iconButtonFill]);
    // On: a filled box with the tick stroked over it in text colour. Off: only a 2-pixel outline
    // in the fill colour.
    if (getToggleState())
    {
        g.fillRoundedRectangle(boxRect, corner);
        g.setColour(p[QloColour::text]);
        g.strokePath(tickPath, juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered,
                                                    juce::PathStrokeType::rounded));
    }
    else
    {
        g.drawRoundedRectangle(boxRect, corner, 2.0f);
    }

    g.setColour(p[QloColour::text]);
    g.setFont(font);
    g.drawText(text, textRect, juce::Justification::centredRight, true);
}

//==============================================================================
QloRecordButton::QloRecordButton(const juce::String& name, QloColourScheme& scheme)
    : juce::Button(name), palette(&scheme)
{
}

void QloRecordButton::setState(int newState)
{
    // Setting the same state again skips the repaint.
    if (newState == state)
        return;
    state = newState;
    repaint();
}

// Captions for states 1 to 4; any other value has no caption.
juce::String QloRecordButton::getStateText(int forState)
{
    switch (forState)
    {
        case 1:
            return "Match";
        case 2:
            return "Waiting";
        case 3:
            return "Listening";
        case 4:
            return "Matching";
        default:
            return {};
    }
}

void QloRecordButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto& p = *palette;
    const auto bounds = getLocalBounds();
    // Only state 1 uses the idle colours; every other value, known or not, uses the busy pair.
    const bool idle = state == 1;

    g.setColour(idle ? p[QloColour::recordButtonFill] : p[QloColour::recordButtonBusyFill]);
    g.fillEllipse(bounds.toFloat());

    const auto stateText = getStateText(state);
    // States without a caption still paint the circle, just with no text.
    if (stateText.isEmpty())
        return;
    g.setColour(idle ? p[QloColour::recordButtonText] : p[QloColour::recordButtonBusyText]);
    g.setFont(qlo::font(32.0f, true));
    g.drawText(stateText, bounds, juce::Justification::centred, true);
}
