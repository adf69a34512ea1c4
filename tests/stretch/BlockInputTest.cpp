// The block layer's input side through the public interface (modes 0 to 2): the most input a
// block can need bounds every need, a block with the frames asked before a factor change is
// taken, and a drain hands over whatever the input queue holds, however long, and ends.
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "StretchSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using EnginePtr = std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)>;

struct Config
{
    int mode = 0;
    int block = 547;
    int channels = 2;
    float rate = 44100.0f;
    float minimum = 0.1f;
};

EnginePtr makeEngine(const Config& s)
{
    CWarpProV3If* raw = nullptr;
    EXPECT_EQ(CWarpProV3If::CreateInstance(&raw, s.block, s.channels, s.rate, s.mode, s.minimum), kWarpOk);
    return EnginePtr(raw, &CWarpProV3If::DestroyInstance);
}

// A stream of a low and a high tone, fed in whatever amounts are asked; counts what went in and
// what came out.
class Stream
{
public:
    Stream(CWarpProV3If* engine, const Config& s)
        : m_engine(engine), m_setup(s), m_out(static_cast<size_t>(s.channels)),
          m_outPtrs(static_cast<size_t>(s.channels)), m_inPtrs(static_cast<size_t>(s.channels))
    {
        for (auto& c : m_out)
            c.assign(static_cast<size_t>(s.block), 0.0f);
        for (size_t c = 0; c < m_out.size(); ++c)
            m_outPtrs[c] = m_out[c].data();
    }

    int Block(int frames)
    {
        m_in.assign(m_out.size(), std::vector<float>(static_cast<size_t>(std::max(frames, 1))));
        for (size_t c = 0; c < m_in.size(); ++c)
        {
            for (int i = 0; i < frames; ++i)
            {
                const double t = static_cast<double>(fed + i) / m_setup.rate;
                m_in[c][static_cast<size_t>(i)] =
                    static_cast<float>(0.3 * std::sin(2.0 * kTestPi * 110.0 * t) +
                                       0.2 * std::sin(2.0 * kTestPi * 1760.0 * t + c));
            }
            m_inPtrs[c] = m_in[c].data();
        }
        const int result = m_engine->ProcessBlock(m_inPtrs.data(), frames, m_outPtrs.data());
        if (result == kWarpOk)
            fed += frames;
        return result;
    }

    // Drains until -1 (or a guard far beyond any real drain); the frames drained.
    long long Drain(int* calls = nullptr)
    {
        long long drained = 0;
        int n = 0, frames = 0;
        for (; n < 1000000 && (frames = m_engine->DrainOutput(m_outPtrs.data())) > 0; ++n)
        {
            EXPECT_LE(frames, m_setup.block);
            drained += frames;
        }
        EXPECT_EQ(frames, -1) << "the drain ends";
        EXPECT_EQ(m_engine->DrainOutput(m_outPtrs.data()), -1) << "and stays ended";
        for (const auto& c : m_out)
            for (float v : c)
                EXPECT_TRUE(std::isfinite(v));
        if (calls != nullptr)
            *calls = n;
        return drained;
    }

    long long fed = 0;

private:
    CWarpProV3If* m_engine;
    Config m_setup;
    std::vector<std::vector<float>> m_out;
    std::vector<float*> m_outPtrs;
    std::vector<std::vector<float>> m_in;
    std::vector<float*> m_inPtrs;
};

} // namespace

