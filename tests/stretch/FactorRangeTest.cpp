// The one factor range of every mode: what lies outside it is refused with the mode's code and
// changes nothing (the call sequences that once crashed, hung or never finished draining), and
// the corners inside it run, drain to an end and keep a plausible input position.
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "WarpCoreBase.h"
#include "WarpProV3.h"
#include "StretchSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using EnginePtr = std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)>;

EnginePtr makeEngine(int mode, int block, float minimum)
{
    CWarpProV3If* raw = nullptr;
    EXPECT_EQ(CWarpProV3If::CreateInstance(&raw, block, 2, 44100.0f, mode, minimum), kWarpOk);
    return EnginePtr(raw, &CWarpProV3If::DestroyInstance);
}

// Two channels of a plain tone, as long as asked; pointers stay valid until the next call.
struct Input
{
    Signal data;
    float* ptrs[2] = {nullptr, nullptr};
    float** frames(int n)
    {
        data = makeSine(2, std::max(n, 1), 330.0, 44100.0, 0.4);
        ptrs[0] = data[0].data();
        ptrs[1] = data[1].data();
        return ptrs;
    }
};

struct Output
{
    Signal data;
    float* ptrs[2];
    explicit Output(int block) : data(2, std::vector<float>(static_cast<size_t>(block)))
    {
        ptrs[0] = data[0].data();
        ptrs[1] = data[1].data();
    }
};

int rangeRefusal(int mode)
{
    return mode == 0 ? kWarpFactorRefused : kWarpErrArgument;
}

EnginePtr makeEngineAt(int mode, float rate, float minimum, int channels = 1)
{
    CWarpProV3If* raw = nullptr;
    EXPECT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, channels, rate, mode, minimum), kWarpOk);
    return EnginePtr(raw, &CWarpProV3If::DestroyInstance);
}

CWarpCoreBase* coreOf(const EnginePtr& engine)
{
    return static_cast<CWarpProV3*>(engine.get())->GetCore();
}

// Stretch x pitch as the core runs it: the stages times the quantised stage factor.
float productInForce(const EnginePtr& engine)
{
    CWarpCoreBase* core = coreOf(engine);
    return core->GetStageFactor() * static_cast<float>(core->GetStageCount());
}

// Sends the pair through the setter that quantises the pitch or the one that quantises the
// stretch; the factor quantised is written back into its argument.
int sendPair(CWarpProV3If& engine, float& stretch, float& pitch, bool quantisePitch)
{
    return quantisePitch ? engine.SetStretchPitchQFactor(stretch, pitch, false)
                         : engine.SetQuantizedStretchPitchFactor(stretch, pitch, false);
}
} // namespace

TEST(FactorRange, EveryModeRefusesFactorsOutsideTheRangeAndKeepsItsOwn)
{
    // Each of these once got through a setter of some mode: a pitch that wrapped a resampler's
    // read index, a grain filter step of 0, a subnormal or huge stretch whose drain never ended,
    // factors that made each block take seconds, and the edges just outside the range (at the
    // low ends beyond the grid step that a quantised factor may lie below them: 1/512 of the
    // product at 44.1 kHz here).
    struct Case
    {
        float stretch, pitch;
    };
    const Case cases[] = {{1e-9f, 2.15e9f}, {0.543f, 1e5f},  {4e-43f, 0.5f},
                          {1e30f, 1.2f},    {1e-4f, 1e4f},   {0.5f, std::numeric_limits<float>::max()},
                          {64.01f, 1.0f},   {0.0136f, 1.0f}, {1.0f, 16.01f},
                          {1.0f, 0.0605f}};
    for (int mode = 0; mode <= 4; ++mode)
        for (const Case c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << " stretch " << c.stretch << " pitch " << c.pitch);
            const int block = 512;
            EnginePtr engine = makeEngine(mode, block, 0.1f);
            ASSERT_NE(engine, nullptr);
            float pitch = 1.0f;
            ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
            const int need = engine->InputFramesForNextBlock();

            float stretch = c.stretch;
            EXPECT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, c.pitch, true), rangeRefusal(mode));
            EXPECT_EQ(stretch, c.stretch) << "a refused stretch is not written back";
            float asked = c.pitch;
            EXPECT_EQ(engine->SetStretchPitchQFactor(c.stretch, asked, false), rangeRefusal(mode));
            EXPECT_EQ(asked, c.pitch) << "a refused pitch is not written back";
            EXPECT_EQ(engine->InputFramesForNextBlock(), need) << "the factors in force stay";

            // The blocks and the drain run at factor 1 as before the refused calls.
            Input in;
            Output out(block);
            const int most = engine->MaxInputFramesPerBlock();
            for (int b = 0; b < 3; ++b)
            {
                const int n = engine->InputFramesForNextBlock();
                ASSERT_LE(n, most);
                ASSERT_EQ(engine->ProcessBlock(in.frames(n), n, out.ptrs), kWarpOk);
            }
            int calls = 0;
            while (engine->DrainOutput(out.ptrs) > 0 && calls < 1000)
                ++calls;
            EXPECT_LT(calls, 1000) << "the drain ends";
        }
}

TEST(FactorRange, TheCornersOfTheRangeRunAndDrainToAnEnd)
{
    // Every corner of the range and the preview's corners (stretch 0.1 / pitch to 16, two
    // octaves either way). Modes 3 and 4 refuse nothing inside the range, and no mode refuses
    // the preview's corners; the vocoder modes may refuse other corners with their own codes.
    struct Case
    {
        float stretch, pitch;
        bool preview;
    };
    const float lowest = CWarpProV3If::minStretchFactor, highest = CWarpProV3If::maxStretchFactor;
    const float deepest = CWarpProV3If::minPitchFactor, steepest = CWarpProV3If::maxPitchFactor;
    const Case cases[] = {{lowest, steepest, false}, {highest, deepest, false}, {highest, 1.0f, false},
                          {lowest, 8.0f, false},     {1.0f, steepest, false},   {1.0f, deepest, false},
                          {0.025025f, 4.0f, true},   {16.0f, 0.25f, true},      {16.0f, 4.0f, true},
                          {0.1f, 1.0f, true}};
    const int block = 1024;
    for (int mode = 0; mode <= 4; ++mode)
        for (const Case c : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << " stretch " << c.stretch << " pitch " << c.pitch);
            // Sized for the lowest stretch: modes 3 and 4 cannot take more input per block than
            // their minimum factor allows.
            EnginePtr engine = makeEngine(mode, block, lowest);
            ASSERT_NE(engine, nullptr);
            float pitch = c.pitch;
            const int result = engine->SetStretchPitchQFactor(c.stretch, pitch, true);
            if (mode >= 3 || c.preview)
                ASSERT_EQ(result, kWarpOk);
            else if (result != kWarpOk)
            {
                // A refusal inside the range is the mode's own one.
                EXPECT_TRUE(result == kWarpFactorRefused || (mode != 0 && result == kWarpErrArgument))
                    << result;
                continue;
            }
            Input in;
            Output out(block);
            long long fed = 0;
            for (int b = 0; b < 4; ++b)
            {
                // Modes 0 to 2 size their maximum for the minimum combined factor; a stretch
                // below it (at a pitch above 1) needs more, which a block still takes. Modes 3
                // and 4 need up to two of their frames over the stretch on top.
                const int n = engine->InputFramesForNextBlock();
                ASSERT_GE(n, 0);
                ASSERT_LE(n, static_cast<int>((block + 4096) / c.stretch) + 65536);
                ASSERT_EQ(engine->ProcessBlock(in.frames(n), n, out.ptrs), kWarpOk);
                fed += n;
                const long long position = engine->CurrentInputPosition();
                EXPECT_GE(position, -8192);
                EXPECT_LE(position, fed);
            }
            // What is left is about the fed input stretched, plus a few frames of start-up
            // and analysis; the drain must end long before twice that.
            const long long most =
                static_cast<long long>(2.0 * static_cast<double>(fed) * c.stretch) / block + 64;
            long long calls = 0;
            int last = 0;
            while ((last = engine->DrainOutput(out.ptrs)) > 0 && calls <= most)
                ++calls;
            EXPECT_EQ(last, -1) << "the drain ends after " << calls << " calls (at most " << most << ")";
            for (const auto& channel : out.data)
                for (float v : channel)
                    ASSERT_TRUE(std::isfinite(v));
        }
}

