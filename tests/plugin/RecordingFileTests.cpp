/*
 * Tests the static helpers of QloRecordingFile that prepare a recorded take: peak normalisation,
 * repeating the take whole to at least eight seconds, and writing numbered Ogg Vorbis files into
 * the outgoing save folder. The Ogg test chains them in the same order: normalise, then repeat,
 * then write. It then decodes the file to check channels, rate, length and level. A failed write
 * must return an empty File, set the error text and leave the folder empty.
 */
#include "QloFiles.h"
#include "QloRecordingFile.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Fills the first length samples of a capacity-sized buffer with a sine of the given peak on the
// left and half of it on the right. The rest stays zero, so the repeat tests have room to grow
// into.
juce::AudioBuffer<float> makeTake(int capacity, int length, float peak)
{
    juce::AudioBuffer<float> take(2, capacity);
    take.clear();
    for (int i = 0; i < length; ++i)
    {
        const float v = peak * static_cast<float>(std::sin(i * 0.01));
        take.setSample(0, i, v);
        take.setSample(1, i, 0.5f * v);
    }
    return take;
}
} // namespace

TEST(RecordingFile, PeakNormalisation)
{
    struct Case
    {
        float peak;
        float expected;
    };
    // Only the 0.5 peak is raised to targetPeak. The 0.9, the tiny 0.000005 and the 0.70794576
    // takes must come out unchanged, so neither louder nor near-silent takes are scaled.
    for (const auto& c : {Case{0.5f, QloRecordingFile::targetPeak}, Case{0.9f, 0.9f},
                          Case{0.000005f, 0.000005f}, Case{0.70794576f, 0.70794576f}})
    {
        juce::AudioBuffer<float> take(2, 100);
        take.clear();
        // The peak sits on the right channel as a negative sample, so it is found across channels
        // and by absolute value.
        take.setSample(1, 50, -c.peak);
        take.setSample(0, 10, c.peak * 0.5f);
        QloRecordingFile::normalisePeak(take);
        EXPECT_NEAR(take.getMagnitude(0, 100), c.expected, 1e-7f) << c.peak;
        // The left sample at half the peak must end at half the expected peak, which shows one
        // gain is applied to the whole buffer.
        EXPECT_NEAR(take.getSample(0, 10), c.expected * 0.5f, 1e-7f) << "every channel scaled alike";
    }
}

TEST(RecordingFile, RepeatsTheTakeWholeToEightSeconds)
{
    struct Case
    {
        int length;
        int expectedLength;
    };
    // At 48 kHz eight seconds is 384000 samples, and the result is a whole number of copies
    // reaching that. So 144000 × 3 = 432000 and 240000 × 2 = 480000. A take already 384000 long is
    // kept, a 1-sample take becomes 384000 copies, and an empty take stays 0.
    for (const auto& c :
         {Case{144000, 432000}, Case{384000, 384000}, Case{240000, 480000}, Case{1, 384000}, Case{0, 0}})
    {
        auto take = makeTake(500000, c.length, 0.5f);
        const int length = QloRecordingFile::repeatToMinimumLength(take, c.length, 48000.0);
        EXPECT_EQ(length, c.expectedLength) << c.length;
        // For empty takes, or takes already long enough, only the returned length is checked, not
        // the buffer.
        if (c.length == 0 || c.length >= 384000)
            continue;
        EXPECT_EQ(take.getNumSamples(), c.expectedLength);
        // Compares the start, middle and last sample of every later copy with the first copy.
        for (int copy = 1; copy * c.length < length; ++copy)
            for (const int i : {0, c.length / 2, c.length - 1})
                EXPECT_EQ(take.getSample(1, copy * c.length + i), take.getSample(1, i)) << copy;
    }
}

TEST(RecordingFile, WritesOggThatDecodesToTheTake)
{
    tls::test::clearUserFolders();
    // The 20-second buffer leaves room for the 144000-sample take to grow to 432000.
    auto take = makeTake(48000 * 20, 144000, 0.5f);
    QloRecordingFile::normalisePeak(take);
    const int length = QloRecordingFile::repeatToMinimumLength(take, 144000, 48000.0);

    juce::String error;
    const auto first = QloRecordingFile::writeRecordingOgg(take, length, 48000.0, error);
    ASSERT_TRUE(first.existsAsFile()) << error;
    EXPECT_EQ(first.getParentDirectory(), getSaveFolder("outgoing"));
    // The first file takes the bare name; the writes below add 2, then 3.
    EXPECT_EQ(first.getFileName(), "Tovr.ogg");

    juce::OggVorbisAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(
        format.createReaderFor(first.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    // The decoded length equals the repeated length, 432000, not the original 144000.
    EXPECT_EQ(reader->lengthInSamples, 432000);
    EXPECT_GE(reader->lengthInSamples / reader->sampleRate, 8.0);
    juce::AudioBuffer<float> decoded(2, (int)reader->lengthInSamples);
    ASSERT_TRUE(reader->read(&decoded, 0, decoded.getNumSamples(), 0, true, true));
    // The 0.03 margin allows for lossy Vorbis coding.
    EXPECT_NEAR(decoded.getMagnitude(0, 0, decoded.getNumSamples()), QloRecordingFile::targetPeak, 0.03f)
        << "decoded at the normalised level";

    // Later recordings never overwrite earlier ones.
    const auto second = QloRecordingFile::writeRecordingOgg(take, length, 48000.0, error);
    const auto third = QloRecordingFile::writeRecordingOgg(take, length, 48000.0, error);
    EXPECT_EQ(second.getFileName(), "Tovr2.ogg");
    EXPECT_EQ(third.getFileName(), "Tovr3.ogg");
    EXPECT_TRUE(first.existsAsFile());
}

TEST(RecordingFile, AnEmptyTakeIsAnErrorNotAFile)
{
    tls::test::clearUserFolders();
    juce::AudioBuffer<float> take(2, 1000);
    take.clear();
    juce::String error;
    // A zero length, and a length past the buffer's 1000 samples, each return the empty File and
    // set an error.
    EXPECT_EQ(QloRecordingFile::writeRecordingOgg(take, 0, 48000.0, error), juce::File());
    EXPECT_TRUE(error.isNotEmpty());
    EXPECT_EQ(QloRecordingFile::writeRecordingOgg(take, 5000, 48000.0, error), juce::File())
        << "beyond the buffer";
    // Neither failed call may leave a file in the outgoing folder.
    EXPECT_TRUE(getSaveFolder("outgoing").findChildFiles(juce::File::findFiles, false).isEmpty());
}
