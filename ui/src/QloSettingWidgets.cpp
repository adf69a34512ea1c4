/*
 * Draws two pill-shaped buttons and builds settings rows that store their values in a shared
 * juce::PropertySet. QloPropertySettingBase lays out a label line, a description and a divider,
 * then passes the label line to the subclass's layoutControl to place its control. Each row reads
 * its starting value from the property set under its key and writes back on every change. The
 * toggle row stores a bool, the two-way row one of its two value strings, and the slider row a
 * double. The two button rows flip their button's toggle state in onClick before storing it.
 */
#include "QloSettingWidgets.h"

#include "QloUiHelpers.h"

//==============================================================================
QloToggleButton::QloToggleButton(QloColourScheme& scheme) : juce::Button("toggleButton"), palette(&scheme) {}

void QloToggleButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto& p = *palette;
    const auto w = (float)getWidth(), h = (float)getHeight();
    g.setColour(p[QloColour::pillFillOff]);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, h / 2.0f);

    // The knob spans at most 29 px with a 2 px inset and moves to the right end when on, e.g. a 58
    // by 29 toggle puts a 25 by 25 knob at x 31 when on and at x 2 when off. The on/off word is
    // drawn inside the knob.
    const auto knobSpan = juce::jmin(w, 29.0f);
    const auto kw = juce::jmax(0.0f, knobSpan - 4.0f), kh = juce::jmax(0.0f, h - 4.0f);
    const bool on = getToggleState();
    const juce::Rectangle<float> knob(on ? w - knobSpan + 2.0f : 2.0f, 2.0f, kw, kh);

    g.setColour(on ? p[QloColour::pillFill] : p[QloColour::toggleKnobOff]);
    g.fillEllipse(knob);
    g.setColour(on ? p[QloColour::pillText] : p[QloColour::pillTextOff]);
    g.setFont(qlo::font(14.0f, false));
    g.drawText(on ? "on" : "off", knob, juce::Justification::centred, false);
}

//==============================================================================
QloTwoWayButton::QloTwoWayButton(QloColourScheme& scheme) : juce::Button("twoChoiceButton"), palette(&scheme)
{
}

void QloTwoWayButton::setTexts(const juce::String& left, const juce::String& right)
{
    leftText = left;
    rightText = right;
    repaint();
}

void QloTwoWayButton::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    const auto half = w / 2.0f;
    leftTextRect = {0.0f, 0.0f, half, h};
    rightTextRect = {half, 0.0f, w - half, h};

    // Each half's path reaches half a pixel past the edges and rounds only its outer corners, with
    // a radius of half its shorter side. For example, 144 by 29 gives halves of 73 by 30 with 15
    // px corners, so together they form one pill.
    const auto lw = half + 1.0f, rw = w - half + 1.0f, hh = h + 1.0f;
    leftPath.clear();
    leftPath.addRoundedRectangle(-0.5f, -0.5f, lw, hh, juce::jmin(lw, hh) / 2.0f, juce::jmin(lw, hh) / 2.0f,
                                 true, false, true, false);
    rightPath.clear();
    rightPath.addRoundedRectangle(half - 0.5f, -0.5f, rw, hh, juce::jmin(rw, hh) / 2.0f,
                                  juce::jmin(rw, hh) / 2.0f, false, true, false, true);
}

void QloTwoWayButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto& p = *palette;
    // A toggle state of true means the left choice is selected; the two halves swap fill and text
    // colours.
    const bool leftChosen = getToggleState();
    g.setFont(qlo::font(14.0f, true));

    g.setColour(leftChosen ? p[QloColour::pillFill] : p[QloColour::pillFillOff]);
    g.fillPath(leftPath);
    g.setColour(leftChosen ? p[QloColour::pillText] : p[QloColour::pillTextOff]);
    g.drawText(leftText, leftTextRect, juce::Justification::centred, true);

    g.setColour(leftChosen ? p[QloColour::pillFillOff] : p[QloColour::pillFill]);
    g.fillPath(rightPath);
    g.setColour(leftChosen ? p[QloColour::pillTextOff] : p[QloColour::pillText]);
    g.drawText(rightText, rightTextRect, juce::Justification::centred, true);
}

//==============================================================================
QloPropertySettingBase::QloPropertySettingBase(QloColourScheme& scheme, juce::PropertySet& props,
                                               const juce::String& settingKey, const juce::String& labelText,
                                               const juce::String& descriptionText)
    : palette(&scheme), properties(&props), key(settingKey), label(labelText), description(descriptionText)
{
}

// Takes the right-hand end of the line, never wider than the line, e.g. a width of 144 on a 100 px
// line gives the whole line.
juce::Rectangle<int> QloPropertySettingBase::rightEnd(juce::Rectangle<int> line, int width)
{
    const auto w = juce::jmin(line.getWidth(), width);
    return {line.getX() + line.getWidth() - w, line.getY(), w, line.getHeight()};
}

void QloPropertySettingBase::resized()
{
    // Bands from the top, each clipped to what is left: the lowest go first in a short row.
    auto area = getLocalBounds();
    auto take = [&area](int height) { return area.removeFromTop(juce::jmin(height, area.getHeight())); };

    // The bands add up to 116 px: a 15 px gap, the 29 px label line, 9 px, the 53 px description,
    // 9 px, and the 1 px divider.
    take(15);
    const auto line = take(29);
    take(9);
    const auto descriptionBand = take(53);
    take(9);
    const auto dividerBand = take(1);

    labelRect = line.toFloat();
    descriptionRect = descriptionBand.toFloat();
    dividerRect = dividerBand.toFloat();
    // Runs last, once the label line is known; each subclass here puts its control at the line's
    // right end through rightEnd.
    layoutControl(line);
}

