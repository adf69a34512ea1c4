/*
 * Tests the mean and standard-deviation copies in StatsFns under the fast hint, the accurate hint
 * and hint 0. Sources are placed at any byte offset through ByteFloats, so both aligned and
 * misaligned block handling are reached. Integer data with exact partial sums must give exact
 * results. Random data must stay within error bounds that depend on the hint, and stdDevOf gives
 * the reference deviation for both. A last test calls the SSE3 workers directly with small inputs.
 */
#include "MathTestSupport.h"

#include <climits>
#include <cmath>
#include <limits>
#include <random>

using namespace vec_math_test;
using vec_test::CanaryBuffer;
using vec_test::CopyName;

namespace
{
// Fixture parameterised by one named copy of StatsFns.
class Stats : public testing::TestWithParam<vec_test::Copy<StatsFns>>
{
protected:
    bool isAvx() const { return std::string(GetParam().name) == "avx"; }
};

// Hint 0 is passed like the two named hints, and every test expects the same results from it.
constexpr int hints[] = {VEC_HINT_FAST, VEC_HINT_ACCURATE, 0};

// Floats at any byte offset (also not a multiple of 4) inside a larger buffer.
class ByteFloats
{
public:
    // Storage holds 4n + 128 bytes. first is the first 64-byte-aligned address in the buffer plus
    // byteOffset: if base % 64 is 10, it skips 54 bytes, and an offset of 3 puts first at byte 57.
    // The tail stays inside the buffer for the offsets used here.
    ByteFloats(std::size_t n, std::size_t byteOffset) : storage((n + 32) * 4)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        first = reinterpret_cast<float*>(storage.data() + (64 - base % 64) % 64 + byteOffset);
    }
    float* data() { return first; }
    // Writes through memcpy, because the address may not be a multiple of 4.
    void set(std::size_t i, float v) { std::memcpy(reinterpret_cast<std::uint8_t*>(first) + 4 * i, &v, 4); }

private:
    std::vector<std::uint8_t> storage;
    float* first;
};

// Sample deviation from the sum s1 and the sum of squares s2, returning 0 when n·s2 - s1² is not
// positive. For {1, 3}: s1 = 4, s2 = 10, and (2·10 - 16) / (1·2) = 2, so the result is √2.
double stdDevOf(double s1, double s2, int n)
{
    const double num = double(n) * s2 - s1 * s1;
    return num > 0 ? std::sqrt(num / ((double(n) - 1) * double(n))) : 0.0;
}

TEST_P(Stats, ArgumentErrorsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    const float src[3] = {1, 2, 3};
    float out = 42.0f;
    EXPECT_EQ(f.mean(nullptr, 3, &out, 1), VEC_ERR_NULL);
    // The output pointer is checked before the length: n = 0 with a null output gives
    // VEC_ERR_NULL.
    EXPECT_EQ(f.mean(src, 0, nullptr, 1), VEC_ERR_NULL);
    EXPECT_EQ(f.mean(src, 0, &out, 1), VEC_ERR_LENGTH);
    EXPECT_EQ(f.mean(src, -5, &out, 2), VEC_ERR_LENGTH);
    EXPECT_EQ(f.stdDev(nullptr, 3, &out, 1), VEC_ERR_NULL);
    EXPECT_EQ(f.stdDev(src, 0, nullptr, 1), VEC_ERR_NULL);
    // The deviation needs n ≥ 2, so a single element is a length error.
    EXPECT_EQ(f.stdDev(src, 1, &out, 1), VEC_ERR_LENGTH);
    EXPECT_EQ(f.stdDev(src, INT_MIN, &out, 2), VEC_ERR_LENGTH);
    // None of the failing calls may write the output.
    EXPECT_EQ(out, 42.0f);
}

