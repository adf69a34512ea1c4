#pragma once
// Bar-aligned capture: starts a take exactly on the host's next bar line, copies the input
// into the recorder's buffer until the take's length (bars of the metre at the host tempo),
// the host stopping or a cancel ends it, and feeds the level display.
// prepare() runs outside the audio thread (it allocates); process() and the readings are
// real-time safe (no allocation, no lock, no wait). readMeters() is for the message thread.
#include "QloHostPosition.h"
#include "QloRecorderState.h"
#include "QloLevelMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

class QloRecorder;

/** The level display's reading of a capture. */
struct QloMeterValues
{
    float progress = 0.0f;
    float peak = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};

class QloBarCapture
{
public:
    /** Sets the rate and makes the band meters and filters (not on the audio thread). */
    void prepare(double sampleRate);
    /** Clears the band filters; a take under way is kept. */
    void reset();
    /** Whether prepare() has run. */
    bool isPrepared() const noexcept { return lowBandMeter != nullptr; }

    /** Audio thread: one host block. Acts while the recorder is armed, recording or asked to
        stop, and returns whether it was (otherwise the block is the preview's). `takeBpm` is the
        tempo handed over with a finished take (the last usable host tempo). */
    bool process(QloRecorder& recorder, const QloHostPosition& position, double takeBpm,
                 const juce::AudioBuffer<float>& block);

    /** Message thread: the level display's reading; the band levels restart from 0. */
    QloMeterValues readMeters();
    /** Quarter-note position of the bar at which the last capture began (-1 before any). */
    double getRecordStartPpq() const noexcept { return recordStartPpq.load(); }

    /** The first bar line at or after `ppq` (a position within 0.0002 past a line counts as on it). */
    static double nextBarStartPpq(double ppq, double barBeats);
    /** Meter value (0..1) of a band level in dB. */
    static float meterLevelFromDb(float db);

private:
    std::unique_ptr<brak::LevelMeter> lowBandMeter, midBandMeter, highBandMeter;
    juce::IIRFilter lowBandFilter, highBandFilter, midHighPassFilter, midLowPassFilter;
    double sampleRate = 44100.0;
    int recordedSamples = -1;
    int targetSamples = 0;
    struct AtomicMeters
    {
        std::atomic<float> progress{0.0f}, peak{0.0f}, low{0.0f}, mid{0.0f}, high{0.0f};
    } meterValues;
    std::atomic<double> recordStartPpq{-1.0};

    void step(QloRecorder& recorder, QloRecorderState state, const QloHostPosition& position, double takeBpm,
              const juce::AudioBuffer<float>& block);
    int ppqToSampleOffset(double nextBar, double ppq, double bpm) const;
    void startRecording(QloRecorder& recorder, double nextBar, double barBeats, double bpm);
    void captureInput(QloRecorder& recorder, const juce::AudioBuffer<float>& block, int start, int count);
    void finishRecording(QloRecorder& recorder, double takeBpm);
};
