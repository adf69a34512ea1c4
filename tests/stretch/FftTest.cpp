// The FFT interface through the table's create and destroy slots, and the generic transform
// against a double-precision DFT.
#include "EngineCodes.h"
#include "VecOps.h"
#include "WlfFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kPiD = 3.141592653589793238462643383279502884;
struct FftHandle
{
    CwlfFFT_If* fft = nullptr;
    FftHandle(int frameLength, int pad = 1, int window = 0)
    {
        // Runs before each create, so every handle in these tests is built after the same level
        // selection.
        vecop_select_level(-1);
        // EXPECT rather than ASSERT lets construction finish when create fails; each test then
        // checks fft for null itself.
        EXPECT_EQ(vecop_fft_create(&fft, frameLength, pad, window), kWarpOk);
    }
    ~FftHandle()
    {
        // Destroy is skipped for a null pointer because destroy reports an argument error on a
        // null object, as the last test checks.
        if (fft != nullptr)
            vecop_fft_destroy(&fft);
    }
};

// Bin k of the DFT in double, with the angle reduced exactly (j k mod N).
void dftBin(const std::vector<float>& x, int k, double& re, double& im)
{
    const long long n = static_cast<long long>(x.size());
    re = im = 0.0;
    for (long long j = 0; j < n; ++j)
    {
        // Reducing j*k modulo n keeps the angle inside one turn, so cos and sin never see large
        // arguments; for example n = 8, j = 5, k = 3 gives 15 mod 8 = 7.
        const double angle = -2.0 * kPiD * static_cast<double>((j * k) % n) / static_cast<double>(n);
        re += x[static_cast<size_t>(j)] * std::cos(angle);
        im += x[static_cast<size_t>(j)] * std::sin(angle);
    }
}
} // namespace

TEST(GenericFft, FourPointsExactly)
{
    FftHandle h(4);
    ASSERT_NE(h.fft, nullptr);
    // Packed real layout: slot 0 is DC, slot 1 is Nyquist, then re/im pairs. For bin 1: re = 1 - 4
    // = -3, im = 8 - 2 = 6. Nyquist = 1 - 2 + 4 - 8 = -5.
    const float x[4] = {1.0f, 2.0f, 4.0f, 8.0f};
    float spectrum[4];
    h.fft->Forward(spectrum, x);
    EXPECT_EQ(spectrum[0], 15.0f);
    EXPECT_EQ(spectrum[1], 1.0f - 2.0f + 4.0f - 8.0f);
    EXPECT_EQ(spectrum[2], 1.0f - 4.0f);
    EXPECT_EQ(spectrum[3], 8.0f - 2.0f);
    float back[4];
    // Inverse applies no 1/N scale, so the round trip returns 4 times the input.
    h.fft->Inverse(back, spectrum);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], 4.0f * x[i]);
}

TEST(GenericFft, MatchesDoubleDftFrom4To32768)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int n = 4; n <= 32768; n *= 2)
    {
        FftHandle h(n);
        ASSERT_NE(h.fft, nullptr);
        std::vector<float> x(static_cast<size_t>(n));
        double energy = 0.0;
        for (float& v : x)
        {
            v = dist(rng);
            energy += static_cast<double>(v) * v;
        }
        std::vector<float> spectrum(static_cast<size_t>(n));
        h.fft->Forward(spectrum.data(), x.data());
        // Float rounding of a radix-2 FFT grows with log2 N times the signal's norm.
        const double bound = 2.0 * std::log2(static_cast<double>(n)) * 1.2e-7 * std::sqrt(energy) * 2.0;
        // Every bin up to 2048 points; beyond, a spread of bins (the full DFT would be slow).
        const int stride = n <= 2048 ? 1 : n / 256 + 1;
        double worst = 0.0;
        // k takes 0 and 1, then steps by stride. For n = 4096 the stride is 17, so k runs 1, 18,
        // 35, ... and can miss n/2; the block below checks n/2 separately.
        for (int k = 0; k <= n / 2; k += (k == 0 ? 1 : stride))
        {
            double re, im;
            dftBin(x, k, re, im);
            double gotRe, gotIm;
            // DC and Nyquist have no imaginary slot in the packed output, so their expected
            // imaginary part is taken as zero.
            if (k == 0)
                gotRe = spectrum[0], gotIm = 0.0;
            else if (k == n / 2)
                gotRe = spectrum[1], gotIm = 0.0;
            else
                gotRe = spectrum[2 * k], gotIm = spectrum[2 * k + 1];
            worst = std::max(worst, std::hypot(gotRe - re, gotIm - im));
        }
        {
            double re, im;
            dftBin(x, n / 2, re, im);
            // Only the real part is compared, because slot 1 holds the real Nyquist value alone.
            worst = std::max(worst, std::fabs(spectrum[1] - re));
        }
        EXPECT_LE(worst, bound) << "N = " << n;

        std::vector<float> back(static_cast<size_t>(n));
        h.fft->Inverse(back.data(), spectrum.data());
        double roundTrip = 0.0;
        for (int i = 0; i < n; ++i)
            roundTrip = std::max(roundTrip, std::fabs(back[i] / static_cast<double>(n) - x[i]));
        EXPECT_LE(roundTrip, 4.0 * std::log2(static_cast<double>(n)) * 1.2e-7) << "N = " << n;
    }
}