TEST_P(Stats, SpotValues)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    for (const int hint : hints)
    {
        float out = 0;
        const float one[1] = {2.5f};
        ASSERT_EQ(f.mean(one, 1, &out, hint), VEC_OK);
        EXPECT_EQ(out, 2.5f);
        const float four[4] = {1, 2, 3, 4};
        ASSERT_EQ(f.mean(four, 4, &out, hint), VEC_OK);
        EXPECT_EQ(out, 2.5f);
        const float two[2] = {1, 3};
        ASSERT_EQ(f.stdDev(two, 2, &out, hint), VEC_OK);
        // Matches the stdDevOf trace: {1, 3} gives exactly √2.
        EXPECT_EQ(out, std::sqrt(2.0f));
        const float same[3] = {4, 4, 4};
        ASSERT_EQ(f.stdDev(same, 3, &out, hint), VEC_OK);
        // Equal values must give +0 bit for bit, not -0.
        EXPECT_EQ(bits(out), 0u);
        std::vector<float> ones(10000, 1.0f);
        ASSERT_EQ(f.mean(ones.data(), 10000, &out, hint), VEC_OK);
        EXPECT_EQ(out, 1.0f);
        ASSERT_EQ(f.stdDev(ones.data(), 10000, &out, hint), VEC_OK);
        EXPECT_EQ(out, 0.0f);
    }
}

// NaN or infinite data give a NaN deviation (not 0); the mean follows float arithmetic.
TEST_P(Stats, NonFiniteData)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const int hint : hints)
        for (const int n : {2, 3, 40, 9000})
            for (const float special : {nan, inf, -inf})
            {
                SCOPED_TRACE(testing::Message() << "hint " << hint << " n " << n << " value " << special);
                std::vector<float> v(std::size_t(n), 1.0f);
                // One special value in the middle; the deviation is NaN even for ±infinity.
                v[std::size_t(n / 2)] = special;
                float out = 0;
                ASSERT_EQ(f.stdDev(v.data(), n, &out, hint), VEC_OK);
                EXPECT_TRUE(std::isnan(out));
                ASSERT_EQ(f.mean(v.data(), n, &out, hint), VEC_OK);
                if (std::isnan(special))
                    EXPECT_TRUE(std::isnan(out));
                else
                    EXPECT_EQ(out, special);
            }
}

// Small integers: every partial sum is exact, so every scheme, copy, alignment and block
// boundary must give the exact mean and deviation.
TEST_P(Stats, IntegerDataExactAtEveryBoundaryAndAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    // Counts straddle powers of two and multiples of 8, 16, 1024 and 8192, so each loop and block
    // boundary gets a leftover.
    const int counts[] = {1,    2,    3,    5,     7,     8,     9,     15,    16,   17,   31,
                          32,   33,   63,   64,    65,    1023,  1024,  1025,  1031, 2048, 8191,
                          8192, 8193, 8200, 16385, 32767, 32768, 32769, 40000, 65600};
    for (const int n : counts)
        for (const std::size_t offset : {0u, 1u, 4u, 8u, 12u, 16u, 20u, 28u})
        {
            ByteFloats v(std::size_t(n), offset);
            double s1 = 0, s2 = 0;
            for (int i = 0; i < n; ++i)
            {
                // Values run from -5 to 5; for example, i = 2 gives 14 % 11 - 5 = -2. The sums
                // stay small integers, so they are exact in float and double.
                const float x = float((i * 7) % 11 - 5);
                v.set(std::size_t(i), x);
                s1 += x;
                s2 += double(x) * x;
            }
            for (const int hint : hints)
            {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " byte offset " << offset << " hint " << hint);
                float out = 0;
                ASSERT_EQ(f.mean(v.data(), n, &out, hint), VEC_OK);
                // Expected mean: the sum rounded to float, divided by n in double, then rounded to
                // float.
                ASSERT_EQ(out, float(double(float(s1)) / n));
                if (n >= 2)
                {
                    ASSERT_EQ(f.stdDev(v.data(), n, &out, hint), VEC_OK);
                    ASSERT_EQ(out, float(stdDevOf(s1, s2, n)));
                }
            }
        }
}

