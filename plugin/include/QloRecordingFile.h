#pragma once
// Preparing a take for upload: peak normalisation, repetition to at least 8 seconds, and the
// Ogg Vorbis file in the save folder's "outgoing" subfolder. Runs on a worker thread.
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace QloRecordingFile
{
/** -3 dBFS as a 32-bit float. */
constexpr float targetPeak = 0.70794576f;

/** Raises a take peaking between 0.00001 and -3 dBFS to a peak of -3 dBFS. */
void normalisePeak(juce::AudioBuffer<float>& take);

/** Repeats the first `numSamples` samples whole until the take lasts at least 8 seconds; the
    buffer ends up holding exactly the repeated take. Returns the new length (0 stays 0). */
int repeatToMinimumLength(juce::AudioBuffer<float>& take, int numSamples, double sampleRate);

/** Writes the first `numSamples` samples as Ogg Vorbis (16 bits, "128 kbps") to the next free
    "Tovr<n>.ogg" in "outgoing" (or a kept temporary file when that folder is unusable).
    Returns the file, or an empty File with `error` set when nothing usable was written. */
juce::File writeRecordingOgg(const juce::AudioBuffer<float>& take, int numSamples, double sampleRate,
                             juce::String& error);
} // namespace QloRecordingFile
