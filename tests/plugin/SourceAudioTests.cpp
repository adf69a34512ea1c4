#include "QloAudioDecode.h"
#include "QloFiles.h"
#include "QloPlaybackProcessorThread.h"
#include "QloSourceAudio.h"
#include "ServiceStandIn.h"
#include "TestHelpers.h"
#include "TovralinApi.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// Used to build the 1 kHz test sine.
constexpr double pi = 3.14159265358979323846;

class StandInAddresses : public QloServiceConfig
{
public:
    explicit StandInAddresses(const ServiceStandIn& s) : standIn(s) {}
    juce::String getApiUrl(const juce::String& path) const override
    {
        return standIn.getApiBase() + "v5/" + path;
    }
    juce::String getWebUrl(const juce::String& path) const override { return standIn.getWebBase() + path; }
    juce::String getApiVersionUrl() const override { return standIn.getApiBase() + "version"; }
    juce::String getPluginVersionUrl() const override { return standIn.getApiBase() + "plugin_version"; }
    juce::String getApiOverride() const override { return "v5"; }

private:
    const ServiceStandIn& standIn;
};

// Writes audio as WAV at the given rate and bit depth, replacing any earlier file. Returns false
// if the stream or the writer cannot be made, or if writing fails.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // Once the writer exists it owns the stream, so the unique_ptr gives it up. On the early
    // return above, the unique_ptr still deletes it.
    stream.release();
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
}

juce::File tempFolder()
{
    // Shared by all Decode tests; writeWav and replaceWithData overwrite what is in it.
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tls-decode-tests");
    folder.createDirectory();
    return folder;
}

class SourceAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tls::test::clearUserFolders();
        ASSERT_TRUE(standIn.start());
    }
    void TearDown() override { standIn.stop(); }

    // Preview addresses end in .ogg under files/preview, owned ones in .wav under files/hq.
    juce::String url(const juce::String& loopId, bool hq) const
    {
        return standIn.getBaseUrl() +
               (hq ? "files/hq/" + loopId + ".wav" : "files/preview/" + loopId + ".ogg");
    }
    size_t fileRequests() const
    {
        size_t n = 0;
        for (const auto& r : standIn.getRequests())
            n += r.path.startsWith("/files/") ? 1u : 0u;
        return n;
    }
    juce::File cacheFolder(bool hq) const
    {
        return getSaveFolder(hq ? "cache/sourceAudio/hq" : "cache/sourceAudio/preview");
    }
    // The expected cache layout: a folder per loop, named by makeLoopFolderName, holding a file
    // named after the id with the extension for its quality.
    juce::File cacheFile(bool hq, const juce::String& loopId) const
    {
        return cacheFolder(hq)
            .getChildFile(makeLoopFolderName(loopId))
            .getChildFile(loopId + (hq ? ".wav" : ".ogg"));
    }

    ServiceStandIn standIn;
    StandInAddresses config{standIn};
    // Notifications from the api are dropped.
    TovralinApi api{config, [](const QloNotificationData&) {}};
    QloDownloader download = [this](const juce::String& address, const juce::File& target)
    { return api.downloadFile(address, target); };
    // The stand-in's large bodies (the WAV files) are served in-process: its socket close can cut
    // them short over HTTP.
    QloDownloader direct = [this](const juce::String& address, const juce::File& target)
    {
        const auto name = address.fromLastOccurrenceOf("/", false, false);
        const auto data =
            standIn.getLoopAudio(name.upToLastOccurrenceOf(".", false, false), name.endsWith(".wav"));
        // An empty answer counts as failure, like a failed download.
        return !data.isEmpty() && target.replaceWithData(data.getData(), data.getSize());
    };
};
} // namespace