TEST(FactorRange, WithinTheRangeAPairIsRefusedWhereOneHopsOutputWouldNotFit)
{
    // The interface's rule: the stretch written back, over the stage count of stretch x pitch,
    // may be at most 16 + 112 / FFT size in mode 0 (refused with 2) and the analysis frame over
    // the hop in modes 1 and 2 (refused with 5000003): 8 up to a product of 2.2 (mode 2: 4 up
    // to 1.5), 16 up to 3.2, 32 up to 5.2, 64 up to 6 and 32 per stage above 6. A product
    // above 6 takes the smallest stage count n from 2 up for which product / n is at most 4 and
    // not a whole number. First the interface's examples (mode 0, 44.1 kHz).
    struct Example
    {
        float stretch, pitch;
        bool quantisePitch, taken;
    };
    const Example examples[] = {
        {16.5f, 0.25f, true, false},     {16.5f, 0.25f, false, false},    {16.03f, 0.25f, true, false},
        {16.02f, 0.25f, true, true},     {16.03f, 0.25f, false, true},    {32.55f, 0.1968f, true, false},
        {32.55f, 0.1968f, false, false}, {37.5f, 0.213f, true, false},    {37.5f, 0.213f, false, false},
        {58.23f, 0.1977f, true, false},  {58.23f, 0.1977f, false, false}, {16.0f, 1.0f / 16.0f, true, true},
        {16.0f, 0.25f, false, true},     {16.0f, 4.0f, true, true},       {16.0f, 16.0f, false, true},
    };
    EnginePtr proEngine = makeEngine(0, 1024, 0.1f);
    ASSERT_NE(proEngine, nullptr);
    for (const Example& e : examples)
    {
        float s = e.stretch, p = e.pitch;
        EXPECT_EQ(e.quantisePitch ? proEngine->SetStretchPitchQFactor(s, p, false)
                                  : proEngine->SetQuantizedStretchPitchFactor(s, p, false),
                  e.taken ? kWarpOk : kWarpFactorRefused)
            << e.stretch << " x " << e.pitch << (e.quantisePitch ? ", pitch" : ", stretch") << " quantised";
    }
    // A stretch of 16 at a product just above a minimum off the grid: the grid's point at the
    // minimum, a step up, raises the stretch quantised past the bound (16.03 at minimum 1.0001,
    // 16.03 at 4.0001), so mode 0 refuses it; quantising the pitch keeps the stretch at 16.
    struct AtMinimum
    {
        float minimum, stretch, pitch;
        bool quantisePitch, taken;
    };
    const AtMinimum atMinimum[] = {{1.0001f, 16.0f, 0.062506251f, false, false},
                                   {1.0001f, 16.0f, 0.062506251f, true, true},
                                   {4.0001f, 16.0f, 0.25000626f, false, false},
                                   {4.0001f, 16.0f, 0.25000626f, true, true}};
    for (const AtMinimum& a : atMinimum)
    {
        SCOPED_TRACE(testing::Message() << "minimum " << a.minimum << ", " << a.stretch << " x " << a.pitch
                                        << (a.quantisePitch ? ", pitch" : ", stretch") << " quantised");
        EnginePtr engine = makeEngine(0, 1024, a.minimum);
        ASSERT_NE(engine, nullptr);
        float s = a.stretch, p = a.pitch;
        ASSERT_EQ(sendPair(*engine, s, p, a.quantisePitch), a.taken ? kWarpOk : kWarpFactorRefused);
        if (a.taken)
            EXPECT_EQ(s, a.stretch);
        else
            EXPECT_TRUE(s == a.stretch && p == a.pitch) << "nothing is written back";
    }

    // Then the rule for pairs across the range, away from its edges by more than rounding.
    auto stagesFor = [](float product)
    {
        int n = 1;
        if (product > 6.0f)
            for (n = 2; product / static_cast<float>(n) > 4.0f ||
                        std::trunc(product / static_cast<float>(n)) == product / static_cast<float>(n);)
                ++n;
        return n;
    };
    std::mt19937 random(59);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    int refused = 0;
    for (int mode : {0, 1, 2})
        for (float rate : {8000.0f, 44100.0f, 384000.0f})
        {
            CWarpProV3If* raw = nullptr;
            ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, rate, mode, 0.1f), kWarpOk);
            EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
            CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
            const float frame = static_cast<float>(core->GetFftSize());
            for (int i = 0; i < 1500; ++i)
            {
                // Long stretches with deep drops, and pairs anywhere in the range.
                const float s = i % 2 == 0 ? std::exp2(2.0f + 4.0f * unit(random))
                                           : std::exp2(-6.0f + 12.0f * unit(random));
                const float p = i % 2 == 0 ? std::exp2(-4.0f + 4.0f * unit(random))
                                           : std::exp2(-4.0f + 8.0f * unit(random));
                const float product = s * p;
                const bool quantisePitch = i % 4 < 2;
                if (product < 0.1f)
                    continue;
                const int n = stagesFor(product);
                float most = 16.0f + 112.0f / frame;
                if (mode != 0)
                    most = n > 1 ? 32.0f
                                 : (mode == 2 && product <= 1.5f ? 4.0f
                                    : product <= 2.2f            ? 8.0f
                                    : product <= 3.2f            ? 16.0f
                                    : product <= 5.2f            ? 32.0f
                                                                 : 64.0f);
                const float written = quantisePitch ? s : core->ProductOnGrid(product) / p;
                const float share = written / static_cast<float>(n) / most;
                if (std::fabs(share - 1.0f) < 1e-4f)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << rate << " Hz, " << std::hexfloat << s << " x " << p
                             << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                float s2 = s, p2 = p;
                const int result = quantisePitch ? engine->SetStretchPitchQFactor(s2, p2, false)
                                                 : engine->SetQuantizedStretchPitchFactor(s2, p2, false);
                EXPECT_EQ(result, share > 1.0f ? rangeRefusal(mode) : kWarpOk);
                refused += result != kWarpOk ? 1 : 0;
            }
        }
    EXPECT_GT(refused, 500);
}

