// The FFT class of the selected level against the generic FFT: the same packed spectrum within
// float rounding at every size (the level's kernel builds every one), the round trip, windows,
// zero padding, in-place use, untouched inputs, the size checks and the class check on destroy.
#include "EngineCodes.h"
#include "LevelTestSupport.h"
#include "VecOps.h"
#include "WlfFFT.h"
#include "WlfFFTLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <typeinfo>
#include <vector>

namespace
{
// Float machine epsilon held as a double so the tolerance arithmetic below runs in double
// precision.
constexpr double kEps = std::numeric_limits<float>::epsilon();

// Fixture for every test in this file: an ASSERT failure in SetUp ends the test before its body
// runs, and the generic level is skipped because it would only compare the generic FFT with
// itself.
class LevelFft : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vecop_current_level(), testedLevel()) << "the selection did not reach the tested level";
        if (testedLevel() == 0)
            GTEST_SKIP() << "generic level: the generic FFT has its own tests";
    }
};

// Owns one FFT object and destroys it with the destroy call that matches how it was made, since
// each destroy accepts only its own class. A failed create leaves fft null, so the destructor then
// checks nothing.
struct Fft
{
    CwlfFFT_If* fft = nullptr;
    bool generic;
    Fft(bool useGeneric, int frameLength, int pad = 1, int window = 0) : generic(useGeneric)
    {
        const int made = generic ? vecop_fft_create_generic(&fft, frameLength, pad, window)
                                 : vecop_fft_create(&fft, frameLength, pad, window);
        EXPECT_EQ(made, kWarpOk);
    }
    ~Fft()
    {
        // Guarding on null keeps a failed create from adding a second, misleading failure at scope
        // exit.
        if (fft != nullptr)
            EXPECT_EQ(generic ? vecop_fft_destroy_generic(&fft) : vecop_fft_destroy(&fft), kWarpOk);
    }
    CwlfFFT_If* operator->() { return fft; }
};

// Deterministic uniform noise in [-1, 1): the same seed always gives the same frame, so a failure
// can be repeated.
std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v)
        x = u(rng);
    return v;
}

double norm2(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += static_cast<double>(x) * x;
    return std::sqrt(s);
}

// Rounding bound of a float FFT: a few epsilons per stage, times the signal's L2 norm.
double spectrumTolerance(int fftSize, const std::vector<float>& frame)
{
    // The 1e-30 keeps the bound above zero when the frame is all zeros.
    return 3.0 * kEps * CwlfFFT_If::OrderOf(fftSize) * norm2(frame) + 1e-30;
}

// Walks a's length, so b must be at least as long as a.
double maxDiff(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    return d;
}

const std::type_info& levelClass(int level)
{
    // Levels 6, 5 and 4 each have their own class; every other level, including 3, expects the
    // SSE2 class.
    switch (level)
    {
        case 6:
            return typeid(CwlfFFTAVX);
        case 5:
            return typeid(CwlfFFTSSE4);
        case 4:
            return typeid(CwlfFFTSSE3);
        default:
            return typeid(CwlfFFTSSE2);
    }
}
} // namespace

