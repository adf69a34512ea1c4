/*
 * Tests how QloDragPrep turns a matched loop into a WAV file at the host tempo, written to a
 * per-loop folder and reported through a QloDragFinished callback. The fixture's downloader takes
 * loop audio from the ServiceStandIn generator and counts each fetch. Its warning box only counts
 * calls and records the last one. Each test starts a stretch and pumps the message loop until the
 * Result callback has fired. parseWav then reads the written file back, so the test can check the
 * format, frame count, tempo chunk and where the beats fall.
 */
#include "QloDragPrep.h"
#include "QloFiles.h"
#include "QloMatch.h"
#include "QloRenderPlan.h"
#include "QloSettings.h"
#include "QloSourceAudio.h"
#include "ServiceStandIn.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
// Just enough of a WAV reader to check what the host receives.
struct WavInfo
{
    int format = 0, channels = 0, bits = 0;
    juce::uint32 rate = 0;
    juce::int64 frames = 0;
    std::optional<juce::MemoryBlock> acid;
    // Holds channel 0 only, decoded as 16-bit little-endian samples scaled by 1/32768, whatever
    // the fmt chunk's bits field says.
    juce::AudioBuffer<float> left; // channel 0 as floats
};

// Returns nullopt in these cases: the file cannot be loaded or is under 12 bytes, the RIFF/WAVE
// tags are missing, the RIFF size is not the file size minus 8, or a chunk runs past the end; all
// integers are read little-endian.
std::optional<WavInfo> parseWav(const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data) || data.getSize() < 12)
        return std::nullopt;
    const auto* b = static_cast<const juce::uint8*>(data.getData());
    auto u16 = [b](size_t o) { return static_cast<int>(b[o] | (b[o + 1] << 8)); };
    auto u32 = [b](size_t o)
    {
        return static_cast<juce::uint32>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) |
                                         (static_cast<juce::uint32>(b[o + 3]) << 24));
    };
    // The size check is exact, so a file with trailing bytes or a stale RIFF size is rejected, not
    // parsed.
    if (std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0 || u32(4) != data.getSize() - 8)
        return std::nullopt;

    WavInfo info;
    // Each chunk is a 4-byte id, a 4-byte size and its payload; the walk stops once fewer than 8
    // bytes remain.
    for (size_t o = 12; o + 8 <= data.getSize();)
    {
        const auto size = u32(o + 4);
        if (o + 8 + size > data.getSize())
            return std::nullopt;
        if (std::memcmp(b + o, "fmt ", 4) == 0)
        {
            // Offsets are from the chunk start: format code at +8, channels at +10, sample rate at
            // +12 and bits per sample at +22.
            info.format = u16(o + 8);
            info.channels = u16(o + 10);
            info.rate = u32(o + 12);
            info.bits = u16(o + 22);
        }
        else if (std::memcmp(b + o, "data", 4) == 0 && info.channels > 0)
        {
            // Assumes 2 bytes per sample; a data chunk seen before fmt is skipped because channels
            // is still 0. Example: 2 channels and 846720 bytes give 211680 frames.
            info.frames = size / (info.channels * 2);
            info.left.setSize(1, static_cast<int>(info.frames));
            for (juce::int64 i = 0; i < info.frames; ++i)
            {
                // Frame i starts at i * channels * 2 bytes into the payload, and its first two
                // bytes are channel 0, reinterpreted as signed.
                const auto v =
                    static_cast<juce::int16>(u16(o + 8 + static_cast<size_t>(i * info.channels * 2)));
                info.left.setSample(0, static_cast<int>(i), v / 32768.0f);
            }
        }
        else if (std::memcmp(b + o, "acid", 4) == 0)
        {
            info.acid = juce::MemoryBlock(b + o + 8, size);
        }
        // Chunks are padded to an even length, so an odd size skips one extra byte.
        o += 8 + size + (size & 1u);
    }
    return info;
}

