// The block layer, the front end and the factory, driven through the public interface with the
// small test core: argument checks and their order, one block per call, alignment at input
// frame 0, the drain sequence, block-size independence, allocation discipline.
#include "AllocHooks.h"
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "TestCore.h"
#include "WarpProV3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Tests drive the warp engine through its factory and its public interface. The small test core is
// plugged in through MakeTestCore, so the exact output can be compared with the input signal.
// Engine wraps creation and destruction, Planar gives per-channel buffers with canary tails that
// catch writes past a block, and runStream follows the plug-in's loop: ask for the need, feed that
// many frames, take one block, then drain. The memory tests measure the bytes made at one and two
// channels through ScopedByteMeter, scale that linearly, and compare it with the factory's budget
// decision. That decision is read through hooks that refuse any block above 1 MiB.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// RAII wrapper: it creates an instance with the test core in the constructor and destroys it in
// the destructor, so every early test exit still releases it.
struct Engine
{
    CWarpProV3If* instance = nullptr;
    // This sentinel is always overwritten by the factory's return code in the constructor; tests
    // check it against kWarpOk before using instance.
    int result = -12345;
    // The defaults are a 1024-frame block, two channels, 44100 Hz and a minimum factor of 0.1, the
    // settings most tests use.
    Engine(int block = 1024, int channels = 2, float rate = 44100.0f, float minimum = 0.1f)
    {
        // Mode 0 with MakeTestCore selects the test core, so the processing is predictable enough
        // to compare exactly.
        result = CreateWarpInstance(&instance, block, channels, rate, 0, minimum, MakeTestCore);
    }
    // This runs even when creation failed; the factory tests show instance is then null, and
    // DestroyInstance(nullptr) returns 0.
    ~Engine() { CWarpProV3If::DestroyInstance(instance); }
    CWarpProV3If* operator->() { return instance; }
};

// Per-channel buffers with a canary tail that the engine must never touch.
struct Planar
{
    static constexpr float kCanary = -777.0f;
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    // Each channel gets frames + 16 floats: the first frames hold fill, and the 16-float tail
    // holds kCanary.
    Planar(int channels, int frames, float fill = 0.0f)
    {
        for (int c = 0; c < channels; ++c)
        {
            data.emplace_back(static_cast<size_t>(frames) + 16, fill);
            // Only the tail past the usable frames gets the canary, so canariesIntact can tell a
            // write past the block from a normal one.
            std::fill(data.back().begin() + frames, data.back().end(), kCanary);
        }
        // The raw pointers are collected only once every channel vector exists, and get() hands
        // them to the engine as float**.
        for (auto& d : data)
            ptrs.push_back(d.data());
    }
    float** get() { return ptrs.data(); }
    // Returns false as soon as any float from index frames to the end of any channel differs from
    // kCanary.
    bool canariesIntact(int frames) const
    {
        for (const auto& d : data)
            for (size_t i = static_cast<size_t>(frames); i < d.size(); ++i)
                if (d[i] != kCanary)
                    return false;
        return true;
    }
};

// A deterministic test signal: a sine whose frequency grows with channel + 1, plus a small ramp
// that repeats every 997 frames. Channels therefore differ and the signal does not repeat with the
// block size. For example, channel 0 at frame 0 gives exactly 0.
float signalAt(int channel, long long i)
{
    return std::sin(0.0123f * static_cast<float>(i) * (channel + 1)) + 0.001f * static_cast<float>(i % 997);
}

// out holds each channel's whole output, blocks and drain. drainCounts records every DrainOutput
// return, including the final negative one.
struct StreamResult
{
    std::vector<std::vector<float>> out;
    std::vector<int> drainCounts;
    int blocks = 0;
};

// The plug-in's calling pattern: ask, feed exactly that many (zero-padded past the end),
// take one block; drain when the input is used up.
StreamResult runStream(CWarpProV3If* engine, int channels, long long inputFrames, int block)
{
    StreamResult r;
    r.out.resize(static_cast<size_t>(channels));
    long long position = 0;
    // One output buffer is reused for every call, sized to the caller's block; the canaries sit
    // right after block frames.
    Planar output(channels, block, 0.0f);
    while (position < inputFrames)
    {
        // The need is asked again before every call, because it changes with buffered output and
        // factors. A need of 0 still makes a call that yields one block.
        const int need = engine->InputFramesForNextBlock();
        Planar input(channels, need);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < need; ++i)
                input.data[c][i] = position + i < inputFrames ? signalAt(c, position + i) : 0.0f;
        // NaN pre-fill lets the check below catch any frame of the block the engine did not write.
        for (auto& d : output.data)
            std::fill(d.begin(), d.begin() + block, kNaN);
        EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
        EXPECT_TRUE(output.canariesIntact(block));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
            {
                EXPECT_FALSE(std::isnan(output.data[c][i])) << "frame " << i << " of a block left unwritten";
                r.out[c].push_back(output.data[c][i]);
            }
        // The position advances only by the frames fed, so a zero-need call leaves it unchanged.
        position += need;
        ++r.blocks;
    }
    // The loop is capped at 1000 drain calls, so an engine that never returns a negative count
    // ends the test instead of hanging it.
    for (int guard = 0; guard < 1000; ++guard)
    {
        const int frames = engine->DrainOutput(output.get());
        r.drainCounts.push_back(frames);
        // A negative count ends the drain, and its frames are not copied; only the first frames of
        // each drained block are appended.
        if (frames < 0)
            break;
        EXPECT_TRUE(output.canariesIntact(block));
        for (int c = 0; c < channels; ++c)
            r.out[c].insert(r.out[c].end(), output.data[c].begin(), output.data[c].begin() + frames);
    }
    return r;
}
} // namespace

