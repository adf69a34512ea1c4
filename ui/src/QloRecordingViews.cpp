/*
 * Runs the record-and-match screen and the screen shown when matching fails. RecordingView's
 * button arms or cancels a take on the host core. applyState reads the core's recorder and matcher
 * states and either sets the button look, the prompt and a display mode, or switches to the
 * results, issue or login view. setDisplayMode keeps the animation state that paint draws: an idle
 * ring, a progress arc with three level circles and a no-audio hint while recording, or a moving
 * arc while matching. MatchIssueView shows the core's issue title and message, and its Retry pill
 * retries or resets the match before returning to the recording view.
 */
#include "QloRecordingViews.h"

#include "QloViewContext.h"
#include "QloUiHelpers.h"

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// -48 dBFS: below this for a quarter of the take counts as no input.
constexpr float silencePeak = 0.003981071f;
} // namespace

// Starts the button in its ready look with the prompt hidden. applyState then brings both in line
// with whatever the core is already doing, such as a match already running.
RecordingView::RecordingView(QloViewContext& ctx, QloColourScheme& p, QloUiHost& h)
    : context(&ctx), palette(&p), host(&h), recordButton("record-button", p)
{
    setOpaque(false);
    recordButton.setState(1);
    recordButton.addListener(this);
    addAndMakeVisible(recordButton);

    promptLabel.setName("PlaybackText");
    promptLabel.setText("Please playback audio.", juce::dontSendNotification);
    promptLabel.setFont(qlo::font(32.0f, true));
    promptLabel.setColour(juce::Label::textColourId,
                          (*palette)[QloColour::text].withAlpha(static_cast<juce::uint8>(230)));
    promptLabel.setJustificationType(juce::Justification::centred);
    // addChildComponent keeps the prompt hidden; applyState shows it only while the recorder is
    // armed.
    addChildComponent(promptLabel);

    applyState();
}

RecordingView::~RecordingView()
{
    recordButton.removeListener(this);
    // Leaving the home screen abandons a take in progress.
    const auto recorder = host->core.getRecorderState();
    if (recorder == QloRecorderState::armed || recorder == QloRecorderState::recording)
        host->core.cancelRecording();
    stopTimer();
}

void RecordingView::buttonClicked(juce::Button* button)
{
    if (button != &recordButton)
        return;
    // Switches to the fast 41 ms interval at once so the next states follow the click promptly;
    // the next change of display mode sets the interval again.
    startTimer(41);
    const auto recorder = host->core.getRecorderState();
    // A click while ready arms a take, and a click while armed or recording cancels it. In any
    // other recorder state the click only restarts the timer.
    if (recorder == QloRecorderState::ready)
    {
        host->core.armRecording(); // logs and refuses while a match runs
        // The take's match may start and end between two polls of the slow timer (a fast
        // service): its results must still be shown.
        startedMatch = true;
    }
    else if (recorder == QloRecorderState::armed || recorder == QloRecorderState::recording)
        host->core.cancelRecording();
}

// The matcher state decides first; the recorder state is consulted only while the matcher is idle.
void RecordingView::applyState()
{
    // Hidden first so that only the armed branch leaves the prompt showing.
    promptLabel.setVisible(false);
    const auto recorder = host->core.getRecorderState();
    switch (host->core.getMatcherState())
    {
        case QloMatcherState::idle:
            if (recorder == QloRecorderState::ready)
            {
                recordButton.setState(1);
                setDisplayMode(0);
            }
            else if (recorder == QloRecorderState::armed)
            {
                recordButton.setState(2);
                promptLabel.setVisible(true);
            }
            else if (recorder == QloRecorderState::recording)
            {
                recordButton.setState(3);
                setDisplayMode(1);
            }
            else if (recorder == QloRecorderState::stopRequested || recorder == QloRecorderState::finished)
            {
                // The button keeps whatever state it had; only the ring goes back to idle.
                setDisplayMode(0);
            }
            break;
        case QloMatcherState::matching:
            recordButton.setState(4);
            setDisplayMode(2);
            startedMatch = true;
            break;
        case QloMatcherState::resultsReady:
            // Results open only when this view started or saw the match; otherwise the view
            // returns to its ready look.
            if (startedMatch)
            {
                context->uiAccess.showView(QloMainUIInterface::MatchesResultsView, true);
            }
            else
            {
                recordButton.setState(1);
                setDisplayMode(0);
            }
            break;
        case QloMatcherState::issue:
            // An issue goes to the issue view for a logged-in user and to the login view
            // otherwise.
            context->uiAccess.showView(context->userControl.isLoggedIn() ? QloMainUIInterface::MatchIssueView
                                                                         : QloMainUIInterface::QloLoginView,
                                       true);
            break;
    }
}

// Calling again with the current mode is what animates it: each call in mode 1 reads fresh meters,
// and each call in mode 2 moves the arc one step. A real change clears the arc and sets the
// interval to 41 ms for modes 1 and 2, or 250 ms otherwise.
void RecordingView::setDisplayMode(int mode)
{
    if (mode != displayMode)
    {
        displayMode = mode;
        startAngle = endAngle = 0.0f;
        repaint();
        startTimer(mode == 1 || mode == 2 ? 41 : 250);
    }

    if (mode == 1)
    {
        const auto meters = host->core.readMeters();
        startAngle = 0.0f;
        // Progress maps onto the ring starting from the top, e.g. 0.5 gives an end angle of pi,
        // half a turn.
        endAngle = meters.progress * twoPi;
        levels[0] = meters.low;
        levels[1] = meters.mid;
        levels[2] = meters.high;
        // Silence early in the take is not flagged; the warning needs at least a quarter of
        // progress with the peak still under silencePeak.
        noAudio = meters.progress >= 0.25f && meters.peak < silencePeak;
        repaint();
    }
    else if (mode == 2)
    {
        // The end moves 0.19 rad and the start 0.09 rad each tick, so the arc changes by 0.10 rad
        // per tick. Once the end is more than a turn past the old start it moves back two turns,
        // e.g. start 1.0 and end 7.4 give an end of about -5.17 before the 0.19 step.
        const float oldStart = startAngle;
        startAngle += 0.09f;
        if (endAngle > oldStart + twoPi)
            endAngle -= 2.0f * twoPi;
        endAngle += 0.19f;
        // Both angles drop a turn together, which leaves the drawn arc unchanged and keeps the
        // numbers small.
        if (startAngle > twoPi && endAngle > twoPi)
        {
            startAngle -= twoPi;
            endAngle -= twoPi;
        }
        repaint();
    }
}