// Random data: within the error bound of float blocks (fast) or double sums (accurate).
TEST_P(Stats, RandomDataWithinTheSchemesBound)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    // Fixed seed, so every run sees the same data.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 3.0f);
    for (const int n : {10, 1000, 9000, 70000, 300000})
        for (const std::size_t offset : {0u, 4u, 8u, 2u})
        {
            ByteFloats v(std::size_t(n), offset);
            // The long double sums serve as the reference.
            long double s1 = 0, s2 = 0, abs1 = 0;
            for (int i = 0; i < n; ++i)
            {
                const float x = dist(rng);
                v.set(std::size_t(i), x);
                s1 += x;
                s2 += (long double)x * x;
                abs1 += std::fabs(x);
            }
            for (const int hint : hints)
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset << " hint " << hint);
                // Longest float chain per partial sum: 2048 (SSE fast sum), plus the folds.
                const long double gamma = hint == VEC_HINT_FAST ? 2100.0L * std::ldexp(1.0L, -24)
                                                                : (n + 10.0L) * std::ldexp(1.0L, -53);
                float mean = 0, sd = 0;
                ASSERT_EQ(f.mean(v.data(), n, &mean, hint), VEC_OK);
                // The sum error bound scaled by 1/n, plus float roundings of the sum and of the
                // result.
                const long double meanBound = (gamma * abs1 + std::fabs(s1) * std::ldexp(1.0L, -24)) / n +
                                              std::fabs(s1 / n) * std::ldexp(1.0L, -23);
                EXPECT_LE(std::fabs(mean - s1 / n), meanBound);
                ASSERT_EQ(f.stdDev(v.data(), n, &sd, hint), VEC_OK);
                const long double ref = std::sqrt((n * s2 - s1 * s1) / ((n - 1.0L) * n));
                // The deviation is checked only to a relative 1e-3 (fast) or 1e-6 (other hints) of
                // the reference.
                EXPECT_NEAR(sd, double(ref), double(ref) * (hint == VEC_HINT_FAST ? 1e-3 : 1e-6));
            }
        }
}

// At a source address that is not a multiple of 4 the AVX copy sums in plain index order in
// double, in every scheme (as does the SSE copies' fast deviation).
TEST_P(Stats, MisalignedSourceSumsInIndexOrder)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1e3f, 1e3f);
    const int n = 5000;
    // A byte offset of 3 puts every float at an address that is not a multiple of 4.
    ByteFloats v(n, 3);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const float x = dist(rng);
        v.set(std::size_t(i), x);
        s1 += double(x);
        s2 += double(x) * double(x);
    }
    for (const int hint : hints)
    {
        float out = 0;
        if (isAvx())
        {
            ASSERT_EQ(f.mean(v.data(), n, &out, hint), VEC_OK);
            // The mean must equal the index-order double sum rounded to float, then divided by n.
            EXPECT_EQ(out, float(double(float(s1)) / n));
        }
        // The SSE copies are checked here only for the fast deviation; their mean and other
        // deviations may sum in another order.
        if (isAvx() || hint == VEC_HINT_FAST)
        {
            ASSERT_EQ(f.stdDev(v.data(), n, &out, hint), VEC_OK);
            EXPECT_EQ(out, float(stdDevOf(s1, s2, n)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, Stats, testing::ValuesIn(statsCopies), CopyName());

// Workers of the SSE schemes.
TEST(StatsWorkers, BlockSummerAndSums)
{
    alignas(16) float v[37];
    for (int i = 0; i < 37; ++i)
        v[i] = float(i + 1);
    // Even and odd positions of the folded lanes: 37 elements = 2 groups of 16, one of 4, 1.
    const VecFloatPair p = vec_sum_block_sse3(v, 37);
    // 1 + 2 + … + 37 = 37·38/2 = 703, which is exact in float.
    EXPECT_EQ(p.even + p.odd, 703.0f);
    // With two elements, the even lane holds v[0] and the odd lane v[1].
    const VecFloatPair q = vec_sum_block_sse3(v, 2);
    EXPECT_EQ(q.even, 1.0f);
    EXPECT_EQ(q.odd, 2.0f);
    double s = 0;
    vec_sum_accurate_sse3(v, 37, &s);
    EXPECT_EQ(s, 703.0);
    vec_sum_fast_sse3(v, 37, &s);
    EXPECT_EQ(s, 703.0);
    // Sum of the first three values: 1 + 2 + 3 = 6.
    EXPECT_EQ(vec_sum_by_hint_sse3(v, 3, 1), 6.0);
    // (1 + 2 + 3 + 4) / 4 = 2.5.
    EXPECT_EQ(vec_mean_kernel_sse3(v, 4, 2), 2.5f);
    float sd = 0;
    // For {1, 2}: s1 = 3, s2 = 5, and (2·5 - 9) / (1·2) = 0.5, so the result is √0.5.
    vec_std_dev_fast_sse3(v, 2, &sd);
    EXPECT_EQ(sd, std::sqrt(0.5f));
    vec_std_dev_accurate_sse3(v, 2, &sd);
    EXPECT_EQ(sd, std::sqrt(0.5f));
}
} // namespace
