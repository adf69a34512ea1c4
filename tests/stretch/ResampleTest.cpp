// The two resamplers: the interpolating CFastResample (delay, counts, history across blocks)
// and the windowed-sinc CResampleFloat (table, history growth, counts, gain and accuracy).
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Double-precision π for the reference sine, so the reference adds no float error.
constexpr double kPiD = 3.141592653589793238462643383279502884;
// A sine plus a slow linear rise, so neighbouring frames differ and an output shifted by one frame
// would not match.
std::vector<float> ramp(int n, float scale = 1.0f)
{
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[i] = std::sin(0.013f * i) * scale + 0.001f * i;
    return v;
}
} // namespace

TEST(FastResample, UnitStepIsATwoFrameDelay)
{
    for (int mode : {1, 0})
    {
        // Two channels with a 256-frame block; both modes are checked.
        CFastResample r(2, 4096, mode);
        ASSERT_EQ(r.Allocate(256), kWarpOk);
        std::vector<float> a = ramp(256), b = ramp(256, -2.0f);
        float* in[2] = {a.data(), b.data()};
        std::vector<float> oa(300), ob(300);
        float* out[2] = {oa.data(), ob.data()};
        // At step 1 each input frame yields one output frame.
        ASSERT_EQ(r.Process(in, 256, out, 1.0f), 256);
        // The first two outputs come from the zeroed history; every later output is the input from
        // two frames earlier, bit for bit.
        EXPECT_EQ(oa[0], 0.0f);
        EXPECT_EQ(oa[1], 0.0f);
        for (int i = 2; i < 256; ++i)
        {
            ASSERT_EQ(oa[i], a[i - 2]) << "mode " << mode << " frame " << i;
            ASSERT_EQ(ob[i], b[i - 2]);
        }
    }
}

TEST(FastResample, HugeStepsEndTheBlockWithoutWrappingTheReadIndex)
{
    // A step near or beyond the int range once wrapped the read index to about 2^31 frames
    // before the buffer: every step gives its first frame, then nothing until the position
    // comes back into a block.
    for (float step : {2.147e9f, 2.15e9f, 1e12f, 3.0e38f})
    {
        CFastResample r(1, 4096, 1);
        ASSERT_EQ(r.Allocate(512), kWarpOk);
        std::vector<float> in(512, 0.5f), out(1024, -1.0f);
        float* i[1] = {in.data()};
        float* o[1] = {out.data()};
        // One output frame, then nothing. out[1] staying at -1 shows neither call wrote past the
        // first frame.
        EXPECT_EQ(r.Process(i, 512, o, step), 1) << step;
        EXPECT_EQ(r.Process(i, 512, o, step), 0) << step;
        EXPECT_EQ(out[1], -1.0f);
    }
}

TEST(FastResample, OutputCountsFollowTheStep)
{
    struct Case
    {
        float step;
        int outputs;
    };
    // Outputs are input frames divided by the step: 2048 / 2 = 1024, 2048 / 0.5 = 4096, 2048 / 4 =
    // 512.
    for (const Case c : {Case{2.0f, 1024}, Case{0.5f, 4096}, Case{1.0f, 2048}, Case{4.0f, 512}})
    {
        CFastResample r(1, 4096, 1);
        ASSERT_EQ(r.Allocate(2048), kWarpOk);
        std::vector<float> in(2048, 1.0f), out(8192);
        float* i[1] = {in.data()};
        float* o[1] = {out.data()};
        EXPECT_EQ(r.Process(i, 2048, o, c.step), c.outputs) << c.step;
    }
    CFastResample r(1, 64, 1);
    // Allocated for 64-frame blocks, so 65 frames are refused.
    ASSERT_EQ(r.Allocate(64), kWarpOk);
    std::vector<float> in(65), out(200);
    float* i[1] = {in.data()};
    float* o[1] = {out.data()};
    EXPECT_EQ(r.Process(i, 65, o, 1.0f), 0); // above the block size
    EXPECT_EQ(r.Process(i, 64, o, 0.0f), 0); // a step that would never advance
    EXPECT_EQ(r.Process(i, 64, o, std::nanf("")), 0);
    // None of the three refused calls moved the read position.
    EXPECT_EQ(r.Position(), 0.0);
}