// Copies the float at payload byte 20 in host byte order, so the caller must make sure the chunk
// has at least 24 bytes.
float acidTempo(const juce::MemoryBlock& acid)
{
    float tempo = 0.0f;
    std::memcpy(&tempo, static_cast<const char*>(acid.getData()) + 20, 4);
    return tempo;
}

// calls is atomic so pumpUntil can poll it; path and ok are plain fields and are only read after
// calls has changed.
struct Result
{
    std::atomic<int> calls{0};
    juce::String path;
    bool ok = false;
    // The lambda captures this, so the Result must stay alive until the callback is delivered or
    // dropped.
    QloDragFinished callback()
    {
        return [this](juce::String p, bool success)
        {
            path = p;
            ok = success;
            ++calls;
        };
    }
};

class DragPrep : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tls::test::clearUserFolders();
        ASSERT_TRUE(standIn.start());
        settings = std::make_unique<QloSettings>();
        prep = std::make_unique<QloDragPrep>(*settings, async, nullptr);
        // The loop audio comes from the stand-in's generator (its HTTP side is tested elsewhere).
        prep->downloader = [this](const juce::String& address, const juce::File& target)
        {
            // Tests read this count to prove that a cached source was reused rather than fetched
            // again.
            ++downloads;
            // The last path segment picks the audio: "files/hq/loop-003.wav" gives id "loop-003"
            // with the wav flag set, while a preview ".ogg" address clears the flag.
            const auto name = address.fromLastOccurrenceOf("/", false, false);
            const auto data =
                standIn.getLoopAudio(name.upToLastOccurrenceOf(".", false, false), name.endsWith(".wav"));
            return !data.isEmpty() && target.replaceWithData(data.getData(), data.getSize());
        };
        prep->showWarningBox = [this](const juce::String& title, const juce::String& message)
        {
            ++warnings;
            lastWarning = title + "|" + message;
        };
    }
    void TearDown() override
    {
        async.shutdown();
        standIn.stop();
    }

    // A nonzero owned picks the high-quality .wav address; zero picks the preview .ogg. The other
    // constructor arguments are fixed for every test.
    std::unique_ptr<QloMatch> match(const juce::String& loopId, const juce::String& title, double bpm,
                                    int owned, double semitones = 0.0)
    {
        const auto address = standIn.getBaseUrl() +
                             (owned ? "files/hq/" + loopId + ".wav" : "files/preview/" + loopId + ".ogg");
        auto m = std::make_unique<QloMatch>("mh", 0.2, address, title, "Am", loopId, "", 4.0, bpm,
                                            std::vector<float>{}, owned, false, 0, 0.0, true, 1);
        // The shift is set after construction because the constructor call here passes none.
        m->semitones = semitones;
        return m;
    }

    // Drags two matches at 120 bpm one after the other, each to its end; both must succeed.
    void dragInTurn(const QloMatch& first, const QloMatch& second, Result& a, Result& b)
    {
        prep->startAsyncStretch(first, 120.0, a.callback());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return a.calls.load() == 1; }, 30000));
        // The second drag starts only after the first has reported, so the two jobs never overlap.
        prep->startAsyncStretch(second, 120.0, b.callback());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return b.calls.load() == 1; }, 30000));
        ASSERT_TRUE(a.ok && b.ok);
    }

    ServiceStandIn standIn;
    std::unique_ptr<QloSettings> settings;
    QloAsync async;
    std::unique_ptr<QloDragPrep> prep;
    std::atomic<int> downloads{0}, warnings{0};
    // Holds title and message joined by "|".
    juce::String lastWarning;
};

// RMS of channel 0 over count samples from start; the range must lie inside the buffer and count
// must be above zero.
double rms(const juce::AudioBuffer<float>& b, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += static_cast<double>(b.getSample(0, i)) * b.getSample(0, i);
    return std::sqrt(sum / count);
}
} // namespace