TEST(Decode, ReadsTheFileAndItsRate)
{
    const auto file = tempFolder().getChildFile("ramp.wav");
    juce::AudioBuffer<float> audio(2, 10000);
    for (int i = 0; i < 10000; ++i)
    {
        // Ramps of different periods on each channel make a swapped or shifted channel show up.
        audio.setSample(0, i, (i % 200) / 400.0f);
        audio.setSample(1, i, -(i % 300) / 600.0f);
    }
    ASSERT_TRUE(writeWav(file, audio, 48000.0, 24));

    double rate = 0.0;
    // The abort callback always answers false, so decoding runs to the end.
    const auto decoded = decodeAudioFile(file, rate, [] { return false; });
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(decoded->getNumChannels(), 2);
    ASSERT_EQ(decoded->getNumSamples(), 10000);
    for (int i = 0; i < 10000; i += 37)
    {
        // 24-bit quantisation error lies well inside the 1e-6 tolerance.
        EXPECT_NEAR(decoded->getSample(0, i), audio.getSample(0, i), 1.0e-6);
        EXPECT_NEAR(decoded->getSample(1, i), audio.getSample(1, i), 1.0e-6);
    }
}

TEST(Decode, AbortMissingUnreadableAndNonFiniteInput)
{
    const auto folder = tempFolder();
    const auto file = folder.getChildFile("long.wav");
    // The file is five chunks long, so the abort callback can be asked several times.
    juce::AudioBuffer<float> audio(1, 5 * QloDecode::chunkSamples);
    audio.clear();
    ASSERT_TRUE(writeWav(file, audio, 44100.0, 16));

    double rate = 0.0;
    // Aborting before the first chunk returns nullptr, not a partial buffer.
    EXPECT_EQ(decodeAudioFile(file, rate, [] { return true; }), nullptr);
    int calls = 0;
    // The callback aborts on its fourth call. The count shows it is asked before each chunk and
    // that decoding stops at once.
    EXPECT_EQ(decodeAudioFile(file, rate, [&calls] { return ++calls == 4; }), nullptr);
    EXPECT_EQ(calls, 4) << "asked before every chunk";

    // An empty abort callback is accepted and means never abort, as the float file below shows by
    // decoding fully with {}.
    EXPECT_EQ(decodeAudioFile(juce::File(), rate, {}), nullptr);
    EXPECT_EQ(decodeAudioFile(folder.getChildFile("absent.wav"), rate, {}), nullptr);
    const auto garbage = folder.getChildFile("garbage.ogg");
    garbage.replaceWithText("this is not audio at all, just text in a file called ogg");
    EXPECT_EQ(decodeAudioFile(garbage, rate, {}), nullptr);
    EXPECT_FALSE(isReadableAudioFile(garbage));

    // A float file may hold NaN and infinity: they come out as 0.
    juce::AudioBuffer<float> bad(1, 4);
    bad.setSample(0, 0, 0.5f);
    bad.setSample(0, 1, std::numeric_limits<float>::quiet_NaN());
    bad.setSample(0, 2, std::numeric_limits<float>::infinity());
    bad.setSample(0, 3, -0.25f);
    const auto floats = folder.getChildFile("floats.wav");
    // 32 bits makes a float WAV, which can hold NaN and infinity.
    ASSERT_TRUE(writeWav(floats, bad, 44100.0, 32));
    const auto decoded = decodeAudioFile(floats, rate, {});
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->getSample(0, 0), 0.5f);
    EXPECT_EQ(decoded->getSample(0, 1), 0.0f);
    EXPECT_EQ(decoded->getSample(0, 2), 0.0f);
    EXPECT_EQ(decoded->getSample(0, 3), -0.25f);
}

