#pragma once
// Rows of the settings view, each editing one key of the settings file: a bold label, a
// description of up to two lines, a control at the right end of the label line and a divider.
// A control reads its key once when built and writes it on every change, straight into the
// settings' property set (QloSettings saves the file 250 ms later). Message thread only.
#include "QloColourScheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** An on/off switch. */
class QloToggleButton : public juce::Button
{
public:
    explicit QloToggleButton(QloColourScheme& palette);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    QloColourScheme* palette;
};

/** A pill split in two; toggled means the left (first) choice. */
class QloTwoWayButton : public juce::Button
{
public:
    explicit QloTwoWayButton(QloColourScheme& palette);

    void setTexts(const juce::String& left, const juce::String& right);

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::Path leftPath, rightPath;
    juce::Rectangle<float> leftTextRect, rightTextRect;
    juce::String leftText, rightText;
};

class QloPropertySettingBase : public juce::Component
{
public:
    QloPropertySettingBase(QloColourScheme& palette, juce::PropertySet& properties, const juce::String& key,
                           const juce::String& label, const juce::String& description);

    const juce::String& getKey() const noexcept { return key; }
    juce::Rectangle<float> getLabelRect() const noexcept { return labelRect; }
    juce::Rectangle<float> getDescriptionRect() const noexcept { return descriptionRect; }
    juce::Rectangle<float> getDividerRect() const noexcept { return dividerRect; }

    void paint(juce::Graphics&) override;
    void resized() override;

protected:
    /** Places the control in the label line. */
    virtual void layoutControl(juce::Rectangle<int> labelLine) = 0;
    /** Bounds of a control `width` wide at the right end of the line. */
    static juce::Rectangle<int> rightEnd(juce::Rectangle<int> line, int width);

    QloColourScheme* palette;
    juce::PropertySet* properties;
    juce::String key;
    juce::String label;
    juce::String description;
    juce::Rectangle<float> labelRect, descriptionRect, dividerRect;
};

/** A boolean key. A key with no stored value shows `defaultValue` (off unless given). */
class QloToggleSetting : public QloPropertySettingBase
{
public:
    QloToggleSetting(QloColourScheme& palette, juce::PropertySet& properties, const juce::String& key,
                     const juce::String& label, const juce::String& description, bool defaultValue = false);

    QloToggleButton& getButton() noexcept { return button; }

protected:
    void layoutControl(juce::Rectangle<int> labelLine) override;

private:
    QloToggleButton button;
};

/** A key with two text values. Toggled (the first choice) when the stored text differs from the
    second value (ignoring case); with nothing stored, `defaultFirst` decides. Needs exactly two
    displayed texts and two values, otherwise the row shows no control. */
class QloTwoWaySetting : public QloPropertySettingBase
{
public:
    QloTwoWaySetting(QloColourScheme& palette, juce::PropertySet& properties, const juce::String& key,
                     const juce::StringArray& displayedTexts, const juce::StringArray& valueTexts,
                     const juce::String& label, const juce::String& description, bool defaultFirst);

    QloTwoWayButton& getButton() noexcept { return button; }
    bool hasControl() const noexcept { return button.getParentComponent() == this; }

protected:
    void layoutControl(juce::Rectangle<int> labelLine) override;

private:
    juce::StringArray displayed, values;
    QloTwoWayButton button;
};

/** A numeric key edited with a bar slider; the stored number, or the default when nothing is
    stored. Every change stores the value. */
class QloNumericSliderSetting : public QloPropertySettingBase, private juce::Slider::Listener
{
public:
    QloNumericSliderSetting(QloColourScheme& palette, juce::PropertySet& properties, const juce::String& key,
                            const juce::String& label, const juce::String& description, double minimum,
                            double maximum, double step, double defaultValue);
    ~QloNumericSliderSetting() override;

    juce::Slider& getSlider() noexcept { return slider; }

protected:
    void layoutControl(juce::Rectangle<int> labelLine) override;

private:
    void sliderValueChanged(juce::Slider*) override;

    juce::Slider slider;
};
