/*
 * Declares both views and the retry button. RecordingView owns the record button and a prompt
 * label, listens to the button and runs a timer whose only action is applyState. That lets one
 * pass be driven directly without the timer. Between passes it keeps the display mode, two arc
 * angles, three level values and the no-audio and started-match flags. MatchIssueView has no
 * timer: it owns a QloRetryButton, listens to it and computes its title on request.
 */
#pragma once
// View 1, the home screen with the big record button, which follows the recorder and the
// matcher with a timer and moves on to the results (3) or the issue view (2); and view 2, which
// says why the last match failed and offers "Retry". Message thread only.
#include "QloColourScheme.h"
#include "QloImageButtons.h"
#include "QloUiHost.h"
#include "QloView.h"

struct QloViewContext;

class RecordingView : public qlo::View, public juce::Button::Listener, public juce::Timer
{
public:
    RecordingView(QloViewContext& context, QloColourScheme& palette, QloUiHost& host);
    ~RecordingView() override;

    int getTopBandHeight() const override { return 0; }
    int getHeaderMode() const override { return 1; }
    bool showsMenuBar() const override { return true; }
    bool showsUserButton() const override { return true; }

    void buttonClicked(juce::Button*) override;
    // Only delegates, so a direct applyState call has exactly the effect of one tick.
    void timerCallback() override { applyState(); }
    void setDisplayMode(int mode);

    /** One pass of the state table (what every timer tick does). */
    void applyState();

    QloRecordButton& getRecordButton() noexcept { return recordButton; }
    juce::Label& getPromptLabel() noexcept { return promptLabel; }
    int getDisplayMode() const noexcept { return displayMode; }
    bool isShowingNoAudio() const noexcept { return noAudio; }
    bool hasStartedMatch() const noexcept { return startedMatch; }
    float getStartAngle() const noexcept { return startAngle; }
    float getEndAngle() const noexcept { return endAngle; }
    juce::Rectangle<float> getArcRect() const noexcept { return arcRect; }
    juce::Rectangle<int> getTextRect() const noexcept { return textRect; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    // Non-owning; the context, palette and host must outlive the view.
    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost* host;
    // Its text comes from QloRecordButton::getStateText; states outside 1 to 4 draw only the faint
    // disc.
    QloRecordButton recordButton;
    juce::Label promptLabel;
    juce::Rectangle<int> textRect;
    juce::Rectangle<float> arcRect;
    int displayMode = 0;
    float startAngle = 0.0f, endAngle = 0.0f;
    // All three start at zero until a pass sets them.
    float levels[3] = {0.0f, 0.0f, 0.0f};
    bool noAudio = false;
    bool startedMatch = false;
};

// Paints itself from the palette rather than from the look-and-feel.
class QloRetryButton : public juce::Button
{
public:
    explicit QloRetryButton(QloColourScheme& palette);
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

private:
    QloColourScheme* palette;
};

class MatchIssueView : public qlo::View, public juce::Button::Listener
{
public:
    MatchIssueView(QloViewContext& context, QloColourScheme& palette, QloUiHost& host);
    ~MatchIssueView() override;

    // The same chrome as RecordingView: header mode 1, with the menu bar and the user button.
    int getTopBandHeight() const override { return 0; }
    int getHeaderMode() const override { return 1; }
    bool showsMenuBar() const override { return true; }
    bool showsUserButton() const override { return true; }

    void buttonClicked(juce::Button*) override;
    QloRetryButton& getRetryButton() noexcept { return retryButton; }
    // Not stored; built each time it is called.
    juce::String getTitle() const;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    QloViewContext* context;
    QloColourScheme* palette;
    QloUiHost* host;
    juce::Rectangle<float> titleRect, messageRect;
    QloRetryButton retryButton;
};
