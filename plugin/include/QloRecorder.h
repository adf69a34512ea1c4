#pragma once
// The take buffer and its state, shared by the message thread (arm, cancel, hand-over) and the
// host's audio thread (start at the bar line, capture, finish). Buffers are made only on the
// message thread, ahead of the take, so the audio thread never allocates.
#include "QloMatcherState.h"
#include "QloRecorderState.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

class QloSettings;

/** What the recorder hands a finished take to (the matcher). Message thread only. */
class QloTakeReceiver
{
public:
    virtual ~QloTakeReceiver() = default;
    /** matching while a match is under way. */
    virtual QloMatcherState getState() const = 0;
    /** Drops any match under way. */
    virtual void reset() = 0;
    /** Takes over a finished take. */
    virtual void startMatch(std::unique_ptr<juce::AudioBuffer<float>> take, int sampleCount,
                            double sampleRate, double bpm) = 0;
};

class QloRecorder : private juce::Timer
{
public:
    using State = QloRecorderState;
    using enum QloRecorderState;

    static constexpr int defaultRequiredSamples = 5760000;
    static constexpr int timerIntervalMs = 500;
    /** Largest "barsToMatch" honoured; anything outside 1..this takes the default 4. */
    static constexpr int maxBarsToMatch = 32;

    explicit QloRecorder(QloTakeReceiver* matcher, QloSettings* settings = nullptr);
    ~QloRecorder() override;

    /** Where finished takes go (message thread). */
    void setTakeReceiver(QloTakeReceiver* receiver) { matcher = receiver; }

    /** Arms a take (message thread, state ready). Refused while a match runs. */
    void waitForInput();
    /** Cancels an armed or running take; returns whether it was already unusable. */
    bool requestStop();
    /** Length of the next buffer; logs when the present one is shorter. */
    void setRequiredSamples(int samples);

    /** Audio thread: the take ended after `samples` samples at `rate`, host tempo `bpm`. */
    void finishRecording(int samples, double rate, double bpm);

    State getState() const { return state.load(std::memory_order_acquire); }
    void setState(State newState) { state.store(newState, std::memory_order_release); }
    /** Atomically moves from `expected` to `desired`; false when the state was something else. */
    bool exchangeState(State expected, State desired)
    {
        return state.compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
    }

    /** The capture buffer in states 1 to 4, null otherwise. */
    juce::AudioBuffer<float>* getBufferIfRecording() const;
    /** Bars to record, read from the settings when the take was armed. */
    int getBarsForTake() const { return barsForTake.load(std::memory_order_relaxed); }

    bool isUnusable() const { return unusable.load(); }
    int getSampleCount() const { return sampleCount; }
    double getSampleRate() const { return sampleRate; }
    double getBpm() const { return bpm; }

    /** One timer step (exposed so that tests need not wait for the timer). */
    void timerCallback() override;

private:
    std::atomic<int> requiredSamples{defaultRequiredSamples};
    std::atomic<int> bufferLength{0};
    QloTakeReceiver* matcher;
    QloSettings* settings;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    std::atomic<State> state{needsBuffer};
    std::atomic<bool> unusable{false};
    std::atomic<int> barsForTake{4};
    int sampleCount = 0;
    double sampleRate = 0.0;
    double bpm = 0.0;

    JUCE_DECLARE_NON_COPYABLE(QloRecorder)
};
