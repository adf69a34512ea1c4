#pragma once
// The plug-in's audio processor: one stereo input "Input", one stereo output "Output", no
// parameters, no MIDI, no saved state. processBlock runs on the host's audio thread and never
// allocates, locks or waits.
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

class QloProcessor : public juce::AudioProcessor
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
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    QloPluginContext& getContext() { return context; }

private:
    QloLogger* logger;
    QloPluginContext context;

    juce::AudioPlayHead::CurrentPositionInfo positionInfo;
    juce::IIRFilter lowBandFilter, highBandFilter, midHighPassFilter, midLowPassFilter;
    std::atomic<bool> syncToMatchPoint { true };
    std::atomic<bool> dawUnsupportedShown { false };

    void logHostDescription();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QloProcessor)
};
