// Band split: argument checks, frames delivered per call, the whole band as the delayed input,
// the upper band removing only what lies below the split (with its ramp), the envelope shift's
// argument check and effect, reset, and the allocation discipline.
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "FFTSplitV3.h"
#include "StretchSignals.h"
#include "WlfFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Owns one CFFTSplitV3 for a test's scope: `result` keeps the code Create returned, and the
// destructor calls vecop_destroy only when Create left a pointer behind, so a failed creation
// needs no cleanup.
struct Split
{
    CFFTSplitV3* object = nullptr;
    int result;
    Split(int rate, int channels, float hz, int N, int buffer = 0)
    {
        result = CFFTSplitV3::Create(&object, rate, channels, hz, N, buffer);
    }
    ~Split()
    {
        if (object != nullptr)
            vecop_destroy(&object);
    }
    // Returns the raw object, which can be null after a failed Create; tests check `result` before
    // using it.
    CFFTSplitV3* operator->() { return object; }
};

// Per-channel output storage plus the pointer arrays Process takes; the vectors are sized once and
// never resized, so the pointers in `w` and `u` stay valid.
struct Outputs
{
    std::vector<std::vector<float>> whole, upper;
    std::vector<float*> w, u;
    Outputs(int channels, int frames)
        : whole(channels, std::vector<float>(frames)), upper(channels, std::vector<float>(frames))
    {
        for (int c = 0; c < channels; ++c)
        {
            w.push_back(whole[c].data());
            u.push_back(upper[c].data());
        }
    }
};

// Runs a whole signal through in calls of `chunk` frames; returns both outputs.
std::pair<Signal, Signal> runSplit(CFFTSplitV3* split, const Signal& in, int chunk)
{
    const int channels = static_cast<int>(in.size());
    Signal whole(channels), upper(channels);
    // Gives each call far more room than one call delivers: for a chunk of 512 and N of 1024, 4 x
    // 512 + 4 x 1024 = 6144 frames per channel.
    Outputs o(channels, 4 * chunk + 4 * split->GetFftSize());
    std::vector<const float*> ptr(channels);
    // Only whole chunks are fed, so a tail shorter than `chunk` is dropped; 40 x 1536 frames in
    // chunks of 512 makes 120 calls.
    for (size_t at = 0; at + chunk <= in[0].size(); at += chunk)
    {
        for (int c = 0; c < channels; ++c)
            ptr[c] = in[c].data() + at;
        // `n` is the frames delivered by this call, which is 0 while the input queue is still
        // filling.
        const int n =
            split->Process(const_cast<float* const*>(ptr.data()), o.w.data(), o.u.data(), chunk, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            // Only the `n` delivered frames are appended, so the concatenation is the continuous
            // output stream.
            whole[c].insert(whole[c].end(), o.whole[c].begin(), o.whole[c].begin() + n);
            upper[c].insert(upper[c].end(), o.upper[c].begin(), o.upper[c].begin() + n);
        }
    }
    return {whole, upper};
}
} // namespace

TEST(BandSplit, CreationChecks)
{
    // A non-null sentinel, so the test can see that a refused Create writes null into the pointer.
    CFFTSplitV3* object = reinterpret_cast<CFFTSplitV3*>(0x1);
    EXPECT_EQ(CFFTSplitV3::Create(&object, 7999, 2, 1500.0f, 1024, 0), kWarpErrSampleRate);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CFFTSplitV3::Create(&object, 44100, 0, 1500.0f, 1024, 0), kWarpErrChannels);
    EXPECT_EQ(CFFTSplitV3::Create(&object, 44100, 49, 1500.0f, 1024, 0), kWarpErrChannels);
    EXPECT_EQ(CFFTSplitV3::Create(&object, 44100, 2, 1500.0f, 1000, 0), kWarpErrArgument);
    Split s(44100, 2, 1500.0f, 1024);
    ASSERT_EQ(s.result, kWarpOk);
    EXPECT_EQ(s->GetHop(), 512);
    EXPECT_EQ(s->GetSplitBin(), 34);
    EXPECT_EQ(s->BufferSize(), 1024 * 32);
    // The envelope order scales with the rate: 128 at 44.1 kHz gives 128 x 48000 / 44100 = 139.3,
    // so 139 at 48 kHz.
    EXPECT_EQ(s->GetEnvelopeOrder(), 128);
    EXPECT_EQ(s->GetEnvelopeBins(), 8);
    Split at48(48000, 1, 1500.0f, 1024);
    EXPECT_EQ(at48->GetEnvelopeOrder(), 139);
    Split small(32000, 1, 1500.0f, 256);
    // 128 x 32000 / 44100 = 92.9 gives 92, above 256 / 4 = 64, so the order is 64.
    EXPECT_EQ(small->GetEnvelopeOrder(), 64); // 92 capped at a quarter of the frame
    small->SetEnvelopeOrder(4);
    // The floor of 16 scaled the same way gives 16 x 32000 / 44100 = 11.6, so 11.
    EXPECT_EQ(small->GetEnvelopeOrder(), 11); // at least 16, scaled by the rate
}