TEST(WarpFactory, ChecksArgumentsInOrder)
{
    struct Case
    {
        int block, channels;
        float rate, minimum;
        int expected;
    };
    // Each row is ordered so that one bad argument masks later ones, which shows the check order:
    // block size, then NaN rate, rate range, channels, and then the minimum factor. For the
    // factor, the hop times the minimum is truncated: at 44100 the hop is 512, so 512 × 0.002 =
    // 1.024 gives 1 (accepted) and 0.0019 gives 0 (refused). At 22050 the hop is 256, so 256 ×
    // 0.004 = 1.024 gives 1 and 0.0039 gives 0.
    const Case cases[] = {
        {1024, 2, 44100, 0.1f, kWarpOk},
        {1, 1, 8000, 0.5f, kWarpOk},
        {1024, 48, 384000, 0.5f, kWarpOk},
        {1025, 2, 44100, 0.1f, kWarpErrArgument},
        {1025, 0, 1000, -1.0f, kWarpErrArgument}, // block size before everything else
        {0, 2, 44100, 0.1f, kWarpErrArgument},
        {-5, 2, 44100, 0.1f, kWarpErrArgument},
        {1024, 2, 7999.99f, 0.1f, kWarpErrSampleRate},
        {1024, 2, 384000.03f, 0.1f, kWarpErrSampleRate},
        {1024, 2, kInf, 0.1f, kWarpErrSampleRate},
        {1024, 2, kNaN, 0.1f, kWarpErrArgument},
        {1024, 0, kNaN, 0.1f, kWarpErrArgument},   // NaN rate before channels
        {1024, 0, 1000, 0.1f, kWarpErrSampleRate}, // rate before channels
        {1024, 49, 44100, 0.1f, kWarpErrChannels},
        {1024, 0, 44100, 0.1f, kWarpErrChannels},
        {1024, 0, 44100, 0.0f, kWarpErrChannels}, // channels before the factor
        {1024, 2, 44100, 0.0f, kWarpErrArgument},
        {1024, 2, 44100, -0.5f, kWarpErrArgument},
        {1024, 2, 44100, kNaN, kWarpErrArgument},
        {1024, 2, 44100, kInf, kWarpErrArgument},
        {1024, 2, 44100, 0.0019f, kWarpErrArgument}, // 512 x 0.0019 truncates to 0
        {1024, 2, 44100, 0.002f, kWarpOk},
        {1024, 2, 22050, 0.0039f, kWarpErrArgument}, // hop 256
        {1024, 2, 22050, 0.004f, kWarpOk},
    };
    for (const Case& c : cases)
    {
        // A non-null start value shows that the factory itself writes null on failure, rather than
        // leaving the pointer untouched.
        CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
        const int result =
            CreateWarpInstance(&instance, c.block, c.channels, c.rate, 0, c.minimum, MakeTestCore);
        EXPECT_EQ(result, c.expected) << c.block << " " << c.channels << " " << c.rate << " " << c.minimum;
        if (result != kWarpOk)
            EXPECT_EQ(instance, nullptr);
        else
            EXPECT_NE(instance, nullptr);
        // The instance is destroyed only when creation succeeded, because the pre-set 0x1 must
        // never reach DestroyInstance.
        CWarpProV3If::DestroyInstance(result == kWarpOk ? instance : nullptr);
    }
    // A null out-pointer is refused as an argument error, even with otherwise valid settings.
    EXPECT_EQ(CreateWarpInstance(nullptr, 1024, 2, 44100, 0, 0.1f, MakeTestCore), kWarpErrArgument);
}

TEST(WarpFactory, PublicEntryPoints)
{
    // The public CreateInstance is checked with the same pre-set pointer, so the null write-back
    // on failure is checked here too.
    CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
    EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1025, 2, 44100, 0, 0.1f), kWarpErrArgument);
    EXPECT_EQ(instance, nullptr);
    // A rate of 100 Hz lies below the accepted range, so the refusal is a sample-rate error, not
    // an argument error.
    EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 2, 100.0f, 0, 0.1f), kWarpErrSampleRate);
    // Modes 3 and 4 make the PSOLA-only front end; destroying it leaves nothing behind (the
    // vocoder modes are covered with their cores).
    for (int mode : {3, 4})
    {
        // A fresh probe per mode counts only that mode's allocations, so Live() == 0 after destroy
        // means everything made was freed.
        ScopedAllocProbe probe;
        instance = nullptr;
        EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 2, 44100, mode, 0.1f), kWarpOk);
        EXPECT_NE(instance, nullptr);
        EXPECT_EQ(CWarpProV3If::DestroyInstance(instance), 0);
        EXPECT_EQ(probe.Live(), 0);
    }
    EXPECT_EQ(CWarpProV3If::DestroyInstance(nullptr), 0);
}

