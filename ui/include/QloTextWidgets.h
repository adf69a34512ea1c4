#pragma once
// Text widgets painting themselves from the palette with fonts of the plug-in typeface: a text
// link, a pill button, a choice segment, an entry field with an icon, and the loading spinner.
// Message thread only.
#include "QloImageComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** An underlined text link: entry 28 under the mouse, else 29; half alpha when disabled. */
class QloTextButton : public juce::Button
{
public:
    QloTextButton(const juce::String& name, QloColourScheme& palette, const juce::String& text,
                  float fontHeight, int justificationFlags);

    /** The colour the text is drawn in for a highlight state (the disabled look included). */
    juce::Colour getTextColour(bool highlighted) const;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    QloColourScheme* palette;
    juce::String text;
    float fontHeight;
    int justification;
};

/** A pill (entry 8) with bold text (entry 9); named "btn" followed by the text. */
class QloTextBubbleButton : public juce::Button
{
public:
    QloTextBubbleButton(const juce::String& text, QloColourScheme& palette);

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::Path outline;
    juce::String text;
};

/** One segment of a row of choices, with optionally rounded left or right ends. Clicking does not
    toggle it: the owner sets the toggle state. Named the text followed by "-btn". */
class QloChoiceButton : public juce::Button
{
public:
    QloChoiceButton(const juce::String& text, bool roundLeftEnds, bool roundRightEnds,
                    QloColourScheme& palette);

    const juce::Path& getOutline() const noexcept { return outline; }

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::String text;
    bool roundLeft;
    bool roundRight;
    juce::Path outline;
};

/** A rounded entry field (entry 36) with an icon and a placeholder (entry 38). The owner reads and
    configures the inner editor directly. Typing or a palette change returns the icon to its normal
    tint; showMissingInput tints it with entry 82. */
class QloTextEditor : public QloImageComponentBase, public juce::Component
{
public:
    QloTextEditor(QloColourScheme& palette, const juce::String& iconSvgText, const juce::String& placeholder);

    juce::TextEditor& getEditor() noexcept { return editor; }
    juce::Rectangle<float> getIconRect() const noexcept { return iconRect; }

    void showMissingInput();

    /** A palette change re-tints the icon, recolours the placeholder and repaints the field. */
    void colourSchemeChanged() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    juce::TextEditor editor;
    // The palette is the icon base's.
    juce::Rectangle<float> iconRect;
    juce::String placeholder;
    juce::Rectangle<float> backgroundRect;
};

/** A ring with a growing arc and the word "Loading"; animates at 24 frames a second only while
    visible, resuming from its angles when shown again. */
class QloLoadingSpinner : public juce::Component, private juce::Timer
{
public:
    explicit QloLoadingSpinner(QloColourScheme& palette);
    ~QloLoadingSpinner() override;

    void setVisible(bool shouldBeVisible) override;

    float getStartAngle() const noexcept { return startAngle; }
    float getEndAngle() const noexcept { return endAngle; }
    bool isAnimating() const { return isTimerRunning(); }
    /** One animation step (what the timer runs). */
    void step();

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override { step(); }

    float framesPerSecond = 24.0f;
    QloColourScheme* palette;
    juce::Rectangle<float> textRect, ringRect;
    float startAngle = 0.0f, endAngle = 0.0f;
};
