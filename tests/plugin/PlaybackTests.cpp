// The preview path from a result row's request to the host's output: the hand-over, the mixing
// on the audio thread, and the whole pipeline against the local service stand-in and the real
// stretch engine. This program counts heap allocations and mutex locks made by the thread that
// plays the host's audio thread, so it cannot share a program with other replacements of
// operator new.
#include "QloDragPrep.h"
#include "QloMatch.h"
#include "QloPlayback.h"
#include "QloPlaybackProcessorThread.h"
#include "QloPreviewMixer.h"
#include "QloPreviewMixing.h"
#include "QloProcessor.h"
#include "QloStretchDriver.h"
#include "ServiceStandIn.h"
#include "TestHelpers.h"
#include "TovralinApi.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <new>
#include <algorithm>
#include <list>
#include <thread>

#if defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>
#endif

//==============================================================================
// Counting on the simulated audio thread only.
namespace
{
thread_local bool countOnThisThread = false;
std::atomic<int> allocationCount{0};
std::atomic<int> lockCount{0};
} // namespace

void* operator new(std::size_t size)
{
    if (countOnThisThread)
        ++allocationCount;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    if (countOnThisThread && p != nullptr)
        ++allocationCount;
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

#if defined(__linux__)
// Every mutex of JUCE (CriticalSection) and of the standard library ends here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static std::atomic<Lock> real{nullptr};
    auto fn = real.load(std::memory_order_relaxed);
    if (fn == nullptr)
    {
        fn = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(fn, std::memory_order_relaxed);
    }
    if (countOnThisThread)
        ++lockCount;
    return fn(mutex);
}
#endif

namespace
{
struct CountingScope
{
    CountingScope()
    {
        allocationCount = 0;
        lockCount = 0;
        countOnThisThread = true;
    }
    ~CountingScope() { countOnThisThread = false; }
};

struct FakePlayHead : juce::AudioPlayHead
{
    std::atomic<double> bpm{120.0};
    int numerator = 4, denominator = 4;
    std::atomic<double> ppq{0.0};
    std::atomic<bool> playing{true};

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm.load());
        info.setTimeSignature(TimeSignature{numerator, denominator});
        info.setPpqPosition(ppq.load());
        info.setIsPlaying(playing.load());
        return info;
    }
};

struct TakeSink : QloTakeReceiver
{
    QloMatcherState getState() const override { return QloMatcherState::idle; }
    void reset() override {}
    void startMatch(std::unique_ptr<juce::AudioBuffer<float>>, int, double, double) override {}
};

struct NoticeSink : QloMainUIInterface
{
    std::vector<QloNotificationData> notices;
    void showNotification(QloNotificationData n) override { notices.push_back(std::move(n)); }
    void setView(ViewId) override {}
    ViewId getPreviousViewId() const override { return noView; }
    void transitionToSettingsColours() override {}
    void transitionToColours(const QloSchemeColours&) override {}
    bool has(const juce::String& message, int kind) const
    {
        for (const auto& n : notices)
            if (n.message == message && n.kind == kind)
                return true;
        return false;
    }
};

// One processor in a simulated host: silent input, so the output is the preview alone.
struct Host
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;
    QloProcessor processor;
    FakePlayHead head;
    TakeSink sink;
    juce::AudioBuffer<float> block{2, blockSize};
    juce::MidiBuffer midi;

    Host()
    {
        processor.setPlayHead(&head);
        processor.prepareToPlay(rate, blockSize);
        processor.getContext().recorder.setTakeReceiver(&sink);
    }
    ~Host() { processor.setPlayHead(nullptr); }

    QloPlayback& playback() { return processor.getContext().playback; }

    void setVolume(double db)
    {
        processor.getContext().settings.properties.setValue(QloSettings::Keys::playVolume, db);
        playback().timerCallback();
    }

    /** One host block at the play-head's position, which then moves on by the block. */
    juce::AudioBuffer<float>& process(int samples = blockSize)
    {
        block.setSize(2, samples, false, false, true);
        block.clear();
        processor.processBlock(block, midi);
        if (head.playing)
            head.ppq = head.ppq + samples / rate * head.bpm / 60.0;
        return block;
    }

    void handOver(std::unique_ptr<juce::AudioBuffer<float>> source)
    {
        ASSERT_EQ(playback().getHandOverPending(), 0);
        playback().storeNextSource(std::move(source));
    }
};