TEST(WarpFactory, CreationStaysWithinTheMemoryBudget)
{
    struct Case
    {
        int mode, channels;
        float rate, minimum;
        int expected;
    };
    const Case cases[] = {
        // Tiny minimum factors with many channels at a high rate would take gigabytes.
        {0, 48, 384000, 0.002f, kWarpErrMemory},
        {1, 48, 384000, 0.0005f, kWarpErrMemory},
        {2, 48, 44100, 0.002f, kWarpErrMemory},
        {0, 2, 44100, 0.1f, kWarpOk}, // the plug-in's engine
        {0, 1, 44100, 0.01f, kWarpOk},
        {1, 2, 44100, 1e5f, kWarpOk}, // a huge minimum factor no longer sizes a huge work buffer
        {0, 2, 44100, 1e3f, kWarpOk},
    };
    for (const Case& c : cases)
    {
        // The pointer is pre-set again, so a refused creation must still write null.
        CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
        long long asked = 0;
        int result;
        {
            // The meter is scoped to the creation call alone; its byte count is read before the
            // scope ends.
            ScopedByteMeter meter;
            result = CWarpProV3If::CreateInstance(&instance, 1024, c.channels, c.rate, c.mode, c.minimum);
            asked = meter.Asked();
        }
        EXPECT_EQ(result, c.expected) << c.mode << " " << c.channels << " " << c.rate << " " << c.minimum;
        if (result != kWarpOk)
        {
            EXPECT_EQ(instance, nullptr);
            // A refusal must come from the estimate, before any buffer of 1 MiB or more is asked
            // for.
            EXPECT_LT(asked, 1 << 20) << "refused before the big buffers are made";
        }
        else
        {
            EXPECT_LT(static_cast<double>(asked), kMaxInstanceBytes);
            // PlannedBytes is the instance's own estimate; it must exceed every byte actually
            // asked for during creation.
            EXPECT_LT(static_cast<double>(asked), static_cast<CWarpProV3*>(instance)->Warp()->PlannedBytes())
                << "the estimate must bound what is made";
            CWarpProV3If::DestroyInstance(instance);
        }
    }
}

namespace
{
constexpr double kMiB = 1024.0 * 1024.0;

// What an instance of the vocoder modes really takes, measured through the hooks at one and two
// channels: the bytes that do not depend on the channels and those of each channel (the buffers
// are per channel, so the size is linear in the channel count).
struct MeasuredSize
{
    double shared = 0.0, perChannel = 0.0;
    // The size is linear in channels. For example, one = 100 and two = 160 give shared 40 and
    // perChannel 60, so At(3) = 220.
    double At(int channels) const { return shared + perChannel * channels; }
};

// Returns the bytes the instance holds right after creation, or -1 if creation failed. When
// planned is given, it also reports the instance's own PlannedBytes before destroying it.
long long madeBytes(int mode, int channels, float rate, float minimum, double* planned = nullptr)
{
    ScopedByteMeter meter;
    CWarpProV3If* instance = nullptr;
    if (CWarpProV3If::CreateInstance(&instance, 1024, channels, rate, mode, minimum) != kWarpOk)
        return -1;
    const long long made = meter.Live();
    if (planned != nullptr)
        *planned = static_cast<CWarpProV3*>(instance)->Warp()->PlannedBytes();
    CWarpProV3If::DestroyInstance(instance);
    return made;
}

MeasuredSize measure(int mode, float rate, float minimum)
{
    const double one = static_cast<double>(madeBytes(mode, 1, rate, minimum));
    const double two = static_cast<double>(madeBytes(mode, 2, rate, minimum));
    // Solving the two measurements gives shared = 2 × one − two and perChannel = two − one, since
    // two − one is exactly one channel's buffers.
    return {2.0 * one - two, two - one};
}

// Creation through hooks that refuse every block above 1 MiB: whether the budget let the
// creation go on to its big buffers, and the most the creation held at once before that.
struct BudgetDecision
{
    bool passed = false;
    long long peak = 0;
};

// Every instance tried here has a block above 1 MiB, so creation always fails with a memory error.
// RefusedABlock tells whether the budget let creation get as far as a big buffer, and Peak tells
// how much it held before that.
BudgetDecision budgetDecision(int mode, int channels, float rate, float minimum)
{
    ScopedByteMeter meter(1 << 20);
    // The pointer is pre-set so the test can confirm the failed creation writes null.
    CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
    const int result = CWarpProV3If::CreateInstance(&instance, 1024, channels, rate, mode, minimum);
    EXPECT_EQ(result, kWarpErrMemory) << "every instance here has a block above 1 MiB";
    EXPECT_EQ(instance, nullptr);
    // Whether the budget or the refused block ends creation, everything made so far must already
    // be freed.
    EXPECT_EQ(meter.Live(), 0) << "nothing is left allocated";
    return {meter.RefusedABlock(), meter.Peak()};
}
} // namespace

TEST(WarpFactory, TheBudgetFollowsTheRealSizeOfTheInstance)
{
    // Each instance is made where it takes at most 1 GiB and refused where it takes more: its
    // real size is measured at one and two channels and scaled (the buffers are per channel),
    // the decision read without making the big buffers. A refusal holds little and is quick.
    struct Case
    {
        int mode, channels;
        float rate, minimum;
    };
    const Case cases[] = {
        {0, 6, 44100, 0.002f},  // about 0.94 GiB
        {0, 44, 8000, 0.01f},   // about 0.85 GiB
        {0, 24, 22050, 0.005f}, // about 0.92 GiB
        {2, 8, 96000, 0.005f},  // about 0.3 GiB
        {1, 40, 44100, 0.01f},  // about 0.45 GiB
        {0, 7, 44100, 0.002f},  // about 1.1 GiB
        {2, 48, 44100, 0.002f}, {1, 20, 192000, 0.002f},
    };
    for (const Case& c : cases)
    {
        // The real size comes from the one- and two-channel measurements scaled to the case's
        // channels, so even the 1.1 GiB case is never actually made.
        const MeasuredSize size = measure(c.mode, c.rate, c.minimum);
        const double real = size.At(c.channels);
        const BudgetDecision decision = budgetDecision(c.mode, c.channels, c.rate, c.minimum);
        // The budget must pass exactly when the scaled real size is within kMaxInstanceBytes, and
        // refuse otherwise.
        EXPECT_EQ(decision.passed, real <= kMaxInstanceBytes)
            << c.mode << " " << c.channels << " " << c.rate << " " << c.minimum << ": " << real / kMiB
            << " MiB";
        if (!decision.passed)
            EXPECT_LT(decision.peak, 1 << 20) << "refused before anything big is made";
        // Where it is cheap, made for real too (the budget once refused such an instance after
        // making most of it).
        if (real <= 0.3 * kMaxInstanceBytes)
        {
            double planned = 0.0;
            const double made =
                static_cast<double>(madeBytes(c.mode, c.channels, c.rate, c.minimum, &planned));
            // A 64 KiB tolerance covers the gap between the linear fit and a real instance at this
            // channel count.
            EXPECT_NEAR(made, real, 64.0 * 1024.0) << c.mode << " " << c.channels;
            EXPECT_LE(made, planned);
        }
    }
}