TEST_F(DragPrep, AnOwnedLoopBecomesA16BitWavAtTheHostTempo)
{
    tls::test::CapturingLogger log;
    // "loop-003": 2 bars at 90 bpm, 44.1 kHz, a chord on every beat. Host at 100 bpm.
    const auto m = match("loop-003", "Deep Pad", 90.0, 1);
    Result result;
    const auto handle = prep->startAsyncStretch(*m, 100.0, result.callback());
    EXPECT_EQ(handle.name, "Stretch loop-003");
    // The callback must not have run yet, because the result is posted to the message thread after
    // the handle is returned.
    EXPECT_EQ(result.calls.load(), 0) << "reported on the message thread, after the handle";
    ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 30000));
    ASSERT_TRUE(result.ok);

    const juce::File file(result.path);
    // Owned loops land under "draggedFiles", named title_tempo_shift.
    EXPECT_EQ(file, getSaveFolder("draggedFiles")
                        .getChildFile(makeLoopFolderName("loop-003"))
                        .getChildFile("Deep Pad_100_0.wav"));
    EXPECT_TRUE(getSourceAudioCacheFile("loop-003", 1).existsAsFile()) << "the high-quality source";
    EXPECT_TRUE(log.contains("StretchPoolJob::runJob() complete"));

    const auto wav = parseWav(file);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->format, 1);
    EXPECT_EQ(wav->bits, 16);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->rate, 44100u);
    // 8 beats at 90 bpm last 5.333 s, which is 235200 frames at 44.1 kHz; times 90/100 that gives
    // 211680.
    EXPECT_EQ(wav->frames, 211680); // 235200 samples stretched by 90/100
    ASSERT_TRUE(wav->acid.has_value());
    ASSERT_EQ(wav->acid->getSize(), 24u);
    // The tempo sits in bytes 20 to 23 of the 24-byte chunk, and the first 20 bytes must all be
    // zero.
    EXPECT_EQ(acidTempo(*wav->acid), 100.0f);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<const juce::uint8*>(wav->acid->getData())[i], 0) << "byte " << i;

    // It plays at the host tempo: a chord starts on every beat of 0.6 s.
    const int beat = static_cast<int>(0.6 * 44100);
    // A beat is 26460 samples. For beats 1 to 7, the 20 ms window starting w/4 after the beat must
    // be over four times louder than the window ending w/4 before it.
    const int w = 882; // 20 ms
    for (int k = 1; k < 8; ++k)
        EXPECT_GT(rms(wav->left, k * beat + w / 4, w), 4.0 * rms(wav->left, k * beat - w - w / 4, w))
            << "beat " << k;

    // The same drag again is answered at once, on the calling thread, without a job.
    Result again;
    // When a non-empty target already exists, the call returns an empty handle named "Empty Task"
    // and fires the callback synchronously.
    const auto second = prep->startAsyncStretch(*m, 100.0, again.callback());
    EXPECT_TRUE(second.isEmpty());
    EXPECT_EQ(second.name, "Empty Task");
    EXPECT_EQ(again.calls.load(), 1);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.path, result.path);
    // Still one fetch: the cached source and the finished file were both reused.
    EXPECT_EQ(downloads.load(), 1);
}