TEST(FastResample, TinyBlocksMatchOneLongBlock)
{
    for (int mode : {1, 0})
        for (float step : {1.0f, 0.5f, 0.75f, 1.7f})
            for (int chunk : {1, 2, 3, 7})
            {
                const int total = 300;
                std::vector<float> input = ramp(total);
                CFastResample whole(1, 4096, mode);
                ASSERT_EQ(whole.Allocate(total), kWarpOk);
                std::vector<float> expected(2000);
                float* in[1] = {input.data()};
                float* out[1] = {expected.data()};
                const int count = whole.Process(in, total, out, step);

                CFastResample pieces(1, 4096, mode);
                // Sized to the chunk, so every call fills the block exactly, except the shorter
                // last one.
                ASSERT_EQ(pieces.Allocate(chunk), kWarpOk);
                std::vector<float> got;
                // 64 frames are enough: a 7-frame chunk at step 0.5 yields about 14 outputs.
                std::vector<float> buffer(64);
                for (int at = 0; at < total; at += chunk)
                {
                    const int n = std::min(chunk, total - at);
                    float* pin[1] = {input.data() + at};
                    float* pout[1] = {buffer.data()};
                    const int produced = pieces.Process(pin, n, pout, step);
                    got.insert(got.end(), buffer.begin(), buffer.begin() + produced);
                }
                // The pieced output must match the single call in count and value, so the history
                // carried between calls loses nothing.
                ASSERT_EQ(static_cast<int>(got.size()), count);
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(got[i], expected[i])
                        << "mode " << mode << " step " << step << " chunk " << chunk;
            }
}

TEST(FastResample, AllocationFailureGivesOutOfMemory)
{
    // Fails each of the first three allocations; each time, Allocate must report kWarpErrMemory
    // and hold nothing.
    for (int k = 1; k <= 3; ++k)
    {
        ScopedAllocProbe probe(k);
        CFastResample r(2, 4096, 1);
        EXPECT_EQ(r.Allocate(1024), kWarpErrMemory) << k;
        EXPECT_EQ(probe.Live(), 0);
    }
}

TEST(SincResample, TableAndFactoryChecks)
{
    CResampleBase* r = nullptr;
    ASSERT_EQ(CResampleBase::CreateWithWidth(&r, 3, 16384, 1, 0), kWarpOk);
    auto* f = static_cast<CResampleFloat*>(r);
    // 768 = width 3 × 256 table points.
    EXPECT_EQ(f->TableSize(), 768);
    EXPECT_EQ(f->Table()[0], 0.90234375f);
    // The last entry has no next one, so its difference is 0.
    EXPECT_EQ(f->Differences()[767], 0.0f);
    // Differences are forward: entry i + 1 minus entry i.
    EXPECT_NEAR(f->Differences()[10], f->Table()[11] - f->Table()[10], 1e-7f);
    // The first zero crossing lies at 256 / cutoff = 283.7 table points.
    EXPECT_GT(f->Table()[283], 0.0f);
    EXPECT_LT(f->Table()[284], 0.0f);
    EXPECT_EQ(CResampleBase::Destroy(&r), kWarpOk);
    EXPECT_EQ(r, nullptr);
    // Destroying a null pointer again still returns kWarpOk.
    EXPECT_EQ(CResampleBase::Destroy(&r), kWarpOk);

    // Widths 0, 121 and -1 are all refused and null the output pointer.
    for (int width : {0, 121, -1})
    {
        CResampleBase* bad = reinterpret_cast<CResampleBase*>(0x1);
        EXPECT_EQ(CResampleBase::CreateWithWidth(&bad, width, 1024, 1, 0), kWarpErrArgument);
        EXPECT_EQ(bad, nullptr);
    }
    // Kind 1 builds the 16-bit CResampleInt; kind 0 (below) builds the float one, and kind 2 is
    // refused.
    ASSERT_EQ(CResampleBase::Create(&r, 1, 3, 1024, 1), kWarpOk);
    auto* i16 = static_cast<CResampleInt*>(r);
    EXPECT_EQ(i16->Table()[0], 29567); // truncation of cutoff x 32767
    EXPECT_EQ(i16->Differences()[767], 0);
    CResampleBase::Destroy(&r);
    CResampleBase* badKind = nullptr;
    EXPECT_EQ(CResampleBase::Create(&badKind, 2, 3, 1024, 1), kWarpErrArgument);
    EXPECT_EQ(badKind, nullptr);
}

TEST(SincResample, DownsamplingByFourGrowsHistoryAndCountsOutputs)
{
    CResampleBase* r = nullptr;
    ASSERT_EQ(CResampleBase::CreateWithWidth(&r, 3, 16384, 1, 0), kWarpOk);
    // History starts at 8 frames and has grown to 17 after the first downsampling call.
    EXPECT_EQ(r->HistoryFrames(), 8);
    const int block = 1000;
    // On the first call (1000 − 17 + 3) / 4 = 246 outputs.
    EXPECT_EQ(r->GetOutputCount(block, 44100.0f, 11025.0f), (block - 17 + 3) / 4);
    std::vector<float> in(block), out(block);
    for (int i = 0; i < block; ++i)
        in[i] = std::sin(2.0f * 3.1415927f * 440.0f * i / 44100.0f);
    const int first = r->Process(in.data(), out.data(), 44100.0f, 11025.0f, 1, block);
    EXPECT_EQ(r->HistoryFrames(), 17);
    EXPECT_FLOAT_EQ(r->LastGain(), 0.2475f);
    // The least h with lrintf(400 h) >= 100 Nx, Nx = 1000 - 17 on the first call.
    EXPECT_EQ(first, (block - 17 + 3) / 4);
    for (int call = 0; call < 3; ++call)
    {
        const int predicted = r->GetOutputCount(block, 44100.0f, 11025.0f);
        EXPECT_EQ(r->Process(in.data(), out.data(), 44100.0f, 11025.0f, 1, block), predicted);
        // Once history is in place, each 1000-frame block gives 1000 / 4 = 250 outputs, as
        // predicted.
        EXPECT_EQ(predicted, 250);
    }
    CResampleBase::Destroy(&r);
}

