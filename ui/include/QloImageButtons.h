#pragma once
// Buttons that paint themselves from the palette (the look-and-feel's button drawing is not
// used): icon buttons, a check box with text, and the recording view's big record button.
// Icons of a disabled button, or of one inside a disabled parent, are drawn at 0.6 of their
// opacity. Message thread only.
#include "QloImageComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** An icon, optionally on a round background (palette entry 13), inset on every side. The
    tooltip is the button's name. */
class QloImageButton : public juce::Button, public QloImageComponentBase
{
public:
    QloImageButton(const juce::String& name, QloColourScheme& palette, bool drawBackground, float inset,
                   const juce::String& svgText);

    virtual void setImageOpacity(float opacity);
    float getImageOpacity() const noexcept { return imageOpacity; }
    /** The opacity the icon is drawn at now (the disabled look included). */
    float getEffectiveOpacity() const;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    float imageOpacity = 1.0f;
    float inset;
    bool drawBackground;
};

/** The refresh icon and a text on a pill (entry 13); text in entry 32, right-aligned. */
class QloImageAndTextButton : public juce::Button, public QloImageComponentBase
{
public:
    QloImageAndTextButton(const juce::String& name, QloColourScheme& palette, const juce::String& text,
                          const juce::Font& font);

    virtual void setImageOpacity(float opacity);

    juce::Rectangle<float> getIconRect() const noexcept { return iconRect; }
    juce::Rectangle<float> getTextRect() const noexcept { return textRect; }
    /** Test seam for the negative-inset layout; the button itself always uses 6. */
    void setInset(float newInset);

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    float imageOpacity = 1.0f;
    bool drawBackground = true;
    juce::String text;
    float inset = 6.0f;
    juce::Font font;
    juce::Rectangle<float> iconRect, textRect;
};

/** A check box (rounded square, tick when on) and a text. Clicking flips the toggle state without
    a state-change notification; click listeners and onClick run as usual. Named "btnToggle"
    followed by the text without blanks. */
class QloToggleAndTextButton : public juce::Button
{
public:
    QloToggleAndTextButton(QloColourScheme& palette, const juce::String& text, const juce::Font& font);

    juce::Rectangle<float> getBoxRect() const noexcept { return boxRect; }
    juce::Rectangle<float> getTextRect() const noexcept { return textRect; }

    using juce::Button::clicked;
    void clicked() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::String text;
    float inset = 3.0f;
    juce::Font font;
    juce::Rectangle<float> boxRect;
    juce::Path tickPath;
    juce::Rectangle<float> textRect;
};

/** The big round record button: 1 "Match", 2 "Waiting", 3 "Listening", 4 "Matching"; any other
    state draws only the faint disc. */
class QloRecordButton : public juce::Button
{
public:
    QloRecordButton(const juce::String& name, QloColourScheme& palette);

    /** Stores and repaints; no effect when equal to the current state. */
    void setState(int newState);
    int getState() const noexcept { return state; }

    /** The text shown for a state; empty for a state without text. */
    static juce::String getStateText(int state);

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    int state = 1;
    QloColourScheme* palette;
};
