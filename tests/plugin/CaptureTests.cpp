/*
 * Tests the capture that starts takes at bar lines. QloBarCapture is driven block by block by a
 * simulated Host whose position advances with the audio, and a TakeSink stands in for the take
 * receiver. Recorder states move on through explicit timerCallback calls between blocks. The tests
 * cover take start and length, block size independence, tempo changes, host stop, cancel, unusable
 * tempo and metre, the band meters and the level meter ballistics, the missing play-head warning,
 * and that processBlock never allocates. Global operator new is replaced so that a thread-local
 * flag can count allocations.
 */
#include "QloBarCapture.h"
#include "QloProcessor.h"
#include "QloRecorder.h"
#include "QloSettings.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <new>

// Counts heap allocations made by the thread that enables counting (the "audio thread").
namespace
{
// The flag is per thread, so only allocations on the thread that sets it are counted.
thread_local bool countAllocations = false;
std::atomic<int> allocationCount{0};
} // namespace

void* operator new(std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    // A zero-byte request is turned into one byte, so every call still gets its own non-null
    // pointer; failure throws, as operator new must.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
// Both deletes use free, because the replaced new allocates with malloc.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
// A play head for the real processor: fixed tempo and metre, with a position that only moves when
// advance is called.
struct FakePlayHead : juce::AudioPlayHead
{
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    double ppq = 0.0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{numerator, denominator});
        info.setPpqPosition(ppq);
        info.setIsPlaying(playing);
        return info;
    }
    // Quarter notes per block are samples / rate * bpm / 60; 512 samples at 48 kHz and 120 bpm add
    // about 0.0213.
    void advance(int samples, double rate) { ppq += samples / rate * bpm / 60.0; }
};

struct TakeSink : QloTakeReceiver
{
    std::unique_ptr<juce::AudioBuffer<float>> take;
    int sampleCount = 0, takes = 0;
    double rate = 0, bpm = 0;
    QloMatcherState getState() const override { return QloMatcherState::idle; }
    void reset() override {}
    void startMatch(std::unique_ptr<juce::AudioBuffer<float>> t, int n, double r, double b) override
    {
        take = std::move(t);
        sampleCount = n;
        rate = r;
        bpm = b;
        ++takes;
    }
};

// Drives the capture directly as the processor does, with a simulated host: a ramp signal
// (value = running sample index scaled), blocks of a given size, a play-head position that
// advances with the blocks.
struct Host
{
    QloSettings settings;
    TakeSink sink;
    // Declared after settings and sink, because it takes their addresses while they must already
    // exist.
    QloRecorder recorderUnderTest{&sink, &settings};
    QloBarCapture capture;
    QloHostPosition head;
    double takeBpm = -1.0; // the last tempo that was a number, as the processor keeps it
    double rate;
    int blockSize;
    juce::int64 sampleIndex = 0;

    Host(double sampleRate, int block, int bars = 4) : rate(sampleRate), blockSize(block)
    {
        settings.properties.setValue("barsToMatch", bars);
        head.isPlaying = true;
        capture.prepare(rate);
        // Asks for 120 seconds of buffer; the timer call then moves the recorder on from
        // needsBuffer, before a test arms it.
        recorderUnderTest.setRequiredSamples(juce::roundToInt(rate * 120.0));
        recorderUnderTest.setState(QloRecorder::needsBuffer);
        recorderUnderTest.timerCallback();
    }

    // The ramp wraps every 100000 samples, so a sample's value names its index; index 12000 gives
    // 0.12.
    static float rampValue(juce::int64 index) { return static_cast<float>(index % 100000) * 1.0e-5f; }

    void process(const juce::AudioBuffer<float>& buffer)
    {
        // A NaN tempo keeps the last numeric one, and the start value of -1 stays if no tempo was
        // ever a number.
        if (!std::isnan(head.bpm))
            takeBpm = head.bpm;
        // The capture sees the position at the start of the block; the position then moves by the
        // block's length, even while the host is stopped.
        capture.process(recorderUnderTest, head, takeBpm, buffer);
        head.ppq += buffer.getNumSamples() / rate * head.bpm / 60.0;
        sampleIndex += buffer.getNumSamples();
    }