// Ways a caller could make the drain hand the block layer's whole queued rest to the driver at
// once, past its work buffer: a next hop that takes no input (a staged product, or mode 0's
// full-band queue holding a hop) with much more than a hop queued. Each way runs as it stands
// and with more input queued: the more input goes out as more output, at the stretch in force.
TEST(BlockInput, ADrainHandsOverALongQueuedRestAndGivesWhatItIsDue)
{
    struct Way
    {
        const char* name;
        float rate;
        float stretch0, pitch0; // set before the first block (pitch quantised)
        float stretch1, pitch1; // then, with the stretch quantised
        int feedTimes;          // the block takes this many times the frames asked
        bool changeBeforeBlock; // the second pair is set between the ask and the block
    };
    const Way ways[] = {
        {"a staged pair set between the ask and the block", 44100.0f, 0.25f, 0.5f, 16.0f, 4.0f, 1, true},
        {"the same from the smallest product", 44100.0f, 0.1f, 1.0f, 16.0f, 4.0f, 1, true},
        {"twice the frames asked, then a staged pair", 44100.0f, 0.25f, 0.5f, 34.2f, 1.78f, 2, false},
        {"the same at 8 kHz", 8000.0f, 0.25f, 0.5f, 34.2f, 1.78f, 2, false},
    };
    for (int mode = 0; mode <= 2; ++mode)
        for (const Way& w : ways)
        {
            long long drained[2] = {0, 0};
            int extra = 0;
            float stretch = 0.0f;
            for (int more = 0; more < 2; ++more)
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ": " << w.name << (more ? ", more queued" : ""));
                Config s;
                s.mode = mode;
                s.rate = w.rate;
                EnginePtr engine = makeEngine(s);
                ASSERT_NE(engine, nullptr);
                Stream stream(engine.get(), s);
                float pitch = w.pitch0;
                ASSERT_EQ(engine->SetStretchPitchQFactor(w.stretch0, pitch, true), kWarpOk);
                const int need = engine->InputFramesForNextBlock();
                extra = more * need;
                stretch = w.stretch1;
                if (w.changeBeforeBlock)
                    ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, w.pitch1, true), kWarpOk);
                ASSERT_EQ(stream.Block(need * w.feedTimes + extra), kWarpOk);
                if (!w.changeBeforeBlock)
                    ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, w.pitch1, true), kWarpOk);
                drained[more] = stream.Drain();
                // The queued rest, many hops long, at a stretch of 16 or more.
                EXPECT_GT(drained[more], 100LL * s.block);
            }
            const double due = static_cast<double>(extra) * stretch;
            EXPECT_NEAR(static_cast<double>(drained[1] - drained[0]), due, 0.01 * due + 16384.0)
                << "mode " << mode << ": " << w.name;
        }
}

TEST(BlockInput, ADrainWithTheFirstModeFlagEnds)
{
    // The first flag alone: the stream takes no more input, so what is queued is never played;
    // the drain still ends after a few hops.
    {
        SCOPED_TRACE("one block of what was asked, three channels, uncoupled");
        Config s;
        s.rate = 22050.0f;
        s.channels = 3;
        EnginePtr engine = makeEngine(s);
        ASSERT_NE(engine, nullptr);
        Stream stream(engine.get(), s);
        float pitch = 0x1.03bd5ep-2f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0x1.9a02aep-2f, pitch, true), kWarpOk);
        ASSERT_EQ(engine->SetIndependentChannels(true), kWarpOk);
        ASSERT_EQ(engine->SetCoreModeFlags(true, false), kWarpOk);
        const int need = engine->InputFramesForNextBlock();
        EXPECT_EQ(need, 7168);
        ASSERT_EQ(stream.Block(need), kWarpOk);
        EXPECT_LE(stream.Drain(), 64LL * s.block);
    }
    for (int mode = 0; mode <= 2; ++mode)
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", four blocks of the first block's need");
        Config s;
        s.mode = mode;
        EnginePtr engine = makeEngine(s);
        ASSERT_NE(engine, nullptr);
        Stream stream(engine.get(), s);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        ASSERT_EQ(engine->SetCoreModeFlags(true, false), kWarpOk);
        const int first = engine->InputFramesForNextBlock();
        for (int b = 0; b < 4; ++b)
        {
            engine->InputFramesForNextBlock();
            ASSERT_EQ(stream.Block(first), kWarpOk) << "block " << b;
        }
        EXPECT_LE(stream.Drain(), 64LL * s.block);
    }
}

TEST(BlockInput, ADrainOfOneFrameBlocksAfterPitchChangesGivesWhatItIsDue)
{
    // Mode 0 with one-frame blocks: the first block asked at 0.1 and fed at pitch 16, then a block
    // of nothing (or of more input) at 0.1 again; the drain gives one frame per call for long.
    long long drained[2] = {0, 0};
    int extra = 0;
    for (int more = 0; more < 2; ++more)
    {
        SCOPED_TRACE(more ? "more queued" : "as it stands");
        Config s;
        s.block = 1;
        EnginePtr engine = makeEngine(s);
        ASSERT_NE(engine, nullptr);
        Stream stream(engine.get(), s);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.1f, pitch, true), kWarpOk);
        const int need = engine->InputFramesForNextBlock();
        EXPECT_EQ(need, 23040);
        pitch = 16.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        ASSERT_EQ(stream.Block(need), kWarpOk);
        pitch = 16.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        EXPECT_EQ(engine->InputFramesForNextBlock(), 0);
        pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.1f, pitch, true), kWarpOk);
        extra = engine->MaxInputFramesPerBlock() / 4; // what the queue keeps beside the rest
        ASSERT_EQ(stream.Block(more * extra), kWarpOk);
        int calls = 0;
        drained[more] = stream.Drain(&calls);
        EXPECT_EQ(calls, drained[more]) << "one frame per call";
        EXPECT_GT(drained[more], 1000);
    }
    EXPECT_NEAR(static_cast<double>(drained[1] - drained[0]), 0.1 * extra, 0.01 * 0.1 * extra + 1024.0);
}