TEST(WarpFactory, JustUnderTheBudgetIsMadeAndJustPastItRefused)
{
    // Per mode a setting whose channels take some tens of MiB each: the most channels whose
    // real size fits 1 GiB pass the budget, one channel more does not.
    struct Case
    {
        int mode;
        float rate, minimum;
    };
    for (const Case& c : {Case{0, 44100, 0.005f}, Case{1, 96000, 0.005f}, Case{2, 44100, 0.002f}})
    {
        const MeasuredSize size = measure(c.mode, c.rate, c.minimum);
        // fits is the floor of the budget's room per channel. For example, with a 1024 MiB budget,
        // shared 10 MiB and 40 MiB per channel, 1014 / 40 = 25.35 gives 25 channels.
        const int fits = static_cast<int>((kMaxInstanceBytes - size.shared) / size.perChannel);
        // These assertions keep the case meaningful: at least one channel fits, fits + 1 stays a
        // legal channel count, and the fitting size is within 10% of the budget.
        ASSERT_GE(fits, 1);
        ASSERT_LT(fits, 48);
        ASSERT_GT(size.At(fits), 0.9 * kMaxInstanceBytes) << "a setting close under the budget";
        // The budget's boundary must match the real size: fits channels pass and one channel more
        // is refused.
        EXPECT_TRUE(budgetDecision(c.mode, fits, c.rate, c.minimum).passed)
            << c.mode << ": " << fits << " channels, " << size.At(fits) / kMiB << " MiB";
        EXPECT_FALSE(budgetDecision(c.mode, fits + 1, c.rate, c.minimum).passed)
            << c.mode << ": " << fits + 1 << " channels, " << size.At(fits + 1) / kMiB << " MiB";
    }
}

TEST(WarpFactory, ThePlannedBytesBoundWhatIsMadeClosely)
{
    // Every buffer is planned at the size it is made; only the transforms' tables and the
    // objects are a margin (under 1 MiB at these rates).
    for (int mode : {0, 1, 2})
        for (float rate : {8000.0f, 44100.0f, 96000.0f, 300000.0f})
            for (float minimum : {0.02f, 1.0f})
                for (int channels : {1, 3})
                {
                    double planned = 0.0;
                    const long long made = madeBytes(mode, channels, rate, minimum, &planned);
                    ASSERT_GT(made, 0) << mode << " " << rate << " " << minimum << " " << channels;
                    // The plan must never under-estimate what is made.
                    EXPECT_GE(planned, static_cast<double>(made)) << mode << " " << rate << " " << minimum;
                    // The plan may over-estimate by at most 10% plus 1 MiB, which keeps the budget
                    // from refusing instances that would fit.
                    EXPECT_LE(planned, 1.1 * static_cast<double>(made) + kMiB)
                        << mode << " " << rate << " " << minimum << " " << channels;
                }
}

TEST(WarpFactory, DestroyReleasesTheCoreAndFreesEverything)
{
    ScopedAllocProbe probe;
    CWarpProV3If* instance = nullptr;
    ASSERT_EQ(CreateWarpInstance(&instance, 1024, 1, 44100, 0, 0.1f, MakeTestCore), kWarpOk);
    // releaseCalls is a counter kept across instances, so it is read just before destroy and
    // compared by difference.
    const int releasedBefore = CTestCore::releaseCalls;
    EXPECT_GT(probe.Live(), 0);
    EXPECT_EQ(CWarpProV3If::DestroyInstance(instance), 0);
    // Destroy must release the core exactly once.
    EXPECT_EQ(CTestCore::releaseCalls, releasedBefore + 1);
    EXPECT_EQ(probe.Live(), 0);
}

TEST(WarpEngine, OutputStartsAtInputFrameZeroWithOneBlockPerCall)
{
    for (int channels : {1, 2, 3})
    {
        Engine engine(1024, channels);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        // Setting the factors writes the quantised pitch back through the reference; at 1 it stays
        // 1.
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        EXPECT_EQ(pitch, 1.0f);
        const long long length = 10000;
        StreamResult r = runStream(engine.instance, channels, length, 1024);
        Planar input(channels, 1);
        Planar output(channels, 1024);
        // Once the drain has reported its end, even a zero-frame ProcessBlock is refused as a
        // state error.
        EXPECT_EQ(engine->ProcessBlock(input.get(), 0, output.get()), kWarpErrState); // drained
        for (int c = 0; c < channels; ++c)
        {
            ASSERT_GE(static_cast<long long>(r.out[c].size()), length);
            for (long long i = 0; i < length; ++i)
                ASSERT_EQ(r.out[c][i], signalAt(c, i)) << "channel " << c << " frame " << i;
            for (size_t i = static_cast<size_t>(length); i < r.out[c].size(); ++i)
                ASSERT_EQ(r.out[c][i], 0.0f); // nothing but silence after the input
        }
    }
}

TEST(WarpEngine, InputPositionFollowsTheOutput)
{
    Engine engine(1024, 1);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 1.0f;
    engine->SetStretchPitchQFactor(1.0f, pitch, true);
    Planar output(1, 1024);
    // block starts at 1, so after the n-th call the expected input position is 1024 × n.
    for (int block = 1; block <= 6; ++block)
    {
        const int need = engine->InputFramesForNextBlock();
        Planar input(1, need);
        ASSERT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
        // At factor 1 the next output frame comes from the same input frame.
        EXPECT_EQ(engine->CurrentInputPosition(), 1024LL * block);
    }
}

