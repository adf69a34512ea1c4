// The core base (frame sizes, stage counts, channel coding, reset) and the frame-level driver
// (start-up once, drain length) through the small test core.
#include "EngineCodes.h"
#include "TestCore.h"
#include "VecOps.h"
#include "WarpV3Direct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(CoreBase, FrameSizesFollowTheRate)
{
    struct Case
    {
        float rate;
        int fft;
    };
    for (const Case c : {Case{8000, 2048}, Case{31999, 2048}, Case{32000, 4096}, Case{44100, 4096},
                         Case{64000, 8192}, Case{192000, 16384}, Case{256000, 32768}, Case{384000, 32768}})
    {
        CTestCore core(1, c.rate, 0.5f);
        EXPECT_EQ(core.GetFftSize(), c.fft) << c.rate;
        EXPECT_EQ(core.GetAnalysisHop(), c.fft / 8);
        EXPECT_EQ(core.GetSynthesisHop(), c.fft / 8);
        EXPECT_EQ(core.GetMinAnalysisHop(), c.fft / 64);
    }
}

TEST(CoreBase, StageCounts)
{
    struct Case
    {
        float factor;
        int stages;
    };
    CTestCore core(1, 44100, 0.5f);
    for (const Case c : {Case{0.5f, 1}, Case{6.0f, 1}, Case{6.01f, 2}, Case{6.5f, 2}, Case{8.0f, 3},
                         Case{9.0f, 4}, Case{12.0f, 5}, Case{std::nanf(""), 1}})
        EXPECT_EQ(core.StageCountForFactor(c.factor), c.stages) << c.factor;
    EXPECT_EQ(core.GetMaxStageFactor(), 6.0f);
}

TEST(CoreBase, ChannelCodingRoundTrips)
{
    for (int channels : {2, 3, 5})
        for (int independent : {0, 1})
        {
            CTestCore core(channels, 44100, 0.5f);
            ASSERT_EQ(core.Initialise(), 0);
            core.SetIndependentChannels(independent);
            const int frames = core.GetSynthesisHop();
            std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(frames));
            std::vector<float*> ptrs;
            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < frames; ++i)
                    data[c][i] = std::sin(0.01f * (c + 1) * i) + 0.1f * c;
                ptrs.push_back(data[c].data());
            }
            const auto original = data;
            core.EncodeChannels(ptrs.data(), frames);
            if (channels == 2 && independent == 0)
                EXPECT_FLOAT_EQ(data[0][7], 0.6f * original[0][7] + 0.4f * original[1][7]);
            if (channels == 2 && independent == 1)
                EXPECT_EQ(data, original);
            if (channels == 3)
                EXPECT_FLOAT_EQ(data[0][7], original[0][7] + original[1][7] + original[2][7]);
            core.DecodeChannels(ptrs.data());
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_NEAR(data[c][i], original[c][i], 2e-6f) << channels << " " << c << " " << i;
        }
}

TEST(CoreBase, ResetRestoresPositionsAndFactors)
{
    CTestCore core(2, 44100, 0.1f);
    ASSERT_EQ(core.Initialise(), 0);
    core.SetIndependentChannels(1);
    float stretch = 2.0f, pitch = 1.0f;
    ASSERT_EQ(core.SetStretchPitch(&stretch, &pitch, 1, 0), 0);
    EXPECT_EQ(core.GetSynthesisHop(), 1024);
    core.SetInputPosition(12345);
    core.Reset();
    EXPECT_EQ(core.RawInputPosition(), -2048);
    EXPECT_EQ(core.GetSynthesisHop(), 512);
    EXPECT_EQ(core.GetStageFactor(), 1.0f);
    EXPECT_EQ(core.GetIndependentChannels(), 1); // kept across a reset
    float low = 0.05f, one = 1.0f;
    EXPECT_EQ(core.SetStretchPitch(&low, &one, 1, 0), 2);
}

TEST(Driver, StartsOnceAndDrainsForTheStatedLength)
{
    vecop_select_level(-1);
    auto* core = new CTestCore(1, 44100, 0.5f);
    CWarpV3Direct driver(core, 1);
    ASSERT_EQ(driver.Initialise(), kWarpOk);
    EXPECT_EQ(driver.StepsForNextHop(), 2);
    const int hop = core->GetAnalysisHop();
    const int initial = driver.InitialInputFrames();
    EXPECT_EQ(initial, 4 * hop);
    std::vector<float> input(static_cast<size_t>(initial) + 300, 1.0f);
    std::vector<float> output(8192);
    float* in[1] = {input.data()};
    float* out[1] = {output.data()};
    // 300 frames beyond the start-up stay queued in the driver's input FIFO.
    EXPECT_EQ(driver.ProcessFirstBlock(in, initial + 300, out), hop);
    EXPECT_EQ(driver.InitialInputFrames(), 0);
    EXPECT_EQ(driver.ProcessFirstBlock(in, initial, out), 0); // once started: nothing

    const int fft = core->GetFftSize();
    const int remaining = (fft / 2 / hop + 1) * hop + fft / 2 + 300;
    int calls = 0;
    int fed = 0;
    while (driver.DrainOneStep(out) >= 0)
    {
        ++calls;
        fed += hop;
        ASSERT_LT(calls, 100);
    }
    EXPECT_EQ(calls, remaining / hop + 1);
    EXPECT_GT(fed, remaining);
    EXPECT_EQ(driver.DrainOneStep(out), -1);
    EXPECT_EQ(driver.DrainOneStep(out), -1);
}

TEST(Driver, DrainFeedsTheLastPartialHopBeforeSilence)
{
    auto* core = new CTestCore(1, 44100, 0.5f);
    CWarpV3Direct driver(core, 1);
    ASSERT_EQ(driver.Initialise(), kWarpOk);
    const int hop = core->GetAnalysisHop();
    std::vector<float> input(static_cast<size_t>(4 * hop), 0.0f);
    std::vector<float> tail(300, 0.75f);
    std::vector<float> output(8192);
    float* in[1] = {input.data()};
    float* out[1] = {output.data()};
    driver.ProcessFirstBlock(in, 4 * hop, out);
    float* t[1] = {tail.data()};
    EXPECT_EQ(driver.QueueTailInput(t, 300), 300);
    std::vector<float> stream;
    int frames;
    while ((frames = driver.DrainOneStep(out)) >= 0)
        stream.insert(stream.end(), output.begin(), output.begin() + frames);
    // The tail appears once, 300 frames of 0.75, delayed by the core; silence around it.
    int count = 0;
    for (float v : stream)
        count += v == 0.75f ? 1 : 0;
    EXPECT_EQ(count, 300);
}
