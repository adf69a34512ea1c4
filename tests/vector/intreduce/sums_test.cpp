// Sums and standard deviations of double, int16 and complex arrays (SSE copies): exact integer
// sums at every address, the components of complex sums kept apart across blocks and heads,
// the scaled rounding and the deviations' special cases.
#include "IntReduceTestSupport.h"
#include "ScaledReference.h"

#include <cmath>
#include <limits>

using namespace intreduce_test;
using vec_test::CopyName;

namespace
{
// One copy's sum, rounding and deviation kernels. Argument order varies: sumS16 and sumCs16 take
// the output before the count, the others after it. roundCs32's int is a scale factor, not a
// count. Complex sums write a re, im pair of doubles.
struct SumFns
{
    void (*sumF64)(const double*, int, double*);
    void (*sumS16)(const std::int16_t*, double*, int);
    void (*sumCs16)(const std::int16_t*, double*, int);
    void (*sumC32Fast)(const float*, int, double*);
    void (*sumC32Accurate)(const float*, int, double*);
    void (*sumC64)(const double*, int, double*);
    // Per the cases below, returns value × 2^-scale rounded to nearest, ties to even, saturated to
    // int32, with NaN giving INT32_MIN.
    std::int32_t (*roundS32)(const double*, int);
    void (*roundCs32)(const double*, std::int32_t*, int);
    void (*stdDevF64)(const double*, int, double*);
    // Per the tests below, the result is the deviation times 2^-scale, saturated at INT32_MAX.
    void (*stdDevS16)(const std::int16_t*, int, std::int32_t*, int);
};

#define SUM_FNS(s)                                                                                           \
    SumFns                                                                                                   \
    {                                                                                                        \
        &vec_sum_f64_##s, &vec_sum_s16_##s, &vec_sum_cs16_##s, &vec_sum_c32_fast_##s,                        \
            &vec_sum_c32_accurate_##s, &vec_sum_c64_##s, &vec_round_s32_scaled_##s,                          \
            &vec_round_cs32_scaled_##s, &vec_std_dev_f64_##s, &vec_std_dev_s16_scaled_##s                    \
    }

// There is no AVX copy of these kernels.
const vec_test::Copy<SumFns> sumCopies[] = {
    {"sse42", SUM_FNS(sse42), vec_test::needsSse42},
    {"sse3", SUM_FNS(sse3), vec_test::needsSse3},
};

class Sums : public testing::TestWithParam<vec_test::Copy<SumFns>>
{
};

TEST_P(Sums, SpotValues)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const SumFns& f = GetParam().fn;
    double pair[2] = {0, 0};
    const std::int16_t cs16[] = {1, -2, 3, 4};
    // (1 + 3, -2 + 4) = (4, 2).
    f.sumCs16(cs16, pair, 2);
    EXPECT_EQ(pair[0], 4.0);
    EXPECT_EQ(pair[1], 2.0);
    const double c64[] = {1, 2, 3, 4, 5, 6};
    for (const std::size_t offset : {0, 8})
    {
        Placed<double> p(6, offset);
        p.fill(c64);
        // (1 + 3 + 5, 2 + 4 + 6) = (9, 12) at both placements.
        f.sumC64(p.data(), 3, pair);
        EXPECT_EQ(pair[0], 9.0) << offset;
        EXPECT_EQ(pair[1], 12.0) << offset;
    }
    double out = 0;
    const double two[] = {1, 3}, same[] = {2, 2, 2};
    f.stdDevF64(two, 2, &out);
    // This is the sample deviation with n - 1. {1, 3} has mean 2 and squared deviations 1 + 1, so
    // the result is sqrt(2 / 1).
    EXPECT_EQ(out, 1.4142135623730951);
    f.stdDevF64(same, 3, &out);
    EXPECT_EQ(out, 0.0);
    const std::int16_t s16[] = {1, 3}, extremes[] = {-32768, 32767};
    std::int32_t r = 0;
    // sqrt 2 = 1.414 rounds to 1 at scale 0; at scale -10 it becomes 1448.15, giving 1448.
    f.stdDevS16(s16, 2, &r, 0);
    EXPECT_EQ(r, 1);
    f.stdDevS16(s16, 2, &r, -10);
    EXPECT_EQ(r, 1448);
    // A difference of 65535 gives 46340.2 × 2^16 ≈ 3.04e9, which saturates.
    f.stdDevS16(extremes, 2, &r, -16);
    EXPECT_EQ(r, 2147483647);
    f.stdDevS16(s16, 1, &r, 0); // 0 / 0 saturates
    EXPECT_EQ(r, 2147483647);
}