TEST(BandSplit, FramesDeliveredPerCall)
{
    const int N = 1024;
    Split s(44100, 2, 1500.0f, N);
    Outputs o(2, 4 * N);
    std::vector<float> a(4 * N, 0.1f), b(4 * N, 0.2f);
    float* in[2] = {a.data(), b.data()};
    // A fresh split already holds N / 2 frames, so N / 2 - 1 more make N - 1 and no hop is due
    // yet.
    EXPECT_EQ(s->Process(in, o.w.data(), o.u.data(), N / 2 - 1, 0.0f), 0); // fill N - 1
    EXPECT_EQ(s->InputFill(), N - 1);
    // One more frame makes N, one hop of N / 2 frames goes out, and the fill drops back to N / 2.
    EXPECT_EQ(s->Process(in, o.w.data(), o.u.data(), 1, 0.0f), N / 2);
    EXPECT_EQ(s->InputFill(), N / 2);
    s->Reset();
    // After the reset the fill reaches 2N - 1, so two hops (N frames) go out and N - 1 frames
    // stay.
    EXPECT_EQ(s->Process(in, o.w.data(), o.u.data(), 3 * N / 2 - 1, 0.0f), N); // fill 2N - 1
    EXPECT_EQ(s->InputFill(), N - 1);
}

TEST(BandSplit, WholeBandIsTheDelayedInputAndTheUpperBandLosesOnlyTheLowBins)
{
    const int N = 1024, rate = 44100;
    // Chunks of one hop and of three hops, so a call that delivers several hops at once is covered
    // too.
    for (int chunk : {512, 1536})
    {
        Split s(rate, 2, 1500.0f, N);
        Signal in(2, std::vector<float>(40 * 1536));
        for (size_t i = 0; i < in[0].size(); ++i)
        {
            const double t = i / static_cast<double>(rate);
            in[0][i] = static_cast<float>(0.4 * std::sin(2 * kTestPi * 300.0 * t) +
                                          0.3 * std::sin(2 * kTestPi * 5000.0 * t));
            in[1][i] = static_cast<float>(0.5 * std::sin(2 * kTestPi * 8000.0 * t + 1.0));
        }
        auto [whole, upper] = runSplit(s.object, in, chunk);
        ASSERT_GT(whole[0].size(), 20000u);
        for (int c = 0; c < 2; ++c)
            for (size_t i = N; i < whole[c].size(); ++i)
                ASSERT_NEAR(whole[c][i], in[c][i - N / 2], 2e-5f) << "channel " << c << " frame " << i;
        // Channel 0: the upper band is the 5 kHz part alone; channel 1 passes whole.
        for (size_t i = N; i < upper[0].size(); ++i)
        {
            // The reference time uses i - N / 2 to match the delay; the 300 Hz part lies below the
            // 1500 Hz split and must be gone.
            const double t = (i - N / 2) / static_cast<double>(rate);
            ASSERT_NEAR(upper[0][i], 0.3 * std::sin(2 * kTestPi * 5000.0 * t), 2e-3) << i;
            ASSERT_NEAR(upper[1][i], whole[1][i], 2e-3) << i;
        }
    }
}

