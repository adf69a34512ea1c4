// The stated bounds of the estimate-based methods hold with the estimates anywhere in the error
// the architecture allows: each method's scalar model runs with its estimates at both ends of
// that error (and at random points between), against a double reference. The processor's own
// estimates are checked against the same bounds by the kernels' tests; this covers the
// processors (of other makers, or emulators) that give other estimate bits.
#include "EstimateBounds.h"
#include "vec_arith.h"
#include "vec_complex.h"
#include "vec_math.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{
namespace eb = estimate_bounds;

// Fewer cases under an emulator (the qemu runs set TLS_TEST_EMULATED).
int caseCount()
{
    return std::getenv("TLS_TEST_EMULATED") != nullptr ? 20000 : 200000;
}

// The estimate's error for each run: both ends, the middle, and random points between.
std::vector<double> sides(std::mt19937& rng)
{
    std::vector<double> s = {-1.0, 1.0, 0.0};
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 3; ++k)
        s.push_back(u(rng));
    return s;
}

// A float with a uniform mantissa and an exponent in [lo, hi]; every fourth one's mantissa sits
// near the top of its binade, where a relative error counts most spacings.
float randomFloat(std::mt19937& rng, int lo, int hi)
{
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(lo, hi);
    float m = mantissa(rng);
    if (rng() % 4 == 0)
        m = 2.0f - m * 0x1p-10f;
    return std::ldexp(m, exponent(rng));
}

eb::ModelledEstimates at(double side)
{
    eb::ModelledEstimates e;
    e.sides[0] = e.sides[1] = e.sides[2] = side;
    return e;
}

// The processor's own estimates, by the scalar instructions (the same tables as the packed ones).
struct ProcessorEstimates
{
    float reciprocal(float a, int) const { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(a))); }
    float rsqrt(float a) const { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(a))); }
};

struct Worst
{
    double ulps = 0.0;
    double side = 0.0;
    float input = 0.0f;
    void see(double u, double s, float x)
    {
        if (u > ulps)
            ulps = u, side = s, input = x;
    }
};
} // namespace

// With the processor's own estimates the models give the kernels' bits (on this processor): the
// models are the kernels' methods, so what they show at the ends of the error holds for them.
TEST(EstimateBounds, ModelsWithTheProcessorsEstimatesAreTheKernels)
{
    if (!__builtin_cpu_supports("sse3"))
        GTEST_SKIP() << "no SSE3 copies here";
    const ProcessorEstimates cpu;
    std::mt19937 rng(5);
    constexpr int n = 4096; // whole vector blocks only: the partial ones may go another way
    std::vector<float> x(n), d(n), q(n), s(n), pairs(2 * n), magnitude(n), phase(n), e(n);
    std::uniform_real_distribution<float> expArgument(-87.0f, 88.0f);
    for (int i = 0; i < n; ++i)
    {
        const size_t k = static_cast<size_t>(i);
        x[k] = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -30, 30);
        d[k] = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -30, 30);
        s[k] = randomFloat(rng, -60, 60);
        pairs[2 * k] = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -12, 12);
        pairs[2 * k + 1] = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -12, 12);
        e[k] = expArgument(rng);
    }
    q = x;
    std::vector<float> root = s, exps = e;
    vec_div_sse3(d.data(), q.data(), n);
    vec_sqrt_sse3(root.data(), n);
    vec_magnitude_sse3(pairs.data(), magnitude.data(), n);
    vec_phase_sse3(pairs.data(), phase.data(), n);
    vec_exp_sse3(exps.data(), n);
    for (int i = 0; i < n; ++i)
    {
        const size_t k = static_cast<size_t>(i);
        const float re = pairs[2 * k], im = pairs[2 * k + 1];
        const float sum = re * re + im * im;
        ASSERT_EQ(q[k], eb::divisionModel(x[k], d[k], cpu)) << x[k] << " / " << d[k];
        ASSERT_EQ(root[k], eb::sqrtModel(s[k], cpu)) << s[k];
        ASSERT_EQ(magnitude[k], eb::sqrtModel(sum, cpu)) << re << ", " << im;
        ASSERT_EQ(phase[k], eb::phaseModel(re, im, cpu)) << re << ", " << im;
        ASSERT_EQ(exps[k], eb::expModel(e[k], cpu)) << e[k];
    }
}