TEST(FactorRange, WrittenBackFactorsLieInTheRangeOrAGridStepBelowItAndAreAcceptedAgain)
{
    // The setters of modes 0 to 2 write back the factor the grid makes: the quantised product
    // over the other factor. The grid rounds the product down, so at a low end of the range
    // that factor can lie below it, by less than one step of the grid (the division rounds
    // too); the setters take it again. Modes 3 and 4 write back what was asked.
    const float up = std::nextafter(1.0f, 2.0f), down = std::nextafter(1.0f, 0.0f);
    const float stretches[] = {CWarpProV3If::maxStretchFactor,
                               CWarpProV3If::maxStretchFactor * down,
                               16.0000019f,
                               16.0f * down,
                               0.25f * down, // x 16: a float rounding below the grid's 4, taken as 4
                               1.0f / 3.0f,
                               CWarpProV3If::minStretchFactor,
                               CWarpProV3If::minStretchFactor * up};
    const float pitches[] = {CWarpProV3If::maxPitchFactor, CWarpProV3If::maxPitchFactor * down,
                             CWarpProV3If::minPitchFactor, CWarpProV3If::minPitchFactor * up, 1.0f / 3.0f};
    for (int mode : {0, 1, 2, 3, 4})
    {
        const float minimum = mode < 3 ? 0.0019f * 1.1f : 0.1f;
        EnginePtr engine = makeEngine(mode, 1024, minimum);
        ASSERT_NE(engine, nullptr);
        CWarpCoreBase* core = mode <= 2 ? static_cast<CWarpProV3*>(engine.get())->GetCore() : nullptr;
        for (float stretch : stretches)
            for (float pitch : pitches)
                for (bool quantisePitch : {true, false})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << mode << ", stretch " << stretch << ", pitch " << pitch
                                 << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                    float s = stretch, p = pitch;
                    const int first = quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                                    : engine->SetQuantizedStretchPitchFactor(s, p, false);
                    if (first != kWarpOk)
                        continue; // refused for the mode's own reasons; nothing written back
                    if (core == nullptr)
                        EXPECT_TRUE(s == stretch && p == pitch) << std::hexfloat << s << " " << p;
                    else if (!CWarpProV3If::factorsInRange(s, p))
                    {
                        // Only the quantised factor, only below its low end, by less than a step.
                        const float step = static_cast<float>(core->GetStageCount()) /
                                           static_cast<float>(core->GetAnalysisHop());
                        const float moved = quantisePitch ? p : s, kept = quantisePitch ? s : p;
                        const float lowest =
                            quantisePitch ? CWarpProV3If::minPitchFactor : CWarpProV3If::minStretchFactor;
                        EXPECT_TRUE(quantisePitch ? CWarpProV3If::factorsInRange(s, lowest)
                                                  : CWarpProV3If::factorsInRange(lowest, p))
                            << std::hexfloat << s << " " << p;
                        EXPECT_LT(moved, lowest);
                        EXPECT_GT(moved * kept, lowest * kept - step * (1.0f + 1e-6f))
                            << std::hexfloat << moved;
                    }
                    const int again = quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                                    : engine->SetQuantizedStretchPitchFactor(s, p, false);
                    EXPECT_EQ(again, kWarpOk);
                }
    }
}

TEST(FactorRange, BelowItsLowEndAQuantisedFactorIsTakenOnlyOnTheEndsGridPointOrAbove)
{
    // Below the low end of its range the factor a setter quantises is taken where the grid
    // gives its product (with the factor kept) at least the point it gives the end's product;
    // a factor whose product the grid rounds to a lower point is refused with the mode's range
    // code, and so is the factor the setter keeps, however little below its end.
    for (int mode : {0, 1, 2})
    {
        EnginePtr engine = makeEngine(mode, 1024, 0.0019f * 1.1f);
        ASSERT_NE(engine, nullptr);
        CWarpCoreBase* core = static_cast<CWarpProV3*>(engine.get())->GetCore();
        for (float kept : {0.0625f, 0.3f, 0.7f, 1.0f, 4.0f, 16.0f})
            for (bool quantisePitch : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", kept " << kept
                                                << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                const float lowest =
                    quantisePitch ? CWarpProV3If::minPitchFactor : CWarpProV3If::minStretchFactor;
                const float step = core->ProductGridStepAt(lowest * kept);
                const float endPoint = core->ProductOnGrid(lowest * kept);
                ASSERT_GT(step, 0.0f);
                ASSERT_GT(endPoint, lowest * kept - step);
                ASSERT_LE(endPoint, lowest * kept);
                auto send = [&](float moved)
                {
                    float s = quantisePitch ? kept : moved, p = quantisePitch ? moved : kept;
                    return quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                         : engine->SetQuantizedStretchPitchFactor(s, p, false);
                };
                // The end's own point, and half a step below it. (In modes 0 and 1, 1/64 x 1/16
                // lies below the grid's first point: nothing below the end is taken there.)
                const float onPoint = endPoint / kept;
                const float below = endPoint > 0.0f ? (endPoint - 0.5f * step) / kept : 0.99f * lowest;
                // Where the mode takes the end itself (stretch 16 at pitch 1/16 is one it refuses).
                if (send(lowest) == kWarpOk && endPoint >= core->GetMinimumFactor())
                    EXPECT_EQ(send(onPoint), kWarpOk) << onPoint;
                EXPECT_EQ(send(below), rangeRefusal(mode)) << below;
                if (lowest - 1.01f * step / kept > 0.0f)
                    EXPECT_EQ(send(lowest - 1.01f * step / kept), rangeRefusal(mode));
                // The other setter keeps that factor: below its end it is outside the range.
                float s = quantisePitch ? kept : std::nextafter(lowest, 0.0f);
                float p = quantisePitch ? std::nextafter(lowest, 0.0f) : kept;
                EXPECT_EQ(quantisePitch ? engine->SetQuantizedStretchPitchFactor(s, p, false)
                                        : engine->SetStretchPitchQFactor(s, p, false),
                          rangeRefusal(mode));
            }
    }
    // At 44.1 kHz the product 0.7 x 0.0625 = 0.04375 lies between 22 / 512 and 23 / 512 and
    // takes 22 / 512, a pitch of 0.0614 written back as it is (0.8 semitone below the 0.0642 a
    // step up would give), and taken again. 0.7 x 0.0615 gives the same point; 0.7 x 0.060
    // gives 21 / 512 and is refused. So are the pairs below, each of whose factor written back
    // was once refused when sent again (their products lie a step under the end's point).
    struct Case
    {
        int mode;
        float rate, minimum, stretch, pitch;
        bool quantisePitch, taken;
        float written;
    };
    const float onPoint = 22.0f / 512.0f / 0.7f;
    const Case cases[] = {
        {0, 44100.0f, 0.01f, 0.7f, 0.0625f, true, true, onPoint},
        {1, 44100.0f, 0.01f, 0.7f, 0.0625f, true, true, onPoint},
        {2, 44100.0f, 0.01f, 0.7f, 0.0625f, true, true, onPoint},
        {0, 44100.0f, 0.01f, 0.7f, 0.0615f, true, true, onPoint},
        {1, 44100.0f, 0.01f, 0.7f, 0.0615f, true, true, onPoint},
        {0, 44100.0f, 0.01f, 0.7f, 0.060f, true, false, 0.0f},
        {1, 44100.0f, 0.01f, 0.7f, 0.060f, true, false, 0.0f},
        {2, 44100.0f, 0.01f, 0.7f, 0.060f, true, false, 0.0f},
        {0, 384000.0f, 0.1f, 0.01559f, 6.464f, false, false, 0.0f},
        {0, 384000.0f, 0.1f, 1.616f, 0.0623489f, true, false, 0.0f},
        {2, 96000.0f, 0.1f, 0.01556f, 6.464f, false, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.rate << " Hz, minimum " << c.minimum
                                        << ", " << c.stretch << " x " << c.pitch);
        CWarpProV3If* raw = nullptr;
        ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, c.rate, c.mode, c.minimum), kWarpOk);
        EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
        CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
        float s = c.stretch, p = c.pitch;
        auto send = [&]
        {
            return c.quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                   : engine->SetQuantizedStretchPitchFactor(s, p, false);
        };
        if (!c.taken)
        {
            EXPECT_EQ(send(), rangeRefusal(c.mode));
            EXPECT_TRUE(s == c.stretch && p == c.pitch) << "nothing is written back";
            EXPECT_EQ(core->GetPitchFactor(), 1.0f) << "the factors in force stay";
            continue;
        }
        ASSERT_EQ(send(), kWarpOk);
        EXPECT_EQ(c.quantisePitch ? p : s, c.written);
        EXPECT_EQ(core->GetPitchFactor(), p);
        ASSERT_EQ(send(), kWarpOk);
        EXPECT_EQ(c.quantisePitch ? p : s, c.written);
    }
}

