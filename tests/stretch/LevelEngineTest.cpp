// The whole engine at the tested level against the same engine at the generic level, in one
// process: the level's runs come first, then the selection moves down to the generic level
// (it never moves up again), so this suite runs on its own (CTest's LevelDown entries).
#include "EngineCodes.h"
#include "LevelTestSupport.h"
#include "StretchSignals.h"
#include "VecOps.h"
#include "WlfFFT.h"
#include "WlfFFTLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

// 1.5 s of a small loop: a chord, a bass line, noise bursts on the beats and a click.
Signal loopSignal()
{
    const int frames = static_cast<int>(1.5 * kRate);
    Signal s(2, std::vector<float>(static_cast<size_t>(frames)));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / static_cast<double>(kRate);
        const double sinceBeat = std::fmod(t, 0.25);
        const double chord = 0.1 * (std::sin(2 * kTestPi * 440.0 * t) + std::sin(2 * kTestPi * 554.37 * t) +
                                    std::sin(2 * kTestPi * 659.26 * t));
        const double bass = 0.3 * std::sin(2 * kTestPi * 55.0 * t);
        const double burst = 0.4 * u(rng) * std::exp(-sinceBeat * 40.0);
        const double click = i == frames / 2 ? 0.8 : 0.0;
        s[0][static_cast<size_t>(i)] = static_cast<float>(chord + bass + burst + click);
        s[1][static_cast<size_t>(i)] = static_cast<float>(0.7 * chord + bass + 0.8 * burst);
    }
    return s;
}

struct EngineCase
{
    int mode;
    float stretch, pitch;
};
const EngineCase kCases[] = {{1, 1.25f, 1.0f},    {1, 0.9f, 1.12246f}, {2, 1.25f, 1.0f},
                             {2, 0.9f, 1.12246f}, {0, 1.25f, 1.0f},    {0, 0.9f, 1.12246f},
                             {3, 1.25f, 1.0f},    {3, 0.9f, 1.12246f}, {4, 0.9f, 1.12246f}};

// The largest relative difference between the engine at a level and at the generic level: four
// times the largest a flipped decision was seen to make (see the test).
constexpr double kLevelAgreement = 3e-2;

// Difference of two runs relative to the generic run's level, over both channels.
double relativeDifference(const Signal& level, const Signal& generic)
{
    double diff = 0.0, ref = 0.0;
    for (size_t c = 0; c < generic.size(); ++c)
        for (size_t i = 0; i < generic[c].size(); ++i)
        {
            const double d = static_cast<double>(level[c][i]) - generic[c][i];
            diff += d * d;
            ref += static_cast<double>(generic[c][i]) * generic[c][i];
        }
    return ref > 0.0 ? std::sqrt(diff / ref) : 0.0;
}

bool allFinite(const Signal& s)
{
    for (const auto& ch : s)
        for (float x : ch)
            if (!std::isfinite(x))
                return false;
    return true;
}
} // namespace

TEST(LevelDown, EngineAtTheLevelAgreesWithTheGenericLevel)
{
    const int level = testedLevel();
    ASSERT_EQ(vecop_current_level(), level);
    if (level == 0)
        GTEST_SKIP() << "generic level: nothing to compare";
    const Signal in = loopSignal();
    std::vector<StretchRun> atLevel;
    for (const EngineCase& c : kCases)
        atLevel.push_back(runThroughEngine(c.mode, in, kRate, c.stretch, c.pitch));

    if (level == 4)
    {
        // An object made at level 4 is not the SSE2 level's to destroy once it is selected.
        CwlfFFT_If* fft = nullptr;
        ASSERT_EQ(vecop_fft_create(&fft, 64, 1, 0), kWarpOk);
        vecop_select_level(3);
        ASSERT_EQ(vecop_current_level(), 3);
        EXPECT_EQ(vecop_fft_destroy(&fft), kWarpErrArgument);
        ASSERT_NE(fft, nullptr);
        std::vector<float> x(64, 1.0f), s(64);
        fft->Forward(s.data(), x.data()); // still alive and working
        EXPECT_FLOAT_EQ(s[0], 64.0f);
        delete fft;
    }

    vecop_select_level(0);
    ASSERT_EQ(vecop_current_level(), 0);
    for (size_t k = 0; k < std::size(kCases); ++k)
    {
        const EngineCase& c = kCases[k];
        const StretchRun generic = runThroughEngine(c.mode, in, kRate, c.stretch, c.pitch);
        const StretchRun& ours = atLevel[k];
        if (generic.createResult != kWarpOk)
        {
            // A mode the engine does not build yet fails the same way at both levels.
            EXPECT_EQ(ours.createResult, generic.createResult) << "mode " << c.mode;
            continue;
        }
        ASSERT_EQ(ours.createResult, kWarpOk) << "mode " << c.mode;
        ASSERT_EQ(ours.factorResult, generic.factorResult);
        EXPECT_EQ(ours.pitch, generic.pitch);
        ASSERT_EQ(ours.out.size(), generic.out.size());
        ASSERT_EQ(ours.out[0].size(), generic.out[0].size()) << "mode " << c.mode;
        EXPECT_TRUE(allFinite(ours.out));
        const double difference = relativeDifference(ours.out, generic.out);
        std::printf("level %d mode %d stretch %.2f pitch %.4f: relative difference %.3g\n", level, c.mode,
                    c.stretch, c.pitch, difference);
        // The levels differ in the last bits (estimate-based kernels, summation order, the C
        // library's sine, cosine and arctangent at the generic level), and a last-bit difference
        // can flip a decision of the engine (a peak, a phase reset), which moves a whole frame:
        // with the C library's sine and cosine moved at random by up to 16 ulps this comparison
        // reached 7.6e-3, while the kernels' differences alone stay near 4e-5; with the Windows C
        // runtime one decision of mode 2 flips at every level (3.4e-3). A slot wired wrongly
        // gives differences of order 1.
        EXPECT_LT(difference, kLevelAgreement)
            << "level " << level << " mode " << c.mode << " stretch " << c.stretch;
    }
}
