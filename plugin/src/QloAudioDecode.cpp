/*
 * Turns an audio file into a float buffer, converts buffers between sample rates and measures
 * lengths in beats. openReader and usableShape form a common gate: isReadableAudioFile uses them
 * only to test a file, and decodeAudioFile uses them before reading the file in chunks that can be
 * aborted. decodeAudioFile reports the file's rate, which a caller can pass to resampleBuffer as
 * fromRate.
 */
#include "QloAudioDecode.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file)
{
    // Null for an empty path or a missing file; createReaderFor also gives null when no registered
    // format reads the file.
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return nullptr;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
}

bool usableShape(const juce::AudioFormatReader& reader)
{
    const auto length = reader.lengthInSamples;
    // Widened to 64 bits so that length * channels cannot overflow before it is compared with
    // QloDecode::maxSamples.
    const auto channels = static_cast<juce::int64>(reader.numChannels);
    return std::isfinite(reader.sampleRate) && reader.sampleRate >= 1000.0 && reader.sampleRate <= 1.0e6 &&
           channels >= 1 && channels <= 48 && length >= 0 && length * channels <= QloDecode::maxSamples;
}
} // namespace

bool isReadableAudioFile(const juce::File& file)
{
    const auto reader = openReader(file);
    // Unlike decodeAudioFile, this treats a file with no samples as unreadable.
    return reader != nullptr && reader->lengthInSamples > 0 && usableShape(*reader);
}

std::unique_ptr<juce::AudioBuffer<float>> decodeAudioFile(const juce::File& file, double& sampleRate,
                                                          std::function<bool()> shouldAbort)
{
    // Checked once before the file is opened and again before every chunk, so an abort waits for
    // at most one chunk.
    if (shouldAbort && shouldAbort())
        return nullptr;

    const auto reader = openReader(file);
    if (reader == nullptr)
        return nullptr;
    if (!usableShape(*reader))
    {
        juce::Logger::writeToLog("Refused to decode " + file.getFileName() + ": " +
                                 juce::String(reader->numChannels) + " channels, " +
                                 juce::String(reader->lengthInSamples) + " samples at " +
                                 juce::String(reader->sampleRate) + " Hz");
        return nullptr;
    }

    // Written only after the shape is accepted, so a missing or refused file leaves the caller's
    // value as it was.
    sampleRate = reader->sampleRate;
    const int channels = static_cast<int>(reader->numChannels);
    const int length = static_cast<int>(reader->lengthInSamples);
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(channels, length);

    for (int position = 0; position < length; position += QloDecode::chunkSamples)
    {
        if (shouldAbort && shouldAbort())
            return nullptr;
        const int count = juce::jmin(QloDecode::chunkSamples, length - position);
        // A failed read drops the whole buffer instead of returning a partly filled one.
        if (!reader->read(buffer.get(), position, count, position, true, true))
            return nullptr;
    }

    // A float file may carry NaN or infinity; nothing downstream should see them.
    for (int c = 0; c < channels; ++c)
    {
        auto* samples = buffer->getWritePointer(c);
        for (int i = 0; i < length; ++i)
            if (!std::isfinite(samples[i]))
                samples[i] = 0.0f;
    }
    return buffer;
}

std::unique_ptr<juce::AudioBuffer<float>> resampleBuffer(const juce::AudioBuffer<float>& buffer,
                                                         double fromRate, double toRate)
{
    if (!(fromRate > 0.0) || !(toRate > 0.0) || !std::isfinite(fromRate) || !std::isfinite(toRate))
        return nullptr;
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();
    // For example, 1000 samples from 48000 Hz to 44100 Hz: 1000 / 48000 * 44100 = 918.75, rounded
    // up to 919.
    const double newLength = std::ceil(length / fromRate * toRate);
    if (newLength * juce::jmax(1, channels) > static_cast<double>(QloDecode::maxSamples))
    {
        juce::Logger::writeToLog("Refused to resample to " + juce::String(newLength, 0) + " samples");
        return nullptr;
    }

    auto result = std::make_unique<juce::AudioBuffer<float>>(channels, static_cast<int>(newLength));
    if (fromRate == toRate)
    {
        result->makeCopyOf(buffer, true);
        return result;
    }

    // The interpolator advances this far through the input for each output sample; 48000 to 44100
    // gives about 1.088.
    const double ratio = fromRate / toRate;
    for (int c = 0; c < channels; ++c)
    {
        juce::CatmullRomInterpolator interpolator;
        // Past the input's end the interpolator is fed zeros.
        interpolator.process(ratio, buffer.getReadPointer(c), result->getWritePointer(c),
                             result->getNumSamples(), length, 0);
    }
    return result;
}

double samplesToBeats(int samples, double sampleRate, double bpm)
{
    // For example, 88200 samples at 44100 Hz and 120 bpm: 2 seconds at 2 beats a second gives 4.
    return samples / sampleRate * (bpm / 60.0);
}
