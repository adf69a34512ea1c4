#pragma once
// The plug-in's editor: a thin shell that lays the main window out at its design size of
// 414 x 736, scales it uniformly to the editor's size, lets the user resize along the design's
// aspect ratio between half and twice that size, and fits itself onto the screen once, at the
// first mouse entry. Message thread only; the model objects outlive it.
#include "QloMainUI.h"
#include "QloResultViews.h"
#include "QloUiHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class QloProcessor;
class QloPluginContext;

/** The plug-in core (recorder, matcher, processor meters) as the main window's views use it. The
    user-interface library sits below the plug-in library, so the window reaches these objects
    only through this adapter, which the editor builds. */
class QloPluginCoreAccess : public QloCoreAccess
{
public:
    QloPluginCoreAccess(QloPluginContext& context, QloProcessor* processor);

    QloMatcherState getMatcherState() const override;
    void resetMatcher() override;
    void retryMatch() override;
    juce::String getIssueMessage() const override;
    bool isIssueRetryable() const override;
    bool isIssueRateLimited() const override;
    QloRecorderState getRecorderState() const override;
    void armRecording() override;
    void cancelRecording() override;
    QloMeterReading readMeters() override;
    void stopPlayback() override;
    std::shared_ptr<QloMatchData> getMatcherPage() const override;
    void resendWithCurrentFilters() override;
    bool hasRecordingFile() const override;
    void requestPlayback(const QloMatch& match, std::function<void(qlo::UiPlayState)> playState,
                         std::function<void(float)> progress) override;
    void setResumeFraction(float fraction) override;
    double getHostTempo() const override;
    QloAsyncTaskHandle prepareDragFile(const QloMatch& match, double hostTempo,
                                       std::function<void(juce::String, bool)> done) override;
    QloAsyncTaskHandle buy(const juce::String& loopId, juce::int32 cost,
                           std::function<void(bool, juce::String)> done) override;

private:
    QloPluginContext& context;
    QloProcessor* processor;
};

class QloEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 414;
    static constexpr int designHeight = 736;
    static constexpr double aspectRatio = 0.5625; // width / height

    QloEditor(QloProcessor& processor, QloPluginContext& context);
    ~QloEditor() override;

    void mouseEnter(const juce::MouseEvent& event) override;
    void paint(juce::Graphics&) override {}
    void resized() override;

    void fitOnScreen();

    /** The size that fits an editor whose design area is `designHeightOnScreen` high and whose
        top is at `editorScreenBounds.getY()` into `userArea`; nothing when it already fits. */
    static std::optional<juce::Point<int>> fittedSize(juce::Rectangle<int> editorScreenBounds,
                                                      juce::Rectangle<int> userArea,
                                                      float designHeightOnScreen);

    QloMainUI& getMainUI() { return mainUI; }
    juce::ComponentBoundsConstrainer& getSizeConstrainer() { return constrainer; }

private:
    QloPluginContext* const context;
    QloPluginCoreAccess coreAccess;
    QloDesktopPlatform platform;
    QloResultViews resultViews;
    QloMainUI mainUI;
    std::unique_ptr<juce::ResizableCornerComponent> resizeCorner;
    juce::ComponentBoundsConstrainer constrainer;
    bool fittedOnScreen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QloEditor)
};