TEST(Decode, AHeaderClaimingAHugeLengthIsRefused)
{
    // A 16-bit stereo WAV whose data chunk claims ~2 GB: no buffer of that size may be made.
    juce::MemoryOutputStream wav;
    // A hand-built header whose RIFF and data sizes lie near the signed 32-bit maximum, followed
    // by only 8192 bytes of real samples.
    wav.write("RIFF", 4);
    wav.writeInt(0x7ffffff0);
    wav.write("WAVEfmt ", 8);
    wav.writeInt(16);
    wav.writeShort(1);
    wav.writeShort(2);
    wav.writeInt(44100);
    wav.writeInt(44100 * 4);
    wav.writeShort(4);
    wav.writeShort(16);
    wav.write("data", 4);
    wav.writeInt(0x7fffffe0);
    for (int i = 0; i < 4096; ++i)
        wav.writeShort(static_cast<short>(i));
    const auto file = tempFolder().getChildFile("huge.wav");
    ASSERT_TRUE(file.replaceWithData(wav.getData(), wav.getDataSize()));

    double rate = 0.0;
    // Both the decoder and the readability check must refuse the file rather than allocate the
    // claimed length.
    EXPECT_EQ(decodeAudioFile(file, rate, {}), nullptr);
    EXPECT_FALSE(isReadableAudioFile(file));
}

TEST(Decode, ResampleLengthAndPitch)
{
    // One second of a 1 kHz sine at 44.1 kHz.
    juce::AudioBuffer<float> sine(1, 44100);
    for (int i = 0; i < 44100; ++i)
        sine.setSample(0, i, static_cast<float>(std::sin(2.0 * pi * 1000.0 * i / 44100.0)));

    const auto up = resampleBuffer(sine, 44100.0, 48000.0);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->getNumSamples(), 48000); // ceil(44100 * 48000 / 44100)
    // Still 1 kHz at the new rate: compare with the ideal sine two input samples late.
    double error = 0.0;
    // The first and last 1000 output samples are skipped, so the resampler's edges do not count.
    for (int i = 1000; i < 47000; ++i)
    {
        const double t = i / 48000.0 - 2.0 / 44100.0;
        error = std::max(error, std::abs(up->getSample(0, i) - std::sin(2.0 * pi * 1000.0 * t)));
    }
    EXPECT_LT(error, 0.01);

    // A fractional target rate rounds the length up: ceil(22050.5) = 22051.
    const auto odd = resampleBuffer(sine, 44100.0, 22050.5);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->getNumSamples(), static_cast<int>(std::ceil(44100 / 44100.0 * 22050.5)));

    // Equal rates copy the samples unchanged.
    const auto same = resampleBuffer(sine, 48000.0, 48000.0);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->getNumSamples(), 44100);
    EXPECT_EQ(same->getSample(0, 123), sine.getSample(0, 123));
    // A zero source rate gives nullptr. So does 8000 to 1e9 Hz, which would need about 5.5 billion
    // samples.
    EXPECT_EQ(resampleBuffer(sine, 0.0, 48000.0), nullptr);
    EXPECT_EQ(resampleBuffer(sine, 8000.0, 1.0e9), nullptr) << "result over the cap";
}