    void block(int size)
    {
        juce::AudioBuffer<float> buffer(2, size);
        for (int i = 0; i < size; ++i)
        {
            buffer.setSample(0, i, rampValue(sampleIndex + i));
            // The right channel is -0.5 times the left, so a swapped or duplicated channel shows
            // up.
            buffer.setSample(1, i, -0.5f * rampValue(sampleIndex + i));
        }
        process(buffer);
    }

    void runSeconds(double seconds)
    {
        const auto end = sampleIndex + static_cast<juce::int64>(seconds * rate);
        // The last block is cut short, so the run ends exactly on the requested sample.
        while (sampleIndex < end)
            block(static_cast<int>(std::min<juce::int64>(blockSize, end - sampleIndex)));
    }

    QloRecorder& recorder() { return recorderUnderTest; }
};

class Capture : public ::testing::Test
{
protected:
    void SetUp() override { tls::test::clearUserFolders(); }
};
} // namespace

TEST_F(Capture, StartsExactlyAtTheNextBarLine)
{
    struct Case
    {
        double startPpq;
        int expectedOffset;
        double expectedBar;
    };
    // 120 bpm at 48 kHz: one quarter note is 24000 samples.
    const Case cases[] = {
        {7.9999, 2, 8.0},  // 2.4 samples before the bar line
        {8.0001, 0, 8.0},  // just past: counts as on the bar line
        {6.0, 48000, 8.0}, // half a bar early: starts in a later block
        {0.0, 0, 0.0},
        // Past the tolerance the bar line is missed: the take waits for the next one rather
        // than starting late while naming the bar line it missed.
        {8.00025, 95994, 12.0},
        {8.002, 95952, 12.0},
        {8.01, 95760, 12.0},
        // Before the host's time zero (a pre-roll) bar lines fall every bar just the same.
        {-6.5, 60000, -4.0},
        {-4.0, 0, -4.0},
        {-9.0, 24000, -8.0},
    };
    // At 120 bpm and 48 kHz one bar is 96000 samples; 8.00025 is 6 samples past bar 8 and is
    // missed, and the next bar is 3.99975 * 24000 = 95994 samples away. -6.5 reaches -4.0 after
    // 2.5 * 24000 = 60000.
    for (const auto& c : cases)
    {
        Host host(48000.0, 512);
        host.head.ppq = c.startPpq;
        host.recorder().waitForInput();
        ASSERT_EQ(host.recorder().getState(), QloRecorder::armed);
        // The 4-bar take is 8 seconds, so 8.5 seconds after the start offset it has surely
        // finished.
        host.runSeconds(c.expectedOffset / 48000.0 + 8.5);
        ASSERT_EQ(host.recorder().getState(), QloRecorder::finished) << c.startPpq;
        EXPECT_DOUBLE_EQ(host.capture.getRecordStartPpq(), c.expectedBar);
        // This timer call hands the finished take to the sink and returns the recorder to
        // needsBuffer.
        host.recorder().timerCallback();
        ASSERT_EQ(host.sink.takes, 1);
        EXPECT_EQ(host.sink.sampleCount, 4 * 96000);
        EXPECT_EQ(host.sink.take->getSample(0, 0), Host::rampValue(c.expectedOffset)) << c.startPpq;
        EXPECT_EQ(host.sink.take->getSample(1, 100), -0.5f * Host::rampValue(c.expectedOffset + 100));
        EXPECT_EQ(host.recorder().getState(), QloRecorder::needsBuffer);
    }
}

