/*
 * Provides text buttons, an icon text field and a loading spinner, all coloured from a shared
 * QloColourScheme. The buttons draw themselves in paintButton, using outline paths rebuilt in
 * resized, and disabled ones are drawn faded. QloTextEditor places a juce::TextEditor beside an
 * optional tinted icon and can tint that icon to mark missing input. QloLoadingSpinner runs its
 * timer only while visible, and step advances the ring's arc.
 */
#include "QloTextWidgets.h"

#include "QloConstants.h"
#include "QloUiHelpers.h"

//==============================================================================
QloTextButton::QloTextButton(const juce::String& name, QloColourScheme& scheme,
                             const juce::String& buttonText, float height, int justificationFlags)
    : juce::Button(name), palette(&scheme), text(buttonText), fontHeight(height),
      justification(justificationFlags)
{
}

juce::Colour QloTextButton::getTextColour(bool highlighted) const
{
    auto colour = highlighted ? (*palette)[QloColour::textButtonTextHighlighted]
                              : (*palette)[QloColour::textButtonText];
    // A disabled button draws at half its colour's alpha.
    return qlo::isDisabledHere(*this) ? colour.withMultipliedAlpha(0.5f) : colour;
}

void QloTextButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    // The height is kept between 0.1 and 10000 before the font is built, and the text is always
    // underlined.
    juce::Font f(QloConstants::typefaceName, "Regular", juce::jlimit(0.1f, 10000.0f, fontHeight));
    f.setUnderline(true);
    g.setColour(getTextColour(highlighted));
    g.setFont(f);
    g.drawText(text, getLocalBounds(), juce::Justification(justification), true);
}

//==============================================================================
QloTextBubbleButton::QloTextBubbleButton(const juce::String& buttonText, QloColourScheme& scheme)
    : juce::Button("btn" + buttonText), palette(&scheme), text(buttonText)
{
}

void QloTextBubbleButton::resized()
{
    // The outline reaches half a pixel past each edge with a radius of half the shorter side,
    // which makes a pill.
    const auto w = juce::jmax(0.0f, (float)getWidth() + 1.0f),
               h = juce::jmax(0.0f, (float)getHeight() + 1.0f);
    outline.clear();
    outline.addRoundedRectangle(-0.5f, -0.5f, w, h, juce::jmin(w, h) / 2.0f);
}

void QloTextBubbleButton::paintButton(juce::Graphics& g, bool, bool)
{
    const bool disabled = qlo::isDisabledHere(*this);
    const auto alpha = disabled ? 0.5f : 1.0f;
    g.setColour((*palette)[QloColour::bubbleFill].withMultipliedAlpha(alpha));
    g.fillPath(outline);
    g.setColour((*palette)[QloColour::bubbleText].withMultipliedAlpha(alpha));
    // When disabled, the button uses half alpha and regular weight instead of bold.
    g.setFont(qlo::font(18.0f, !disabled));
    g.drawText(text, getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
QloChoiceButton::QloChoiceButton(const juce::String& buttonText, bool roundLeftEnds, bool roundRightEnds,
                                 QloColourScheme& scheme)
    : juce::Button(buttonText + "-btn"), palette(&scheme), text(buttonText), roundLeft(roundLeftEnds),
      roundRight(roundRightEnds)
{
}

void QloChoiceButton::resized()
{
    outline.clear();
    // The outline sits half a pixel in from every edge so its 1 px stroke stays inside the bounds.
    // Corners are rounded only on the sides flagged by roundLeft and roundRight.
    outline.addRoundedRectangle(0.5f, 0.5f, (float)juce::jmax(0, getWidth() - 2) + 1.0f,
                                (float)juce::jmax(0, getHeight() - 2) + 1.0f, 3.5f, 3.5f, roundLeft,
                                roundRight, roundLeft, roundRight);
}

void QloChoiceButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto& p = *palette;
    const auto bounds = getLocalBounds();
    // A selected button is filled and bold, and an unselected one is filled, outlined and regular
    // weight; hovering changes only the fill alpha.
    if (getToggleState())
    {
        g.setColour(highlighted ? p[QloColour::pillFill].withMultipliedAlpha(0.9f) : p[QloColour::pillFill]);
        g.fillPath(outline);
        g.setColour(p[QloColour::pillText]);
        g.setFont(qlo::font(16.0f, true));
    }
    else
    {
        g.setColour(highlighted ? p[QloColour::pillFillOff].withMultipliedAlpha(1.5f)
                                : p[QloColour::pillFillOff]);
        g.fillPath(outline);
        g.setColour(p[QloColour::pillOutlineOff]);
        g.strokePath(outline, juce::PathStrokeType(1.0f));
        g.setColour(p[QloColour::pillTextOff]);
        g.setFont(qlo::font(16.0f, false));
    }
    g.drawText(text, bounds, juce::Justification::centred, true);
}

//==============================================================================
QloTextEditor::QloTextEditor(QloColourScheme& scheme, const juce::String& iconSvgText,
                             const juce::String& placeholderText)
    : QloImageComponentBase(scheme, iconSvgText), placeholder(placeholderText)
{
    editor.setFont(qlo::font(16.0f, false));
    // The placeholder is set again in colourSchemeChanged so that it follows a new scheme.
    editor.setTextToShowWhenEmpty(placeholder, (*palette)[QloColour::placeholderText]);
    addAndMakeVisible(editor);
    // Typing clears a missing-input mark.
    editor.onTextChange = [this]
    {
        colourSchemeChanged();
        repaint();
    };
}

void QloTextEditor::colourSchemeChanged()
{
    QloImageComponentBase::colourSchemeChanged();
    editor.setTextToShowWhenEmpty(placeholder, (*palette)[QloColour::placeholderText]);
    repaint();
}

void QloTextEditor::showMissingInput()
{
    // Tints the icon with missingInputTint; onTextChange calls colourSchemeChanged as soon as the
    // user types.
    setImageColour((*palette)[QloColour::missingInputTint]);
    repaint();
}

void QloTextEditor::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    backgroundRect = {0.0f, 0.0f, w, h};
    // The editor sits 8 px down and is 16 px shorter than the field.
    const auto editorHeight = juce::jmax(0.0f, h - 16.0f);

    if (hasImage())
    {
        // With an icon, the layout is a 20 px left margin, up to 15 px of icon and up to 17 px of
        // gap. The editor fills what remains before a 20 px right margin, e.g. a width of 300 puts
        // the editor at x 52, 228 px wide.
        const auto available = juce::jmax(0.0f, w - 40.0f);
        const auto iconWidth = juce::jmin(available, 15.0f);
        iconRect = {20.0f, 8.0f, iconWidth, editorHeight};
        const auto gap = juce::jmin(available - iconWidth, 17.0f);
        editor.setBounds(
            juce::Rectangle<float>(20.0f + iconWidth + gap, 8.0f, available - iconWidth - gap, editorHeight)
                .toNearestInt());
    }
    else
    {
        iconRect = {};
        editor.setBounds(
            juce::Rectangle<float>(25.0f, 8.0f, juce::jmax(0.0f, w - 50.0f), editorHeight).toNearestInt());
    }

    // Colours are applied again after every layout change.
    colourSchemeChanged();
}