TEST(WarpEngine, WithoutFactorsTheLatencyStaysInTheOutput)
{
    Engine engine(1024, 1);
    ASSERT_EQ(engine.result, kWarpOk);
    StreamResult r = runStream(engine.instance, 1, 5000, 1024);
    // Without a factor call the output is not aligned: the first kLatency frames are zeros, and
    // the input follows shifted by kLatency.
    for (int i = 0; i < CTestCore::kLatency; ++i)
        ASSERT_EQ(r.out[0][i], 0.0f);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(r.out[0][i + CTestCore::kLatency], signalAt(0, i)) << i;
}

TEST(WarpEngine, DrainGivesFullBlocksThenTheRestOnceThenMinusOne)
{
    // Both lengths that are multiples of 1024 (4096) and lengths that are not (20011) are tried,
    // so the drain's end is reached with and without a short rest.
    for (long long length : {3000LL, 4096LL, 10000LL, 20011LL})
    {
        Engine engine(1024, 2);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        engine->SetStretchPitchQFactor(1.0f, pitch, true);
        StreamResult r = runStream(engine.instance, 2, length, 1024);
        // At least one drain result plus the final -1 must exist.
        ASSERT_GE(r.drainCounts.size(), 2u);
        const size_t last = r.drainCounts.size() - 1;
        EXPECT_EQ(r.drainCounts[last], -1);
        size_t i = 0;
        // This skips the leading full blocks. For example, {1024, 1024, 517, -1} stops at index 2,
        // where 517 lies between 0 and 1024 and index 3 is last.
        while (i < last && r.drainCounts[i] == 1024)
            ++i;
        if (i < last)
        {
            EXPECT_GT(r.drainCounts[i], 0);
            EXPECT_LT(r.drainCounts[i], 1024);
            EXPECT_EQ(i + 1, last) << "after the short rest only -1 may follow";
        }
        Planar output(2, 1024);
        // After the end, every further drain keeps returning -1.
        EXPECT_EQ(engine->DrainOutput(output.get()), -1);
        EXPECT_EQ(engine->DrainOutput(output.get()), -1);
        // The input's tail was not lost: the whole input is in the output.
        for (long long f = 0; f < length; ++f)
            ASSERT_EQ(r.out[1][f], signalAt(1, f)) << "length " << length << " frame " << f;
    }
}

TEST(WarpEngine, HopsThatNeitherTakeNorGiveEndTheBlockInAFewHops)
{
    // A block's work is bounded by what it can give: a core that stops taking input and giving
    // output costs a few hops per block, not a million, and the block is what was buffered
    // followed by silence. When the core gives again, so do the blocks.
    Engine engine(1024, 2);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
    // The casts reach the concrete test core, so the test can switch its idle flag and read its
    // step counter.
    auto* core = static_cast<CTestCore*>(static_cast<CWarpProV3*>(engine.instance)->GetCore());
    Planar output(2, 1024);
    long long position = 0;
    // Feeds exactly the asked need from a continuing signal, checks the block's canaries, and
    // returns the need.
    auto runBlock = [&]
    {
        const int need = engine->InputFramesForNextBlock();
        Planar input(2, need);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < need; ++i)
                input.data[c][i] = signalAt(c, position + i);
        position += need;
        for (auto& d : output.data)
            std::fill(d.begin(), d.begin() + 1024, kNaN);
        EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
        EXPECT_TRUE(output.canariesIntact(1024));
        return need;
    };
    // Three normal blocks first, so the engine holds buffered output before the core goes idle.
    for (int b = 0; b < 3; ++b)
        runBlock();
    core->idle = true;
    for (int b = 0; b < 3; ++b)
    {
        // The frames buffered before the call are the only real output this block can contain;
        // everything after must be silence.
        const int buffered = engine->BufferedOutputFrames();
        core->steps = 0;
        // While the core is idle the engine asks for no input at all.
        EXPECT_EQ(runBlock(), 0);
        // The hop count per block stays bounded, at most 32 here, even though the idle core never
        // moves.
        EXPECT_LE(core->steps, 2 * 16) << "block " << b;
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < buffered; ++i)
                ASSERT_FALSE(std::isnan(output.data[c][i])) << i;
            for (int i = buffered; i < 1024; ++i)
                ASSERT_EQ(output.data[c][i], 0.0f) << "block " << b << " frame " << i;
        }
    }
    core->idle = false;
    // Once the core gives again, the engine asks for input and fills the block up to its last
    // frame.
    EXPECT_GT(runBlock(), 0);
    EXPECT_NE(output.data[0][1023], 0.0f);
}

TEST(WarpEngine, InputLeftInTheBlockFifoReachesTheOutput)
{
    // A client may hand over more than asked; what is left over must still come out.
    Engine engine(1024, 1);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 1.0f;
    engine->SetStretchPitchQFactor(1.0f, pitch, true);
    std::vector<float> out;
    Planar output(1, 1024);
    long long position = 0;
    const long long length = 7000;
    for (int call = 0; call < 3; ++call)
    {
        const int need = engine->InputFramesForNextBlock();
        // Each call hands over 200 frames more than asked; the surplus must be kept for later, not
        // dropped.
        const int give = need + 200;
        Planar input(1, give);
        for (int i = 0; i < give; ++i)
            input.data[0][i] = position + i < length ? signalAt(0, position + i) : 0.0f;
        ASSERT_EQ(engine->ProcessBlock(input.get(), give, output.get()), kWarpOk);
        out.insert(out.end(), output.data[0].begin(), output.data[0].begin() + 1024);
        // The position advances by all the frames given, so the check below covers the surplus
        // too.
        position += give;
    }
    int frames;
    while ((frames = engine->DrainOutput(output.get())) > 0)
        out.insert(out.end(), output.data[0].begin(), output.data[0].begin() + frames);
    // Expected output is the signal up to length, then the zero padding given past it.
    ASSERT_GE(static_cast<long long>(out.size()), position);
    for (long long i = 0; i < position; ++i)
        ASSERT_EQ(out[static_cast<size_t>(i)], i < length ? signalAt(0, i) : 0.0f) << i;
}