TEST(Decode, LoopLengthIsPaddedToWholeBeatsAndNormalisingIsSafe)
{
    struct Case
    {
        double beats;
        double expectedBeats;
        bool logsTempo;
    };
    // A loop a little short of a whole beat, or as short as 3.5, is padded up to the next whole
    // beat. A loop a little over, 16.01, is kept. 16.05 is kept too, but logged as "L1 is ...".
    const Case cases[] = {{15.99, 16.0, false},  {3.96, 4.0, false},   {3.5, 4.0, false},
                          {16.01, 16.01, false}, {16.05, 16.05, true}, {16.0, 16.0, false}};
    const double rate = 48000.0, bpm = 120.0;
    for (const auto& c : cases)
    {
        tls::test::CapturingLogger log;
        // At 120 bpm and 48 kHz a beat is 24000 samples, so 15.99 beats rounds to 383760 samples.
        const int length = static_cast<int>(std::lround(c.beats * rate * 60.0 / bpm));
        juce::AudioBuffer<float> audio(2, length);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(audio.getWritePointer(ch), 0.5f, length);
        QloPlaybackProcessorThread::fixLoopLength(audio, rate, bpm, "L1");
        EXPECT_NEAR(audio.getNumSamples() / rate * bpm / 60.0, c.expectedBeats, 1.0e-4) << c.beats;
        EXPECT_EQ(log.contains("L1 is "), c.logsTempo) << c.beats;
        // The original last sample is kept; padding goes after it.
        EXPECT_EQ(audio.getSample(1, length - 1), 0.5f);
        if (audio.getNumSamples() > length)
        {
            EXPECT_TRUE(log.contains("Sample L1 was a little short to loop properly adding " +
                                     juce::String(audio.getNumSamples() - length) + " samples"));
            // Padded samples are silent, from the first added one to the end.
            EXPECT_EQ(audio.getSample(1, length), 0.0f);
            EXPECT_EQ(audio.getSample(0, audio.getNumSamples() - 1), 0.0f);
        }
    }

    juce::AudioBuffer<float> loud(2, 100);
    loud.clear();
    loud.setSample(1, 40, -0.4f);
    loud.setSample(0, 10, 0.2f);
    QloPlaybackProcessorThread::normaliseBuffer(loud);
    // The peak of 0.4 becomes 0.95, a gain of 2.375, so the 0.2 sample becomes 0.475.
    EXPECT_FLOAT_EQ(loud.getSample(1, 40), -0.95f);
    EXPECT_FLOAT_EQ(loud.getSample(0, 10), 0.475f);

    juce::AudioBuffer<float> silence(2, 100);
    silence.clear();
    // Silence must stay exactly zero, with no gain taken from a zero peak.
    QloPlaybackProcessorThread::normaliseBuffer(silence);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(silence.getSample(0, i), 0.0f);
}

TEST_F(SourceAudio, DownloadsOnceThenServesTheCache)
{
    tls::test::CapturingLogger log;
    // Owned flag 0 asks for the preview Ogg.
    const auto first = getSourceAudioFile("loop-001", 0, url("loop-001", false), download);
    ASSERT_TRUE(first.existsAsFile());
    EXPECT_EQ(first, cacheFile(false, "loop-001"));
    EXPECT_TRUE(log.contains("Loading file from API loop-001"));
    EXPECT_TRUE(isReadableAudioFile(first));

    const auto again = getSourceAudioFile("loop-001", 0, url("loop-001", false), download);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(log.contains("Getting file from cache loop-001"));
    // Two calls made only one /files/ request, so the second was served from the cache.
    EXPECT_EQ(fileRequests(), 1u);

    // Owned: the high-quality WAV in its own folder.
    const auto hq = getSourceAudioFile("loop-001", 1, url("loop-001", true), direct);
    EXPECT_EQ(hq, cacheFile(true, "loop-001"));
    EXPECT_TRUE(hq.existsAsFile());
    EXPECT_TRUE(first.existsAsFile());

    // A cache folder deleted while the plug-in runs is made again.
    getSaveFolder("cache").deleteRecursively();
    EXPECT_TRUE(getSourceAudioFile("loop-002", 0, url("loop-002", false), download).existsAsFile());
}