TEST_F(Capture, TargetLengthFollowsMetreTempoAndBars)
{
    struct Case
    {
        int num, den, bars;
        double bpm, rate;
        int expected;
    };
    // 3/4 and 6/8 both give 3 quarter notes, or 72000 samples, per bar. 7/8 at 44.1 kHz gives 3.5
    // * 22050 = 77175. At 97 bpm one bar is 4 * 44100 * 60 / 97 = 109113.4, rounded to 109113
    // before it is multiplied by the bars.
    const Case cases[] = {
        {4, 4, 8, 120.0, 48000.0, 768000},
        {4, 4, 4, 120.0, 48000.0, 384000},
        {3, 4, 4, 120.0, 48000.0, 4 * 72000},
        {6, 8, 4, 120.0, 48000.0, 4 * 72000},
        {7, 8, 4, 120.0, 44100.0, 4 * juce::roundToInt(3.5 * 22050.0)},
        {4, 4, 4, 97.0, 44100.0, 4 * juce::roundToInt(4.0 * 44100.0 * 60.0 / 97.0)},
    };
    for (const auto& c : cases)
    {
        Host host(c.rate, 1024, c.bars);
        host.head.numerator = c.num;
        host.head.denominator = c.den;
        host.head.bpm = c.bpm;
        host.recorder().waitForInput();
        // Position starts at 0, on a bar line, so recording starts at once and half a second of
        // margin is enough.
        host.runSeconds(c.expected / c.rate + 0.5);
        host.recorder().timerCallback();
        EXPECT_EQ(host.sink.sampleCount, c.expected) << c.num << "/" << c.den << " " << c.bpm;
        EXPECT_DOUBLE_EQ(host.sink.rate, c.rate);
        EXPECT_DOUBLE_EQ(host.sink.bpm, c.bpm);
    }
}

TEST_F(Capture, AnyBlockSizeGivesTheSameTake)
{
    for (const int block : {1, 7, 64, 250, 512, 4096})
    {
        Host host(48000.0, block);
        host.head.ppq = 3.5;
        host.recorder().waitForInput();
        host.runSeconds(9.5);
        host.recorder().timerCallback();
        ASSERT_EQ(host.sink.takes, 1) << block;
        EXPECT_EQ(host.sink.sampleCount, 384000) << block;
        // The bar line 4.0 is 12000 samples after the start.
        EXPECT_EQ(host.sink.take->getSample(0, 0), Host::rampValue(12000)) << block;
        EXPECT_EQ(host.sink.take->getSample(0, 383999), Host::rampValue(12000 + 383999)) << block;
    }
}

TEST_F(Capture, ATempoChangeDuringTheTakeKeepsTheTarget)
{
    Host host(48000.0, 512);
    host.recorder().waitForInput();
    host.runSeconds(2.0);
    host.head.bpm = 90.0;
    host.runSeconds(8.0);
    host.recorder().timerCallback();
    // The length is the target fixed at the start (120 bpm, 384000 samples), even though the tempo
    // is 90 by the end.
    EXPECT_EQ(host.sink.sampleCount, 384000);
    EXPECT_DOUBLE_EQ(host.sink.bpm, 90.0) << "the tempo of the last block";
}

TEST_F(Capture, HostStoppingEndsTheTake)
{
    for (const double seconds : {5.0, 2.0})
    {
        Host host(48000.0, 480);
        host.recorder().waitForInput();
        host.runSeconds(seconds);
        host.head.isPlaying = false;
        host.block(480);
        EXPECT_EQ(host.recorder().getState(), QloRecorder::finished);
        // Recording starts at sample 0, and the block in which the host stops is still counted: 5
        // s gives 240000 + 480.
        EXPECT_EQ(host.recorder().getSampleCount(), static_cast<int>(seconds * 48000) + 480);
        // Two seconds is under the three-second minimum, so that take is unusable.
        EXPECT_EQ(host.recorder().isUnusable(), seconds < 3.0) << seconds;
    }

    // Armed while the host is stopped: nothing happens until it plays.
    Host host(48000.0, 512);
    host.head.isPlaying = false;
    host.recorder().waitForInput();
    host.runSeconds(1.0);
    EXPECT_EQ(host.recorder().getState(), QloRecorder::armed);
    host.head.isPlaying = true;
    // Position kept advancing while the host was stopped, reaching 2.0, so the bar line is one
    // second away once play resumes.
    host.runSeconds(1.1); // the next bar line is 4.0 quarter notes, one second away
    EXPECT_EQ(host.recorder().getState(), QloRecorder::recording);
}