TEST_P(Sums, RoundScaled)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const SumFns& f = GetParam().fn;
    // 4.5 and -2.5 tie to even. 2.5 at scale 1 is 1.25. 1.0 at scale -31 is 2^31, one past
    // INT32_MAX, while -1.0 gives exactly INT32_MIN. 1e300 × 2^-1022 ≈ 2.2e-8 rounds to 0.
    const struct
    {
        double value;
        int scale;
        std::int32_t expected;
    } cases[] = {{5.5, 0, 6},
                 {4.5, 0, 4},
                 {3.0e10, 0, 2147483647},
                 {-3.0e10, 0, INT32_MIN},
                 {6.0, 1, 3},
                 {std::nan(""), 0, INT32_MIN},
                 {1.0, -31, 2147483647},
                 {-1.0, -31, INT32_MIN},
                 {3.0, -1022, 2147483647},
                 {1e300, 1022, 0},
                 {2.5, 1, 1},
                 {-2.5, 0, -2}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(f.roundS32(&c.value, c.scale), c.expected) << c.value << " scale " << c.scale;
        // The negated part is checked against roundS32, not -expected, because saturation is not
        // symmetric: -(-1.0) at scale -31 gives INT32_MAX.
        const double both[2] = {c.value, -c.value};
        // Preset to 7 so unwritten outputs show.
        std::int32_t out[2] = {7, 7};
        f.roundCs32(both, out, c.scale);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_EQ(out[1], f.roundS32(&both[1], c.scale));
    }
}

TEST_P(Sums, Int16SumsAreExactEverywhere)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const SumFns& f = GetParam().fn;
    double sum = 0;
    // 100000 × -32768 = -3.2768e9 lies outside int32, yet the sum must come out exact.
    const std::vector<std::int16_t> mins(100000, -32768), maxs(100000, 32767);
    f.sumS16(mins.data(), &sum, 100000);
    EXPECT_EQ(sum, -3276800000.0);
    f.sumS16(maxs.data(), &sum, 100000);
    EXPECT_EQ(sum, 3276700000.0);
    // Past the 65536-element blocks, with every complex component at its extreme.
    const std::size_t pairs = 140001;
    std::vector<std::int16_t> c(2 * pairs);
    for (std::size_t i = 0; i < pairs; ++i)
    {
        c[2 * i] = -32768;
        c[2 * i + 1] = 32767;
    }
    double pair[2] = {0, 0};
    f.sumCs16(c.data(), pair, int(pairs));
    EXPECT_EQ(pair[0], -32768.0 * double(pairs));
    EXPECT_EQ(pair[1], 32767.0 * double(pairs));

    std::uint32_t seed = 5;
    // Lengths straddle 8, 16 and the 65536-element block, and the byte offsets include odd ones.
    for (const std::size_t n : {1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 1000, 70001})
        for (const std::size_t offset : {0, 2, 4, 6, 8, 14, 1, 3})
        {
            // 2n values let one buffer serve sumS16 over its first n values and sumCs16 over n
            // pairs.
            const auto v = randomS16(2 * n, seed++);
            std::int64_t all = 0, re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i)
                all += v[i];
            for (std::size_t i = 0; i < n; ++i)
            {
                re += v[2 * i];
                im += v[2 * i + 1];
            }
            Placed<std::int16_t> p(2 * n, offset);
            p.fill(v);
            f.sumS16(p.data(), &sum, int(n));
            EXPECT_EQ(sum, double(all)) << n << " at " << offset;
            f.sumCs16(p.data(), pair, int(n));
            EXPECT_EQ(pair[0], double(re)) << n << " at " << offset;
            EXPECT_EQ(pair[1], double(im)) << n << " at " << offset;
        }
}

TEST_P(Sums, ComplexComponentsStayApart)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const SumFns& f = GetParam().fn;
    // Real parts 1, imaginary parts 2 (and -3 for doubles): any mix-up of the lanes shows. The
    // float sums cross the 32768-float blocks with even and odd heads.
    for (const int n : {1, 2, 3, 5, 8, 9, 16383, 16384, 16385, 40000})
        for (const std::size_t offset : {0, 4, 8, 12, 2})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
            // c64's offset is doubled so it is shifted by the same number of elements as c32.
            Placed<float> c32(2 * std::size_t(n), offset);
            Placed<double> c64(2 * std::size_t(n), offset * 2);
            for (int i = 0; i < n; ++i)
            {
                c32.set(2 * i, 1.0f);
                c32.set(2 * i + 1, 2.0f);
                c64.set(2 * i, 1.0);
                c64.set(2 * i + 1, -3.0);
            }
            double pair[2] = {0, 0};
            f.sumC32Fast(c32.data(), n, pair);
            // Small integer sums are exact in double, so equality must hold.
            EXPECT_EQ(pair[0], double(n));
            EXPECT_EQ(pair[1], 2.0 * n);
            f.sumC32Accurate(c32.data(), n, pair);
            EXPECT_EQ(pair[0], double(n));
            EXPECT_EQ(pair[1], 2.0 * n);
            f.sumC64(c64.data(), n, pair);
            EXPECT_EQ(pair[0], double(n));
            EXPECT_EQ(pair[1], -3.0 * n);
        }
}