// What a block can need, at the ends of the range: the bound holds for the first block and the
// next, and is what the input queue keeps.
TEST(BlockInput, TheMostInputPerBlockBoundsEveryNeedAtTheEndsOfTheRange)
{
    struct Pair
    {
        float stretch, pitch;
    };
    const Pair pairs[] = {{1.0f / 64.0f, 6.4f}, {1.0f / 64.0f, 16.0f}, {0.025f, 4.0f}, {0.05f, 2.0f}};
    for (int mode = 0; mode <= 2; ++mode)
        for (const Pair& p : pairs)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << p.stretch << " x " << p.pitch);
            Config s;
            s.mode = mode;
            s.block = 1024;
            EnginePtr engine = makeEngine(s);
            ASSERT_NE(engine, nullptr);
            const int most = engine->MaxInputFramesPerBlock();
            Stream stream(engine.get(), s);
            float pitch = p.pitch;
            ASSERT_EQ(engine->SetStretchPitchQFactor(p.stretch, pitch, true), kWarpOk);
            for (int b = 0; b < 4; ++b)
            {
                const int need = engine->InputFramesForNextBlock();
                EXPECT_LE(need, most) << "block " << b;
                ASSERT_EQ(stream.Block(need), kWarpOk) << "block " << b;
            }
        }
}

TEST(BlockInput, ABlockWithTheFramesAskedBeforeAFactorChangeIsTaken)
{
    // Asked at one end and fed at the other, both ways, on the first block and on a later one.
    struct Change
    {
        float stretch0, pitch0, stretch1, pitch1;
    };
    const Change changes[] = {{1.0f / 64.0f, 16.0f, 1.0f, 1.0f},
                              {1.0f, 1.0f, 1.0f / 64.0f, 16.0f},
                              {1.0f / 64.0f, 6.4f, 64.0f, 16.0f},
                              {4.0f, 1.0f / 16.0f, 1.0f / 64.0f, 16.0f}};
    for (int mode = 0; mode <= 2; ++mode)
        for (const Change& c : changes)
            for (int before : {0, 3})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << c.stretch0 << " x " << c.pitch0 << " -> "
                             << c.stretch1 << " x " << c.pitch1 << " after " << before << " blocks");
                Config s;
                s.mode = mode;
                EnginePtr engine = makeEngine(s);
                ASSERT_NE(engine, nullptr);
                Stream stream(engine.get(), s);
                float pitch = c.pitch0;
                ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch0, pitch, true), kWarpOk);
                for (int b = 0; b < before; ++b)
                    ASSERT_EQ(stream.Block(engine->InputFramesForNextBlock()), kWarpOk);
                const int need = engine->InputFramesForNextBlock();
                EXPECT_LE(need, engine->MaxInputFramesPerBlock());
                pitch = c.pitch1;
                const int set = engine->SetStretchPitchQFactor(c.stretch1, pitch, true);
                if (set != kWarpOk)
                    continue; // a pair the mode refuses for its hops leaves the first in force
                EXPECT_EQ(stream.Block(need), kWarpOk);
                const int next = engine->InputFramesForNextBlock();
                EXPECT_LE(next, engine->MaxInputFramesPerBlock());
                EXPECT_EQ(stream.Block(next), kWarpOk);
            }
}

