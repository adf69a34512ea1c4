#pragma once
// The plug-in's audio processor: one stereo input "Input", one stereo output "Output", no
// parameters, no MIDI, no saved state. processBlock runs on the host's audio thread and never
// allocates, locks or waits.
#include "QloFirstLoginBootstrapThread.h"
#include "QloLevelMeter.h"
#include "QloLogger.h"
#include "QloPluginContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The level display's reading of a capture. */
struct QloMeterValues
{
    float progress = 0.0f;
    float peak = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};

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
    QloMeterValues readMeters();

    /** Quarter-note position of the bar at which the last capture began (-1 before any). */
    double getRecordStartPpq() const { return recordStartPpq.load(); }

    static constexpr const char* dawUnsupportedMessage =
        "Could not get PlayHead. This suggests your DAW does not support the recording process, tempo or some "
        "other fundamental things required for this plugin to work.";

    /** Shows a warning box on the message thread (a seam: tests replace it). */
    std::function<void(const juce::String& title, const juce::String& message)> showWarningBox =
        [](const juce::String& title, const juce::String& message) {
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, message);
        };

    /** The play-head fields the processor uses. */
    struct HostPosition
    {
        double bpm = 120.0;
        int numerator = 4;
        int denominator = 4;
        double ppq = 0.0;
        bool isPlaying = false;
    };

private:
    // Released after the context, whose threads and pool jobs may log while they stop.
    SharedLoggerReference logger;
    QloPluginContext context;
    QloFirstLoginBootstrapThread startupThread;

    HostPosition positionInfo;
    std::unique_ptr<brak::LevelMeter> lowBandMeter, midBandMeter, highBandMeter;
    juce::IIRFilter lowBandFilter, highBandFilter, midHighPassFilter, midLowPassFilter;
    int recordedSamples = -1;
    int targetSamples = 0;
    struct AtomicMeters
    {
        std::atomic<float> progress { 0.0f }, peak { 0.0f }, low { 0.0f }, mid { 0.0f }, high { 0.0f };
    } meterValues;
    double lastHostBpm = -1.0;
    std::atomic<double> recordStartPpq { -1.0 };
    double currentSampleRate = 44100.0;
    std::atomic<bool> syncToMatchPoint { true };
    std::atomic<bool> dawUnsupportedShown { false };
    std::atomic<bool> dawUnsupportedPending { false };

    void logHostDescription();
    void reportDawUnsupported();
    void timerCallback() override;
    void recordingStep(int state, const juce::AudioBuffer<float>& block);
    static double nextBarStartPpq(double ppq, double barBeats);
    int ppqToSampleOffset(double nextBar, double ppq) const;
    void startRecording(double nextBar, double barBeats);
    void captureInput(const juce::AudioBuffer<float>& block, int start, int count);
    void finishRecording();
    static float meterLevelFromDb(float db);
    void updatePlayback(juce::AudioBuffer<float>& buffer);

    // The preview step (host not recording): mixes the playback's current source in step with
    // the host's bars, or once from the chosen point while the host is stopped.
    int playPosition = 0;
    void continuePlayback(juce::AudioBuffer<float>& buffer, bool fade);
    void resumePlaybackAt(juce::AudioBuffer<float>& buffer, bool fade);
    void startSyncedPlayback(juce::AudioBuffer<float>& buffer, bool fade);
    void mixPreview(juce::AudioBuffer<float>& buffer, int srcStart, int dstStart, int n, bool fade);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QloProcessor)
};