void QloTextEditor::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::fieldBackground]);
    g.fillRoundedRectangle(backgroundRect, 20.0f);
    // The icon is drawn only when a tinted drawable exists, centred in iconRect and never scaled
    // up.
    if (auto* icon = getTintedDrawable())
        icon->drawWithin(g, iconRect,
                         juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
}

//==============================================================================
QloLoadingSpinner::QloLoadingSpinner(QloColourScheme& scheme) : palette(&scheme) {}

QloLoadingSpinner::~QloLoadingSpinner()
{
    stopTimer();
}

void QloLoadingSpinner::setVisible(bool shouldBeVisible)
{
    // The interval is 1000 / framesPerSecond ms, e.g. 24 fps gives 41 ms; a rate below 1 keeps the
    // timer stopped.
    const int fps = (int)framesPerSecond;
    if (shouldBeVisible && fps > 0)
        startTimer(1000 / fps);
    else
        stopTimer();
    juce::Component::setVisible(shouldBeVisible);
}

void QloLoadingSpinner::step()
{
    const auto twoPi = juce::MathConstants<float>::twoPi;
    // A second's worth of steps moves the start half a turn, e.g. at 24 fps each step is pi/24,
    // about 0.131 rad.
    const auto stepAngle = juce::MathConstants<float>::pi / framesPerSecond;

    // The arc grows by 0.8 steps a tick until it spans a full turn, then starts short again.
    if (endAngle > startAngle + twoPi)
        endAngle -= 2.0f * twoPi;
    endAngle += 1.8f * stepAngle;
    startAngle += stepAngle;
    // Dropping both angles by a turn together leaves the drawn arc unchanged.
    if (startAngle > twoPi && endAngle > twoPi)
    {
        startAngle -= twoPi;
        endAngle -= twoPi;
    }
    repaint();
}

void QloLoadingSpinner::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    // The 160 by 50 text box and the 180 px ring are both centred in the component.
    textRect = {(w - 160.0f) / 2.0f, (h - 50.0f) / 2.0f, 160.0f, 50.0f};
    ringRect = {(w - 180.0f) / 2.0f, (h - 180.0f) / 2.0f, 180.0f, 180.0f};
}

void QloLoadingSpinner::paint(juce::Graphics& g)
{
    const auto& p = *palette;
    g.setColour(p[QloColour::text]);
    g.setFont(qlo::font(36.0f, false));
    g.drawText("Loading", textRect, juce::Justification::centred, true);

    g.setColour(p[QloColour::progressRing]);
    g.drawEllipse(ringRect, 10.0f);

    juce::Path arc;
    // The arc's radius is half the ring rectangle, so it runs along the ring's line.
    arc.addCentredArc(ringRect.getCentreX(), ringRect.getCentreY(), ringRect.getWidth() / 2.0f,
                      ringRect.getHeight() / 2.0f, 0.0f, startAngle, endAngle, true);
    g.setColour(p[QloColour::progressArc]);
    g.strokePath(arc,
                 juce::PathStrokeType(6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
