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
    // factors that made each block take seconds, and the edges just outside the range.
    struct Case
    {
        float stretch, pitch;
    };
    const Case cases[] = {{1e-9f, 2.15e9f}, {0.543f, 1e5f},  {4e-43f, 0.5f},
                          {1e30f, 1.2f},    {1e-4f, 1e4f},   {0.5f, std::numeric_limits<float>::max()},
                          {64.01f, 1.0f},   {0.0156f, 1.0f}, {1.0f, 16.01f},
                          {1.0f, 0.0624f}};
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

TEST(FactorRange, WrittenBackFactorsLieInTheRangeAndAreAcceptedAgain)
{
    // The setters write back the factor the grid makes: the quantised product over the other
    // factor, which may round past an end of the range (the grid rounds the product down; the
    // division rounds too). What a caller gets back must lie inside it, so that sending it
    // again is accepted.
    const float up = std::nextafter(1.0f, 2.0f), down = std::nextafter(1.0f, 0.0f);
    const float stretches[] = {CWarpProV3If::maxStretchFactor,
                               CWarpProV3If::maxStretchFactor * down,
                               16.0000019f,
                               16.0f * down,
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
                    EXPECT_TRUE(CWarpProV3If::factorsInRange(s, p)) << std::hexfloat << s << " " << p;
                    const int again = quantisePitch ? engine->SetStretchPitchQFactor(s, p, false)
                                                    : engine->SetQuantizedStretchPitchFactor(s, p, false);
                    EXPECT_EQ(again, kWarpOk);
                    EXPECT_TRUE(CWarpProV3If::factorsInRange(s, p));
                }
    }
}

TEST(FactorRange, AWrittenBackFactorComesBackAsItselfAtTheMinimumTheEndsAndBetween)
{
    // Sending a written-back factor again is accepted and writes back the same value, and the
    // factor in force is the one written back. The grid rounds the product down, so at the
    // instance's minimum the written-back pair's product could fall below it; a staged product
    // sent again could split into other stages and move another step down (16 -> 15.9766 ->
    // 15.9688); at the range's low ends the grid's next step up is taken.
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
        {1.0f, 1.0f},
        {2.0f, 1.5f},
        {16.0f, 1.0f},
        {16.0f, 4.0f},
        {16.0001f, 1.0f},
        {6.001f, 1.0f},
        {6.5f, 1.0f},
        {10.0f, 2.0f},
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
                        float s = asked.stretch, p = asked.pitch;
                        if (send(s, p) != kWarpOk)
                            continue; // refused for the mode's own reasons; nothing written back
                        EXPECT_TRUE(CWarpProV3If::factorsInRange(s, p)) << std::hexfloat << s << " " << p;
                        if (core != nullptr)
                        {
                            // The factor in force is the one written back (within float rounding).
                            const float pitch = core->GetPitchFactor();
                            const float product =
                                core->GetStageFactor() * static_cast<float>(core->GetStageCount());
                            if (quantisePitch)
                                EXPECT_NEAR(pitch, p, 1e-6f * p);
                            else
                                EXPECT_NEAR(product / pitch, s, 2e-6f * s);
                        }
                        float s2 = s, p2 = p;
                        const int again = send(s2, p2);
                        EXPECT_EQ(again, kWarpOk) << std::hexfloat << s << " " << p;
                        if (again != kWarpOk)
                            continue;
                        EXPECT_EQ(s2, s) << std::hexfloat << s2 << " after " << s;
                        EXPECT_EQ(p2, p) << std::hexfloat << p2 << " after " << p;
                    }
            }
        }
}