TEST_F(SourceAudio, FailedOrBrokenFetchesNeverLookCached)
{
    tls::test::CapturingLogger log;
    // 404.
    EXPECT_EQ(getSourceAudioFile("loop-404", 0, url("loop-404", false), download), juce::File());
    EXPECT_TRUE(log.contains("File load failed for loop-404"));

    // Status 200 with a body that is not audio.
    standIn.addRoute("GET", "/files/preview/junk.ogg",
                     [](const StandInRequest&)
                     { return StandInResponse::text(200, "audio/ogg", "<html>oops</html>"); });
    EXPECT_EQ(getSourceAudioFile("junk", 0, standIn.getBaseUrl() + "files/preview/junk.ogg", download),
              juce::File());

    // A download that stops half way.
    const QloDownloader interrupted = [](const juce::String&, const juce::File& target)
    {
        target.replaceWithText("OggS partial");
        return false;
    };
    EXPECT_EQ(getSourceAudioFile("loop-003", 0, url("loop-003", false), interrupted), juce::File());

    // Nothing is left behind in the cache, not even a temporary file.
    EXPECT_EQ(cacheFolder(false).findChildFiles(juce::File::findFiles, true, "*").size(), 0);

    // An empty or unreadable file found in the cache is fetched again.
    for (const auto& content : {juce::String(), juce::String("garbage")})
    {
        // Empty text, then "garbage", is written over the cached file. Each is detected, fetched
        // again and replaced at the same path.
        const auto cached = cacheFile(false, "loop-003");
        cached.replaceWithText(content);
        const auto fetched = getSourceAudioFile("loop-003", 0, url("loop-003", false), download);
        EXPECT_EQ(fetched, cached);
        EXPECT_TRUE(isReadableAudioFile(fetched));
    }
    EXPECT_TRUE(log.contains("Cached file is unreadable, fetching it again: loop-003"));
}

TEST_F(SourceAudio, LoopIdentifiersMustBePlainNames)
{
    tls::test::CapturingLogger log;
    // Refused: path separators, dots, control characters, an empty id, a 129-character id, a drive
    // prefix, a space, and reserved device names in any case.
    const juce::String bad[] = {"../../outside", "a/b",       "a\\b", "",
                                "loop.001",      "x\x01y",    "..",   juce::String::repeatedString("a", 129),
                                "C:evil",        "spaced id", "CON",  "nul",
                                "Com1",          "LPT9",      "aux",  "PRN"};
    for (const auto& id : bad)
    {
        EXPECT_EQ(getSourceAudioFile(id, 0, url("loop-001", false), download), juce::File()) << id;
        // Refusal comes before any request: the address is for a real loop, yet fileRequests stays
        // 0.
        EXPECT_EQ(getSourceAudioCacheFile(id, 0), juce::File());
    }
    EXPECT_TRUE(log.contains("Refused loop identifier as a cache file name"));
    EXPECT_EQ(fileRequests(), 0u);
    // Names that only begin like a reserved device name, or carry a longer COM number, are
    // accepted.
    for (const auto& good : {"loop-001", "A_b-9", "12345", "CONSOLE", "COM10", "NULL"})
        EXPECT_TRUE(isValidLoopId(good)) << good;
}

TEST_F(SourceAudio, IdsThatDifferOnlyInCaseNeverShareAFile)
{
    for (const bool hq : {false, true})
    {
        // Ids that differ only in case must map to paths that differ even when case is ignored,
        // while the file name itself keeps the id's case.
        const auto upper = getSourceAudioCacheFile("Loop-A", hq ? 1 : 0);
        const auto lower = getSourceAudioCacheFile("loop-a", hq ? 1 : 0);
        EXPECT_FALSE(upper.getFullPathName().equalsIgnoreCase(lower.getFullPathName()))
            << upper.getFullPathName();
        EXPECT_EQ(upper.getFileName(), hq ? "Loop-A.wav" : "Loop-A.ogg")
            << "the file keeps the id as its name";
        // Two levels up from the file is the cache folder, with the loop's own folder in between.
        EXPECT_EQ(upper.getParentDirectory().getParentDirectory(), cacheFolder(hq));
    }
}

TEST_F(SourceAudio, OneLoopIsFetchedByOneWorkerAtATime)
{
    // Answers under /files/ are slowed so the three workers overlap in time.
    standIn.setFailure(StandInFailure::slowAnswer, "/files/", 400);
    std::atomic<int> found{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back(
            [&]
            {
                if (getSourceAudioFile("loop-005", 0, url("loop-005", false), download).existsAsFile())
                    ++found;
            });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(found.load(), 3);
    EXPECT_EQ(fileRequests(), 1u);
}
