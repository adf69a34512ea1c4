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

TEST(FactorRange, AQuantisedFactorIsTakenUpToAGridStepBelowItsLowEnd)
{
    // The factor a setter quantises may lie below the low end of its range by as much as the
    // grid can round it there (one step of the product over the factor kept, float rounding
    // on top); a little more is refused with the mode's range code, and so is the factor the
    // setter keeps, however little below its end.
    for (int mode : {0, 1, 2})
    {
        EnginePtr engine = makeEngine(mode, 1024, 0.0019f * 1.1f);
        ASSERT_NE(engine, nullptr);
        CWarpCoreBase* core = static_cast<CWarpProV3*>(engine.get())->GetCore();
        for (float kept : {0.0625f, 0.3f, 1.0f, 4.0f, 16.0f})
            for (bool quantisePitch : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", kept " << kept
                                                << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                const float lowest =
                    quantisePitch ? CWarpProV3If::minPitchFactor : CWarpProV3If::minStretchFactor;
                const float step = core->ProductGridStepAt(lowest * kept);
                ASSERT_GT(step, 0.0f);
                auto send = [&](float moved)
                {
                    float s = quantisePitch ? kept : moved, p = quantisePitch ? moved : kept;
                    return quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                         : engine->SetQuantizedStretchPitchFactor(s, p, false);
                };
                const float within = lowest - 0.99f * step / kept;
                const float beyond = lowest - 1.01f * step / kept;
                // Where the mode takes the end itself (stretch 16 at pitch 1/16 is one it refuses).
                if (send(lowest) == kWarpOk && within * kept >= core->GetMinimumFactor())
                    EXPECT_EQ(send(within), kWarpOk) << within;
                if (beyond > 0.0f)
                    EXPECT_EQ(send(beyond), rangeRefusal(mode)) << beyond;
                // The other setter keeps that factor: below its end it is outside the range.
                float s = quantisePitch ? kept : std::nextafter(lowest, 0.0f);
                float p = quantisePitch ? std::nextafter(lowest, 0.0f) : kept;
                EXPECT_EQ(quantisePitch ? engine->SetQuantizedStretchPitchFactor(s, p, false)
                                        : engine->SetStretchPitchQFactor(s, p, false),
                          rangeRefusal(mode));
            }
    }
    // The grid's value at the low end is written back as it is, not a step up: at 44.1 kHz the
    // product 0.7 x 0.0625 = 0.04375 lies between 22 / 512 and 23 / 512 and takes 22 / 512,
    // a pitch of 0.0614 (0.8 semitone below the 0.0642 that a step up would give).
    for (int mode : {0, 1})
    {
        EnginePtr engine = makeEngine(mode, 1024, 0.01f);
        ASSERT_NE(engine, nullptr);
        float pitch = CWarpProV3If::minPitchFactor;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.7f, pitch, false), kWarpOk);
        EXPECT_EQ(pitch, 22.0f / 512.0f / 0.7f) << "mode " << mode;
        EXPECT_EQ(static_cast<CWarpProV3*>(engine.get())->GetCore()->GetPitchFactor(), pitch);
        float again = pitch;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.7f, again, false), kWarpOk);
        EXPECT_EQ(again, pitch);
    }
}

TEST(FactorRange, AWrittenBackFactorIsAcceptedAgainAndComesBackEqualOrAStepLowerThenStays)
{
    // A written-back factor sent again is accepted, and the factor in force is always the one
    // written back. Sent again it comes back the same, except where its product lies at a
    // boundary of the stage count (just above 6, at 8, 12, 16, ...): split anew it may come
    // back lower, by less than one step of the grid, and from there it stays (16 -> 15.9766
    // -> 15.9688). At the instance's minimum the grid's next step up is taken, so that the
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
    // the stage count (8, 12, 16) splits otherwise when sent again, and may move twice. A
    // product a little above 12 takes four stages of a little above 3, which the grid makes 3
    // exactly: 12 is written back, and 12 takes five stages (12 / 3 and 12 / 4 are whole).
    // Where the grid of five stages gives a value that splits into three (44.1 kHz: 11.9922 =
    // 5 x 307 / 128 takes three stages of 3.997, whose grid gives 11.9766), that moves once
    // more; at 22.05 kHz (64-frame hops) five stages give 11.953 = 3 x 255 / 64, which stays.
    // A product a float rounding below a boundary is taken by the grid as the boundary.
    const float down = std::nextafter(1.0f, 0.0f);
    struct Case
    {
        float rate, asked;
        std::vector<float> pitches;
        std::vector<float> products; // written back by each sending in turn
        std::vector<int> stages;
    };
    const Case cases[] = {
        {44100.0f, 12.01f, {1.0f, 2.08540559f}, {12.0f, 11.9921875f, 11.9765625f, 11.9765625f}, {4, 5, 3, 3}},
        {22050.0f, 12.01f, {1.0f, 2.08540559f}, {12.0f, 11.953125f, 11.953125f}, {4, 5, 3}},
        {44100.0f, 8.0f * down, {1.0f}, {8.0f, 7.9921875f, 7.984375f, 7.984375f}, {2, 3, 2, 2}},
        {44100.0f, 12.0f * down, {1.0f}, {12.0f, 11.9921875f, 11.9765625f, 11.9765625f}, {3, 5, 3, 3}},
        {44100.0f, 16.0f * down, {1.0f}, {16.0f, 15.9765625f, 15.96875f, 15.96875f}, {4, 5, 4, 4}},
    };
    // The stretch written back is the product over the pitch kept, within float rounding.
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
            for (float pitch : c.pitches)
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.rate << " Hz, product "
                                                << c.asked << ", pitch " << pitch);
                CWarpProV3If* raw = nullptr;
                ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 1, c.rate, mode, 0.1f), kWarpOk);
                EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
                CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
                float stretch = c.asked / pitch;
                for (size_t i = 0; i < c.products.size(); ++i)
                {
                    ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, pitch, false), kWarpOk);
                    EXPECT_FLOAT_EQ(stretch, c.products[i] / pitch) << "sending " << i + 1;
                    EXPECT_EQ(core->GetStageCount(), c.stages[i]) << "sending " << i + 1;
                }
            }
}