TEST_F(DragPrep, TheTempoFollowsTheBestMultipleAndTheAcidChunkHoldsIt)
{
    struct Case
    {
        const char* loopId;
        double loopBpm, hostBpm;
        bool autoMultiply;
        const char* name;
        float tempo;
    };
    // Case 1 stretches 120 to 97.5. Case 2 stays at 140, because with best-multiple on a 70 bpm
    // host takes the loop's 140. Case 3 has best-multiple off, so it is stretched to 220. Each
    // title ends in ".aif", which must not appear in the file name.
    const Case cases[] = {
        {"loop-001", 120.0, 97.5, true, "Warm Keys_97.5_0.wav", 97.5f},
        {"loop-005", 140.0, 70.0, true, "Guitar Riff_140_0.wav", 140.0f},
        {"loop-002", 100.0, 220.0, false, "Bright Pluck_220_0.wav", 220.0f},
    };
    for (const auto& c : cases)
    {
        settings->properties.setValue(QloSettings::Keys::autoMultiplyBpm, c.autoMultiply);
        const auto m = match(c.loopId, juce::String(c.name).upToFirstOccurrenceOf("_", false, false) + ".aif",
                             c.loopBpm, 0);
        Result result;
        prep->startAsyncStretch(*m, c.hostBpm, result.callback());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 30000)) << c.name;
        ASSERT_TRUE(result.ok) << c.name;
        EXPECT_EQ(
            juce::File(result.path),
            getSaveFolder("draggedPreviews").getChildFile(makeLoopFolderName(c.loopId)).getChildFile(c.name));
        const auto wav = parseWav(juce::File(result.path));
        ASSERT_TRUE(wav.has_value() && wav->acid.has_value()) << c.name;
        EXPECT_EQ(acidTempo(*wav->acid), c.tempo) << c.name;
        // The source is 8 beats. For loop-001, 4 s gives 176400 frames, and 176400 * 120 / 97.5 =
        // 217107.7 rounds up to 217108.
        const double seconds = 8.0 * 60.0 / c.loopBpm;
        EXPECT_EQ(wav->frames,
                  static_cast<juce::int64>(std::ceil(std::round(seconds * 44100.0) * c.loopBpm / c.tempo)))
            << c.name;
    }
}

TEST_F(DragPrep, SemitonesAndFileNames)
{
    struct Case
    {
        double semitones;
        bool transposed, tuned;
        double job;
    };
    // The table pins renderPlan's shift for each transposed/tuned combination; for example, 1.7
    // (tuned, not transposed) renders 1.0, while -5.0 with neither flag keeps -5.0.
    const Case cases[] = {{1.7, false, true, 1.0}, {-1.7, false, true, -1.0}, {2.0, true, true, 2.0},
                          {3.0, true, false, 0.0}, {0.4, false, false, 0.0},  {-5.0, false, false, -5.0}};
    for (const auto& c : cases)
    {
        auto m = match("loop-001", "Warm Keys", 120.0, 0, c.semitones);
        m->transposed = c.transposed;
        m->tuned = c.tuned;
        EXPECT_EQ(qlo::renderPlan(*m, 120.0, true).semitones, c.job) << c.semitones;
    }

    const auto m = match("loop-001", "Warm Keys", 120.0, 0, 1.7);
    Result result;
    prep->startAsyncStretch(*m, 120.0, result.callback());
    ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 30000));
    EXPECT_TRUE(result.ok);
    // The name carries the match's 1.7 as "170", not the rendered shift of 1.0.
    EXPECT_TRUE(result.path.endsWith("Warm Keys_120_170.wav")) << result.path;
}

TEST_F(DragPrep, AnEmptyTargetIsMadeAgain)
{
    tls::test::CapturingLogger log;
    const auto m = match("loop-002", "Bright Pluck", 100.0, 0);
    const auto target = getSaveFolder("draggedPreviews")
                            .getChildFile(makeLoopFolderName("loop-002"))
                            .getChildFile("Bright Pluck_100_0.wav");
    // A zero-byte file at the target must not count as a finished drag.
    ASSERT_TRUE(target.create());
    Result result;
    // A non-empty handle shows that a job was started despite the existing file.
    EXPECT_FALSE(prep->startAsyncStretch(*m, 100.0, result.callback()).isEmpty());
    EXPECT_TRUE(log.contains(
        "QloDragPrep::startAsyncStretch - target file exists but it's empty, redoing stretch..."));
    ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 30000));
    EXPECT_TRUE(result.ok);
    // More than 1000 bytes shows that the empty file was rewritten.
    EXPECT_GT(target.getSize(), 1000);
}