// Any pair the setters take, changed (smoothly or not) before any block: no need ever exceeds
// the bound, at the rates where the hops are shortest and longest.
TEST(BlockInput, NoNeedExceedsTheMostInputPerBlockOverRandomFactorChanges)
{
    std::mt19937 random(20261214);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto logUniform = [&](float lo, float hi) { return lo * std::pow(hi / lo, unit(random)); };
    for (int mode = 0; mode <= 2; ++mode)
        for (float rate : {8000.0f, 44100.0f, 192000.0f})
            for (float minimum : {0.01f, 0.1f, 1.0f})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << rate << " Hz, minimum " << minimum);
                Config s;
                s.mode = mode;
                s.rate = rate;
                s.block = 1024;
                s.channels = 1;
                s.minimum = minimum;
                EnginePtr engine = makeEngine(s);
                ASSERT_NE(engine, nullptr);
                const int most = engine->MaxInputFramesPerBlock();
                Stream stream(engine.get(), s);
                for (int b = 0; b < 40; ++b)
                {
                    // Pairs near the smallest stretch with the highest pitch need the most.
                    const bool extreme = unit(random) < 0.5f;
                    const float stretch =
                        extreme ? logUniform(1.0f / 64.0f, 1.0f / 32.0f) : logUniform(1.0f / 64.0f, 64.0f);
                    float pitch = extreme ? logUniform(8.0f, 16.0f) : logUniform(1.0f / 16.0f, 16.0f);
                    const bool quantiseStretch = unit(random) < 0.5f;
                    float kept = stretch;
                    if (quantiseStretch)
                        engine->SetQuantizedStretchPitchFactor(kept, pitch, unit(random) < 0.7f);
                    else
                        engine->SetStretchPitchQFactor(stretch, pitch, unit(random) < 0.7f);
                    const int need = engine->InputFramesForNextBlock();
                    ASSERT_LE(need, most) << "block " << b;
                    ASSERT_EQ(stream.Block(need), kWarpOk) << "block " << b;
                }
            }
}

// A block is kept whole or refused with nothing consumed: the queue keeps at most the most a
// block can need, counting what it still holds. Three streams run side by side: one fed what
// it asks, one first offered too much (refused), one whose first block is the most the queue
// keeps. Once the last asks for input again, every frame of that block has been used: all three
// have taken the same input, and drain the same output.
// Factors are set before the first block, unless `stretch` is 0.
static void ExpectKeptWholeOrRefused(const Config& s, float stretch, float pitch)
{
    enum
    {
        asked,
        refusedFirst,
        mostKept,
        variants
    };
    std::vector<EnginePtr> engines;
    std::vector<Stream> streams;
    engines.reserve(variants);
    streams.reserve(variants);
    for (int v = 0; v < variants; ++v)
    {
        engines.push_back(makeEngine(s));
        ASSERT_NE(engines.back(), nullptr);
        float written = pitch;
        if (stretch > 0.0f)
            ASSERT_EQ(engines.back()->SetStretchPitchQFactor(stretch, written, false), kWarpOk);
        streams.emplace_back(engines.back().get(), s);
    }
    const int most = engines[asked]->MaxInputFramesPerBlock();
    int need = 0;
    for (int v = 0; v < variants; ++v)
        need = engines[v]->InputFramesForNextBlock();
    ASSERT_LT(need, most);
    EXPECT_EQ(streams[refusedFirst].Block(need + most), kWarpErrArgument);
    EXPECT_EQ(streams[refusedFirst].Block(most + 1), kWarpErrArgument);
    EXPECT_EQ(engines[refusedFirst]->InputFramesForNextBlock(), need) << "nothing consumed";
    ASSERT_EQ(streams[asked].Block(need), kWarpOk);
    ASSERT_EQ(streams[refusedFirst].Block(need), kWarpOk);
    ASSERT_EQ(streams[mostKept].Block(most), kWarpOk);
    bool askedAgain = false;
    for (int b = 1; b < 100000 && !askedAgain; ++b)
    {
        int needs[variants];
        for (int v = 0; v < variants; ++v)
        {
            needs[v] = engines[v]->InputFramesForNextBlock();
            ASSERT_EQ(streams[v].Block(needs[v]), kWarpOk) << "block " << b;
        }
        ASSERT_EQ(needs[refusedFirst], needs[asked]) << "block " << b;
        askedAgain = needs[mostKept] > 0;
    }
    ASSERT_TRUE(askedAgain);
    EXPECT_EQ(streams[mostKept].fed, streams[asked].fed) << "of " << most - need << " frames kept";
    const long long drained = streams[asked].Drain();
    EXPECT_EQ(streams[refusedFirst].Drain(), drained);
    EXPECT_EQ(streams[mostKept].Drain(), drained);
}