TEST(FactorRange, TheFactorKeptIsRefusedOutsideItsRangeWhereTheOtherLiesBelowItsLowEnd)
{
    // Each row's quantised factor lies below its low end on the end's grid point, where the
    // setters take it; the factor kept lies outside its range, so the pair is refused with the
    // mode's range code. Both factors below their ends need a rate where the grid has a point
    // at about 1/1024: there the product lies below every minimum an instance may have, so
    // mode 0 (which gives 2 for both) cannot tell one refusal from the other.
    struct Case
    {
        float rate, minimum, stretch, pitch;
        bool quantisePitch;
    };
    const Case cases[] = {{44100.0f, 0.1f, 0.0156f, 16.3f, false}, {192000.0f, 0.01f, 0.0156f, 0.062f, true}};
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << ", " << c.rate << " Hz, " << c.stretch << " x " << c.pitch);
            CWarpProV3If* raw = nullptr;
            ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, c.rate, mode, c.minimum), kWarpOk);
            EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
            CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
            const float moved = c.quantisePitch ? c.pitch : c.stretch;
            const float kept = c.quantisePitch ? c.stretch : c.pitch;
            const float lowest =
                c.quantisePitch ? CWarpProV3If::minPitchFactor : CWarpProV3If::minStretchFactor;
            ASSERT_LT(moved, lowest);
            ASSERT_GT(core->ProductOnGrid(lowest * kept), 0.0f);
            ASSERT_GE(core->ProductOnGrid(moved * kept), core->ProductOnGrid(lowest * kept));
            float s = c.stretch, p = c.pitch;
            EXPECT_EQ(c.quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                      : engine->SetQuantizedStretchPitchFactor(s, p, false),
                      rangeRefusal(mode));
            EXPECT_TRUE(s == c.stretch && p == c.pitch);
            EXPECT_EQ(core->GetPitchFactor(), 1.0f);
        }
}

TEST(FactorRange, APairTheGridsPointAtTheMinimumWouldCarryPastAHighEndIsRefused)
{
    // With a minimum within a grid step of the factor kept times a high end, the grid rounds
    // the product below the minimum and its next point up would put a factor above its range
    // in force (mode 1, minimum 1.0001: 0.0625063 x 16 would run at a pitch of 16.03). Such a
    // pair is refused with the mode's range code and nothing changes; a pair on the same
    // instance whose grid point already lies at the minimum is taken.
    struct Case
    {
        float minimum, stretch, pitch;
        bool quantisePitch;
        float stretchTaken, pitchTaken;
    };
    const Case cases[] = {{1.0001f, 0.0625063f, 16.0f, true, 0.0627f, 16.0f},
                          {16.00001f, 64.0f, 0.2500002f, false, 64.0f, 0.2505f}};
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", minimum " << c.minimum << ", "
                                            << c.stretch << " x " << c.pitch);
            EnginePtr engine = makeEngine(mode, 1024, c.minimum);
            ASSERT_NE(engine, nullptr);
            CWarpCoreBase* core = static_cast<CWarpProV3*>(engine.get())->GetCore();
            auto send = [&](float& s, float& p)
            {
                return c.quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                       : engine->SetQuantizedStretchPitchFactor(s, p, false);
            };
            float s = c.stretchTaken, p = c.pitchTaken;
            ASSERT_EQ(send(s, p), kWarpOk);
            ASSERT_TRUE(CWarpProV3If::factorsInRange(s, p));
            const float pitch = core->GetPitchFactor(), stage = core->GetStageFactor();
            float s2 = c.stretch, p2 = c.pitch;
            EXPECT_EQ(send(s2, p2), rangeRefusal(mode));
            EXPECT_TRUE(s2 == c.stretch && p2 == c.pitch);
            EXPECT_EQ(core->GetPitchFactor(), pitch);
            EXPECT_EQ(core->GetStageFactor(), stage);
        }
}

TEST(FactorRange, EveryPairTakenNearALowEndWritesBackAFactorTakenAgain)
{
    // Factors asked around a low end (above it, at it, and parts of a grid step below it), at
    // rates from 8 to 384 kHz, minimums of the plug-in's kind, through both setters: the factor
    // written back for every pair taken is taken again and comes back the same, also on an
    // instance reset to a fresh stream before each sending. (Mode 0 quantises on the grid of
    // its inner mode-1 core; its instances are costly to make, so it runs at fewer settings.)
    struct Config
    {
        int mode;
        float rate, minimum;
    };
    std::vector<Config> configs = {{0, 44100.0f, 0.01f}, {0, 44100.0f, 0.1f}, {0, 384000.0f, 0.1f}};
    for (int mode : {1, 2})
        for (float rate : {8000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f, 384000.0f})
            for (float minimum : {0.01f, 0.1f})
                configs.push_back({mode, rate, minimum});
    const float keptPitches[] = {0.0625f, 0.3f, 1.0f, 2.0f, 6.464f, 16.0f};
    const float keptStretches[] = {0.015625f, 0.3f, 0.7f, 1.616f, 4.0f, 16.0f};
    const float shares[] = {-0.5f, 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.99f};
    int taken = 0, takenBelow = 0;
    for (const Config& c : configs)
    {
        CWarpProV3If* raw = nullptr;
        CWarpProV3If* rawFresh = nullptr;
        ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, c.rate, c.mode, c.minimum), kWarpOk);
        EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
        ASSERT_EQ(CWarpProV3If::CreateInstance(&rawFresh, 1024, 1, c.rate, c.mode, c.minimum), kWarpOk);
        EnginePtr fresh(rawFresh, &CWarpProV3If::DestroyInstance);
        CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
        for (bool quantisePitch : {false, true})
            for (float kept : quantisePitch ? keptStretches : keptPitches)
                for (float share : shares)
                {
                    const float lowest =
                        quantisePitch ? CWarpProV3If::minPitchFactor : CWarpProV3If::minStretchFactor;
                    const float moved = lowest - share * core->ProductGridStepAt(lowest * kept) / kept;
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << c.mode << ", " << c.rate << " Hz, minimum " << c.minimum
                                 << (quantisePitch ? ", stretch " : ", pitch ") << kept
                                 << (quantisePitch ? ", pitch " : ", stretch ") << moved);
                    auto send = [&](CWarpProV3If& e, float& s, float& p)
                    {
                        return quantisePitch ? e.SetStretchPitchQFactor(s, p, false)
                                             : e.SetQuantizedStretchPitchFactor(s, p, false);
                    };
                    float s = quantisePitch ? kept : moved, p = quantisePitch ? moved : kept;
                    if (send(*engine, s, p) != kWarpOk)
                        continue;
                    ++taken;
                    takenBelow += (quantisePitch ? p : s) < lowest ? 1 : 0;
                    float s2 = s, p2 = p;
                    ASSERT_EQ(send(*engine, s2, p2), kWarpOk) << std::hexfloat << s << " " << p;
                    EXPECT_EQ(quantisePitch ? p2 : s2, quantisePitch ? p : s);
                    fresh->ResetState();
                    float s3 = s, p3 = p;
                    ASSERT_EQ(send(*fresh, s3, p3), kWarpOk) << std::hexfloat << s << " " << p;
                    EXPECT_EQ(quantisePitch ? p3 : s3, quantisePitch ? p : s);
                }
    }
    // The sweep reaches below the ends: taken pairs there write back factors below them.
    EXPECT_GT(taken, 400);
    EXPECT_GT(takenBelow, 200);
}