TEST(EstimateBounds, ModelledEstimatesStayWithinTheAllowedError)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i)
    {
        const float a = randomFloat(rng, -100, 100);
        for (const double side : {-1.0, 1.0})
        {
            const float r = eb::reciprocalEstimate(a, side);
            const float s = eb::rsqrtEstimate(a, side);
            ASSERT_LE(std::fabs(double(r) * a - 1.0), eb::estimateError) << a;
            ASSERT_LE(std::fabs(double(s) * std::sqrt(double(a)) - 1.0), eb::estimateError * (1 + 1e-9)) << a;
            // At the end of the error, not merely inside it.
            ASSERT_GE(std::fabs(double(r) * a - 1.0), eb::estimateError * (1 - 1e-3)) << a;
        }
    }
}

TEST(EstimateBounds, DivisionAndSquareRootHoldAtEitherEndOfTheEstimate)
{
    std::mt19937 rng(11);
    Worst division, root;
    for (const double side : sides(rng))
        for (int i = 0; i < caseCount(); ++i)
        {
            const float x = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -30, 30);
            const float d = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -30, 30);
            division.see(eb::ulpsAt(eb::divisionModel(x, d, at(side)), double(x) / double(d)), side, x);
            const float s = randomFloat(rng, -60, 60);
            root.see(eb::ulpsAt(eb::sqrtModel(s, at(side)), std::sqrt(double(s))), side, s);
        }
    std::printf("division worst %.3f (side %+.2f), square root worst %.3f (side %+.2f)\n", division.ulps,
                division.side, root.ulps, root.side);
    EXPECT_LE(division.ulps, eb::division) << division.input;
    EXPECT_LE(root.ulps, eb::sqrt) << root.input;
    EXPECT_LE(root.ulps, eb::magnitude) << root.input; // the same step on the float sum of squares
}

TEST(EstimateBounds, PhaseHoldsWithEveryCombinationOfEstimateEnds)
{
    std::mt19937 rng(17);
    Worst worst;
    std::vector<std::vector<double>> combinations;
    for (int corner = 0; corner < 8; ++corner)
        combinations.push_back({corner & 1 ? 1.0 : -1.0, corner & 2 ? 1.0 : -1.0, corner & 4 ? 1.0 : -1.0});
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 2; ++k)
        combinations.push_back({u(rng), u(rng), u(rng)});
    const int count = caseCount() / 2;
    for (const auto& c : combinations)
    {
        eb::ModelledEstimates s;
        for (int k = 0; k < 3; ++k)
            s.sides[k] = c[static_cast<size_t>(k)];
        for (int i = 0; i < count; ++i)
        {
            const float re = (rng() & 1 ? -1.0f : 1.0f) * randomFloat(rng, -12, 12);
            // Quotients near 1 as well as far from it: the reduction flips there.
            const float im =
                (rng() & 1 ? -1.0f : 1.0f) *
                (rng() % 3 == 0 ? std::fabs(re) * (1.0f + 0.01f * u(rng)) : randomFloat(rng, -12, 12));
            worst.see(eb::ulpsAt(eb::phaseModel(re, im, s), std::atan2(double(im), double(re))), c[0], re);
        }
    }
    std::printf("phase worst %.3f\n", worst.ulps);
    EXPECT_LE(worst.ulps, eb::phase) << worst.input;
}

TEST(EstimateBounds, ExponentialHoldsAtEitherEndOfTheEstimate)
{
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> x(-87.0f, 88.0f);
    Worst worst;
    for (const double side : sides(rng))
        for (int i = 0; i < caseCount(); ++i)
        {
            const float v = x(rng);
            worst.see(eb::ulpsAt(eb::expModel(v, at(side)), std::exp(double(v))), side, v);
        }
    std::printf("exp worst %.3f (side %+.2f)\n", worst.ulps, worst.side);
    EXPECT_LE(worst.ulps, eb::exp) << worst.input;
}