TEST(BlockInput, ABlockIsKeptWholeOrRefusedWithNothingConsumed)
{
    struct Row
    {
        const char* name;
        int mode;
        float rate;
        float stretch, pitch; // 0: no factor set
    };
    const Row rows[] = {
        {"mode 0, 44.1 kHz, no factor set", 0, 44100.0f, 0.0f, 0.0f},
        {"mode 0, 44.1 kHz, 0.1 x 1", 0, 44100.0f, 0.1f, 1.0f},
        {"mode 1, 8 kHz, 1/64 x 16", 1, 8000.0f, 1.0f / 64.0f, 16.0f},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Config s;
        s.mode = r.mode;
        s.rate = r.rate;
        s.block = 1024;
        ExpectKeptWholeOrRefused(s, r.stretch, r.pitch);
    }
    // Over modes, rates and block sizes, at the smallest stretch with the product at the minimum.
    for (int mode = 0; mode <= 2; ++mode)
        for (float rate : {8000.0f, 44100.0f, 96000.0f})
            for (int block : {64, 1024})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << rate << " Hz, blocks of " << block);
                Config s;
                s.mode = mode;
                s.rate = rate;
                s.block = block;
                s.channels = 1;
                ExpectKeptWholeOrRefused(s, 1.0f / 64.0f, 6.4f);
            }
}

// The bound is tight as well as sufficient: a search of first blocks, at products from the
// minimum up and pitches from the highest the stretch allows down, finds needs close to it. A
// bound far too large (a slip in the start-up latency or the hop counts) would keep queues many
// times larger than any block needs.
// Products from the minimum up to `productSpan` times it, pitches from the highest the stretch
// allows down to a `pitchSpan`th of it, `steps` of each.
static int LargestFirstBlockNeed(CWarpProV3If& engine, float minimum, float productSpan, float pitchSpan,
                                 int steps)
{
    int largest = 0;
    for (int p = 0; p < steps; ++p)
    {
        const float product = minimum * std::pow(productSpan, static_cast<float>(p) / steps);
        const float highest =
            std::min(CWarpProV3If::maxPitchFactor, product / CWarpProV3If::minStretchFactor);
        for (int k = 0; k < steps; ++k)
        {
            const float pitch = highest / std::pow(pitchSpan, static_cast<float>(k) / steps);
            float stretch = product / pitch;
            engine.ResetState();
            if (engine.SetQuantizedStretchPitchFactor(stretch, pitch, false) == kWarpOk)
                largest = std::max(largest, engine.InputFramesForNextBlock());
        }
    }
    return largest;
}

TEST(BlockInput, TheMostInputPerBlockIsCloseToTheLargestNeedFound)
{
    struct Row
    {
        int mode;
        float rate, minimum;
        double share; // of the bound the search must reach
    };
    const Row rows[] = {
        {0, 44100.0f, 0.1f, 0.6},   {1, 44100.0f, 0.1f, 0.6},   {2, 44100.0f, 0.1f, 0.6},
        {0, 44100.0f, 1.0f, 0.6},   {1, 44100.0f, 1.0f, 0.6},   {2, 44100.0f, 1.0f, 0.6},
        {0, 96000.0f, 0.05f, 0.9},  {1, 96000.0f, 0.05f, 0.9},  {2, 96000.0f, 0.05f, 0.9},
        {0, 192000.0f, 0.5f, 0.85}, {1, 192000.0f, 0.5f, 0.85}, {2, 192000.0f, 0.5f, 0.85},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << "mode " << r.mode << ", " << r.rate << " Hz, minimum " << r.minimum);
        Config s;
        s.mode = r.mode;
        s.rate = r.rate;
        s.minimum = r.minimum;
        s.block = 1024;
        s.channels = 1;
        EnginePtr engine = makeEngine(s);
        ASSERT_NE(engine, nullptr);
        const int most = engine->MaxInputFramesPerBlock();
        const int largest = LargestFirstBlockNeed(*engine, r.minimum, 1.2f, 2.0f, 20);
        EXPECT_LE(largest, most);
        EXPECT_GE(largest, r.share * most) << largest << " of " << most;
    }
}

// Where the first block's need is what sets the bound, the search meets it exactly; and the
// plug-in's setting keeps what the interface says.
TEST(BlockInput, TheMostInputPerBlockAtTheInterfacesExampleAndWhereTheFirstBlockSetsIt)
{
    Config s;
    s.block = 1024;
    s.channels = 1;
    EXPECT_EQ(makeEngine(s)->MaxInputFramesPerBlock(), 175104);
    for (int mode = 0; mode <= 2; ++mode)
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode << ", 384 kHz, minimum 0.1");
        s.mode = mode;
        s.rate = 384000.0f;
        EnginePtr engine = makeEngine(s);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(LargestFirstBlockNeed(*engine, s.minimum, 1.01f, 1.02f, 10),
                  engine->MaxInputFramesPerBlock());
    }
}