TEST_F(DragPrep, FailuresReportFalse)
{
    tls::test::CapturingLogger log;
    {
        // No source audio: the warning box, and the row hears of the failure.
        const auto m = match("loop-404", "Nothing", 120.0, 0);
        Result result;
        prep->startAsyncStretch(*m, 120.0, result.callback());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 10000));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(log.contains("StretchPoolJob::runJob() abort 1"));
        // The missing source raises the warning box exactly once.
        EXPECT_EQ(warnings.load(), 1);
        EXPECT_EQ(lastWarning,
                  juce::String(QloDragPrep::fileMissingTitle) + "|" + QloDragPrep::fileMissingMessage);
    }
    {
        // A loop tempo the stretch refuses.
        const auto m = match("loop-001", "Too Slow", 15.0, 0);
        // With best-multiple off, the 15 bpm tempo is taken as given, as in the 220 bpm case
        // above.
        settings->properties.setValue(QloSettings::Keys::autoMultiplyBpm, false);
        Result result;
        prep->startAsyncStretch(*m, 120.0, result.callback());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 10000));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(log.contains("StretchPoolJob::runJob() abort null stretch"));
    }
    {
        // The file cannot be written: something that is not a file stands where it is made.
        settings->properties.setValue(QloSettings::Keys::autoMultiplyBpm, true);
        const auto m = match("loop-001", "Blocked", 120.0, 0);
        const auto target = getSaveFolder("draggedPreviews")
                                .getChildFile(makeLoopFolderName("loop-001"))
                                .getChildFile("Blocked_120_0.wav");
        // A folder standing at the ".part." sibling, where the job writes first, blocks the write;
        // the final target must then never appear.
        const auto partial = target.getSiblingFile(".part." + target.getFileName());
        ASSERT_TRUE(partial.getChildFile("occupied").create());
        Result result;
        prep->startAsyncStretch(*m, 120.0, result.callback());
        ASSERT_TRUE(tls::test::pumpUntil([&] { return result.calls.load() == 1; }, 30000));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(log.contains("Could not write uncompressed wav file: " + target.getFullPathName()));
        EXPECT_FALSE(target.exists());
    }

    // The writer itself: no folder, no file; not a WAV image, no chunk.
    juce::AudioBuffer<float> audio(1, 100);
    audio.clear();
    const auto nowhere =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("no-such-dir/x.wav");
    // Writing into a folder that does not exist fails and must not create the folder.
    EXPECT_FALSE(writeTempoWavFile(audio, 44100.0, 120.0, nowhere));
    EXPECT_FALSE(nowhere.getParentDirectory().exists());
    // A "RIFX" header is rejected, so no tempo chunk is added.
    juce::MemoryBlock notWav("RIFX0000WAVE", 12);
    EXPECT_FALSE(addAcidTempoChunk(notWav, 120.0f));
}

TEST_F(DragPrep, ACancelledJobReportsNothing)
{
    std::atomic<bool> waiting{false};
    // This downloader blocks until its pool job is asked to exit, so the cancel lands
    // mid-download. It returns false, which would be reported as a failure if the job were not
    // cancelled.
    prep->downloader = [&](const juce::String&, const juce::File&)
    {
        waiting = true;
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        while (job != nullptr && !job->shouldExit())
            juce::Thread::sleep(5);
        return false;
    };
    const auto m = match("loop-001", "Cancelled", 120.0, 0);
    Result result;
    const auto handle = prep->startAsyncStretch(*m, 120.0, result.callback());
    // Cancel only once the job is inside the download.
    ASSERT_TRUE(tls::test::pumpUntil([&] { return waiting.load(); }));
    prep->cancelAsyncStretch(handle);
    // Pumps messages for 300 ms so that any late callback would have arrived.
    tls::test::pumpUntil([] { return false; }, 300);
    EXPECT_EQ(result.calls.load(), 0);
    EXPECT_EQ(warnings.load(), 0);
    EXPECT_FALSE(getSaveFolder("draggedPreviews")
                     .getChildFile(makeLoopFolderName("loop-001"))
                     .getChildFile("Cancelled_120_0.wav")
                     .exists());
}

