/*
 * QloPluginCoreAccess forwards UI requests to the plugin context's matcher, recorder, playback,
 * drag preparation and user control, and to the processor for meter values. QloEditor hosts
 * mainUI, laid out at the fixed design size and scaled by a transform to the editor's size. It has
 * a corner resizer and an aspect-locked constrainer that the host uses too. The first time the
 * mouse enters, the editor resizes itself once so the design area fits above the bottom of its
 * display's user area.
 */
#include "QloEditor.h"

#include "QloPluginContext.h"
#include "QloProcessor.h"

QloPluginCoreAccess::QloPluginCoreAccess(QloPluginContext& ctx, QloProcessor* owner)
    : context(ctx), processor(owner)
{
}

QloMatcherState QloPluginCoreAccess::getMatcherState() const
{
    return context.matcher.getState();
}

void QloPluginCoreAccess::resetMatcher()
{
    context.matcher.reset();
}

void QloPluginCoreAccess::retryMatch()
{
    context.matcher.retry();
}

juce::String QloPluginCoreAccess::getIssueMessage() const
{
    return context.matcher.getIssueMessage();
}

bool QloPluginCoreAccess::isIssueRetryable() const
{
    return context.matcher.isIssueRetryable();
}

bool QloPluginCoreAccess::isIssueRateLimited() const
{
    return context.matcher.isIssueRateLimited();
}

QloRecorderState QloPluginCoreAccess::getRecorderState() const
{
    return context.recorder.getState();
}

void QloPluginCoreAccess::armRecording()
{
    // Arming the UI means telling the recorder to wait for input; the bar line logic then starts
    // the take.
    context.recorder.waitForInput();
}

void QloPluginCoreAccess::cancelRecording()
{
    // Cancelling is only a stop request; the recorder's state machine ends the take.
    context.recorder.requestStop();
}

QloMeterReading QloPluginCoreAccess::readMeters()
{
    // With no processor, the UI gets a default reading.
    if (processor == nullptr)
        return {};
    const auto values = processor->readMeters();
    // Copies the processor's meter values field by field; the band values are cleared by that
    // read.
    return {values.progress, values.peak, values.low, values.mid, values.high};
}

void QloPluginCoreAccess::stopPlayback()
{
    context.playback.stopPlayback();
}

std::shared_ptr<QloMatchData> QloPluginCoreAccess::getMatcherPage() const
{
    return context.matcher.getMatchData();
}

void QloPluginCoreAccess::resendWithCurrentFilters()
{
    context.matcher.resendWithCurrentFilters();
}

bool QloPluginCoreAccess::hasRecordingFile() const
{
    return context.matcher.hasRecordingFile();
}

void QloPluginCoreAccess::requestPlayback(const QloMatch& match,
                                          std::function<void(qlo::UiPlayState)> playState,
                                          std::function<void(float)> progress)
{
    context.playback.requestPlayback(match, std::move(playState), std::move(progress));
}

void QloPluginCoreAccess::setResumeFraction(float fraction)
{
    context.playback.setResumeFraction(fraction);
}

double QloPluginCoreAccess::getHostTempo() const
{
    return context.playback.getHostBpm();
}

QloAsyncTaskHandle QloPluginCoreAccess::prepareDragFile(const QloMatch& match, double hostTempo,
                                                        std::function<void(juce::String, bool)> done)
{
    // The handle can be cancelled through QloDragPrep while the job is queued or running.
    return context.dragPrep.startAsyncStretch(match, hostTempo, std::move(done));
}

QloAsyncTaskHandle QloPluginCoreAccess::buy(const juce::String& loopId, juce::int32 cost,
                                            std::function<void(bool, juce::String)> done)
{
    // userControl.buy takes the callback before the cost, unlike this method.
    return context.userControl.buy(loopId, std::move(done), cost);
}

QloEditor::QloEditor(QloProcessor& processor, QloPluginContext& ctx)
    : juce::AudioProcessorEditor(processor), context(&ctx), coreAccess(ctx, &processor),
      mainUI(ctx.viewContext, QloUiHost{coreAccess, platform, &resultViews})
{
    addAndMakeVisible(mainUI);

    resizeCorner = std::make_unique<juce::ResizableCornerComponent>(this, &constrainer);
    addAndMakeVisible(*resizeCorner);

    // The editor can range from half to twice the design size, and the aspect ratio is locked.
    constrainer.setSizeLimits(designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    constrainer.setFixedAspectRatio(aspectRatio);
    // The host's own resizing follows the same limits.
    setConstrainer(&constrainer);

    // Sets the initial size, which lays out mainUI at scale 1.
    setSize(designWidth, designHeight);
    // Listening with nested children included means entering any child component also counts as
    // entering the editor.
    addMouseListener(this, true);
}

QloEditor::~QloEditor()
{
    // Tears down in the reverse order of setup, detaching the constrainer from the host before the
    // corner that uses it goes.
    removeMouseListener(this);
    setConstrainer(nullptr);
    resizeCorner.reset();
}

void QloEditor::resized()
{
    if (resizeCorner != nullptr)
        resizeCorner->setBounds(getWidth() - 16, getHeight() - 16, 16, 16);

    // mainUI always keeps design coordinates; only its transform changes. The smaller ratio wins,
    // so an editor twice the design width and 1.5 times its height scales by 1.5.
    mainUI.setBounds(0, 0, designWidth, designHeight);
    const float scale = std::min(static_cast<float>(getHeight()) * (1.0f / designHeight),
                                 static_cast<float>(getWidth()) * (1.0f / designWidth));
    mainUI.setTransform(juce::AffineTransform::scale(scale));
}

void QloEditor::mouseEnter(const juce::MouseEvent&)
{
    // The fit is tried only once per editor, on the first mouse entry.
    if (fittedOnScreen)
        return;
    fittedOnScreen = true;
    fitOnScreen();
}

std::optional<juce::Point<int>> QloEditor::fittedSize(juce::Rectangle<int> editorScreenBounds,
                                                      juce::Rectangle<int> userArea,
                                                      float designHeightOnScreen)
{
    if (userArea.getBottom() >= editorScreenBounds.getBottom() || designHeightOnScreen <= 0.0f)
        return std::nullopt;

    // An editor whose top is below the user area gets 0 here and so the minimum scale of 0.5.
    const auto available = static_cast<float>(std::max(0, userArea.getBottom() - editorScreenBounds.getY()));
    const float scale = juce::jlimit(0.5f, 2.0f, available / designHeightOnScreen);
    return juce::Point<int>(juce::roundToInt(scale * designWidth), juce::roundToInt(scale * designHeight));
}

void QloEditor::fitOnScreen()
{
    if (!isShowing())
        return;

    const auto screenBounds = getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(screenBounds);
    if (display == nullptr)
        return;

    // The design area's height on screen: the transforms between this editor and the screen.
    const auto designOnScreen = localAreaToGlobal(juce::Rectangle<int>(0, 0, designWidth, designHeight));
    if (const auto size =
            fittedSize(screenBounds, display->userArea, static_cast<float>(designOnScreen.getHeight())))
        setSize(size->x, size->y);
}