TEST(SincResample, KeepsASineAndDc)
{
    struct Case
    {
        float inRate, outRate;
    };
    for (const Case c : {Case{44100.0f, 11025.0f}, Case{11025.0f, 44100.0f}, Case{48000.0f, 44100.0f}})
    {
        CResampleBase* r = nullptr;
        // Width 16, two interleaved channels: a sine in channel 0 and DC in channel 1.
        ASSERT_EQ(CResampleBase::CreateWithWidth(&r, 16, 4096, 2, 0), kWarpOk);
        const double frequency = 300.0;
        std::vector<float> input, output;
        // result holds 8192 stereo frames, enough for 1024 input frames upsampled fourfold.
        std::vector<float> block(2 * 1024), result(2 * 8192);
        long long written = 0;
        for (int call = 0; call < 12; ++call)
        {
            for (int i = 0; i < 1024; ++i)
            {
                const double t = (call * 1024.0 + i) / c.inRate;
                block[2 * i] = static_cast<float>(std::sin(2.0 * kPiD * frequency * t)); // a sine
                block[2 * i + 1] = 0.5f;                                                 // DC
            }
            // in place, as the pitch tracker does
            std::copy(block.begin(), block.end(), result.begin());
            const int produced = r->Process(result.data(), result.data(), c.inRate, c.outRate, 2, 1024);
            for (int i = 0; i < produced; ++i, ++written)
            {
                // Only outputs after the first 200 are checked, which skips the start-up
                // transient.
                output.push_back(result[2 * i]);
                if (written > 200)
                    EXPECT_NEAR(result[2 * i + 1], 0.5f * 0.99f, 0.01f) << c.inRate << "->" << c.outRate;
            }
        }
        // Find the delay that fits best and check the waveform against it.
        const double ratio = static_cast<double>(c.outRate) / c.inRate;
        double bestError = 1e9;
        // Tries delays from 0 to 60 output frames in quarter steps and keeps the smallest peak
        // error.
        for (double delay = 0.0; delay < 60.0; delay += 0.25)
        {
            double error = 0.0;
            // The first 300 outputs are left out of the fit.
            for (size_t i = 300; i < output.size(); ++i)
            {
                const double t = (static_cast<double>(i) - delay) / c.outRate;
                error = std::max(error, std::fabs(output[i] - 0.99 * std::sin(2.0 * kPiD * frequency * t)));
            }
            bestError = std::min(bestError, error);
        }
        EXPECT_LT(bestError, 0.02) << c.inRate << "->" << c.outRate << " ratio " << ratio;
        CResampleBase::Destroy(&r);
    }
}

TEST(SincResample, SixteenBitVersionFollowsTheFloatOne)
{
    for (float outRate : {11025.0f, 88200.0f})
    {
        CResampleBase* f = nullptr;
        CResampleBase* i = nullptr;
        // Kind 0 is float and kind 1 is 16-bit, both width 3.
        ASSERT_EQ(CResampleBase::Create(&f, 0, 3, 2048, 1), kWarpOk);
        ASSERT_EQ(CResampleBase::Create(&i, 1, 3, 2048, 1), kWarpOk);
        std::vector<float> in(2048), outF(8192), outI(8192);
        for (int call = 0; call < 4; ++call)
        {
            for (int k = 0; k < 2048; ++k)
                in[k] = std::round(12000.0f * std::sin(0.02f * (call * 2048 + k)));
            const int nf = f->Process(in.data(), outF.data(), 44100.0f, outRate, 1, 2048);
            const int ni = i->Process(in.data(), outI.data(), 44100.0f, outRate, 1, 2048);
            ASSERT_EQ(nf, ni);
            // The 16-bit output may differ by 8 plus 0.2% of the float output's magnitude.
            for (int k = 0; k < nf; ++k)
                ASSERT_NEAR(outI[k], outF[k], 8.0f + 2e-3f * std::fabs(outF[k]))
                    << outRate << " " << call << " " << k;
        }
        CResampleBase::Destroy(&f);
        CResampleBase::Destroy(&i);
    }
}

TEST(SincResample, AllocationFailureLeavesNothing)
{
    // Fails each of the first four allocations; each must give kWarpErrMemory, a null pointer and
    // no live allocation.
    for (int k = 1; k <= 4; ++k)
    {
        ScopedAllocProbe probe(k);
        CResampleBase* r = nullptr;
        EXPECT_EQ(CResampleBase::CreateWithWidth(&r, 3, 1024, 1, 0), kWarpErrMemory) << k;
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(probe.Live(), 0);
    }
}