TEST(WarpEngine, BlockSizeDoesNotChangeTheOutput)
{
    // Stretches above and below 1 are tried, including a large one, so quantisation and hop sizes
    // vary.
    for (float stretch : {1.0f, 1.37f, 0.63f, 2.5f})
    {
        std::vector<float> reference;
        for (int block : {1024, 256, 100})
        {
            Engine engine(1024, 2);
            ASSERT_EQ(engine.result, kWarpOk);
            // The engine is created with 1024 but switched to the smaller output block, so only
            // the block split differs between runs.
            ASSERT_GE(engine->SetOutputBlockSize(block), 0);
            float pitch = 1.0f;
            ASSERT_EQ(engine->SetStretchPitchQFactor(stretch, pitch, true), kWarpOk);
            StreamResult r = runStream(engine.instance, 2, 20000, block);
            // The stretch × pitch product uses the written-back pitch, giving the factor actually
            // in force.
            const double quantised = stretch * pitch;
            // About 600 frames of slack allow for start-up and the end. For example, stretch 2.5
            // needs at least 49400 frames.
            EXPECT_GE(static_cast<double>(r.out[0].size()), 20000 * quantised - 600) << stretch;
            if (reference.empty())
            {
                reference = r.out[0];
                continue;
            }
            // Runs may end at slightly different lengths, so only their common prefix must match
            // exactly.
            const size_t common = std::min(reference.size(), r.out[0].size());
            EXPECT_GE(static_cast<double>(common), 20000 * quantised - 600);
            for (size_t i = 0; i < common; ++i)
                ASSERT_EQ(r.out[0][i], reference[i])
                    << "stretch " << stretch << " block " << block << " frame " << i;
        }
    }
}

TEST(WarpEngine, BadProcessCallsChangeNothing)
{
    auto run = [](bool withBadCalls)
    {
        Engine engine(512, 2);
        EXPECT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        engine->SetStretchPitchQFactor(1.3f, pitch, true);
        std::vector<float> out;
        // Pre-filling with 5.0 makes the snapshot able to show any write a refused call made.
        Planar output(2, 512, 5.0f);
        long long position = 0;
        for (int call = 0; call < 12; ++call)
        {
            const int need = engine->InputFramesForNextBlock();
            // The input holds one frame more than asked; only need frames are passed on valid
            // calls.
            Planar input(2, need + 1);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < need + 1; ++i)
                    input.data[c][i] = signalAt(c, position + i);
            if (withBadCalls)
            {
                // Snapshot the output, so the refused calls can be shown to leave it untouched.
                const auto before = output.data;
                float* nullChannel[2] = {input.ptrs[0], nullptr};
                EXPECT_EQ(engine->ProcessBlock(nullptr, need, output.get()), kWarpErrArgument);
                EXPECT_EQ(engine->ProcessBlock(input.get(), need, nullptr), kWarpErrArgument);
                EXPECT_EQ(engine->ProcessBlock(nullChannel, need, output.get()), kWarpErrArgument);
                EXPECT_EQ(engine->ProcessBlock(input.get(), need, nullChannel), kWarpErrArgument);
                if (need > 0)
                    EXPECT_EQ(engine->ProcessBlock(input.get(), need - 1, output.get()), kWarpErrArgument);
                EXPECT_EQ(engine->ProcessBlock(input.get(), need + 1000000, output.get()), kWarpErrArgument);
                EXPECT_EQ(engine->ProcessBlock(input.get(), -1, output.get()), kWarpErrArgument);
                // Each bad call is refused before any output is written.
                EXPECT_EQ(output.data, before);
            }
            EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
            if (withBadCalls) // the need was used up by that block
                EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpErrArgument);
            out.insert(out.end(), output.data[0].begin(), output.data[0].begin() + 512);
            position += need;
        }
        return out;
    };
    // Identical streams with and without the refused calls show that no refusal changed the
    // engine's state.
    EXPECT_EQ(run(true), run(false));
}

TEST(WarpEngine, FactorChecksAndRefusals)
{
    // A minimum factor of 0.5 lets the test push a product just under it.
    Engine engine(1024, 1, 44100, 0.5f);
    ASSERT_EQ(engine.result, kWarpOk);
    // Zero, negative, NaN and infinity are each refused, both as stretch and as pitch, in both
    // setters.
    for (float bad : {0.0f, -1.0f, kNaN, kInf})
    {
        float pitch = 1.0f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(bad, pitch, true), kWarpErrArgument) << bad;
        float stretch = 1.0f;
        float badPitch = bad;
        EXPECT_EQ(engine->SetStretchPitchQFactor(1.0f, badPitch, true), kWarpErrArgument) << bad;
        EXPECT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, bad, true), kWarpErrArgument) << bad;
        float badStretch = bad;
        EXPECT_EQ(engine->SetQuantizedStretchPitchFactor(badStretch, 1.0f, true), kWarpErrArgument) << bad;
    }
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.5f, pitch, true), kWarpOk);
    float lowPitch = 0.6f;
    // Return 2 is the refusal for a product below the minimum: 0.7 × 0.6 = 0.42 is under 0.5.
    EXPECT_EQ(engine->SetStretchPitchQFactor(0.7f, lowPitch, true), 2); // 0.42 < 0.5
    EXPECT_EQ(lowPitch, 0.6f);                                          // not written back
    float stretch = 1.013f;
    ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, 1.0f, true), kWarpOk);
    // With a 512 hop, 1.013 × 512 ≈ 518.66, and the written-back value is 518/512, so the fraction
    // is dropped.
    EXPECT_EQ(stretch, 518.0f / 512.0f); // quantised to the hop grid and written back
    // Block sizes above the 1024 of creation, or zero, return -1; 1024 itself returns a positive
    // value.
    EXPECT_EQ(engine->SetOutputBlockSize(1025), -1);
    EXPECT_EQ(engine->SetOutputBlockSize(0), -1);
    EXPECT_GT(engine->SetOutputBlockSize(1024), 0);
    Planar output(1, 1024);
    // A null pointer array, or a null channel, makes DrainOutput return -1.
    EXPECT_EQ(engine->DrainOutput(nullptr), -1);
    float* nullChannel[1] = {nullptr};
    EXPECT_EQ(engine->DrainOutput(nullChannel), -1);
}

