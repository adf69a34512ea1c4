/*
 * Prepares and saves a recorded take. normalisePeak lifts a quiet take toward targetPeak, and
 * repeatToMinimumLength tiles a short take until it covers eight seconds. writeRecordingOgg then
 * encodes the first numSamples samples as 16-bit Ogg Vorbis into a uniquely named file. The
 * callers' order is to normalise and repeat in place, then pass the length repeatToMinimumLength
 * returns to writeRecordingOgg; failures come back as an empty juce::File with a message in error.
 */
#include "QloRecordingFile.h"
#include "QloFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace QloRecordingFile
{
void normalisePeak(juce::AudioBuffer<float>& take)
{
    // The peak is measured over all channels of the whole buffer. Gain is applied only when that
    // peak is below targetPeak, and a near-silent take at or under 0.00001 is left alone so noise
    // isn't blown up by a huge factor.
    const float peak = take.getMagnitude(0, take.getNumSamples());
    if (peak<targetPeak&& static_cast<double>(peak)> 0.00001)
        take.applyGain(targetPeak / peak);
}

int repeatToMinimumLength(juce::AudioBuffer<float>& take, int numSamples, double sampleRate)
{
    // This is eight seconds of samples. At 48000 Hz the minimum is 384000, and a 100000-sample
    // take gives copies = 483999 / 100000 = 4 and total 400000, so the result reaches the minimum
    // and ends on a whole copy.
    const int minimum = static_cast<int>(sampleRate * 8.0);
    // A non-positive length returns 0 and a take that is already long enough returns its own
    // length; neither case touches the buffer.
    if (numSamples <= 0 || numSamples >= minimum)
        return juce::jmax(0, numSamples);

    const int copies = (minimum + numSamples - 1) / numSamples;
    const int total = copies * numSamples;
    // One resize to the final length: the take stays at the start, the rest is written after.
    take.setSize(take.getNumChannels(), total, true, true, false);
    // Copy 0 is the original, and each further copy reads from the start, which the resize kept
    // intact.
    for (int copy = 1; copy < copies; ++copy)
        for (int channel = 0; channel < take.getNumChannels(); ++channel)
            take.copyFrom(channel, copy * numSamples, take, channel, 0, numSamples);
    return total;
}

juce::File writeRecordingOgg(const juce::AudioBuffer<float>& take, int numSamples, double sampleRate,
                             juce::String& error)
{
    error.clear();
    // numSamples must fit inside the buffer, because the writer reads that many samples from its
    // start.
    if (numSamples <= 0 || numSamples > take.getNumSamples())
    {
        error = "The recording is empty.";
        return {};
    }

    auto folder = getSaveFolder("outgoing");
    // Falls back to the system temp directory when the save folder is unknown or can't be created.
    if (folder.getFullPathName().isEmpty() || !(folder.isDirectory() || folder.createDirectory().wasOk()))
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    // The file stays until the upload is sent, and later resends post it again.
    const auto file = folder.getNonexistentChildFile("Tovr", ".ogg", false);
    juce::Logger::writeToLog("Writing ogg to " + file.getFullPathName());

    auto stream = std::make_unique<juce::FileOutputStream>(file, 32768);
    if (stream->failedToOpen() || stream->getStatus().failed())
    {
        error = "Could not create the recording file " + file.getFullPathName();
        juce::Logger::writeToLog(error);
        return {};
    }
    juce::Logger::writeToLog("Location created.");

    juce::OggVorbisAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(take.getNumChannels()), 16, {}, 4));
    if (writer == nullptr)
    {
        error = "Could not encode the recording.";
        juce::Logger::writeToLog(error);
        stream.reset();
        file.deleteFile();
        return {};
    }
    stream.release(); // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer(take, 0, numSamples);
    writer->flush(); // not every format flushes on demand; deleting the writer finishes the stream
    // Deleting the writer finishes and closes the file, so the size check below sees the complete
    // file.
    writer.reset();
    // A failed write or an empty file is removed, so no half-written recording is left behind to
    // be posted.
    if (!written || file.getSize() == 0)
    {
        error = "Could not write the recording file " + file.getFullPathName();
        juce::Logger::writeToLog(error);
        file.deleteFile();
        return {};
    }
    juce::Logger::writeToLog("Ogg written.");
    return file;
}
} // namespace QloRecordingFile
