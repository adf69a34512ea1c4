#pragma once
// The arithmetic of mixing a preview into the host's blocks: where in the loop the host's
// play-head is, and the mix itself. Pure functions; real-time safe (no allocation, no lock).
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace QloPreviewMixing
{
/** Whole quarter notes in `length` samples at the host tempo (0 for an unusable rate or tempo). */
inline int sourceBeats(int length, double sampleRate, double bpm) noexcept
{
    const double beats = std::floor(length / sampleRate * bpm / 60.0);
    return std::isfinite(beats) && beats > 0.0 ? static_cast<int>(juce::jmin(beats, 1.0e9)) : 0;
}

/** The loop length in quarter notes a preview of `beats` repeats over: 1, 2, 4, 8 or 16 bars,
    then whole groups of 4 bars. */
inline double roundUpLoopBeats(double beats, double barBeats) noexcept
{
    for (const double bars : {1.0, 2.0, 4.0, 8.0, 16.0})
        if (bars * barBeats >= beats)
            return bars * barBeats;
    return barBeats * 4.0 * std::ceil(beats / barBeats * 0.25);
}

/** The source sample that plays at quarter-note position `ppq`: the loop starts on the bar of
    the record point (recordStartPpq > 0 with sync) or on the host's time zero. -1 when the
    tempo, metre, rate or position cannot place it. */
inline int syncedSourcePosition(double ppq, double bpm, double barBeats, double sampleRate, int length,
                                bool sync, double recordStartPpq) noexcept
{
    if (length <= 0 || !(bpm > 0.0) || !std::isfinite(bpm) || !(barBeats > 0.0) || !std::isfinite(barBeats) ||
        !(sampleRate > 0.0) || !std::isfinite(ppq))
        return -1;
    const double loop = roundUpLoopBeats(sourceBeats(length, sampleRate, bpm), barBeats);
    double p = ppq;
    if (sync && recordStartPpq > 0.0)
        p = p - std::fmod(recordStartPpq, loop) + loop;
    const double samples = std::fmod(p, loop) * (60.0 / bpm) * sampleRate;
    if (!(std::abs(samples) < 2.0e9))
        return -1;
    const int position = juce::roundToInt(samples) % length;
    return position < 0 ? position + length : position;
}

/** Linear gain of the playback volume; -100 dB or lower is silence. */
inline float previewGain(float volumeDb) noexcept
{
    return volumeDb <= -100.0f ? 0.0f : std::pow(10.0f, volumeDb * 0.05f);
}

/** Adds n samples of `source` from srcStart to `destination` from dstStart on its first
    `channels` channels (source channel = channel modulo the source's count). With fade the
    gain falls linearly from `gain` towards 0 over the n samples. Spans outside either buffer
    are cut. */
inline void mix(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination, int channels,
                int srcStart, int dstStart, int n, float gain, bool fade) noexcept
{
    n = juce::jmin(n, source.getNumSamples() - srcStart, destination.getNumSamples() - dstStart);
    channels = juce::jmin(channels, destination.getNumChannels());
    const int sourceChannels = source.getNumChannels();
    if (n <= 0 || srcStart < 0 || dstStart < 0 || sourceChannels <= 0)
        return;

    const float step = gain / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = source.getReadPointer(c % sourceChannels, srcStart);
        float* out = destination.getWritePointer(c, dstStart);
        if (!fade)
        {
            for (int k = 0; k < n; ++k)
                out[k] += gain * in[k];
            continue;
        }
        float g = gain;
        for (int k = 0; k < n; ++k)
        {
            out[k] += g * in[k];
            g = juce::jmax(g - step, 0.0f);
        }
    }
}
} // namespace QloPreviewMixing