TEST(FactorRange, AWrittenBackFactorIsAcceptedAgainAndComesBackEqualOrAStepLowerThenStays)
{
    // A written-back factor sent again is accepted, and the factor in force is always the one
    // written back. Sent again it comes back the same, except where its product lies at a
    // boundary of the stage count (just above 6, at 8, 12, 16, ...): split anew it may come
    // back lower, by less than one step of the grid, and from there it stays (16 -> 15.9766
    // -> 15.9688). At the instance's minimum the grid's next point up is taken, so that the
    // product stays at least the minimum. (Products written back as a boundary move twice, and
    // a long stretch with a deep pitch drop may be refused when sent again: tests below.)
    struct Pair
    {
        float stretch, pitch;
    };
    const float up = std::nextafter(1.0f, 2.0f);
    const float lowStretch = CWarpProV3If::minStretchFactor, highStretch = CWarpProV3If::maxStretchFactor;
    const float lowPitch = CWarpProV3If::minPitchFactor, highPitch = CWarpProV3If::maxPitchFactor;
    const std::vector<Pair> everywhere = {
        {highStretch, 1.0f},
        {highStretch, highPitch},
        {highStretch, lowPitch},
        {lowStretch, highPitch},
        {lowStretch, 8.0f},
        {lowStretch * up, 12.0f},
        {1.0f, highPitch},
        {1.0f, lowPitch},
        {16.0f, lowPitch},
        {3.0f, lowPitch * up},
        {1.0f / 3.0f, 1.0f / 3.0f},
        // Off the grid at a low end: the grid's product gives a factor below the range.
        {lowStretch, 6.7f},
        {lowStretch, 13.3f},
        {3.3f, lowPitch},
        {1.7f, lowPitch},
        {0.7f, lowPitch},
        {1.0f, 1.0f},
        {2.0f, 1.5f},
        // The stage count's boundaries.
        {5.08030844f, 1.77803373f},
        {6.001f, 1.0f},
        {6.0f, 1.0f},
        {6.5f, 1.0f},
        {2.0f, 4.0f},
        {8.0f, 1.0f},
        {9.0f, 1.0f},
        {12.0f, 1.0f},
        {16.0f, 1.0f},
        {16.0f, 4.0f},
        {16.0001f, 1.0f},
        {16.0f, 16.0f},
        {10.0f, 2.0f},
        // Hop classes' boundaries, where the grid's value takes the finer class's hops.
        {2.2001f, 1.0f},
        {3.2001f, 1.0f},
        {5.2001f, 1.0f},
        {1.5001f, 1.0f},
        {0.5f, 0.7937f},
        {3.972f, 1.99f},
        {1.174f, 15.69f},
        {0.735f, 0.694f}};
    for (float rate : {22050.0f, 44100.0f, 96000.0f})
        for (float minimum : {0.1f, 0.37f, 7.3f})
        {
            std::vector<Pair> pairs = everywhere;
            // Products at the minimum, each factor taking it whole or in part.
            for (Pair p : {Pair{minimum, 1.0f}, Pair{1.0f, minimum}, Pair{2.0f * minimum, 0.5f},
                           Pair{0.5f * minimum, 2.0f}})
                pairs.push_back(p);
            for (int mode = 0; mode <= 4; ++mode)
            {
                CWarpProV3If* raw = nullptr;
                ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 2, rate, mode, minimum), kWarpOk);
                EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
                CWarpCoreBase* core = mode <= 2 ? static_cast<CWarpProV3*>(raw)->GetCore() : nullptr;
                for (const Pair asked : pairs)
                    for (bool quantisePitch : {true, false})
                    {
                        SCOPED_TRACE(testing::Message()
                                     << "mode " << mode << ", " << rate << " Hz, minimum " << minimum
                                     << ", stretch " << asked.stretch << ", pitch " << asked.pitch
                                     << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                        auto send = [&](float& s, float& p)
                        {
                            return quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                                 : engine->SetQuantizedStretchPitchFactor(s, p, false);
                        };
                        // The factor in force is the one written back (within float rounding),
                        // and with the factor kept its product is at least the minimum.
                        auto expectInForce = [&](float s, float p)
                        {
                            if (core == nullptr)
                                return;
                            const float pitch = core->GetPitchFactor();
                            const float product =
                                core->GetStageFactor() * static_cast<float>(core->GetStageCount());
                            if (quantisePitch)
                                EXPECT_NEAR(pitch, p, 1e-6f * p);
                            else
                                EXPECT_NEAR(product / pitch, s, 2e-6f * s);
                            EXPECT_GE(product, minimum);
                        };
                        float s = asked.stretch, p = asked.pitch;
                        if (send(s, p) != kWarpOk)
                            continue; // refused for the mode's own reasons; nothing written back
                        expectInForce(s, p);
                        const float kept = quantisePitch ? s : p;
                        float s2 = s, p2 = p;
                        const int again = send(s2, p2);
                        ASSERT_EQ(again, kWarpOk) << std::hexfloat << s << " " << p;
                        expectInForce(s2, p2);
                        const float first = quantisePitch ? p : s, second = quantisePitch ? p2 : s2;
                        if (second != first)
                        {
                            ASSERT_NE(core, nullptr) << "modes 3 and 4 write back what was asked";
                            const float step = static_cast<float>(core->GetStageCount()) /
                                               static_cast<float>(core->GetAnalysisHop());
                            EXPECT_LT(second, first);
                            EXPECT_LT((first - second) * kept, step)
                                << std::hexfloat << first << " " << second;
                        }
                        // Then it stays: the same product in force, written back within float
                        // rounding (the stretch is the stage factor over the pitch times the
                        // stages, so a product such as 9 may come back an ulp off and split anew).
                        auto productInForce = [&]
                        { return core->GetStageFactor() * static_cast<float>(core->GetStageCount()); };
                        const float product = core != nullptr ? productInForce() : 0.0f;
                        float s3 = s2, p3 = p2;
                        ASSERT_EQ(send(s3, p3), kWarpOk);
                        EXPECT_FLOAT_EQ(s3, s2) << std::hexfloat << s3 << " after " << s2;
                        EXPECT_FLOAT_EQ(p3, p2) << std::hexfloat << p3 << " after " << p2;
                        if (core != nullptr)
                            EXPECT_EQ(productInForce(), product);
                    }
            }
        }
}

