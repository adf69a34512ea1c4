/*
 * Lays out the developer page: three text editors for background 1, background 2 and the accent,
 * an apply button whose integer state drives its look, a back button tinted by the palette, and
 * four environment buttons. The page listens to its buttons and to the editors' text changes, and
 * keeps the three colours it works with in its own fields, apart from the palette.
 */
#pragma once
// View 8, the hidden developer page: the two background colours and the accent typed as
// hexadecimal text, previewed as an animated palette change and then stored; and four buttons
// that switch the service environment. Message thread only.
#include "QloTextWidgets.h"
#include "QloUiHost.h"
#include "QloView.h"

#include <array>
#include <memory>

struct QloViewContext;

// setState repaints at once, so the button's look follows its state without waiting for another
// paint.
class SchemeApplyButton : public juce::Button
{
public:
    explicit SchemeApplyButton(QloColourScheme& palette);
    int getState() const noexcept { return state; }
    void setState(int newState)
    {
        state = newState;
        repaint();
    }
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;

private:
    QloColourScheme* palette;
    juce::Path outline;
    int state = 0;
};

// Keeps the untinted master drawable so that each palette change can make a fresh tinted copy from
// it instead of re-tinting an already tinted one.
class SchemeBackButton : public juce::Button, public QloColourScheme::Listener
{
public:
    explicit SchemeBackButton(QloColourScheme& palette);
    ~SchemeBackButton() override;
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
    void colourSchemeChanged() override;

private:
    QloColourScheme* palette;
    std::unique_ptr<juce::Drawable> master, tinted;
};

// Has no top band, uses header mode 1, hides the menu bar and shows the user button.
class ColourSchemePicker : public qlo::View, public juce::Button::Listener, public juce::TextEditor::Listener
{
public:
    ColourSchemePicker(QloViewContext& context, QloColourScheme& palette, QloUiHost& host);
    ~ColourSchemePicker() override;

    int getTopBandHeight() const override { return 0; }
    int getHeaderMode() const override { return 1; }
    bool showsMenuBar() const override { return false; }
    bool showsUserButton() const override { return true; }

    void buttonClicked(juce::Button*) override;
    void textEditorTextChanged(juce::TextEditor&) override;

    /** 0 background 1, 1 background 2, 2 accent. */
    juce::TextEditor& getEditor(int index) { return editors[static_cast<size_t>(index)]; }
    SchemeApplyButton& getApplyButton() noexcept { return applyButton; }
    SchemeBackButton& getBackButton() noexcept { return backButton; }
    /** 0 development, 1 staging, 2 beta, 3 production. */
    QloTextBubbleButton& getServerButton(int index) { return *serverButtons[static_cast<size_t>(index)]; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void enableServerButtons(int environment);
    void switchEnvironment(int environment);
    QloMainUIInterface::ViewId loggedInTargetView() const;

    QloViewContext* context;
    // The colours this page works with, held apart from the palette.
    juce::Colour background1, background2, accent;
    QloColourScheme* palette;
    // Stored from the constructor's reference; the host must outlive the page.
    QloUiHost* host;
    std::array<juce::Rectangle<float>, 3> labelAreas;
    std::array<juce::TextEditor, 3> editors;
    SchemeApplyButton applyButton;
    SchemeBackButton backButton;
    std::array<std::unique_ptr<QloTextBubbleButton>, 4> serverButtons;
};