TEST_P(Sums, DoubleSumsAndDeviationsOfIntegerData)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const SumFns& f = GetParam().fn;
    // Integer data keep every partial sum exact, so any order gives the exact values.
    std::mt19937 rng(11);
    // Values in [-1000, 1000] with n <= 100 keep s1 and s2 far below 2^53, so both are exact.
    std::uniform_int_distribution<int> d(-1000, 1000);
    for (const int n : {2, 3, 4, 7, 8, 9, 12, 15, 16, 17, 100})
        for (const std::size_t offset : {0, 8, 4})
        {
            Placed<double> p(std::size_t(n), offset);
            double s1 = 0, s2 = 0;
            for (int i = 0; i < n; ++i)
            {
                const double x = d(rng);
                p.set(i, x);
                s1 += x;
                s2 += x * x;
            }
            double out = 0;
            f.sumF64(p.data(), n, &out);
            EXPECT_EQ(out, s1) << n << " at " << offset;
            f.stdDevF64(p.data(), n, &out);
            // n s2 - s1^2 is exact as well. The comparison is exact, so the kernel must give the
            // same double as sqrt(num / (n (n - 1))).
            const double num = s2 * n - s1 * s1;
            EXPECT_EQ(out, std::sqrt(num / (double(n) * (n - 1)))) << n << " at " << offset;
        }
    // NaN and infinity inputs must give 0.0, as the expectations below require.
    const double withNaN[] = {1, std::nan(""), 3}, withInf[] = {1, std::numeric_limits<double>::infinity()};
    double out = -1;
    f.stdDevF64(withNaN, 3, &out);
    EXPECT_EQ(out, 0.0);
    f.stdDevF64(withInf, 2, &out);
    EXPECT_EQ(out, 0.0);
}

// sqrt(2 d^2) * 2^-(s+1) is the deviation of [x, x + d] times 2^-s, rounded exactly.
std::int32_t pairDeviation(std::int64_t d, int s)
{
    // For two values the sample deviation is |d| / sqrt 2 = sqrt(2 d^2) / 2, hence the s + 1.
    // Example: d = 2 at s = 0 gives sqrt 8 / 2 = 1.414, which rounds to 1.
    return scaled_ref::saturate<std::int32_t>(scaled_ref::roundSqrtScaled(2 * d * d, s + 1));
}

// Every int16 x (every `stride`-th) beside a few partners, at scale factors where the result
// rounds, is exact and saturates.
void expectPairDeviations(const SumFns& f, int stride)
{
    // Scale -16 saturates for large differences, scale 15 gives only 0 or 1, and the others round
    // in between.
    for (const int s : {-16, -10, -1, 0, 1, 4, 15})
        for (const int partner : {-32768, 0, 32767})
        {
            // One full sweep of every difference 0..65535 in each run.
            const int step = (s == -10 && partner == -32768) ? 1 : stride;
            for (int x = -32768; x <= 32767; x += step)
            {
                const std::int16_t v[2] = {std::int16_t(x), std::int16_t(partner)};
                std::int32_t r = 0;
                f.stdDevS16(v, 2, &r, s);
                ASSERT_EQ(r, pairDeviation(std::int64_t(x) - partner, s))
                    << x << ", " << partner << " s " << s;
            }
        }
}

// Runs stride 1 for all three partners at every listed scale.
TEST_P(Sums, DISABLED_Int16DeviationOverEveryInputAndScale)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    expectPairDeviations(GetParam().fn, 1);
}

TEST_P(Sums, Int16DeviationOverEveryInput)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const SumFns& f = GetParam().fn;
    // Stride 97 keeps the ordinary run short, while scale -10 with partner -32768 still runs at
    // step 1.
    expectPairDeviations(f, 97);
    // A longer vector: exact moments, one rounding.
    const auto v = randomS16(70001, 3);
    std::int64_t s1 = 0;
    scaled_ref::i128 s2 = 0;
    for (const auto x : v)
    {
        s1 += x;
        s2 += std::int64_t(x) * x;
    }
    const double n = 70001.0;
    const double num = double(s2) * n - double(s1) * double(s1);
    std::int32_t r = 0;
    f.stdDevS16(v.data(), 70001, &r, -8);
    // Scale -8 multiplies the deviation by 256, and nearbyint rounds it in the current rounding
    // mode.
    EXPECT_EQ(r, std::int32_t(std::nearbyint(std::sqrt(num / (n * (n - 1))) * 256.0)));
}

// The two SSE copies instantiate the suite, each test named by its copy.
INSTANTIATE_TEST_SUITE_P(Copies, Sums, testing::ValuesIn(sumCopies), CopyName());
} // namespace