TEST(BandSplit, BadSamplesCountAsSilence)
{
    Signal bad(1, std::vector<float>(16 * 1024));
    for (size_t i = 0; i < bad[0].size(); ++i)
        bad[0][i] = static_cast<float>(0.3 * std::sin(0.05 * i));
    Signal zero = bad;
    bad[0][5000] = std::numeric_limits<float>::quiet_NaN();
    bad[0][5001] = -std::numeric_limits<float>::infinity();
    zero[0][5000] = zero[0][5001] = 0.0f;
    Split a(44100, 1, 1500.0f, 1024), b(44100, 1, 1500.0f, 1024);
    // NaN and -inf must be read as zeros, so both bands are compared for exact equality with a run
    // that has zeros in their place.
    const auto outA = runSplit(a.object, bad, 512), outB = runSplit(b.object, zero, 512);
    EXPECT_EQ(outA.first[0], outB.first[0]);
    EXPECT_EQ(outA.second[0], outB.second[0]);
}

TEST(BandSplit, RampLengthsAndRemovedBins)
{
    for (int N : {512, 1024, 2048})
    {
        Split s(44100, 1, 1500.0f, N);
        std::vector<float> X(N, 1.0f);
        const int b = 20;
        s->ZeroBelowSplit(X.data(), b);
        // The ramp width is 16 bins from N = 1088 up and N / 64 below that, so 8 at N = 512.
        const int f = N >= 1088 ? 16 : N / 64;
        EXPECT_EQ(f, N == 512 ? 8 : 16);
        // X holds two floats per bin. With b = 20 and f = 16, bins 0 to 11 are zero, bins 12 to 19
        // ramp by 2i / f (0, 0.125, ..., 0.875), and bins from 20 up keep 1.
        for (int i = 0; i < 2 * b - f; ++i)
            ASSERT_EQ(X[i], 0.0f) << N << " " << i;
        for (int i = 0; i < f / 2; ++i)
        {
            const float gain = static_cast<float>(2 * i) / static_cast<float>(f);
            EXPECT_FLOAT_EQ(X[2 * (b - f / 2 + i)], gain);
            EXPECT_FLOAT_EQ(X[2 * (b - f / 2 + i) + 1], gain);
        }
        for (int i = 2 * b; i < N; ++i)
            ASSERT_EQ(X[i], 1.0f);
        std::vector<float> low(N, 1.0f);
        // With b = 2 the ramp would start below bin 0; that part is left out, bin 0 ends at zero,
        // and bin 2 (float 4) is untouched.
        s->ZeroBelowSplit(low.data(), 2); // ramp reaching below bin 0
        EXPECT_EQ(low[0], 0.0f);
        EXPECT_EQ(low[4], 1.0f);
    }
}

