#pragma once
// Steps that previews and drag-outs share: decoding a loop's audio file and resampling it.
// Worker threads only (they allocate and read files); each call is independent.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace QloDecode
{
constexpr int chunkSamples = 4096;
/** Largest decoded or resampled loop (samples over all channels): a hostile file cannot exhaust
    memory. 128 MB of floats, over six minutes of stereo at 44.1 kHz. */
constexpr juce::int64 maxSamples = juce::int64{1} << 25;
} // namespace QloDecode

/** Decodes a WAV, AIFF, FLAC or Ogg Vorbis file into a new buffer and stores its sample rate in
    `sampleRate`. Null when the file is missing or unreadable, its rate or channel count is not
    usable, it is longer than QloDecode::maxSamples, or shouldAbort (tested before every
    4096-sample chunk) returns true. Samples that are not finite come out as 0. */
std::unique_ptr<juce::AudioBuffer<float>> decodeAudioFile(const juce::File& file, double& sampleRate,
                                                          std::function<bool()> shouldAbort);

/** Whether some format can open the file and it holds at least one sample (its header only is
    read). */
bool isReadableAudioFile(const juce::File& file);

/** A new buffer at toRate (4-point Catmull-Rom per channel; equal rates copy). Null when a rate
    is not positive or the result would be longer than QloDecode::maxSamples. */
std::unique_ptr<juce::AudioBuffer<float>> resampleBuffer(const juce::AudioBuffer<float>& buffer,
                                                         double fromRate, double toRate);

/** samples / sampleRate * (bpm / 60). */
double samplesToBeats(int samples, double sampleRate, double bpm);