void RecordingView::resized()
{
    const int w = getWidth(), h = getHeight();
    // The 180 px ring and the 170 px button are both centred in a 190 px square, so the button
    // sits 5 px inside the ring.
    arcRect = juce::Rectangle<int>((w - 190) / 2 + 5, (h - 190) / 2 + 5, 180, 180).toFloat();
    recordButton.setBounds((w - 190) / 2 + 10, (h - 190) / 2 + 10, 170, 170);
    // Clipped so the text band never starts above the top: with h 400 it is 28 px high at y 307,
    // ending 65 px above the bottom.
    const int e = juce::jmin(65, h);
    const int t = juce::jmin(28, h - e);
    textRect = {2, h - e - t, juce::jmax(0, w - 4), t};
    promptLabel.setBounds(textRect);
}

void RecordingView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::progressRing]);
    g.drawEllipse(arcRect, 10.0f);

    if (displayMode == 1 || displayMode == 2)
    {
        juce::Path arc;
        arc.addCentredArc(arcRect.getCentreX(), arcRect.getCentreY(), 90.0f, 90.0f, 0.0f, startAngle,
                          endAngle, true);
        g.setColour((*palette)[QloColour::progressArc]);
        g.strokePath(arc,
                     juce::PathStrokeType(6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (displayMode == 1)
    {
        g.setColour((*palette)[QloColour::levelCircles]);
        for (float level : levels)
        {
            // Diameters grow from the ring's 180 px by 200 px per unit of level, e.g. level 0.5
            // gives 280 px. Low, mid and high are filled in that order, so later circles cover
            // earlier ones.
            const float size = 180.0f + 200.0f * level;
            g.fillEllipse(juce::Rectangle<float>(size, size).withCentre(arcRect.getCentre()));
        }
        if (noAudio)
        {
            g.setColour((*palette)[QloColour::text].withAlpha(static_cast<juce::uint8>(230)));
            g.setFont(qlo::font(32.0f, true));
            g.drawText("No audio detected...", textRect, juce::Justification::centred, true);
        }
    }
}

// ---------------------------------------------------------------------------------------------

QloRetryButton::QloRetryButton(QloColourScheme& p) : juce::Button("retry-btn"), palette(&p) {}

void QloRetryButton::paintButton(juce::Graphics& g, bool, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour((*palette)[QloColour::pillFill]);
    // A corner radius of half the height makes the ends semicircles.
    g.fillRoundedRectangle(bounds, bounds.getHeight() * 0.5f);
    g.setColour((*palette)[QloColour::pillText]);
    g.setFont(qlo::font(22.0f, true));
    g.drawText("Retry", bounds, juce::Justification::centred, true);
}

MatchIssueView::MatchIssueView(QloViewContext& ctx, QloColourScheme& p, QloUiHost& h)
    : context(&ctx), palette(&p), host(&h), retryButton(p)
{
    setName("matching issues");
    retryButton.addListener(this);
    addAndMakeVisible(retryButton);
}

MatchIssueView::~MatchIssueView()
{
    retryButton.removeListener(this);
}

juce::String MatchIssueView::getTitle() const
{
    return host->core.isIssueRateLimited() ? "Rate limit..." : "Something Went Wrong...";
}

void MatchIssueView::buttonClicked(juce::Button* button)
{
    if (button != &retryButton)
        return;
    // A retryable issue repeats the match; any other issue clears the matcher before the view
    // returns to recording.
    if (host->core.isIssueRetryable())
        host->core.retryMatch();
    else
        host->core.resetMatcher();
    retryButton.setVisible(false);
    context->uiAccess.showView(QloMainUIInterface::RecordingView, true);
}

void MatchIssueView::resized()
{
    // Inside a 5 px margin, the title takes up to 80 px at the top, and a band of up to 82 px at
    // the bottom holds the 150 by 42 retry button, centred. The message gets the rest. For 400 by
    // 300 the button lands at (125, 233) and the message is 128 px high.
    const int w = juce::jmax(0, getWidth() - 10), h = juce::jmax(0, getHeight() - 10);
    const int a = juce::jmin(80, h);
    const int b = juce::jmin(82, h - a);
    titleRect = juce::Rectangle<int>(5, 5, w, a).toFloat();
    retryButton.setBounds(5 + (w - 150) / 2, 5 + h - b + (b - 42) / 2, 150, 42);
    messageRect = juce::Rectangle<int>(5, 5 + a, w, h - a - b).toFloat();
}

void MatchIssueView::paint(juce::Graphics& g)
{
    g.setColour((*palette)[QloColour::issueText]);
    g.setFont(qlo::font(26.0f, true));
    g.drawText(getTitle(), titleRect, juce::Justification::centred, true);
    g.setFont(qlo::font(20.0f, true));
    // The message is wrapped and shrunk to fit at most three lines.
    g.drawFittedText(host->core.getIssueMessage(), messageRect.toNearestInt(), juce::Justification::centred,
                     3, 0.0f);
}
