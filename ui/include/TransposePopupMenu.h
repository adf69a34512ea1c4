#pragma once
// The modal panel that chooses a result's transposition: an on/off switch and eleven options
// (+6 to +1, -1 to -5), each with the key the loop would then be in. Shown over the main window
// next to the row's pitch-menu button; owned by the row. Message thread only.
#include <juce_gui_basics/juce_gui_basics.h>

class QloColourScheme;
struct QloViewContext;
class ResultRowComponent;
struct QloMatch;

class TransposeOption : public juce::Button
{
public:
    TransposeOption(QloColourScheme& palette, const juce::String& label, const juce::String& keyPair,
                    int semitones, bool selected);
    void resized() override;
    void paintButton(juce::Graphics&, bool, bool) override;

    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getKeyPair() const noexcept { return keyPair; }
    int getSemitones() const noexcept { return semitones; }
    bool isSelected() const noexcept { return selected; }

private:
    QloColourScheme* palette;
    juce::String label, keyPair;
    int semitones;
    bool selected;
    juce::Rectangle<float> whole, labelArea, keyArea;
};

class TransposeOnOffButton : public juce::Button
{
public:
    explicit TransposeOnOffButton(QloColourScheme& palette);
    void resized() override;
    void paintButton(juce::Graphics&, bool, bool) override;

private:
    QloColourScheme* palette;
    juce::Rectangle<float> knobOn, textArea, knobOff;
};

class TransposePopupMenu : public juce::Component, public juce::Button::Listener
{
public:
    /** Reads `match` to show its choices; a choice is forwarded to the row. */
    TransposePopupMenu(QloColourScheme& palette, ResultRowComponent& row, QloViewContext& context,
                       const QloMatch& match);
    ~TransposePopupMenu() override;

    /** Adds the menu to the main window next to `anchor` and makes it modal; nothing without a
        main window. */
    void show(juce::Component& anchor);
    /** Leaves the main window, which ends the modal state. */
    void close();

    void buttonClicked(juce::Button*) override {}
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;
    void inputAttemptWhenModal() override;

    bool isTranspositionOn() const noexcept { return transpositionOn; }
    bool opensUpward() const noexcept { return upward; }
    TransposeOnOffButton& getSwitch() noexcept { return onOff; }
    TransposeOption& getOption(int index) { return *options[index]; }
    /** The option for `semitones` (+6 to -5, not 0), or null. */
    TransposeOption* findOption(int semitones) const;
    int getNumOptions() const { return options.size(); }

private:
    void switchClicked();
    void optionClicked(int semitones);

    QloViewContext* context;
    QloColourScheme* palette;
    ResultRowComponent* row;
    int currentTransposition = 0;
    bool transpositionOn = false;
    bool upward = false;
    juce::Rectangle<float> fullArea, closedBox, separator, titleArea;
    TransposeOnOffButton onOff;
    juce::OwnedArray<TransposeOption> options;
};