TEST(FactorRange, AProductWrittenBackAsAStageBoundaryMovesTwiceWhenSentAgain)
{
    // The stage count is that of the product asked, so a product written back as a boundary of
    // the stage count (a multiple of 4 from 8 up) splits otherwise when sent again, and may move
    // twice. A product a little above 12 takes four stages of a little above 3, which the grid
    // makes 3 exactly: 12 is written back, and 12 takes five stages (12 / 3 and 12 / 4 are
    // whole). Where the grid of five stages gives a value that splits into three (44.1 kHz:
    // 11.9922 = 5 x 307 / 128 takes three stages of 3.997, whose grid gives 11.9766), that
    // moves once more; at 22.05 kHz (64-frame hops) five stages give 11.953 = 3 x 255 / 64,
    // which stays. A product a float rounding below a boundary is taken by the grid as the
    // boundary. Through either setter, the other factor kept. Each move is less than one step
    // of the grid of the stages the product then takes (12 -> 11.953 at 22.05 kHz: 3 / 64,
    // under the five-stage step of 5 / 64, though a whole step of the three-stage grid).
    const float down = std::nextafter(1.0f, 0.0f);
    struct Case
    {
        float rate, asked;
        std::vector<float> kept;
        std::vector<float> products; // written back by each sending in turn
        std::vector<int> stages;
    };
    const Case cases[] = {
        {44100.0f, 12.01f, {1.0f, 2.08540559f}, {12.0f, 11.9921875f, 11.9765625f, 11.9765625f}, {4, 5, 3, 3}},
        {44100.0f, 12.03f, {1.0f}, {12.0f, 11.9921875f, 11.9765625f, 11.9765625f}, {4, 5, 3, 3}},
        {22050.0f, 12.01f, {1.0f, 2.08540559f}, {12.0f, 11.953125f, 11.953125f}, {4, 5, 3}},
        {44100.0f, 8.0f * down, {1.0f}, {8.0f, 7.9921875f, 7.984375f, 7.984375f}, {2, 3, 2, 2}},
        {44100.0f, 12.0f * down, {1.0f}, {12.0f, 11.9921875f, 11.9765625f, 11.9765625f}, {3, 5, 3, 3}},
        {44100.0f, 16.0f * down, {1.0f}, {16.0f, 15.9765625f, 15.96875f, 15.96875f}, {4, 5, 4, 4}},
        {44100.0f, 19.9999981f, {2.0f}, {20.0f, 19.96875f, 19.9609375f, 19.9609375f}, {5, 6, 5, 5}},
        {44100.0f, 128.0f * down, {8.0f}, {128.0f, 127.875f, 127.75f, 127.75f}, {32, 33, 32, 32}},
    };
    // The factor written back is the product over the factor kept, within float rounding.
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
            for (float kept : c.kept)
                for (bool quantisePitch : {false, true})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << mode << ", " << c.rate << " Hz, product " << c.asked
                                 << ", kept " << kept << (quantisePitch ? ", pitch" : ", stretch")
                                 << " quantised");
                    CWarpProV3If* raw = nullptr;
                    ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, c.rate, mode, 0.1f), kWarpOk);
                    EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
                    CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
                    float moved = c.asked / kept;
                    for (size_t i = 0; i < c.products.size(); ++i)
                    {
                        float s = quantisePitch ? kept : moved, p = quantisePitch ? moved : kept;
                        ASSERT_EQ(quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                                : engine->SetQuantizedStretchPitchFactor(s, p, false),
                                  kWarpOk);
                        moved = quantisePitch ? p : s;
                        EXPECT_FLOAT_EQ(moved, c.products[i] / kept) << "sending " << i + 1;
                        EXPECT_EQ(core->GetStageCount(), c.stages[i]) << "sending " << i + 1;
                        const float step = static_cast<float>(core->GetStageCount()) /
                                           static_cast<float>(core->GetAnalysisHop());
                        if (i > 0)
                            EXPECT_LT(c.products[i - 1] - c.products[i], step) << "sending " << i + 1;
                    }
                }
}