TEST(BandSplit, EnvelopeShiftRefusesBadFactorsMovesFormantsAndResets)
{
    const int N = 1024, rate = 44100;
    Split s(rate, 1, 1500.0f, N);
    for (float bad :
         {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        // Only finite positive factors are taken; a refused one leaves the factor at 1.
        EXPECT_EQ(s->SetEnvelopeShiftFactor(bad), kWarpErrArgument);
        EXPECT_EQ(s->GetEnvelopeShiftFactor(), 1.0f);
    }
    // A 110 Hz harmonic tone with a formant at 1 kHz. The shifted band takes bin k's level from
    // the envelope at k x shift: shift 1.5 moves the formant down to about 660 Hz, 0.67 up to
    // about 1.5 kHz, while the harmonics stay where they are.
    Signal in(1, std::vector<float>(32 * 1024));
    for (size_t i = 0; i < in[0].size(); ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 40; ++h)
        {
            const double f = 110.0 * h;
            v += 0.05 * std::exp(-std::pow((f - 1000.0) / 400.0, 2)) * std::sin(2 * kTestPi * f * i / rate);
        }
        in[0][i] = static_cast<float>(v);
    }
    // Applies a Hann window to frames 8192 to 16383, takes the magnitude spectrum, and returns
    // which of harmonics 1 to 30 has the largest value at its nearest bin (110 Hz gives 110 x 8192
    // / 44100 = 20.4, so bin 20).
    auto loudestHarmonic = [&](const std::vector<float>& y)
    {
        CwlfFFT_If* fft = nullptr;
        EXPECT_EQ(vecop_fft_create(&fft, 8192, 1, 0), kWarpOk);
        std::vector<float> frame(y.begin() + 8192, y.begin() + 16384), mag(4096);
        for (int i = 0; i < 8192; ++i)
            frame[i] *= static_cast<float>(0.5 - 0.5 * std::cos(2 * kTestPi * i / 8192));
        fft->Forward(frame.data(), frame.data());
        vecop_magnitude(mag.data(), frame.data(), 4096);
        vecop_fft_destroy(&fft);
        int best = 1;
        for (int h = 1; h <= 30; ++h)
            if (mag[std::lround(110.0 * h * 8192 / rate)] > mag[std::lround(110.0 * best * 8192 / rate)])
                best = h;
        return best;
    };
    auto plain = runSplit(s.object, in, 1024).first;
    // Each run starts from a reset split, so the only difference between runs is the shift factor.
    s->Reset();
    ASSERT_EQ(s->SetEnvelopeShiftFactor(1.5f), kWarpOk);
    auto shifted = runSplit(s.object, in, 1024).first;
    s->Reset();
    ASSERT_EQ(s->SetEnvelopeShiftFactor(0.67f), kWarpOk);
    auto raised = runSplit(s.object, in, 1024).first;
    const int h0 = loudestHarmonic(plain[0]);
    // The formant at 1 kHz sits near harmonic 1000 / 110 = 9.1.
    EXPECT_NEAR(h0, 9, 1);
    EXPECT_NEAR(loudestHarmonic(shifted[0]), h0 / 1.5, 1.0);
    // 9 / 0.67 = 13.4; the wider tolerance allows for that fraction.
    EXPECT_NEAR(loudestHarmonic(raised[0]), h0 / 0.67, 2.0);
    for (float v : shifted[0])
        ASSERT_TRUE(std::isfinite(v));
    s->Reset();
    EXPECT_EQ(s->GetEnvelopeShiftFactor(), 1.0f);
    auto again = runSplit(s.object, in, 1024).first;
    // The reset also puts the factor back to 1, so this run must match the unshifted one sample
    // for sample.
    EXPECT_EQ(again[0], plain[0]); // a reset split behaves like a fresh one
}

TEST(BandSplit, ProcessAllocatesNothingAndCreationFailsCleanly)
{
    {
        Split s(44100, 2, 1500.0f, 1024);
        ASSERT_EQ(s->SetEnvelopeShiftFactor(1.2f), kWarpOk);
        Outputs o(2, 4096);
        std::vector<float> a(1024, 0.3f), b(1024, -0.2f);
        float* in[2] = {a.data(), b.data()};
        // Counting starts only after creation and setup, so only Process calls are measured,
        // including the zero-frame call with null input.
        ScopedAllocProbe probe;
        for (int k = 0; k < 8; ++k)
            s->Process(in, o.w.data(), o.u.data(), 512, 0.0f);
        s->Process(nullptr, o.w.data(), o.u.data(), 0, 0.0f);
        EXPECT_EQ(probe.Allocations(), 0);
    }
    int total = 0;
    {
        ScopedAllocProbe probe;
        // The split is declared after the probe and destroyed first, so its frees also pass
        // through the probe's hooks.
        Split s(44100, 2, 1500.0f, 1024);
        total = probe.Allocations();
    }
    ASSERT_GT(total, 10);
    // Each of the allocations that creation makes is failed in turn; every time, Create must
    // report a memory error, write null, and leave no block alive.
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        CFFTSplitV3* object = reinterpret_cast<CFFTSplitV3*>(0x1);
        EXPECT_EQ(CFFTSplitV3::Create(&object, 44100, 2, 1500.0f, 1024, 0), kWarpErrMemory) << k;
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(probe.Live(), 0) << k;
    }
}