TEST_F(LevelFft, SpectraAndRoundTripsMatchTheGenericFft)
{
    const int level = vecop_current_level();
    // Sizes 4 to 262144, covering every order the level's kernel is expected to build.
    for (int order = 2; order <= 18; ++order)
    {
        const int n = 1 << order;
        Fft ours(false, n), reference(true, n);
        // Catches a create that silently returned another level's class or the generic one.
        ASSERT_EQ(typeid(*ours.fft), levelClass(level));
        // The kernels build every order (no generic fallback behind the level's class).
        EXPECT_TRUE(static_cast<CwlfFFTLevel*>(ours.fft)->UsesKernel()) << "order " << order;
        const std::vector<float> x = noise(n, 100u + static_cast<unsigned>(order));
        const std::vector<float> xCopy = x;
        std::vector<float> got(static_cast<size_t>(n)), want(static_cast<size_t>(n));
        ours->Forward(got.data(), x.data());
        reference->Forward(want.data(), x.data());
        // Forward takes its source as read-only and must leave it untouched.
        EXPECT_EQ(x, xCopy) << "forward changed its input";
        EXPECT_LE(maxDiff(got, want), spectrumTolerance(n, x)) << "order " << order;

        const std::vector<float> spectrum = got;
        std::vector<float> back(static_cast<size_t>(n));
        ours->Inverse(back.data(), got.data());
        EXPECT_EQ(got, spectrum) << "inverse changed its input";
        std::vector<float> scaled(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            scaled[i] = x[i] * static_cast<float>(n);
        // Widens the forward bound by n for the scaling and by 2 for the second transform, divided
        // by sqrt(n) because rounding errors add like random ones. The 1e-3 floor covers the
        // smallest sizes.
        EXPECT_LE(maxDiff(back, scaled),
                  2.0 * n * spectrumTolerance(n, x) / std::sqrt(static_cast<double>(n)) + 1e-3)
            << "round trip, order " << order;

        // In place: dst == src holding FFT-size floats.
        std::vector<float> inPlace = x;
        ours->Forward(inPlace.data(), inPlace.data());
        // In-place output must equal the out-of-place spectrum bit for bit, not just within
        // tolerance.
        EXPECT_EQ(inPlace, got) << "in place, order " << order;
    }
}

TEST_F(LevelFft, FourPointsExactlyAndImpulses)
{
    Fft ours(false, 4);
    const std::vector<float> x = {1.0f, 2.0f, 4.0f, 8.0f};
    std::vector<float> s(4), back(4);
    ours->Forward(s.data(), x.data());
    // Packed layout is DC, Nyquist, then re/im pairs. For 1,2,4,8: DC = 15, Nyquist = 1-2+4-8 =
    // -5, and bin 1 = 1 - 2i - 4 + 8i = -3 + 6i.
    EXPECT_EQ(s, (std::vector<float>{15.0f, -5.0f, -3.0f, 6.0f}));
    ours->Inverse(back.data(), s.data());
    // Unscaled inverse: each sample comes back times 4.
    EXPECT_EQ(back, (std::vector<float>{4.0f, 8.0f, 16.0f, 32.0f}));

    const int n = 64;
    Fft big(false, n);
    std::vector<float> impulse(n, 0.0f), spectrum(n);
    // An impulse at sample 1 has spectrum e^(-2πik/n): DC 1, Nyquist -1, and cos and -sin for each
    // bin k in between.
    impulse[1] = 1.0f;
    big->Forward(spectrum.data(), impulse.data());
    EXPECT_NEAR(spectrum[0], 1.0f, 1e-6f);
    EXPECT_NEAR(spectrum[1], -1.0f, 1e-6f);
    for (int k = 1; k < n / 2; ++k)
    {
        EXPECT_NEAR(spectrum[2 * k], std::cos(2.0 * 3.141592653589793 * k / n), 1e-6) << k;
        EXPECT_NEAR(spectrum[2 * k + 1], -std::sin(2.0 * 3.141592653589793 * k / n), 1e-6) << k;
    }
}

TEST_F(LevelFft, WindowsAndZeroPaddingMatchTheGenericFft)
{
    struct Case
    {
        int frame, pad, window;
    };
    // Only windows 0 to 7 have their forward pass compared; window 9 still goes through the
    // inverse check below, on the zero-filled spectrum in want.
    const Case cases[] = {{512, 2, 0}, {512, 1, 1}, {256, 4, 2}, {1024, 1, 3}, {64, 2, 4},
                          {128, 1, 5}, {128, 8, 6}, {32, 1, 7},  {16, 2, 9}};
    for (const Case& c : cases)
    {
        Fft ours(false, c.frame, c.pad, c.window), reference(true, c.frame, c.pad, c.window);
        // The transform length is frame times pad; the frame alone is the input length.
        ASSERT_EQ(ours->FftSize(), c.frame * c.pad);
        const int size = c.frame * c.pad;
        std::vector<float> x = noise(c.frame, static_cast<unsigned>(c.window + 7));
        std::vector<float> got(static_cast<size_t>(size), 99.0f), want(static_cast<size_t>(size));
        if (c.window <= 7)
        {
            ours->Forward(got.data(), x.data());
            reference->Forward(want.data(), x.data());
            EXPECT_LE(maxDiff(got, want), spectrumTolerance(size, x))
                << "frame " << c.frame << " pad " << c.pad << " window " << c.window;
        }
        // The inverse returns frame-length samples and writes nothing beyond them.
        std::vector<float> back(static_cast<size_t>(c.frame) + 4, -7.0f),
            backRef(static_cast<size_t>(c.frame) + 4, -7.0f);
        // Both inverses read the same spectrum, so any difference comes from the inverse alone.
        ours->Inverse(back.data(), want.data());
        reference->Inverse(backRef.data(), want.data());
        // The four guard floats past the frame must keep their -7 fill.
        for (int i = c.frame; i < c.frame + 4; ++i)
            EXPECT_EQ(back[static_cast<size_t>(i)], -7.0f);
        back.resize(static_cast<size_t>(c.frame));
        backRef.resize(static_cast<size_t>(c.frame));
        EXPECT_LE(maxDiff(back, backRef), size * 4.0 * spectrumTolerance(size, x) + 1e-4);
    }
}

TEST_F(LevelFft, CreateRefusesUnsupportedSizesAndDestroyChecksTheClass)
{
    struct Bad
    {
        int frame, pad;
    };
    for (const Bad b :
         {Bad{6, 1}, Bad{12, 1}, Bad{0, 1}, Bad{-4, 1}, Bad{16, 3}, Bad{16, 0}, Bad{16, -2}, Bad{2, 1}})
    {
        // Starts non-null so the test can see that a refused create writes nullptr back. The cases
        // are sizes that are not powers of two, zero, negative, a pad of 3, zero or negative, and
        // a frame of 2, which is below the smallest accepted size of 4.
        CwlfFFT_If* fft = reinterpret_cast<CwlfFFT_If*>(0x1);
        EXPECT_EQ(vecop_fft_create(&fft, b.frame, b.pad, 0), kWarpErrArgument) << b.frame << " x " << b.pad;
        EXPECT_EQ(fft, nullptr);
    }
    CwlfFFT_If* fft = nullptr;
    ASSERT_EQ(vecop_fft_create(&fft, 16, 1, 0), kWarpOk);
    // A refused destroy leaves the pointer as it was, so the object is still owned here.
    EXPECT_EQ(vecop_fft_destroy_generic(&fft), kWarpErrArgument); // not a generic object
    EXPECT_NE(fft, nullptr);
    // Each level's destroy operation takes only its own class (a CwlfFFTSSE2 is no CwlfFFTSSE3).
    const int level = vecop_current_level();
    struct Destroy
    {
        int level;
        int (*destroy)(CwlfFFT_If**);
    };
    for (const Destroy d : {Destroy{6, vecop_fft_destroy_avx}, Destroy{5, vecop_fft_destroy_sse4},
                            Destroy{4, vecop_fft_destroy_sse3}, Destroy{3, vecop_fft_destroy_sse2}})
    {
        // Only the current level's destroy succeeds and clears the pointer; at level 3 that is the
        // SSE2 one.
        const int result = d.destroy(&fft);
        EXPECT_EQ(result == kWarpOk, d.level == level) << "destroy of level " << d.level;
        EXPECT_EQ(fft == nullptr, d.level == level);
        // Recreates the object so the later iterations and the final destroy have one to work on.
        if (fft == nullptr)
            ASSERT_EQ(vecop_fft_create(&fft, 16, 1, 0), kWarpOk);
    }
    EXPECT_EQ(vecop_fft_destroy(&fft), kWarpOk);
    EXPECT_EQ(fft, nullptr);
    // A destroy on an already-cleared pointer or on a null address is refused rather than ignored.
    EXPECT_EQ(vecop_fft_destroy(&fft), kWarpErrArgument);
    EXPECT_EQ(vecop_fft_destroy(nullptr), kWarpErrArgument);

    CwlfFFT_If* generic = nullptr;
    ASSERT_EQ(vecop_fft_create_generic(&generic, 16, 1, 0), kWarpOk);
    // The level's destroy refuses a generic object, just as the generic destroy refused the
    // level's object.
    EXPECT_EQ(vecop_fft_destroy(&generic), kWarpErrArgument);
    EXPECT_EQ(vecop_fft_destroy_generic(&generic), kWarpOk);

    // A cross-correlation object carries the level's FFT.
    CwlfCcf_If* ccf = nullptr;
    ASSERT_EQ(vecop_ccf_create(&ccf, 5, 0), kWarpOk);
    EXPECT_EQ(typeid(*ccf->Fft()), levelClass(level));
    // Arguments 5 and 0 are expected to give a 16-point FFT inside the object.
    EXPECT_EQ(ccf->FftSize(), 16);
    EXPECT_EQ(vecop_destroy(&ccf), kWarpOk);
}