TEST_F(Capture, ThreeSecondsIsTheShortestUsableTake)
{
    auto& base = *new Host(48000.0, 480);
    std::unique_ptr<Host> owner(&base);
    // 144000 samples is exactly 3 s at 48 kHz and is usable; one 480-sample block fewer is not.
    for (const auto& [samples, unusable] : {std::pair{144000, false}, std::pair{143520, true}})
    {
        base.recorder().setState(QloRecorder::recording);
        base.recorder().finishRecording(samples, 48000.0, 120.0);
        EXPECT_EQ(base.recorder().isUnusable(), unusable) << samples;
        base.recorder().timerCallback();
        // The two timer calls move the recorder past finished before the next case sets it to
        // recording again.
        base.recorder().timerCallback();
    }
}

TEST_F(Capture, CancelWhileArmedOrRecordingDropsTheTake)
{
    for (const double before : {0.0, 3.0})
    {
        Host host(48000.0, 512);
        host.head.ppq = 1.0;
        host.recorder().waitForInput();
        host.runSeconds(before);
        EXPECT_FALSE(host.recorder().requestStop());
        EXPECT_EQ(host.recorder().getState(), QloRecorder::stopRequested);
        host.block(512);
        EXPECT_EQ(host.recorder().getState(), QloRecorder::finished);
        // A cancel before recording started leaves no sample count, shown as -1.
        if (before == 0.0)
            EXPECT_EQ(host.recorder().getSampleCount(), -1);
        host.recorder().timerCallback();
        EXPECT_EQ(host.sink.takes, 0);
        host.recorder().timerCallback();
        // No take reaches the sink, and two timer calls bring the recorder back to ready.
        EXPECT_EQ(host.recorder().getState(), QloRecorder::ready);
    }
}

TEST_F(Capture, NoUsableTempoOrMetreArmsNothing)
{
    // Zero, negative and NaN tempos each keep the recorder armed through about 2.1 s of blocks.
    for (const double bpm : {0.0, -120.0, std::nan("")})
    {
        Host host(48000.0, 512);
        host.head.bpm = bpm;
        host.recorder().waitForInput();
        for (int i = 0; i < 200; ++i)
            host.block(512);
        EXPECT_EQ(host.recorder().getState(), QloRecorder::armed) << bpm;
    }

    // A metre with no bar length (a zero denominator makes it endless) places no bar line either,
    // and leaves no record point behind for the previews.
    for (const auto& [numerator, denominator] : {std::pair{4, 0}, std::pair{0, 4}, std::pair{-3, 4}})
    {
        Host host(48000.0, 512);
        host.head.ppq = 1.5;
        host.head.numerator = numerator;
        host.head.denominator = denominator;
        host.recorder().waitForInput();
        for (int i = 0; i < 200; ++i)
            host.block(512);
        EXPECT_EQ(host.recorder().getState(), QloRecorder::armed) << numerator << "/" << denominator;
        EXPECT_EQ(host.capture.getRecordStartPpq(), -1.0) << numerator << "/" << denominator;
    }
}

TEST_F(Capture, MetersFollowASineInEachBand)
{
    struct Case
    {
        double hz;
        int loudBand;
    };
    for (const auto& c : {Case{60.0, 0}, Case{700.0, 1}, Case{8000.0, 2}})
    {
        Host host(48000.0, 480);
        host.recorder().waitForInput();
        float lastReading[3]{};
        // Reads every 10 blocks, or 100 ms; the last reading of each band is kept for the checks
        // below.
        for (int b = 0; b < 100; ++b)
        {
            juce::AudioBuffer<float> buffer(2, 480);
            for (int i = 0; i < 480; ++i)
            {
                const auto v = 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * c.hz *
                                                      (double)(b * 480 + i) / 48000.0);
                buffer.setSample(0, i, v);
                buffer.setSample(1, i, v);
            }
            host.process(buffer);
            if (b % 10 == 9)
            {
                const auto m = host.capture.readMeters();
                lastReading[0] = m.low;
                lastReading[1] = m.mid;
                lastReading[2] = m.high;
                EXPECT_GT(m.peak, 0.85f); // 8 kHz at 48 kHz samples the sine 60 degrees apart
                EXPECT_LE(m.peak, 1.0f + 1e-6f);
            }
        }
        for (int band = 0; band < 3; ++band)
        {
            if (band == c.loudBand)
                EXPECT_GT(lastReading[band], 0.8f) << c.hz << " band " << band;
            else
                EXPECT_LT(lastReading[band], lastReading[c.loudBand] - 0.1f) << c.hz << " band " << band;
        }
        const auto after = host.capture.readMeters();
        EXPECT_EQ(after.low, 0.0f) << "a reading restarts the band levels";
    }
}

