/*
 * Captures a bar-aligned take on the audio thread. While the recorder is armed, it waits for the
 * host to play with a usable tempo and metre. It then finds the sample offset of the next bar
 * line, switches the recorder to recording, and copies input into the recorder's buffer. It stops
 * when the target number of bars is reached, the host stops, the buffer is full or a stop is
 * requested. Each captured block also feeds low, mid and high band meters, whose held levels are
 * kept as 0–1 atomics for readMeters. A recordedSamples value of -1 marks a finished take, so
 * later captureInput calls do nothing.
 */
#include "QloBarCapture.h"
#include "QloRecorder.h"

#include <cmath>

namespace
{
bool isUsableTempo(double bpm)
{
    // Rejects NaN, infinity, zero and negative tempos.
    return std::isfinite(bpm) && bpm > 0.0;
}

// Raises the field only when the new value is larger. The load and the store are separate steps,
// not one atomic read-modify-write.
template <typename T> void storeMax(std::atomic<T>& field, T value)
{
    if (value > field.load(std::memory_order_relaxed))
        field.store(value, std::memory_order_relaxed);
}
} // namespace

void QloBarCapture::prepare(double rate)
{
    sampleRate = rate;
    // Every meter gets the same 30 ms half-life at the new rate. Rebuilding them here drops any
    // level held from before.
    auto makeMeter = [rate]
    {
        auto meter = std::make_unique<brak::LevelMeter>();
        meter->setHalfLifeMs(30.0f, static_cast<float>(rate));
        return meter;
    };
    lowBandMeter = makeMeter();
    midBandMeter = makeMeter();
    highBandMeter = makeMeter();

    // The bands split at 180 Hz and 2000 Hz. The mid band is a 180 Hz high-pass followed by a 2000
    // Hz low-pass.
    lowBandFilter.setCoefficients(juce::IIRCoefficients::makeLowPass(rate, 180.0));
    highBandFilter.setCoefficients(juce::IIRCoefficients::makeHighPass(rate, 2000.0));
    midHighPassFilter.setCoefficients(juce::IIRCoefficients::makeHighPass(rate, 180.0));
    midLowPassFilter.setCoefficients(juce::IIRCoefficients::makeLowPass(rate, 2000.0));
    // Clears filter history so the new coefficients do not start from samples filtered at the old
    // rate.
    reset();
}

void QloBarCapture::reset()
{
    // Only the filters are cleared; meter state and meterValues are left as they are.
    for (auto* filter : {&lowBandFilter, &highBandFilter, &midHighPassFilter, &midLowPassFilter})
        filter->reset();
}

// Rounds ppq up to the next multiple of barBeats, treating anything within 0.0002 beats past a bar
// line as on it. For example, ppq 9.5 with 4-beat bars gives rem 1.5, so the result is 8 + 4 = 12.
// ppq 8.0001 gives rem 0.0001, so it stays at 8. For negative ppq, fmod keeps the sign: -1 gives
// rem -1, so the result is 0.
double QloBarCapture::nextBarStartPpq(double ppq, double barBeats)
{
    const double rem = std::fmod(ppq, barBeats);
    double nextBar = ppq - rem;
    if (rem >= 0.0002)
        nextBar += barBeats;
    return nextBar;
}

// Samples per beat times the beats to go. At 48000 Hz and 120 bpm that is 24000 samples per beat,
// so 0.5 beats gives 12000. The result is negative when nextBar is just behind ppq inside the
// tolerance.
int QloBarCapture::ppqToSampleOffset(double nextBar, double ppq, double bpm) const
{
    // A bar line before the host's time zero (a pre-roll) is waited for like any other.
    return juce::roundToInt(sampleRate * 60.0 / bpm * (nextBar - ppq));
}

// Returns true while the recorder state lies from armed through stopRequested, which relies on the
// order of the State enumerators. It returns true even when the capture is unprepared and nothing
// is done.
bool QloBarCapture::process(QloRecorder& recorder, const QloHostPosition& position, double takeBpm,
                            const juce::AudioBuffer<float>& block)
{
    const auto state = recorder.getState();
    if (state < QloRecorder::armed || state > QloRecorder::stopRequested)
        return false;
    if (isPrepared())
        step(recorder, state, position, takeBpm, block);
    return true;
}

