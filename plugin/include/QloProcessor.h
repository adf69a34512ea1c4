#pragma once
// The plug-in's audio processor: one stereo input "Input", one stereo output "Output", no
// parameters, no MIDI, no saved state. processBlock runs on the host's audio thread and never
// allocates, locks or waits.
#include "QloBarCapture.h"
#include "QloFirstLoginBootstrapThread.h"
#include "QloLogger.h"
#include "QloPluginContext.h"
#include "QloPreviewMixer.h"

#include <juce_audio_processors/juce_audio_processors.h>

class QloProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    QloProcessor();
    ~QloProcessor() override;

    const juce::String getName() const override { return QloConstants::productName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    QloPluginContext& getContext() { return context; }

    /** Message thread: the level display's reading; the band levels restart from 0. */
    QloMeterValues readMeters() { return capture.readMeters(); }

    /** Quarter-note position of the bar at which the last capture began (-1 before any). */
    double getRecordStartPpq() const { return capture.getRecordStartPpq(); }

    static constexpr const char* dawUnsupportedMessage =
        "Could not get PlayHead. This suggests your DAW does not support the recording process, tempo or "
        "some "
        "other fundamental things required for this plugin to work.";

    /** Shows a warning box on the message thread (a seam: tests replace it). */
    std::function<void(const juce::String& title, const juce::String& message)> showWarningBox =
        [](const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message); };

    /** The play-head fields the processor uses. */
    using HostPosition = QloHostPosition;

private:
    // Released after the context, whose threads and pool jobs may log while they stop.
    SharedLoggerReference logger;
    QloPluginContext context;
    QloFirstLoginBootstrapThread startupThread;

    HostPosition positionInfo;
    // The arithmetic of the audio path: the bar-aligned take and the preview's mix.
    QloBarCapture capture;
    QloPreviewMixer previewMixer;
    double lastHostBpm = -1.0;
    std::atomic<bool> syncToMatchPoint{true};
    std::atomic<bool> dawUnsupportedShown{false};
    std::atomic<bool> dawUnsupportedPending{false};

    void readHostPosition(juce::AudioPlayHead& head);
    void logHostDescription();
    void reportDawUnsupported();
    void timerCallback() override;
    void updatePlayback(juce::AudioBuffer<float>& buffer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QloProcessor)
};