TEST_F(Capture, LevelMeterBallistics)
{
    brak::LevelMeter meter;
    // A 30 ms half-life at 48 kHz is 1440 samples, so the coefficient is 0.5^(1/1440), which is
    // 0.99951876.
    meter.setHalfLifeMs(30.0f, 48000.0f);
    EXPECT_NEAR(meter.coefficient, 0.99951876f, 1e-7f);
    EXPECT_NEAR(meter.normaliser, 2076.98f, 0.1f);
    // With nothing held, the level reads as the -50 dB floor.
    EXPECT_EQ(meter.takeHeldLevelDb(), -50.0f);
    for (int i = 0; i < 48000; ++i)
        meter.addSample(i % 2 ? 1.0f : -1.0f);
    EXPECT_NEAR(meter.takeHeldLevelDb(), 0.0f, 0.01f);
    // Taking the held level clears it, so a second read straight after falls back to -50 dB.
    EXPECT_EQ(meter.takeHeldLevelDb(), -50.0f);
}

TEST_F(Capture, NoPlayHeadPassesThroughAndWarnsOncePerPrepare)
{
    QloProcessor processor;
    int boxes = 0;
    processor.showWarningBox = [&](const juce::String& title, const juce::String&)
    {
        EXPECT_EQ(title, "DAW unsupported");
        ++boxes;
    };
    processor.prepareToPlay(48000.0, 256);
    tls::test::CapturingLogger log;
    for (int i = 0; i < 5; ++i)
    {
        juce::AudioBuffer<float> buffer(2, 256);
        buffer.clear();
        buffer.setSample(0, 3, 0.25f);
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        // With no play head, the audio passes through untouched.
        EXPECT_EQ(buffer.getSample(0, 3), 0.25f);
    }
    EXPECT_TRUE(tls::test::pumpUntil([&] { return log.contains("Could not get PlayHead"); }));
    // Keeps pumping so that a second warning, if any, would reach the log before lines are
    // counted.
    tls::test::pumpUntil([] { return false; }, 600);
    int count = 0;
    for (const auto& line : log.getLines())
        count += line.contains("Could not get PlayHead") ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(boxes, 1);
    processor.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    // A new prepareToPlay allows the warning to appear once more.
    EXPECT_TRUE(tls::test::pumpUntil([&] { return boxes == 2; })) << "warned again after a new prepare";
}

TEST_F(Capture, TheAudioThreadNeverAllocates)
{
    // The whole processBlock, with the capture inside the processor: arm, start, capture, finish.
    QloProcessor processor;
    FakePlayHead head;
    head.ppq = 3.9;
    TakeSink sink;
    processor.setPlayHead(&head);
    processor.prepareToPlay(48000.0, 512);
    auto& recorder = processor.getContext().recorder;
    recorder.setTakeReceiver(&sink);
    recorder.setRequiredSamples(48000 * 120);
    recorder.setState(QloRecorder::needsBuffer);
    recorder.timerCallback();
    recorder.waitForInput();
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    allocationCount = 0;
    for (int b = 0; b < 1000; ++b) // 10.7 s
    {
        // Counting is on only inside processBlock, so the test's own buffer and play-head work are
        // not counted.
        countAllocations = true;
        processor.processBlock(buffer, midi);
        countAllocations = false;
        head.advance(512, 48000.0);
    }
    EXPECT_EQ(recorder.getState(), QloRecorder::finished);
    EXPECT_DOUBLE_EQ(processor.getRecordStartPpq(), 4.0);
    EXPECT_EQ(processor.readMeters().progress, 1.0f);
    EXPECT_EQ(allocationCount.load(), 0);
    // head is declared after processor and is destroyed first, so the processor must not keep a
    // pointer to it.
    processor.setPlayHead(nullptr);
}