TEST(FactorRange, ALongStretchWithADeepPitchDropIsTakenThoughItsWrittenBackFactorMayBeRefused)
{
    // Where the product asked lies at or above an edge of the stage count (6, a multiple of 4
    // from 8 up) or, in modes 1 and 2, of the hop classes (2.2, 3.2, 5.2; 1.5 in mode 2) and the
    // product written back below it, fewer stages or longer hops take the stretch: a long
    // stretch with a deep pitch drop can make the written-back pair's hop output too large for
    // the buffers, and sent again it is refused as such pairs are, with the factors in force
    // staying. The pair asked is taken. Minimum 0.1. Whether the product written back falls
    // below the edge depends on the grid, so on the rate: at 96 kHz 42.53 x 0.1883 stays above
    // 8 and 2.2012 on the finer class's 1127 / 512, and both are taken again.
    struct Case
    {
        int mode;
        float rate, stretch, pitch;
        float product; // in force after the first sending
        bool refusedAgain;
    };
    const Case cases[] = {
        {0, 44100.0f, 37.5951576f, 0.212875366f, 7.9921875f, true}, // 8.003, three stages; 7.992, two
        {0, 44100.0f, 40.0f, 0.2f, 7.9921875f, true},
        {0, 44100.0f, 42.53f, 0.1883f, 7.9921875f, true},
        {0, 44100.0f, 21.5564251f, 0.278537601f, 6.0f, true},        // 6.0003, two stages; 6.0, one
        {1, 44100.0f, 12.8063126f, 0.171882302f, 2.19921875f, true}, // 2.2012, 256-frame hops; 2.1992, 512
        {1, 44100.0f, 38.3746681f, 0.135547668f, 5.1875f, true},     // 5.2015, 64-frame hops; 5.1875, 128
        {2, 44100.0f, 12.8063126f, 0.171882302f, 2.19921875f, true},
        {2, 44100.0f, 5.0f, 0.30002f, 1.5f, true},                // 1.5001, 512-frame hops; 1.5, 1024
        {0, 22050.0f, 37.5951576f, 0.212875366f, 7.96875f, true}, // 3 x 170 / 64, two stages
        {0, 22050.0f, 21.5564251f, 0.278537601f, 6.0f, true},
        {1, 22050.0f, 12.8063126f, 0.171882302f, 2.1953125f, true}, // 128-frame hops; 256
        {1, 22050.0f, 38.3746681f, 0.135547668f, 5.1875f, true},    // 32-frame hops; 64
        {2, 22050.0f, 12.8063126f, 0.171882302f, 2.1953125f, true},
        {2, 22050.0f, 5.0f, 0.30002f, 1.5f, true},
        {0, 96000.0f, 37.5951576f, 0.212875366f, 7.9921875f, true},
        {0, 96000.0f, 42.53f, 0.1883f, 8.00390625f, false}, // 3 x 683 / 256: three stages
        {0, 96000.0f, 21.5564251f, 0.278537601f, 6.0f, true},
        {1, 96000.0f, 12.8063126f, 0.17183f, 2.19921875f, true},      // 2.2005, 512-frame hops; 1024
        {1, 96000.0f, 12.8063126f, 0.171882302f, 2.20117188f, false}, // 1127 / 512, 512-frame hops
        {1, 96000.0f, 38.3746681f, 0.135547668f, 5.1953125f, true},   // 128-frame hops; 256
        {2, 96000.0f, 12.8063126f, 0.17183f, 2.19921875f, true},
        {2, 96000.0f, 5.0f, 0.30002f, 1.5f, true},
    };
    for (const Case& c : cases)
        for (bool quantisePitch : {true, false})
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << c.mode << ", " << c.rate << " Hz, " << c.stretch << " x " << c.pitch
                         << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
            EnginePtr engine = makeEngineAt(c.mode, c.rate, 0.1f, 2);
            ASSERT_NE(engine, nullptr);
            CWarpCoreBase* core = coreOf(engine);
            float s = c.stretch, p = c.pitch;
            ASSERT_EQ(sendPair(*engine, s, p, quantisePitch), kWarpOk);
            EXPECT_EQ(productInForce(engine), c.product);
            const float pitch = core->GetPitchFactor(), stage = core->GetStageFactor();
            const int stages = core->GetStageCount();
            float s2 = s, p2 = p;
            const int again = sendPair(*engine, s2, p2, quantisePitch);
            if (!c.refusedAgain)
            {
                EXPECT_EQ(again, kWarpOk);
                EXPECT_TRUE(s2 == s && p2 == p) << s2 << " x " << p2;
                EXPECT_EQ(productInForce(engine), c.product);
                continue;
            }
            EXPECT_EQ(again, rangeRefusal(c.mode));
            EXPECT_TRUE(s2 == s && p2 == p);
            EXPECT_EQ(core->GetPitchFactor(), pitch);
            EXPECT_EQ(core->GetStageFactor(), stage);
            EXPECT_EQ(core->GetStageCount(), stages);
        }
    // The interface's examples: the stretch written back for 37.5951576 x 0.212875366; and a
    // product written back as 12 that moves twice, whose second move mode 0 refuses (12 takes
    // five stages, 11.992 three, which make a stretch of 48.4 too long for one hop).
    EnginePtr engine = makeEngine(0, 1024, 0.1f);
    float stretch = 37.5951576f;
    ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, 0.212875366f, false), kWarpOk);
    EXPECT_FLOAT_EQ(stretch, 37.5439758f);
    for (bool quantisePitch : {true, false})
    {
        SCOPED_TRACE(quantisePitch ? "pitch quantised" : "stretch quantised");
        EnginePtr twice = makeEngineAt(0, 44100.0f, 0.1f);
        ASSERT_NE(twice, nullptr);
        float s = 48.5563278f, p = 0.247692093f;
        ASSERT_EQ(sendPair(*twice, s, p, quantisePitch), kWarpOk);
        EXPECT_EQ(productInForce(twice), 12.0f);
        ASSERT_EQ(sendPair(*twice, s, p, quantisePitch), kWarpOk);
        EXPECT_EQ(productInForce(twice), 11.9921875f);
        float s3 = s, p3 = p;
        EXPECT_EQ(sendPair(*twice, s3, p3, quantisePitch), kWarpFactorRefused);
        EXPECT_TRUE(s3 == s && p3 == p);
        EXPECT_EQ(productInForce(twice), 11.9921875f);
    }
}

TEST(FactorRange, AtTheMinimumTheGridsNextPointUpIsTakenAndAGridPointStaysPut)
{
    // The grid rounds the product down; at the instance's minimum that would give a factor
    // that is refused when sent again, so the grid's next point up from the minimum is taken.
    // Just below 2.2 (44.1 kHz) the points above the minimum lie in the coarser class of
    // 256-frame hops, whose first is 564 / 256 (563 / 256 = 1126 / 512 lies below it). The
    // point is searched by half steps from the minimum: a minimum less than a step below a
    // class edge has its point in the finer class below the edge, which a whole step up would
    // jump over to the coarser class's first point a step higher (44.1 kHz, 5.1948: 665 / 128,
    // not 333 / 64). A minimum that is itself a point of the grid, asked exactly, is written
    // back as it is.
    struct Case
    {
        float rate, minimum, written;
    };
    const Case cases[] = {{44100.0f, 2.1995f, 564.0f / 256.0f},
                          {44100.0f, 3.197f, 410.0f / 128.0f},
                          {44100.0f, 5.1948f, 665.0f / 128.0f},
                          {8000.0f, 2.1978f, 563.0f / 256.0f},
                          {8000.0f, 3.1936f, 409.0f / 128.0f},
                          {44100.0f, 0.75f, 0.75f},
                          {44100.0f, 2.0f, 2.0f},
                          {44100.0f, 7.984375f, 7.984375f}};
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
            for (bool quantisePitch : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << c.rate << " Hz, minimum " << c.minimum
                             << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                EnginePtr engine = makeEngineAt(mode, c.rate, c.minimum);
                ASSERT_NE(engine, nullptr);
                float s = quantisePitch ? 1.0f : c.minimum, p = quantisePitch ? c.minimum : 1.0f;
                ASSERT_EQ(quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                        : engine->SetQuantizedStretchPitchFactor(s, p, false),
                          kWarpOk);
                EXPECT_EQ(quantisePitch ? p : s, c.written);
                float s2 = s, p2 = p;
                EXPECT_EQ(quantisePitch ? engine->SetStretchPitchQFactor(s2, p2, false)
                                        : engine->SetQuantizedStretchPitchFactor(s2, p2, false),
                          kWarpOk);
                EXPECT_EQ(quantisePitch ? p2 : s2, c.written);
            }
    // A minimum just below a stage-count edge (96 kHz: 551.594543, just below 4 x 138): the
    // grid's next point up takes 139 stages, 139 x 1016 / 256 = 551.65625. The factor written
    // back for it splits into 138 stages when sent again, whose grid rounds it below the
    // minimum: it lands on the same point again (a step up from the product it was rounded to
    // once gave the next point, 552.2: a pitch a step higher, or a stretch above 64).
    for (int mode : {0, 1, 2})
        for (bool quantisePitch : {false, true})
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
            CWarpProV3If* raw = nullptr;
            ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, 96000.0f, mode, 551.594543f), kWarpOk);
            EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
            CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
            auto send = [&](float& s, float& p)
            {
                return quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                     : engine->SetQuantizedStretchPitchFactor(s, p, false);
            };
            float s = 63.9987335f, p = 8.62535286f;
            ASSERT_EQ(send(s, p), kWarpOk);
            EXPECT_EQ(core->GetStageFactor() * static_cast<float>(core->GetStageCount()), 551.65625f);
            EXPECT_EQ(core->GetStageCount(), 139);
            float s2 = s, p2 = p;
            ASSERT_EQ(send(s2, p2), kWarpOk);
            EXPECT_EQ(s2, s);
            EXPECT_EQ(p2, p);
            EXPECT_EQ(core->GetStageFactor() * static_cast<float>(core->GetStageCount()), 551.65625f);
        }
}