TEST_F(DragPrep, TwoDragsOfOneTargetMakeOneFile)
{
    tls::test::CapturingLogger log;
    const auto m = match("loop-004", "Drum Groove", 128.0, 0);
    Result a, b;
    // Both drags start back to back. One downloads and writes; the other finds the finished target
    // and logs "target existed", yet both report the same path.
    prep->startAsyncStretch(*m, 128.0, a.callback());
    prep->startAsyncStretch(*m, 128.0, b.callback());
    ASSERT_TRUE(tls::test::pumpUntil([&] { return a.calls.load() == 1 && b.calls.load() == 1; }, 30000));
    EXPECT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(downloads.load(), 1);
    EXPECT_TRUE(log.contains("StretchPoolJob::runJob() target existed"));
    EXPECT_TRUE(parseWav(juce::File(a.path)).has_value());
}

TEST_F(DragPrep, TwoLoopsOfOneNameNeverShareAFile)
{
    // Same title, tempo and shift, different loops: each drag hands over its own loop's audio.
    const auto first = match("loop-001", "Same", 120.0, 0);
    const auto second = match("loop-005", "Same", 120.0, 0);
    Result a, b;
    ASSERT_NO_FATAL_FAILURE(dragInTurn(*first, *second, a, b));
    EXPECT_NE(a.path, b.path);
    // Same file name but a different folder for each loop id, so neither drag overwrites the
    // other.
    EXPECT_EQ(juce::File(a.path).getFileName(), juce::File(b.path).getFileName());
    EXPECT_EQ(downloads.load(), 2) << "the second loop's audio was fetched, not the first one's reused";
    juce::MemoryBlock x, y;
    juce::File(a.path).loadFileAsData(x);
    juce::File(b.path).loadFileAsData(y);
    EXPECT_NE(x, y);
}

TEST_F(DragPrep, LongTitlesAreDraggedUnderNamesThatFit)
{
    // Two titles past the name limit that differ only at their ends: two files, both written.
    const auto title = juce::String::repeatedString("Long Warm Keys ", 30);
    // Each title is 450 characters before "A.wav" or "B.wav", so shortened names must still fit
    // maxDragTargetNameBytes and stay distinct.
    const auto first = match("loop-001", title + "A.wav", 120.0, 0);
    const auto second = match("loop-001", title + "B.wav", 120.0, 0);
    Result a, b;
    ASSERT_NO_FATAL_FAILURE(dragInTurn(*first, *second, a, b));
    EXPECT_NE(a.path, b.path);
    for (const auto& path : {a.path, b.path})
    {
        const juce::File file(path);
        EXPECT_LE(file.getFileName().getNumBytesAsUTF8(), (size_t)maxDragTargetNameBytes) << path;
        EXPECT_TRUE(file.getFileName().startsWith("Long Warm Keys")) << path;
        EXPECT_TRUE(parseWav(file).has_value()) << path;
    }
}

TEST_F(DragPrep, NoResultArrivesAfterThePreparerIsGone)
{
    const auto m = match("loop-001", "Late", 120.0, 0);
    Result result;
    prep->startAsyncStretch(*m, 120.0, result.callback());
    // Let the job finish without delivering messages, then drop the preparer.
    const auto target = getSaveFolder("draggedPreviews")
                            .getChildFile(makeLoopFolderName("loop-001"))
                            .getChildFile("Late_120_0.wav");
    // Sleeps without pumping messages for up to 30 s, so the job finishes while its callback stays
    // queued and undelivered.
    for (int i = 0; i < 3000 && (async.getNumJobs() > 0 || !target.existsAsFile()); ++i)
        juce::Thread::sleep(10);
    ASSERT_TRUE(target.existsAsFile());
    // Destroying the preparer must drop the queued callback.
    prep.reset();
    tls::test::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(result.calls.load(), 0);
}