TEST(WarpEngine, FactorsMayChangeBetweenAskingAndProcessing)
{
    // Setting factors after InputFramesForNextBlock does not void the need already asked: a
    // block with that many frames is processed.
    for (float next : {0.7f, 1.0f, 1.5f, 3.0f})
        for (int blocksBefore : {0, 3})
        {
            Engine engine(1024, 1);
            ASSERT_EQ(engine.result, kWarpOk);
            float pitch = 1.0f;
            ASSERT_EQ(engine->SetStretchPitchQFactor(1.2f, pitch, true), kWarpOk);
            Planar output(1, 1024);
            // The last loop pass changes the factors after asking for the need, and the old need
            // must still be accepted.
            for (int call = 0; call <= blocksBefore; ++call)
            {
                const int need = engine->InputFramesForNextBlock();
                Planar input(1, need, 0.25f);
                if (call == blocksBefore)
                    ASSERT_EQ(engine->SetStretchPitchQFactor(next, pitch, true), kWarpOk);
                EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk)
                    << next << " after " << blocksBefore;
            }
        }
    // A client that asks again after the change learns the need under the new factors; the
    // stream is then the same as with the factors set before asking.
    auto run = [](bool setAfterAsking)
    {
        Engine engine(1024, 1);
        EXPECT_EQ(engine.result, kWarpOk);
        std::vector<float> out;
        Planar output(1, 1024);
        long long position = 0;
        for (int call = 0; call < 10; ++call)
        {
            float pitch = 1.0f;
            // The stretch changes from 1 to 1.5 at the fifth call, so the change happens
            // mid-stream.
            const float stretch = call < 4 ? 1.0f : 1.5f;
            if (!setAfterAsking)
                EXPECT_EQ(engine->SetStretchPitchQFactor(stretch, pitch, true), kWarpOk);
            int need = engine->InputFramesForNextBlock();
            if (setAfterAsking)
            {
                EXPECT_EQ(engine->SetStretchPitchQFactor(stretch, pitch, true), kWarpOk);
                // Asking again after the change gives the need under the new factors, which must
                // match setting them first.
                need = engine->InputFramesForNextBlock();
            }
            Planar input(1, need);
            for (int i = 0; i < need; ++i)
                input.data[0][i] = signalAt(0, position + i);
            EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk) << call;
            out.insert(out.end(), output.data[0].begin(), output.data[0].begin() + 1024);
            position += need;
        }
        return out;
    };
    EXPECT_EQ(run(true), run(false));
}

TEST(WarpEngine, NeedIsZeroWhileABlockIsBuffered)
{
    Engine engine(1024, 1);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(4.0f, pitch, true), kWarpOk); // 2048 out per hop
    Planar output(1, 1024);
    int zeroNeeds = 0;
    for (int call = 0; call < 8; ++call)
    {
        const int need = engine->InputFramesForNextBlock();
        // When at least a full block is already buffered, the need must be 0, so no input is taken
        // that the block does not require.
        if (engine->BufferedOutputFrames() >= 1024)
        {
            EXPECT_EQ(need, 0);
            ++zeroNeeds;
        }
        Planar input(1, need);
        ASSERT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
    }
    // The stretch of 4 must make at least one zero-need call happen within the eight calls.
    EXPECT_GT(zeroNeeds, 0);
}

TEST(WarpEngine, TinyMinimumFactorStillWorks)
{
    // The smallest accepted factor leaves one output frame per hop: the step must not be 0.
    // (The smallest stretch with a pitch that brings the product down to the minimum.)
    Engine engine(1024, 1, 44100, 0.002f);
    ASSERT_EQ(engine.result, kWarpOk);
    // The bound on any need at this minimum must be positive even though only one output frame
    // comes per hop.
    const int maxInput = engine->MaxInputFramesPerBlock();
    EXPECT_GT(maxInput, 0);
    float pitch = 0.128f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(CWarpProV3If::minStretchFactor, pitch, true), kWarpOk);
    Planar output(1, 1024);
    for (int call = 0; call < 3; ++call)
    {
        const int need = engine->InputFramesForNextBlock();
        // No need may exceed the bound MaxInputFramesPerBlock reports.
        EXPECT_LE(need, maxInput);
        Planar input(1, need);
        ASSERT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
    }
    int drained = 0, frames;
    // The cap of 100000 frames keeps a drain that never ends from hanging the test.
    while ((frames = engine->DrainOutput(output.get())) > 0 && drained < 100000)
        drained += frames;
    // The drain ended with -1, not by reaching the cap.
    EXPECT_EQ(frames, -1);
}