void QloPropertySettingBase::paint(juce::Graphics& g)
{
    const auto& p = *palette;
    g.setColour(p[QloColour::divider]);
    g.fillRect(dividerRect);

    g.setColour(p[QloColour::heading]);
    g.setFont(qlo::font(24.0f, true));
    g.drawText(label, labelRect, juce::Justification::centredLeft, true);

    g.setColour(p[QloColour::descriptionText]);
    g.setFont(qlo::font(16.0f, true));
    // The description is fitted to at most two lines with no horizontal squashing.
    g.drawFittedText(description, descriptionRect.toNearestInt(), juce::Justification::centredLeft, 2, 1.0f);
}

//==============================================================================
QloToggleSetting::QloToggleSetting(QloColourScheme& scheme, juce::PropertySet& props,
                                   const juce::String& settingKey, const juce::String& labelText,
                                   const juce::String& descriptionText, bool defaultValue)
    : QloPropertySettingBase(scheme, props, settingKey, labelText, descriptionText), button(scheme)
{
    // Starts from the stored bool, or from defaultValue when the key is absent.
    button.setToggleState(properties->getBoolValue(key, defaultValue), juce::dontSendNotification);
    // onClick flips the state itself and writes the new bool straight to the property set.
    button.onClick = [this]
    {
        button.setToggleState(!button.getToggleState(), juce::dontSendNotification);
        properties->setValue(key, button.getToggleState());
    };
    addAndMakeVisible(button);
}

void QloToggleSetting::layoutControl(juce::Rectangle<int> labelLine)
{
    button.setBounds(rightEnd(labelLine, 58));
}

//==============================================================================
QloTwoWaySetting::QloTwoWaySetting(QloColourScheme& scheme, juce::PropertySet& props,
                                   const juce::String& settingKey, const juce::StringArray& displayedTexts,
                                   const juce::StringArray& valueTexts, const juce::String& labelText,
                                   const juce::String& descriptionText, bool defaultFirst)
    : QloPropertySettingBase(scheme, props, settingKey, labelText, descriptionText),
      displayed(displayedTexts), values(valueTexts), button(scheme)
{
    // Anything other than exactly two display texts and two values leaves the row without a
    // working control: the button gets no texts and no handler, and is never shown.
    if (displayed.size() != 2 || values.size() != 2)
        return;

    button.setTexts(displayed[0], displayed[1]);
    const auto stored = properties->getValue(key, {});
    // Only a stored value matching values[1], ignoring case, selects the right side. Any other
    // non-empty string selects the left, and an empty or missing one uses defaultFirst. With
    // values {"4","8"}, "8" picks the right and "16" the left.
    const bool first = stored.isNotEmpty() ? !stored.equalsIgnoreCase(values[1]) : defaultFirst;
    button.setToggleState(first, juce::dontSendNotification);
    button.onClick = [this]
    {
        button.setToggleState(!button.getToggleState(), juce::dontSendNotification);
        // A selected left side stores values[0]; a selected right side stores values[1].
        properties->setValue(key, button.getToggleState() ? values[0] : values[1]);
    };
    addAndMakeVisible(button);
}

void QloTwoWaySetting::layoutControl(juce::Rectangle<int> labelLine)
{
    button.setBounds(rightEnd(labelLine, 144));
}

//==============================================================================
QloNumericSliderSetting::QloNumericSliderSetting(QloColourScheme& scheme, juce::PropertySet& props,
                                                 const juce::String& settingKey,
                                                 const juce::String& labelText,
                                                 const juce::String& descriptionText, double minimum,
                                                 double maximum, double step, double defaultValue)
    : QloPropertySettingBase(scheme, props, settingKey, labelText, descriptionText)
{
    // LinearBar draws the value as a filled bar with its number shown on it.
    slider.setSliderStyle(juce::Slider::LinearBar);
    slider.setRange(minimum, maximum, step);
    slider.setColour(juce::Slider::textBoxTextColourId, (*palette)[QloColour::text]);
    slider.setColour(juce::Slider::trackColourId, (*palette)[QloColour::pillFillOff]);

    const auto stored = properties->getValue(key, {});
    // A stored string is parsed as a double, so text that does not parse becomes 0.0, and the
    // slider limits it to the range and step. dontSendNotification keeps this initial value from
    // being written back.
    slider.setValue(stored.isNotEmpty() ? stored.getDoubleValue() : defaultValue, juce::dontSendNotification);
    slider.addListener(this);
    addAndMakeVisible(slider);
}

QloNumericSliderSetting::~QloNumericSliderSetting()
{
    slider.removeListener(this);
}

void QloNumericSliderSetting::layoutControl(juce::Rectangle<int> labelLine)
{
    slider.setBounds(rightEnd(labelLine, 150));
}

void QloNumericSliderSetting::sliderValueChanged(juce::Slider*)
{
    // Every change, including each step of a drag, is written to the property set at once.
    properties->setValue(key, slider.getValue());
}