void QloBarCapture::step(QloRecorder& recorder, QloRecorder::State state, const QloHostPosition& position,
                         double takeBpm, const juce::AudioBuffer<float>& block)
{
    const int numSamples = block.getNumSamples();
    const double barBeats = position.barBeats();

    switch (state)
    {
        case QloRecorder::armed:
        {
            // A host without a usable tempo or metre cannot place a bar line: keep waiting.
            if (!position.isPlaying || !isUsableTempo(position.bpm) || !(barBeats > 0.0) ||
                !std::isfinite(barBeats) || !std::isfinite(position.ppq))
                return;
            // Worked values go from bar position in beats, to sample offset, to a start index
            // clamped at 0 for a bar line just passed.
            const double nextBar = nextBarStartPpq(position.ppq, barBeats);
            const int offset = ppqToSampleOffset(nextBar, position.ppq, position.bpm);
            const int start = offset > 0 ? offset : 0;
            // A bar line beyond this block is left for a later block. Recording only begins when
            // exchangeState moves the recorder from armed to recording.
            if (start < numSamples && recorder.exchangeState(QloRecorder::armed, QloRecorder::recording))
            {
                startRecording(recorder, nextBar, barBeats, position.bpm);
                // Only the part of the block from the bar line onward is stored.
                captureInput(recorder, block, start, numSamples - start);
            }
            return;
        }
        case QloRecorder::recording:
            captureInput(recorder, block, 0, numSamples);
            // The host stopping or the target being reached ends the take. Otherwise the take also
            // ends when the buffer is gone or full.
            if (!position.isPlaying || recordedSamples >= targetSamples)
                finishRecording(recorder, takeBpm);
            else if (auto* take = recorder.getBufferIfRecording();
                     take == nullptr || recordedSamples >= take->getNumSamples())
                finishRecording(recorder, takeBpm);
            return;
        case QloRecorder::stopRequested:
            // A take already finished (recordedSamples -1) stores nothing more but is still handed
            // over.
            if (recordedSamples >= 0)
                captureInput(recorder, block, 0, numSamples);
            finishRecording(recorder, takeBpm);
            return;
        default:
            return;
    }
}

void QloBarCapture::startRecording(QloRecorder& recorder, double nextBar, double barBeats, double bpm)
{
    // Resets the UI values for a new take and sets the start point from which samples are counted.
    meterValues.progress = 0.0f;
    meterValues.peak = 0.0f;
    recordStartPpq = nextBar;
    recordedSamples = 0;
    meterValues.low = 0.0f;
    meterValues.mid = 0.0f;
    meterValues.high = 0.0f;
    // For example, 4 beats at 120 bpm and 48000 Hz gives 4 × 24000 = 96000 samples per bar, which
    // is then multiplied by the bar count.
    const int barSamples = juce::roundToInt(barBeats * (sampleRate * 60.0 / bpm));
    targetSamples = barSamples * recorder.getBarsForTake();
}

void QloBarCapture::captureInput(QloRecorder& recorder, const juce::AudioBuffer<float>& block, int start,
                                 int count)
{
    auto* take = recorder.getBufferIfRecording();
    if (take == nullptr || recordedSamples < 0)
        return;
    // Clamps to both the room left before the target and the room left in the take buffer, so a
    // full buffer gives count 0.
    count = std::min({count, targetSamples - recordedSamples, take->getNumSamples() - recordedSamples});
    if (count <= 0)
        return;

    // Copies only the channels present in both the input block and the take.
    const int channels = std::min(block.getNumChannels(), take->getNumChannels());
    for (int c = 0; c < channels; ++c)
        take->copyFrom(c, recordedSamples, block, c, start, count);

    // The meters read the stored copy, summing channels 0 and 1 of the take into one signal.
    const float* left = take->getReadPointer(0, recordedSamples);
    const float* right = take->getReadPointer(1, recordedSamples);
    float peak = meterValues.peak.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        // The peak of the sum can reach 2.0 when both channels are at full scale.
        const float x = left[i] + right[i];
        peak = std::max(peak, std::abs(x));
        lowBandMeter->addSample(lowBandFilter.processSingleSampleRaw(x));
        // The high band takes the 180 Hz high-passed signal through the 2000 Hz high-pass, sharing
        // the first stage with the mid band.
        const float m = midHighPassFilter.processSingleSampleRaw(x);
        midBandMeter->addSample(midLowPassFilter.processSingleSampleRaw(m));
        highBandMeter->addSample(highBandFilter.processSingleSampleRaw(m));
    }
    meterValues.peak = peak;

    recordedSamples += count;
    // Gives progress from 0 to 1 of the target length.
    meterValues.progress = static_cast<float>(recordedSamples) / static_cast<float>(targetSamples);
    // Each band keeps the loudest level seen since readMeters last cleared it.
    storeMax(meterValues.low, meterLevelFromDb(lowBandMeter->takeHeldLevelDb()));
    storeMax(meterValues.mid, meterLevelFromDb(midBandMeter->takeHeldLevelDb()));
    storeMax(meterValues.high, meterLevelFromDb(highBandMeter->takeHeldLevelDb()));
}

void QloBarCapture::finishRecording(QloRecorder& recorder, double takeBpm)
{
    // Setting recordedSamples to -1 after the hand-over stops captureInput from adding to this
    // take.
    const int n = recordedSamples;
    recorder.finishRecording(n, sampleRate, takeBpm);
    recordedSamples = -1;
    meterValues.progress = 1.0f;
}

float QloBarCapture::meterLevelFromDb(float db)
{
    // Maps -55 dB to 0 and -5 dB to 1, clamping outside that range. For example, -30 dB gives 25 ×
    // 0.02 = 0.5.
    return juce::jlimit(0.0f, 50.0f, db + 55.0f) * 0.02f;
}

QloMeterValues QloBarCapture::readMeters()
{
    // The band values are zeroed on read, so each read returns the maximum since the previous one.
    // Progress and peak persist across reads.
    QloMeterValues values{meterValues.progress.load(), meterValues.peak.load(),
                          meterValues.low.exchange(0.0f), meterValues.mid.exchange(0.0f),
                          meterValues.high.exchange(0.0f)};
    return values;
}