// value(i) = small distinct numbers, so every output sample names its source sample.
std::unique_ptr<juce::AudioBuffer<float>> rampSource(int length, int channels = 1)
{
    auto b = std::make_unique<juce::AudioBuffer<float>>(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b->setSample(c, i, static_cast<float>(i + 1) * 1.0e-6f * (c == 0 ? 1.0f : -1.0f));
    return b;
}

std::unique_ptr<juce::AudioBuffer<float>> dcSource(int length, float value)
{
    auto b = std::make_unique<juce::AudioBuffer<float>>(2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(b->getWritePointer(c), value, length);
    return b;
}

int sourceIndexOf(float sample)
{
    return juce::roundToInt(sample / 1.0e-6f) - 1;
}

class Playback : public ::testing::Test
{
protected:
    void SetUp() override { tls::test::clearUserFolders(); }
};
} // namespace

TEST(PreviewAlignment, LoopLengthAndPositionFromThePlayHead)
{
    using namespace QloPreviewMixing;
    struct LoopCase
    {
        double beats, barBeats, loop;
    };
    const LoopCase loops[] = {{7, 4, 8},   {70, 4, 80}, {4, 4, 4}, {0, 4, 4}, {9, 4, 16},
                              {33, 4, 64}, {65, 4, 80}, {4, 3, 6}, {3, 3, 3}, {49, 3, 60}};
    for (const auto& c : loops)
        EXPECT_DOUBLE_EQ(roundUpLoopBeats(c.beats, c.barBeats), c.loop) << c.beats << " in " << c.barBeats;

    EXPECT_EQ(sourceBeats(168000, 48000.0, 120.0), 7);
    EXPECT_EQ(sourceBeats(167999, 48000.0, 120.0), 6);

    // 120 bpm at 48 kHz: a quarter note is 24000 samples. A 16-beat source loops over 16.
    const int len16 = 16 * 24000, len7 = 7 * 24000;
    struct PosCase
    {
        double ppq;
        int length;
        bool sync;
        double recordStart;
        int expected;
    };
    const PosCase positions[] = {
        {10.0, len16, true, 10.0, 0}, // the record point is the loop's start
        {11.0, len16, true, 10.0, 24000},
        {26.0, len16, true, 10.0, 0}, // and every loop length from there
        {9.0, len16, true, 10.0, 15 * 24000},
        {10.0, len16, false, 10.0, 10 * 24000}, // no sync: aligned to time zero
        {10.0, len16, true, -1.0, 10 * 24000},  // no recording yet
        {0.0, len16, true, 0.0, 0},
        {-1.0, len16, false, -1.0, 15 * 24000},  // pre-roll stays inside the source
        {-0.25, len7, false, -1.0, len7 - 6000}, // 7 beats loop over 8: the last beat is past the source
        {7.5, len7, false, -1.0, 12000},         // ... and the source repeats from its start
        {3.0, len16, false, -1.0, 72000},
    };
    for (const auto& c : positions)
        EXPECT_EQ(syncedSourcePosition(c.ppq, 120.0, 4.0, 48000.0, c.length, c.sync, c.recordStart),
                  c.expected)
            << "ppq " << c.ppq << " sync " << c.sync;

    EXPECT_EQ(syncedSourcePosition(1.0, 0.0, 4.0, 48000.0, len16, false, -1), -1);
    EXPECT_EQ(syncedSourcePosition(1.0, 120.0, 0.0, 48000.0, len16, false, -1), -1);
    EXPECT_EQ(syncedSourcePosition(std::nan(""), 120.0, 4.0, 48000.0, len16, false, -1), -1);
    EXPECT_EQ(syncedSourcePosition(1.0, 120.0, 4.0, 48000.0, 0, false, -1), -1);

    EXPECT_FLOAT_EQ(previewGain(0.0f), 1.0f);
    EXPECT_NEAR(previewGain(-6.0f), 0.501187f, 1e-6);
    EXPECT_EQ(previewGain(-100.0f), 0.0f);
    EXPECT_EQ(previewGain(-120.0f), 0.0f);
}

// The preview step without a processor: the mixer, a player and a host position.
TEST_F(Playback, TheMixerAloneFollowsTheBarsWrapsAndResumesWhereItStopped)
{
    QloUiAccess uiAccess;
    QloSettings settings;
    QloPlayback playback(uiAccess, settings, nullptr);
    const auto source = rampSource(192000); // 8 quarter notes at 120 bpm: a two-bar loop
    const auto* sourceData = source->getReadPointer(0);
    playback.storeNextSource(std::make_unique<juce::AudioBuffer<float>>(*source));
    QloPreviewMixer mixer;
    mixer.prepare(48000.0);
    const float gain = QloPreviewMixing::previewGain(playback.getVolumeDb());

    QloHostPosition host;
    host.isPlaying = true;
    host.ppq = 7.99; // 240 samples before the loop's end
    juce::AudioBuffer<float> out(2, 512);
    out.clear();
    mixer.process(playback, host, true, -1.0, out, 1);
    ASSERT_EQ(playback.getPlaybackState(), QloPlayback::playing);
    EXPECT_EQ(out.getSample(0, 0), gain * sourceData[191760]);
    EXPECT_EQ(out.getSample(0, 239), gain * sourceData[191999]);
    EXPECT_EQ(out.getSample(0, 240), gain * sourceData[0]) << "the loop goes on from its start";
    EXPECT_EQ(out.getSample(0, 511), gain * sourceData[271]);
    EXPECT_EQ(out.getMagnitude(1, 0, 512), 0.0f) << "only the output channels given are mixed";

    // The host stops: the preview goes on from where it was, not from the play-head.
    host.isPlaying = false;
    host.ppq = 100.0;
    out.clear();
    mixer.process(playback, host, true, -1.0, out, 2);
    EXPECT_EQ(out.getSample(0, 0), gain * sourceData[272]);
    EXPECT_EQ(out.getSample(1, 511), gain * sourceData[272 + 511]) << "a mono source feeds both channels";

    // reset forgets the position: a stopped host plays from the start again.
    mixer.reset();
    out.clear();
    mixer.process(playback, host, true, -1.0, out, 2);
    EXPECT_EQ(out.getSample(0, 0), gain * sourceData[0]);
}

TEST_F(Playback, MixesAtTheHostPositionAlignedToTimeZero)
{
    Host host;
    host.setVolume(0.0);
    host.head.ppq = 2.0;
    host.handOver(rampSource(4 * 24000));

    auto& first = host.process();
    EXPECT_EQ(host.playback().getPlaybackState(), QloPlayback::playing);
    EXPECT_EQ(host.playback().getHandOverPending(), 0);
    for (int k = 0; k < Host::blockSize; ++k)
        ASSERT_EQ(sourceIndexOf(first.getSample(0, k)), 48000 + k) << k;
    // A mono source feeds both output channels.
    EXPECT_EQ(first.getSample(1, 10), first.getSample(0, 10));

    auto& second = host.process();
    EXPECT_EQ(sourceIndexOf(second.getSample(0, 0)), 48000 + Host::blockSize);

    // The block that crosses the loop's end goes on from the source's start.
    host.head.ppq = 3.99;
    auto& wrap = host.process();
    const int start = 95760; // 3.99 * 24000
    const int first_part = 96000 - start;
    EXPECT_EQ(sourceIndexOf(wrap.getSample(0, 0)), start);
    EXPECT_EQ(sourceIndexOf(wrap.getSample(0, first_part - 1)), 95999);
    EXPECT_EQ(sourceIndexOf(wrap.getSample(0, first_part)), 0);
    EXPECT_EQ(sourceIndexOf(wrap.getSample(0, Host::blockSize - 1)), Host::blockSize - first_part - 1);

    // A jump of the transport moves the preview with it.
    host.head.ppq = 1.0;
    EXPECT_EQ(sourceIndexOf(host.process().getSample(0, 0)), 24000);
    EXPECT_NEAR(host.playback().getProgress(), 0.25f, 1e-6);
}

TEST_F(Playback, AlignsToTheBarWhereTheRecordingBegan)
{
    Host host;
    host.setVolume(0.0);
    auto& recorder = host.processor.getContext().recorder;
    host.head.ppq = 9.5;
    recorder.waitForInput();
    while (recorder.getState() != QloRecorder::recording)
        host.process();
    EXPECT_DOUBLE_EQ(host.processor.getRecordStartPpq(), 12.0);
    recorder.requestStop();
    host.process();
    recorder.timerCallback();
    ASSERT_NE(recorder.getState(), QloRecorder::recording);

    host.handOver(rampSource(16 * 24000));
    struct Case
    {
        double ppq;
        int expected;
    };
    for (const auto& c : {Case{12.0, 0}, Case{13.0, 24000}, Case{28.0, 0}, Case{11.0, 15 * 24000}})
    {
        host.head.ppq = c.ppq;
        EXPECT_EQ(sourceIndexOf(host.process().getSample(0, 0)), c.expected) << c.ppq;
    }

    // With the setting off, the next prepare call aligns to time zero instead.
    host.processor.getContext().settings.properties.setValue(QloSettings::Keys::syncToMatchPoint, false);
    host.processor.prepareToPlay(Host::rate, Host::blockSize);
    host.head.ppq = 13.0;
    EXPECT_EQ(sourceIndexOf(host.process().getSample(0, 0)), 13 * 24000);
}

TEST_F(Playback, HostStoppedPlaysOnceFromTheChosenPointToTheEnd)
{
    Host host;
    host.setVolume(0.0);
    host.head.playing = false;
    host.head.ppq = 5.3;
    const int length = 10 * Host::blockSize + 100;
    host.playback().setResumeFraction(0.5f);
    host.handOver(rampSource(length));

    int expected = length / 2, blocks = 0;
    do
    {
        auto& out = host.process();
        const int n = std::min(Host::blockSize, length - expected);
        EXPECT_EQ(sourceIndexOf(out.getSample(0, 0)), expected);
        EXPECT_EQ(sourceIndexOf(out.getSample(0, n - 1)), expected + n - 1);
        if (n < Host::blockSize)
            EXPECT_EQ(out.getSample(0, n), 0.0f) << "never past the end";
        expected += n;
        ++blocks;
    } while (host.playback().getPlaybackState() == QloPlayback::playing && blocks < 100);
    EXPECT_EQ(expected, length);
    EXPECT_EQ(host.playback().getPlaybackState(), QloPlayback::finished);
    EXPECT_EQ(host.process().getMagnitude(0, Host::blockSize), 0.0f);

    host.playback().timerCallback();
    EXPECT_EQ(host.playback().getPlaybackState(), QloPlayback::idle);
    EXPECT_EQ(host.playback().getCurrentSource(), nullptr);

    // Fractions are clamped to the source.
    for (const auto& [fraction, start] : {std::pair{1.7f, -1}, std::pair{-0.2f, 0}})
    {
        host.playback().setResumeFraction(fraction);
        host.handOver(rampSource(length));
        auto& out = host.process();
        if (start < 0)
            EXPECT_EQ(out.getMagnitude(0, Host::blockSize), 0.0f);
        else
            EXPECT_EQ(sourceIndexOf(out.getSample(0, 0)), start);
        host.playback().timerCallback();
        if (host.playback().getPlaybackState() != QloPlayback::idle)
        {
            host.playback().markFinished();
            host.playback().timerCallback();
        }
    }
}

TEST_F(Playback, SwitchingFadesTheOldPreviewWithoutAClick)
{
    // Bound: at full scale and 0 dB, no step between output samples exceeds gain / block length
    // (1/512 here, about -54 dBFS); a cut would step by the whole signal (1.0).
    Host host;
    host.setVolume(0.0);
    host.head.ppq = 0.0;
    host.handOver(dcSource(8 * 24000, 1.0f));
    auto& playing = host.process();
    float previous = playing.getSample(0, Host::blockSize - 1);
    ASSERT_EQ(previous, 1.0f);

    host.handOver(dcSource(8 * 24000, -1.0f)); // the next preview is ready
    float largestStep = 0.0f;
    auto trackSteps = [&](const juce::AudioBuffer<float>& out)
    {
        for (int k = 0; k < out.getNumSamples(); ++k)
        {
            largestStep = std::max(largestStep, std::abs(out.getSample(0, k) - previous));
            previous = out.getSample(0, k);
        }
    };
    trackSteps(host.process());
    EXPECT_EQ(host.playback().getPlaybackState(), QloPlayback::stopped);
    trackSteps(host.process()); // silence until the player's timer frees the old source
    EXPECT_LE(largestStep, 1.0f / Host::blockSize + 1.0e-6f);
    EXPECT_EQ(host.playback().getHandOverPending(), 1);

    host.playback().timerCallback();
    EXPECT_EQ(host.playback().getCurrentSource(), nullptr);
    auto& next = host.process();
    EXPECT_EQ(host.playback().getPlaybackState(), QloPlayback::playing);
    EXPECT_EQ(next.getSample(0, 0), -1.0f);
}

TEST_F(Playback, HostStoppedASeekIntoTheNextPreviewOutlastsTheOldOnesFade)
{
    // A click into another row's waveform: that row's request and its seek arrive while the old
    // preview still plays. The old one fades from where it was; the new one starts at the seek.
    Host host;
    host.setVolume(0.0);
    host.head.playing = false;
    const int length = 20 * Host::blockSize;
    host.handOver(rampSource(length));
    host.process();
    host.process();
    ASSERT_EQ(host.playback().getPlaybackState(), QloPlayback::playing);

    host.playback().setResumeFraction(0.5f);
    host.handOver(rampSource(length));
    auto& fading = host.process();
    EXPECT_EQ(host.playback().getPlaybackState(), QloPlayback::stopped);
    EXPECT_EQ(sourceIndexOf(fading.getSample(0, 0)), 2 * Host::blockSize) << "the fade goes on, no jump";

    host.playback().timerCallback();
    auto& next = host.process();
    ASSERT_EQ(host.playback().getPlaybackState(), QloPlayback::playing);
    EXPECT_EQ(sourceIndexOf(next.getSample(0, 0)), length / 2) << "the seek belongs to the new preview";
}

TEST_F(Playback, VolumeScalesThePreviewAndSilenceStillMovesTheProgress)
{
    Host host;
    host.head.ppq = 0.0;
    host.handOver(dcSource(8 * 24000, 0.5f));
    for (const auto& [db, gain] :
         {std::pair{-6.0, 0.501187f}, std::pair{0.0, 1.0f}, std::pair{-32.0, 0.0251189f}})
    {
        host.setVolume(db);
        EXPECT_NEAR(host.process().getSample(1, 7), 0.5f * gain, 1e-6) << db;
    }
    host.setVolume(-100.0);
    const float before = host.playback().getProgress();
    auto& silent = host.process();
    EXPECT_EQ(silent.getMagnitude(0, Host::blockSize), 0.0f);
    EXPECT_GT(host.playback().getProgress(), before);
}

TEST_F(Playback, ADamagedStoredVolumeNeverBecomesAHugeGain)
{
    Host host;
    host.head.ppq = 0.0;
    host.handOver(dcSource(8 * 24000, 0.5f));
    for (const auto& [stored, gain] :
         {std::pair{1.0e30, 1.0f}, std::pair{40.0, 1.0f}, std::pair{-1.0e30, 0.0f}})
    {
        host.setVolume(stored);
        EXPECT_NEAR(host.process().getSample(1, 7), 0.5f * gain, 1e-6) << stored;
    }
    host.setVolume(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(std::isfinite(host.playback().getVolumeDb()));
    const auto sample = host.process().getSample(1, 7);
    EXPECT_TRUE(std::isfinite(sample) && sample <= 0.5f) << sample;
}

TEST_F(Playback, TheAudioThreadTakesNoLockAndAllocatesNothing)
{
    // Self-check of the counters.
    {
        juce::CriticalSection section;
        CountingScope scope;
        {
            const juce::ScopedLock sl(section);
        }
        auto* p = new int(3);
        delete p;
        countOnThisThread = false;
#if defined(__linux__)
        EXPECT_EQ(lockCount.load(), 1);
#endif
        EXPECT_EQ(allocationCount.load(), 2);
    }

    Host host;
    host.setVolume(-6.0);
    host.processor.getContext().settings.properties.setValue(QloSettings::Keys::syncToMatchPoint, true);
    auto& playback = host.playback();
    host.handOver(rampSource(3 * 24000 + 17, 2));
    auto next = dcSource(5000, 0.25f);
    auto* nextRaw = next.get();
    juce::ignoreUnused(nextRaw);

    int blocks = 0;
    {
        CountingScope scope;
        for (int i = 0; i < 400; ++i, ++blocks)
            host.process(i % 3 == 0 ? 480 : 512); // take-over, mixing, wrapping
        countOnThisThread = false;
        playback.storeNextSource(std::move(next)); // the worker's side, not counted
        countOnThisThread = true;
        host.process(); // faded last block
        host.process(); // waiting for the timer
        countOnThisThread = false;
        playback.timerCallback();
        playback.setResumeFraction(0.9f);
        host.head.playing = false;
        countOnThisThread = true;
        for (int i = 0; i < 20; ++i)
            host.process(); // host stopped: from 90 % to the end, finished
    }
    EXPECT_EQ(playback.getPlaybackState(), QloPlayback::finished);
    EXPECT_EQ(allocationCount.load(), 0);
#if defined(__linux__)
    EXPECT_EQ(lockCount.load(), 0);
#endif
    EXPECT_GT(blocks, 0);
}

//==============================================================================
// The whole pipeline: service stand-in, cache, decoder, resampler, the real engine in mode 0.
namespace
{
class AnyAddresses : public QloServiceConfig
{
public:
    juce::String getApiUrl(const juce::String& path) const override { return "http://127.0.0.1:9/" + path; }
    juce::String getWebUrl(const juce::String& path) const override { return "http://127.0.0.1:9/" + path; }
    juce::String getApiVersionUrl() const override { return {}; }
    juce::String getPluginVersionUrl() const override { return {}; }
    juce::String getApiOverride() const override { return "v5"; }
};

// Plays the host's audio thread: one block every 2 ms until destroyed.
struct AudioThread
{
    explicit AudioThread(Host& h) : host(h)
    {
        thread = std::thread(
            [this]
            {
                while (running)
                {
                    // Only the host's call is counted, with the worker handing buffers over.
                    countOnThisThread = true;
                    auto& b = host.process();
                    countOnThisThread = false;
                    lastPeak = b.getMagnitude(0, b.getNumSamples());
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    Host& host;
    std::atomic<bool> running{true};
    std::atomic<float> lastPeak{0.0f};
    std::thread thread;
};

// The row's view of its preview.
struct Row
{
    std::vector<qlo::UiPlayState> states;
    std::vector<float> progress;
    std::function<void(qlo::UiPlayState)> stateCallback()
    {
        return [this](qlo::UiPlayState s) { states.push_back(s); };
    }
    std::function<void(float)> progressCallback()
    {
        return [this](float p) { progress.push_back(p); };
    }
    bool has(qlo::UiPlayState s) const { return std::find(states.begin(), states.end(), s) != states.end(); }
};

double strongestFrequencyNear(const float* x, int n, double rate, double expected)
{
    constexpr double pi = 3.14159265358979323846;
    auto power = [&](double f)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (n - 1));
            re += w * x[i] * std::cos(2.0 * pi * f * i / rate);
            im -= w * x[i] * std::sin(2.0 * pi * f * i / rate);
        }
        return re * re + im * im;
    };
    double best = expected, bestPower = -1.0;
    for (double f = expected * 0.97; f <= expected * 1.03; f += 0.1)
        if (const double p = power(f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    return best;
}

class Pipeline : public Playback
{
protected:
    void SetUp() override
    {
        Playback::SetUp();
        ASSERT_TRUE(standIn.start());
    }
    void TearDown() override { standIn.stop(); }

    juce::String previewUrl(const juce::String& loopId) const
    {
        return standIn.getBaseUrl() + "files/preview/" + loopId + ".ogg";
    }

    ServiceStandIn standIn;
};
} // namespace

TEST_F(Pipeline, APreviewPlaysInTimeAndInKeyThenStops)
{
    Host host;
    host.head.bpm = 100.0;
    host.head.ppq = 0.0;
    AudioThread audio(host);
    ASSERT_TRUE(tls::test::pumpUntil([&] { return host.playback().getHostBpm() == 100.0; }));

    allocationCount = 0;
    lockCount = 0;
    Row row;
    // "loop-001": 2 bars at 120 bpm, an A minor chord (root 220 Hz) pulsing on every beat, 44.1 kHz.
    host.playback().requestPlayback("loop-001", previewUrl("loop-001"), 120.0, 0, 3, row.stateCallback(),
                                    row.progressCallback());
    ASSERT_TRUE(tls::test::pumpUntil(
        [&] { return row.has(qlo::UiPlayState::playing) && host.playback().getCurrentSource() != nullptr; },
        30000));

    const auto* source = host.playback().getCurrentSource();
    // 176400 samples at 44.1 kHz -> 192000 at 48 kHz (8 whole beats) -> stretched by 120/100.
    EXPECT_EQ(source->getNumSamples(), 230400);
    EXPECT_NEAR(source->getMagnitude(0, source->getNumSamples()), 0.95f, 1.0e-4f) << "normalised";
    // The root moved up by three semitones.
    const double expected = 220.0 * std::pow(2.0, 3.0 / 12.0);
    const double measured =
        strongestFrequencyNear(source->getReadPointer(0, 20000), 65536, Host::rate, expected);
    EXPECT_NEAR(1200.0 * std::log2(measured / expected), 0.0, 8.0) << measured;

    ASSERT_TRUE(tls::test::pumpUntil([&] { return audio.lastPeak.load() > 0.01f && !row.progress.empty(); }));
    for (const float p : row.progress)
        EXPECT_TRUE(p >= 0.0f && p < 1.0f) << p;

    const auto before = row.states.size();
    host.playback().stopPlayback();
    ASSERT_EQ(row.states.size(), before + 1);
    EXPECT_EQ(row.states.back(), qlo::UiPlayState::stopped);
    ASSERT_TRUE(tls::test::pumpUntil(
        [&]
        {
            return host.playback().getPlaybackState() == QloPlayback::idle &&
                   host.playback().getHandOverPending() == 0 && host.playback().getCurrentSource() == nullptr;
        },
        5000));
    ASSERT_TRUE(tls::test::pumpUntil([&] { return audio.lastPeak.load() == 0.0f; }));
    EXPECT_EQ(row.states.size(), before + 1) << "the stopped row hears nothing more";
    // Take-over, mixing, fade-out and the stop, all without a lock or an allocation.
    EXPECT_EQ(allocationCount.load(), 0);
#if defined(__linux__)
    EXPECT_EQ(lockCount.load(), 0);
#endif
}

TEST_F(Pipeline, OnlyTheNewestRequestIsPlayed)
{
    Host host;
    host.head.bpm = 100.0;
    AudioThread audio(host);
    ASSERT_TRUE(tls::test::pumpUntil([&] { return host.playback().getHostBpm() == 100.0; }));

    Row first, second;
    host.playback().requestPlayback("loop-001", previewUrl("loop-001"), 120.0, 0, 0, first.stateCallback(),
                                    {});
    host.playback().requestPlayback("loop-002", previewUrl("loop-002"), 100.0, 0, 0, second.stateCallback(),
                                    {});
    ASSERT_EQ(first.states, std::vector<qlo::UiPlayState>{qlo::UiPlayState::stopped});

    ASSERT_TRUE(tls::test::pumpUntil([&] { return second.has(qlo::UiPlayState::playing); }, 30000));
    ASSERT_TRUE(tls::test::pumpUntil([&] { return host.playback().getCurrentSource() != nullptr; }));
    // "loop-002": 2 bars at 100 bpm, played at 100 bpm: 4.8 s at 48 kHz, not stretched.
    EXPECT_EQ(host.playback().getCurrentSource()->getNumSamples(), 230400);
    EXPECT_EQ(first.states.size(), 1u);
}

TEST_F(Pipeline, AMatchPlaysAsItsRenderPlanSays)
{
    Host host;
    host.head.bpm = 60.0;
    AudioThread audio(host);
    ASSERT_TRUE(tls::test::pumpUntil([&] { return host.playback().getHostBpm() == 60.0; }));

    // Moved towards the user's key but not tunable: played untransposed, at 120 (twice the host).
    QloMatch match("mh-1", 0.1, previewUrl("loop-001"), "Warm Keys", "Am", "loop-001", "", 4.0, 120.0, {}, 0,
                   false, 0, 3.0, false, 1);
    match.semitones = 3.0;
    match.transposed = true;
    Row row;
    host.playback().requestPlayback(match, row.stateCallback(), {});
    ASSERT_TRUE(tls::test::pumpUntil(
        [&] { return row.has(qlo::UiPlayState::playing) && host.playback().getCurrentSource() != nullptr; },
        30000));
    const auto* source = host.playback().getCurrentSource();
    // 176400 samples at 44.1 kHz -> 192000 at 48 kHz, not stretched.
    EXPECT_EQ(source->getNumSamples(), 192000);
    const double measured =
        strongestFrequencyNear(source->getReadPointer(0, 20000), 65536, Host::rate, 220.0);
    EXPECT_NEAR(1200.0 * std::log2(measured / 220.0), 0.0, 8.0) << measured;
}

TEST_F(Pipeline, FetchOrDecodeFailuresStopTheRowWithANotice)
{
    standIn.addRoute("GET", "/files/preview/junk.ogg",
                     [](const StandInRequest&)
                     { return StandInResponse::text(200, "audio/ogg", "not audio"); });
    Host host;
    NoticeSink notices;
    host.processor.getContext().setMainUI(&notices);
    AudioThread audio(host);
    std::list<Row> rows;

    for (const auto& [loopId, address] :
         {std::pair<juce::String, juce::String>{"missing", previewUrl("missing")},
          {"junk", standIn.getBaseUrl() + "files/preview/junk.ogg"},
          {"../escape", previewUrl("loop-001")}})
    {
        notices.notices.clear();
        // The player keeps calling a row's callback until the next request: rows outlive the loop.
        auto& row = rows.emplace_back();
        host.playback().requestPlayback(loopId, address, 120.0, 0, 0, row.stateCallback(), {});
        ASSERT_TRUE(tls::test::pumpUntil(
            [&] {
                return notices.has(QloPlaybackProcessorThread::fetchFailedMessage,
                                   QloNotificationData::kindInfo);
            },
            10000))
            << loopId;
        ASSERT_TRUE(tls::test::pumpUntil([&] { return row.states.size() == 1; })) << loopId;
        EXPECT_EQ(row.states.back(), qlo::UiPlayState::stopped) << "the row does not stay loading";
        EXPECT_EQ(host.playback().getCurrentSource(), nullptr);
    }
    host.processor.getContext().setMainUI(nullptr);
}

TEST_F(Pipeline, WaitsForTheSampleRateAndGivesUpWhenTheHostDoesNotProcess)
{
    QloUiAccess uiAccess;
    NoticeSink notices;
    uiAccess.setMainUI(&notices);
    AnyAddresses addresses;
    TovralinApi api(addresses, [](const QloNotificationData&) {});
    QloSettings settings;
    const auto download = [&api](const juce::String& address, const juce::File& target)
    { return api.downloadFile(address, target); };

    {
        // A stand-in audio thread that only takes hand-overs.
        QloPlayback playback(uiAccess, settings, download);
        std::atomic<bool> running{true};
        std::thread taker(
            [&]
            {
                while (running)
                {
                    if (playback.getHandOverPending() == 1 &&
                        playback.getPlaybackState() == QloPlayback::idle)
                        playback.takeNextSource();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        Row row;
        playback.requestPlayback("loop-001", previewUrl("loop-001"), 120.0, 0, 0, row.stateCallback(), {});
        tls::test::pumpUntil([] { return false; }, 1500);
        EXPECT_FALSE(row.has(qlo::UiPlayState::playing));
        EXPECT_EQ(playback.getCurrentSource(), nullptr);

        playback.setSampleRate(48000.0);
        EXPECT_TRUE(tls::test::pumpUntil([&] { return row.has(qlo::UiPlayState::playing); }, 20000));
        EXPECT_TRUE(tls::test::pumpUntil([&] { return playback.getCurrentSource() != nullptr; }));
        if (playback.getCurrentSource() != nullptr)
            EXPECT_EQ(playback.getCurrentSource()->getNumSamples(), 192000); // no host tempo: the loop's own
        running = false;
        taker.join();
    }

    {
        // Nobody takes the hand-over: the worker gives up after 2 s and tells the user.
        QloPlayback playback(uiAccess, settings, download);
        playback.setSampleRate(44100.0);
        Row row;
        playback.requestPlayback("loop-001", previewUrl("loop-001"), 120.0, 0, 0, row.stateCallback(), {});
        EXPECT_TRUE(tls::test::pumpUntil(
            [&] {
                return notices.has(QloPlaybackProcessorThread::suspendedMessage,
                                   QloNotificationData::kindError);
            },
            15000));
        EXPECT_FALSE(row.has(qlo::UiPlayState::playing));
        // The buffer is gone: the row must not wait for it.
        EXPECT_TRUE(tls::test::pumpUntil([&] { return row.has(qlo::UiPlayState::stopped); }));
    }
    uiAccess.setMainUI(nullptr);
}

//==============================================================================
// Timing of the preview against the host's beat grid, through the whole preview path (stand-in
// Ogg at 44.1 kHz, decoder, resampler, loop-length fix, engine in mode 0, mixing at the host's
// play-head) for loop and host tempi across the range, auto-multiplied tempi included. A sweep:
// it runs under the "slow" label, not in the default set.
namespace
{
// Where the beat's attack crosses halfway from the level before it to its peak, on an envelope
// of 1 ms RMS windows; searched within 20 ms of `expected` (samples).
double onsetNear(const std::vector<float>& x, double expected, double rate)
{
    const int w = static_cast<int>(rate / 1000.0);
    auto envelope = [&](int start)
    {
        double sum = 0.0;
        for (int i = start; i < start + w; ++i)
            if (i >= 0 && i < static_cast<int>(x.size()))
                sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
        return std::sqrt(sum / w);
    };
    const int from = static_cast<int>(expected - 0.02 * rate), to = static_cast<int>(expected + 0.02 * rate);
    const double before = envelope(from - w);
    double peak = 0.0;
    int peakAt = from;
    for (int s = from; s < to; ++s)
        if (const double e = envelope(s); e > peak)
        {
            peak = e;
            peakAt = s;
        }
    const double half = before + 0.5 * (peak - before);
    for (int s = from; s <= peakAt; ++s)
        if (envelope(s) >= half)
            return s + w / 2.0;
    return peakAt;
}

// Every beat but the very first (which has no level before it) against a grid of `beatSamples`:
// worst within 2 ms and median within 0.5 ms.
void expectOnTheGrid(const std::vector<float>& x, double rate, double beatSamples, int beats,
                     const char* what)
{
    std::vector<double> deviations;
    juce::String line;
    for (int beat = 1; beat < beats; ++beat)
    {
        const double expected = beat * beatSamples;
        const double ms = (onsetNear(x, expected, rate) - expected) / rate * 1000.0;
        deviations.push_back(std::abs(ms));
        line << juce::String(ms, 2) << " ";
    }
    std::sort(deviations.begin(), deviations.end());
    EXPECT_LE(deviations.back(), 2.0) << what << ", ms off per beat: " << line;
    EXPECT_LE(deviations[deviations.size() / 2], 0.5) << what << ", ms off per beat: " << line;
}

class PreviewTiming : public Pipeline
{
};
} // namespace

TEST_F(PreviewTiming, EveryBeatOfEveryPassSitsOnTheHostGrid)
{
    struct Loop
    {
        const char* id;
        double bpm;
    };
    // The stand-in's loops: 2 bars each, a chord struck on every beat.
    const Loop loops[] = {{"loop-001", 120.0}, {"loop-002", 100.0}, {"loop-003", 90.0}, {"loop-005", 140.0}};
    const double hostTempi[] = {60.0, 87.0, 100.0, 124.0, 140.0, 174.0, 180.0};
    constexpr int passes = 3;
    auto alive = std::make_shared<bool>(true);

    for (const auto& loop : loops)
        for (const double hostBpm : hostTempi)
        {
            const double target = bestBpmMultiple(loop.bpm, hostBpm);
            SCOPED_TRACE(juce::String(loop.id) + " at " + juce::String(loop.bpm) + " bpm, host " +
                         juce::String(hostBpm) + " bpm, played at " + juce::String(target));
            Row row; // outlives the host, which may still report to it
            Host host;
            host.head.bpm = hostBpm;
            {
                AudioThread audio(host);
                ASSERT_TRUE(tls::test::pumpUntil([&] { return host.playback().getHostBpm() == hostBpm; }));
                host.playback().requestPlayback(loop.id, previewUrl(loop.id), loop.bpm, 0, 0,
                                                row.stateCallback(), row.progressCallback());
                ASSERT_TRUE(tls::test::pumpUntil(
                    [&] {
                        return row.has(qlo::UiPlayState::playing) &&
                               host.playback().getCurrentSource() != nullptr;
                    },
                    30000));
            }

            // The preview, from the host's time zero (where the loop starts), for a few passes.
            const double beatSamples = 60.0 / target * Host::rate;
            const int total = static_cast<int>(std::ceil(passes * 8 * beatSamples + 0.05 * Host::rate));
            std::vector<float> output;
            output.reserve(static_cast<size_t>(total));
            host.head.ppq = 0.0;
            while (static_cast<int>(output.size()) < total)
            {
                const auto& block = host.process();
                output.insert(output.end(), block.getReadPointer(0),
                              block.getReadPointer(0) + block.getNumSamples());
            }
            expectOnTheGrid(output, Host::rate, beatSamples, passes * 8, "preview");

            // The drag-out file of the same loop, at its own rate and tempo.
            const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("tls-timing-" + juce::String(loop.id) + "-" +
                                                juce::String(hostBpm) + ".wav");
            file.deleteFile(); // the job keeps a file that is already there
            std::atomic<int> finished{0};
            bool ok = false;
            StretchPoolJob job(loop.id, previewUrl(loop.id), loop.bpm, file.getFullPathName(), 0, target, 0.0,
                               [&](juce::String, bool result)
                               {
                                   ok = result;
                                   ++finished;
                               });
            job.ownerAlive = alive;
            job.downloader = [&](const juce::String&, const juce::File& to)
            {
                const auto bytes = standIn.getLoopAudio(loop.id, false);
                return to.replaceWithData(bytes.getData(), bytes.getSize());
            };
            job.runJob();
            ASSERT_TRUE(tls::test::pumpUntil([&] { return finished.load() == 1; }));
            ASSERT_TRUE(ok);
            std::unique_ptr<juce::AudioFormatReader> reader(
                juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
            ASSERT_NE(reader, nullptr);
            juce::AudioBuffer<float> dragged(static_cast<int>(reader->numChannels),
                                             static_cast<int>(reader->lengthInSamples));
            reader->read(&dragged, 0, dragged.getNumSamples(), 0, true, true);
            const std::vector<float> samples(dragged.getReadPointer(0),
                                             dragged.getReadPointer(0) + dragged.getNumSamples());
            expectOnTheGrid(samples, reader->sampleRate, 60.0 / target * reader->sampleRate, 8, "drag-out");
            reader.reset();
            file.deleteFile();
        }
}