TEST(GenericFft, ImpulsesAndInPlace)
{
    const int n = 64;
    FftHandle h(n);
    std::vector<float> x(n, 0.0f), spectrum(n);
    // A unit impulse at sample 0 gives a flat spectrum: every bin, Nyquist included, equals 1.
    x[0] = 1.0f;
    h.fft->Forward(spectrum.data(), x.data());
    EXPECT_EQ(spectrum[0], 1.0f);
    EXPECT_EQ(spectrum[1], 1.0f);
    for (int k = 1; k < n / 2; ++k)
    {
        EXPECT_NEAR(spectrum[2 * k], 1.0f, 1e-6f);
        EXPECT_NEAR(spectrum[2 * k + 1], 0.0f, 1e-6f);
    }
    x[0] = 0.0f;
    x[1] = 1.0f;
    // Input and output share a buffer. The impulse at sample 1 gives bin k = e^{-2πik/n}, so the
    // imaginary part is -sin and Nyquist is -1.
    h.fft->Forward(x.data(), x.data()); // in place
    for (int k = 1; k < n / 2; ++k)
        EXPECT_NEAR(x[2 * k + 1], -std::sin(2.0 * kPiD * k / n), 1e-6) << k;
    EXPECT_NEAR(x[1], -1.0f, 1e-6f);
}

TEST(GenericFft, ZeroPaddingWindowsAndSizes)
{
    // A pad of 2 doubles the transform size, 512 to 1024.
    FftHandle padded(512, 2);
    ASSERT_NE(padded.fft, nullptr);
    EXPECT_EQ(padded.fft->FftSize(), 1024);
    FftHandle plain(1024);
    std::vector<float> x(1024, 0.0f);
    for (int i = 0; i < 512; ++i)
        x[i] = std::sin(0.05f * i) + 0.1f * i / 512.0f;
    std::vector<float> a(1024), b(1024);
    std::vector<float> src(x.begin(), x.begin() + 512);
    // The padded transform zero-fills the last 512 samples, so it must match the plain transform
    // of the zero-extended x bit for bit.
    padded.fft->Forward(a.data(), src.data()); // reads only 512 samples
    plain.fft->Forward(b.data(), x.data());
    for (int i = 0; i < 1024; ++i)
        EXPECT_EQ(a[i], b[i]) << i;
    // Eight sentinel values past 512 show that Inverse writes only frame-length samples.
    std::vector<float> back(512 + 8, 123.0f);
    padded.fft->Inverse(back.data(), a.data());
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR(back[i], 1024.0f * x[i], 2e-3f) << i;
    for (int i = 512; i < 520; ++i)
        EXPECT_EQ(back[i], 123.0f); // only frame-length samples come back

    FftHandle triangle(8, 1, 5);
    // Window 5 at n = 8 is 2i/7 rising, then falling, with zero ends; window 6 is its square.
    const float expected5[8] = {0, 2.0f / 7, 4.0f / 7, 6.0f / 7, 6.0f / 7, 4.0f / 7, 2.0f / 7, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(triangle.fft->Window()[i], expected5[i], 1e-6f) << i;
    FftHandle squared(8, 1, 6);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(squared.fft->Window()[i], expected5[i] * expected5[i], 1e-6f) << i;
    FftHandle hann(8, 1, 2);
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float windowed[8];
    hann.fft->Forward(windowed, ones);
    float sum = 0.0f;
    for (int i = 0; i < 8; ++i)
        sum += hann.fft->Window()[i];
    // With an all-ones input, the DC bin is the sum of the window, which shows the window is
    // multiplied in first.
    EXPECT_NEAR(windowed[0], sum, 1e-6f); // the window is applied before the transform

    struct Bad
    {
        int length, pad;
    };
    // Rejected cases: non-powers of two, zero, negative, length 2, and pads 3 and 0.
    for (const Bad bad : {Bad{6, 1}, Bad{12, 1}, Bad{0, 1}, Bad{-8, 1}, Bad{2, 1}, Bad{16, 3}, Bad{16, 0}})
    {
        // Preset to non-null so the check after create shows a failed create clears the pointer.
        CwlfFFT_If* fft = reinterpret_cast<CwlfFFT_If*>(0x1);
        EXPECT_EQ(vecop_fft_create(&fft, bad.length, bad.pad, 0), kWarpErrArgument)
            << bad.length << " " << bad.pad;
        EXPECT_EQ(fft, nullptr);
    }
    // OrderOf rounds up to the next power: 1025 gives 11.
    EXPECT_EQ(CwlfFFT_If::OrderOf(1), 0);
    EXPECT_EQ(CwlfFFT_If::OrderOf(1024), 10);
    EXPECT_EQ(CwlfFFT_If::OrderOf(1025), 11);
}

TEST(GenericFft, DestroyChecksTheObject)
{
    CwlfFFT_If* fft = nullptr;
    ASSERT_EQ(vecop_fft_create(&fft, 16, 1, 0), kWarpOk);
    EXPECT_EQ(vecop_fft_destroy(&fft), kWarpOk);
    EXPECT_EQ(fft, nullptr);
    // Destroy nulls the pointer, so a second destroy of it fails, as does a null address.
    EXPECT_EQ(vecop_fft_destroy(&fft), kWarpErrArgument);
    EXPECT_EQ(vecop_fft_destroy(nullptr), kWarpErrArgument);
}