// A minimum factor far above any useful one is accepted by the factory; the Pro core's hops
// then sit near the int range and must saturate, not overflow (caught under UBSan).
TEST(WarpEngine, HugeMinimumFactorsKeepTheProCoreHopsInRange)
{
    for (float rate : {8000.0f, 44100.0f, 384000.0f})
        for (float minimum : {1e7f, 1e30f, std::numeric_limits<float>::max()})
        {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " minimum " << minimum);
            CWarpProV3If* raw = nullptr;
            ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 512, 2, rate, 0, minimum), kWarpOk);
            // DestroyInstance is the deleter, so each instance is released even when an assertion
            // leaves the loop early.
            std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)> engine(raw, &CWarpProV3If::DestroyInstance);
            EXPECT_GT(engine->MaxInputFramesPerBlock(), 0);
            float pitch = 1.0f;
            // Factor 1 is below these minimums, so it is refused with 2 and the earlier factor 1
            // stays in force.
            EXPECT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), 2) << "below the minimum";
            const int need = engine->InputFramesForNextBlock();
            // The need stays between 0 and 1 << 20, showing the hop arithmetic saturated instead
            // of wrapping.
            ASSERT_GE(need, 0);
            ASSERT_LT(need, 1 << 20);
            EXPECT_LE(need, engine->MaxInputFramesPerBlock()) << "factor 1 stays in force";
            Planar input(2, need, 0.25f), output(2, 512);
            EXPECT_EQ(engine->ProcessBlock(input.get(), need, output.get()), kWarpOk);
            // A drain here returns at most one 512-frame block and leaves the canaries intact.
            EXPECT_LE(engine->DrainOutput(output.get()), 512);
            EXPECT_TRUE(output.canariesIntact(512));
        }
}

TEST(WarpEngine, MaxInputLeavesTheHopsAlone)
{
    Engine engine(1024, 1);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.5f, pitch, true), kWarpOk);
    CWarpCoreBase* core = static_cast<CWarpProV3*>(engine.instance)->GetCore();
    // Hops are read before asking for the maximum input, so any change made by that query would
    // show.
    const int analysis = core->GetAnalysisHop(), synthesis = core->GetSynthesisHop();
    const int maxInput = engine->MaxInputFramesPerBlock();
    // MaxInputFramesPerBlock must be a pure query that leaves the core's hops as they were.
    EXPECT_EQ(core->GetAnalysisHop(), analysis);
    EXPECT_EQ(core->GetSynthesisHop(), synthesis);
    // At the minimum factor 0.1 (51 frames per hop) one block needs about 21 hops beyond start-up.
    EXPECT_GE(maxInput, 4 * 512 + 20 * 512);
}

TEST(WarpEngine, ResetStartsANewStream)
{
    Engine engine(1024, 2);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 1.0f;
    engine->SetStretchPitchQFactor(1.0f, pitch, true);
    StreamResult first = runStream(engine.instance, 2, 6000, 1024);
    // ResetState returns the negative core latency, and afterwards no output is buffered.
    EXPECT_EQ(engine->ResetState(), -CTestCore::kLatency);
    EXPECT_EQ(engine->BufferedOutputFrames(), 0);
    engine->SetStretchPitchQFactor(1.0f, pitch, true);
    StreamResult second = runStream(engine.instance, 2, 6000, 1024);
    // After the reset and the same factor call, the second stream must match the first exactly.
    EXPECT_EQ(first.out, second.out);
}

TEST(WarpEngine, NothingIsAllocatedAfterCreation)
{
    Engine engine(1024, 2);
    ASSERT_EQ(engine.result, kWarpOk);
    // The probe starts after creation, so it counts only allocations made while processing and
    // configuring.
    ScopedAllocProbe probe;
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.3f, pitch, true), kWarpOk);
    runStream(engine.instance, 2, 30000, 1024);
    engine->ResetState();
    engine->SetQuantizedStretchPitchFactor(pitch, 1.0f, false);
    engine->SetOutputBlockSize(512);
    engine->MaxInputFramesPerBlock();
    engine->CurrentInputPosition();
    engine->SetIndependentChannels(true);
    engine->SetEnvelopeShiftFactor(1.0f);
    runStream(engine.instance, 2, 5000, 512);
    // None of these calls, processing included, may allocate.
    EXPECT_EQ(probe.Allocations(), 0);
}

TEST(WarpEngine, ProcessingNeverThrowsWhenMemoryIsGone)
{
    Engine engine(1024, 2);
    ASSERT_EQ(engine.result, kWarpOk);
    // From here every allocation would fail; processing must still run, and it makes no
    // allocation.
    ScopedAllocProbe probe(0, true); // every allocation would fail from here on
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(0.8f, pitch, true), kWarpOk);
    runStream(engine.instance, 2, 8000, 1024);
    EXPECT_EQ(probe.Allocations(), 0);
}

TEST(WarpEngine, FailingAnyAllocationOfCreationLeavesNothing)
{
    int total = 0;
    {
        // One successful creation counts how many allocations it makes.
        ScopedAllocProbe probe;
        Engine engine(1024, 2);
        ASSERT_EQ(engine.result, kWarpOk);
        total = probe.Allocations();
    }
    // At least 11 allocations, so the loop covers many distinct failure points.
    ASSERT_GT(total, 10);
    // Each pass fails the k-th allocation of creation, so every allocation gets its own failure.
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
        // Every failure point must give a memory error, a null pointer, and nothing left
        // allocated.
        EXPECT_EQ(CreateWarpInstance(&instance, 1024, 2, 44100, 0, 0.1f, MakeTestCore), kWarpErrMemory) << k;
        EXPECT_EQ(instance, nullptr) << k;
        EXPECT_EQ(probe.Live(), 0) << "leak after failing allocation " << k;
    }
}