TEST(FactorRange, ALongStretchWithADeepPitchDropIsTakenThoughItsWrittenBackFactorMayBeRefused)
{
    // Where the product written back takes longer hops than the one asked (6.004 takes two
    // stages, 6 one; 2.2012 takes 256-frame hops, 2.1992 512), a long stretch with a deep pitch
    // drop can make the written-back pair's hop output too large for the buffers: sent again it
    // is refused as such pairs are, and the factors in force stay. The pair asked is taken.
    struct Pair
    {
        float stretch, pitch;
    };
    const Pair pairs[] = {
        {21.5564251f, 0.278537601f}, {12.8063126f, 0.171882302f}, {38.3746681f, 0.135547668f}};
    int refusedAgain = 0;
    for (const Pair asked : pairs)
        for (float rate : {22050.0f, 44100.0f, 96000.0f})
            for (int mode : {0, 1, 2})
                for (bool quantisePitch : {true, false})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << mode << ", " << rate << " Hz, stretch " << asked.stretch
                                 << ", pitch " << asked.pitch << (quantisePitch ? ", pitch" : ", stretch")
                                 << " quantised");
                    CWarpProV3If* raw = nullptr;
                    ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 1024, 2, rate, mode, 0.1f), kWarpOk);
                    EnginePtr engine(raw, &CWarpProV3If::DestroyInstance);
                    CWarpCoreBase* core = static_cast<CWarpProV3*>(raw)->GetCore();
                    auto send = [&](float& s, float& p)
                    {
                        return quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                             : engine->SetQuantizedStretchPitchFactor(s, p, false);
                    };
                    float s = asked.stretch, p = asked.pitch;
                    if (send(s, p) != kWarpOk)
                        continue; // refused for the mode's own reasons
                    const float pitch = core->GetPitchFactor(), stage = core->GetStageFactor();
                    const int stages = core->GetStageCount();
                    float s2 = s, p2 = p;
                    const int again = send(s2, p2);
                    if (again == kWarpOk)
                        continue;
                    ++refusedAgain;
                    EXPECT_EQ(again, mode == 0 ? kWarpFactorRefused : kWarpErrArgument);
                    EXPECT_EQ(core->GetPitchFactor(), pitch);
                    EXPECT_EQ(core->GetStageFactor(), stage);
                    EXPECT_EQ(core->GetStageCount(), stages);
                }
    EXPECT_GT(refusedAgain, 0) << "each pair asked is taken, whatever its written-back factor";
}

TEST(FactorRange, AtTheMinimumTheGridStepsUpOnceOrTwiceAndAGridPointStaysPut)
{
    // The grid rounds the product down; at the instance's minimum that would give a factor
    // that is refused when sent again, so the next step up is taken. Just below 2.2 (44.1 kHz)
    // the first step up lands in the coarser class of 256-frame hops, which rounds it back to
    // 563 / 256 = 1126 / 512, still below the minimum: a second step gives 564 / 256. A minimum
    // that is itself a point of the grid, asked exactly, is written back as it is.
    struct Case
    {
        float minimum, written;
    };
    const Case cases[] = {{2.1995f, 564.0f / 256.0f},
                          {3.197f, 410.0f / 128.0f},
                          {0.75f, 0.75f},
                          {2.0f, 2.0f},
                          {7.984375f, 7.984375f}};
    for (const Case& c : cases)
        for (int mode : {0, 1, 2})
            for (bool quantisePitch : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", minimum " << c.minimum
                                                << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                EnginePtr engine = makeEngine(mode, 1024, c.minimum);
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
}