TEST(FactorRange, AFactorWrittenBackAtAMinimumOnTheGridIsTakenAgainOnAnyInstance)
{
    // Where the minimum is itself a point of the grid (0.25, 1, 2) and the product asked rounds
    // to it, the factor written back is that point over the factor kept. Float rounding may put
    // that quotient times the factor kept just below the minimum, which sent again would be
    // refused with 2: it is written back an ulp up, on the same point.
    struct Case
    {
        int mode;
        float rate, minimum, stretch, pitch;
        bool quantisePitch;
        float written;
    };
    const Case cases[] = {
        {0, 44100.0f, 1.0f, 0.664703846f, 1.50675738f, true, 1.50442946f},
        {0, 44100.0f, 1.0f, 1.7f, 0.5885f, true, 0.588235319f},
        {1, 44100.0f, 1.0f, 0.125275254f, 7.99677753f, false, 0.125050381f},
        {1, 44100.0f, 0.25f, 1.35811663f, 0.184103638f, true, 0.184078455f},
        {0, 44100.0f, 2.0f, 1.1766f, 1.7f, false, 1.17647064f},
        {0, 96000.0f, 0.25f, 0.1471f, 1.7f, false, 0.14705883f},
        {1, 8000.0f, 2.0f, 1.7f, 1.1766f, true, 1.17647064f},
        {2, 44100.0f, 0.25f, 1.7f, 0.1471f, true, 0.14705883f},
        {2, 96000.0f, 1.0f, 0.5883f, 1.7f, false, 0.588235319f},
        {2, 8000.0f, 2.0f, 1.1766f, 1.7f, false, 1.17647064f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.rate << " Hz, minimum " << c.minimum
                                        << ", " << c.stretch << " x " << c.pitch
                                        << (c.quantisePitch ? ", pitch" : ", stretch") << " quantised");
        EnginePtr engine = makeEngineAt(c.mode, c.rate, c.minimum);
        ASSERT_NE(engine, nullptr);
        float s = c.stretch, p = c.pitch;
        ASSERT_EQ(sendPair(*engine, s, p, c.quantisePitch), kWarpOk);
        EXPECT_EQ(c.quantisePitch ? p : s, c.written);
        EXPECT_EQ(productInForce(engine), c.minimum);
        EXPECT_GE(s * p, c.minimum);
        float s2 = s, p2 = p;
        ASSERT_EQ(sendPair(*engine, s2, p2, c.quantisePitch), kWarpOk);
        EXPECT_TRUE(s2 == s && p2 == p) << std::hexfloat << s2 << " x " << p2;
        EXPECT_EQ(productInForce(engine), c.minimum);
        EnginePtr fresh = makeEngineAt(c.mode, c.rate, c.minimum);
        ASSERT_NE(fresh, nullptr);
        float s3 = s, p3 = p;
        ASSERT_EQ(sendPair(*fresh, s3, p3, c.quantisePitch), kWarpOk);
        EXPECT_TRUE(s3 == s && p3 == p) << std::hexfloat << s3 << " x " << p3;
        EXPECT_EQ(productInForce(fresh), c.minimum);
    }
}

TEST(FactorRange, NoPairTakenJustAboveAMinimumIsRefusedWhenSentAgain)
{
    // Pairs asked up to 0.2 % above a minimum on the grid (0.25, 1, 2) or off it, through both
    // setters, with kept factors from 0.3 to 8: the factors written back for each pair taken,
    // sent again on the same instance and on a fresh one, are taken and come back the same on
    // the same product. (Mode 0 quantises on the grid of its inner mode-1 core; its instances
    // are costly to make, so it runs at fewer rates.)
    struct Config
    {
        int mode;
        float rate;
    };
    std::vector<Config> configs = {{0, 22050.0f}, {0, 44100.0f}};
    for (int mode : {1, 2})
        for (float rate : {8000.0f, 44100.0f, 96000.0f, 192000.0f})
            configs.push_back({mode, rate});
    const float minimums[] = {0.25f, 1.0f, 2.0f, 0.1f, 0.3f, 1.0001f};
    const float shares[] = {1.0e-5f, 2.0e-4f, 7.0e-4f, 2.0e-3f};
    int taken = 0, atMinimum = 0;
    for (const Config& c : configs)
        for (float minimum : minimums)
        {
            EnginePtr engine = makeEngineAt(c.mode, c.rate, minimum);
            EnginePtr fresh = makeEngineAt(c.mode, c.rate, minimum);
            ASSERT_TRUE(engine != nullptr && fresh != nullptr);
            for (bool quantisePitch : {false, true})
                for (int k = 0; k < 12; ++k)
                    for (float share : shares)
                    {
                        const float kept = 0.3f * std::pow(8.0f / 0.3f, static_cast<float>(k) / 11.0f);
                        const float moved = minimum * (1.0f + share) / kept;
                        float s = quantisePitch ? kept : moved, p = quantisePitch ? moved : kept;
                        SCOPED_TRACE(testing::Message()
                                     << "mode " << c.mode << ", " << c.rate << " Hz, minimum " << minimum
                                     << ", " << std::hexfloat << s << " x " << p
                                     << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                        if (sendPair(*engine, s, p, quantisePitch) != kWarpOk)
                            continue;
                        ++taken;
                        const float product = productInForce(engine);
                        atMinimum += product == minimum ? 1 : 0;
                        float s2 = s, p2 = p;
                        ASSERT_EQ(sendPair(*engine, s2, p2, quantisePitch), kWarpOk);
                        EXPECT_TRUE(s2 == s && p2 == p) << s2 << " x " << p2;
                        EXPECT_EQ(productInForce(engine), product);
                        fresh->ResetState();
                        float s3 = s, p3 = p;
                        ASSERT_EQ(sendPair(*fresh, s3, p3, quantisePitch), kWarpOk);
                        EXPECT_TRUE(s3 == s && p3 == p) << s3 << " x " << p3;
                        EXPECT_EQ(productInForce(fresh), product);
                    }
        }
    // The sweep reaches products in force on a minimum, where the rounding bites.
    EXPECT_GT(taken, 4000);
    EXPECT_GT(atMinimum, 1500);
}

TEST(FactorRange, TheGridRoundsDownButTakesAProductAboutAMillionthBelowAPointAsThatPoint)
{
    // The grid rounds the product down, but a product within about a millionth of itself below
    // a point counts as that point (the tolerance is on the synthesis hop in frames, so float
    // rounding moves its edge a little): a written-back factor sent again through float
    // products lands there and must not move a step. A little further below, it rounds down.
    struct Case
    {
        float rate, product, onGrid;
    };
    const Case cases[] = {
        {192000.0f, 9.45702171f, 9.45703125f},                // 1.01 millionths below 3 x 1614 / 512
        {192000.0f, 9.4570198f, 9.45703125f - 3.0f / 512.0f}, // 1.21 millionths below
        {44100.0f, 2.99999714f, 3.0f},                        // 0.95 millionths below
        {44100.0f, 2.99999595f, 3.0f - 1.0f / 256.0f},        // 1.35 millionths below
    };
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
        {
            EnginePtr engine = makeEngineAt(mode, c.rate, 0.1f);
            ASSERT_NE(engine, nullptr);
            for (bool quantisePitch : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", " << c.rate << " Hz, product " << c.product
                             << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                float s = quantisePitch ? 1.0f : c.product, p = quantisePitch ? c.product : 1.0f;
                ASSERT_EQ(sendPair(*engine, s, p, quantisePitch), kWarpOk);
                EXPECT_EQ(quantisePitch ? p : s, c.onGrid);
                EXPECT_EQ(productInForce(engine), c.onGrid);
            }
        }
}
