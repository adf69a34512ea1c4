/*
 * Tests the statistics copies: maximum and minimum with and without an index, the element-wise
 * maximum and minimum, the dot product and the Euclidean norm. Each parameterised suite runs once
 * per statsCopies entry and is skipped where the processor lacks that copy. checkBoth compares the
 * three extreme entry points with a scalar reference that keeps the first index and never lets a
 * NaN win. The other tests check argument errors, canaries, misaligned and long arrays, the exact
 * summation order of the dot product, and which copies must agree bit for bit. Two unparameterised
 * tests call the SSE3 block workers directly and compare copies.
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
class Extrema : public testing::TestWithParam<vec_test::Copy<StatsFns>>
{
};
class DotNorm : public testing::TestWithParam<vec_test::Copy<StatsFns>>
{
};

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// First index of the extreme, NaNs never replacing (a NaN x[0] stays).
void referenceExtreme(const float* x, int n, bool max, float& m, int& index)
{
    m = x[0];
    index = 0;
    for (int i = 1; i < n; ++i)
        if (max ? x[i] > m : x[i] < m)
        {
            m = x[i];
            index = i;
        }
}

// Checks the maximum and then the minimum, each through three entry points: value and index, value
// only, and value with a null index. NaN results are checked with isnan because a NaN never equals
// itself.
void checkBoth(const StatsFns& f, const float* x, int n)
{
    for (const bool max : {true, false})
    {
        float m;
        int at;
        referenceExtreme(x, n, max, m, at);
        // The -1 starting values make an output that was never written fail the comparison.
        float value = -1;
        int index = -1;
        ASSERT_EQ((max ? f.maxIndex : f.minIndex)(x, n, &value, &index), VEC_OK);
        ASSERT_EQ(index, at) << (max ? "max" : "min");
        if (std::isnan(m))
            ASSERT_TRUE(std::isnan(value));
        else
            ASSERT_EQ(value, m);
        float alone = -1;
        ASSERT_EQ((max ? f.max : f.min)(x, n, &alone), VEC_OK);
        if (std::isnan(m))
            ASSERT_TRUE(std::isnan(alone));
        else
            ASSERT_EQ(alone, m);
        float viaNull = -1;
        ASSERT_EQ((max ? f.maxIndex : f.minIndex)(x, n, &viaNull, nullptr), VEC_OK);
        // Bits are compared here, so both entry points must agree even on the sign of a zero
        // result.
        ASSERT_EQ(bits(viaNull), bits(alone));
    }
}

TEST_P(Extrema, ArgumentErrorsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    float src[4] = {1, 2, 3, 4}, value = 42;
    int index = 42;
    for (const auto fn : {f.maxIndex, f.minIndex})
    {
        EXPECT_EQ(fn(nullptr, 4, &value, &index), VEC_ERR_NULL);
        // A null value pointer is an error even with length 0, so the null checks come before the
        // length check.
        EXPECT_EQ(fn(src, 0, nullptr, &index), VEC_ERR_NULL);
        EXPECT_EQ(fn(src, 0, &value, &index), VEC_ERR_LENGTH);
        // A null index pointer is allowed: length -1 gives a length error, not a null error.
        EXPECT_EQ(fn(src, -1, &value, nullptr), VEC_ERR_LENGTH);
    }
    EXPECT_EQ(f.max(src, 0, nullptr), VEC_ERR_NULL);
    EXPECT_EQ(f.min(src, 0, &value), VEC_ERR_LENGTH);
    EXPECT_EQ(f.maxEvery(nullptr, src, 4), VEC_ERR_NULL);
    EXPECT_EQ(f.maxEvery(src, nullptr, 0), VEC_ERR_NULL);
    EXPECT_EQ(f.maxEvery(src, src, 0), VEC_ERR_LENGTH);
    // None of the error returns may write either output.
    EXPECT_EQ(value, 42);
    EXPECT_EQ(index, 42);
}

TEST_P(Extrema, SpotValues)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    const float a[4] = {3, 7, 7, 1}, b[4] = {2, 1, 5, 1};
    float value;
    int index;
    // The ties at indices 1 and 2 must give index 1; for b below, the minimum 1 appears at indices
    // 1 and 3 and must give 1.
    ASSERT_EQ(f.maxIndex(a, 4, &value, &index), VEC_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(index, 1);
    ASSERT_EQ(f.minIndex(b, 4, &value, &index), VEC_OK);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(index, 1);
    // The maximum at 40 and 2100: the later block does not raise it.
    std::vector<float> v(5000, 0.0f);
    // The equal value at 2100 must not move the index away from 40.
    v[40] = v[2100] = 9.0f;
    ASSERT_EQ(f.maxIndex(v.data(), 5000, &value, &index), VEC_OK);
    EXPECT_EQ(index, 40);
}

// Many ties (values from a small range): the lowest index on every path, length and alignment.
TEST_P(Extrema, TiesGoToTheLowestIndex)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // A fixed seed makes every failing case repeatable.
    std::mt19937 rng(3);
    std::vector<int> counts;
    // Every length from 1 to 70, plus lengths around 2048 and larger, covers each tail size and
    // the block boundaries.
    for (int n = 1; n <= 70; ++n)
        counts.push_back(n);
    for (const int n : {100, 2047, 2048, 2049, 2056, 4100, 6000})
        counts.push_back(n);
    for (const int n : counts)
        for (std::size_t offset = 0; offset < 8; ++offset)
            for (const int range : {3, 1000})
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset << " range " << range);
                Floats v(std::size_t(n), offset);
                for (int i = 0; i < n; ++i)
                    v[std::size_t(i)] = float(int(rng() % unsigned(range))) - 1.0f;
                checkBoth(GetParam().fn, v.data(), n);
                for (int i = 0; i < n; ++i) // all equal, signed zeros mixed in
                    v[std::size_t(i)] = i % 3 == 1 ? -0.0f : 0.0f;
                checkBoth(GetParam().fn, v.data(), n);
            }
}

// A NaN never replaces the running extreme; a NaN first element is the result at index 0.
TEST_P(Extrema, NaNRules)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (const int n : {1, 5, 33, 34, 100, 2100, 5000})
        for (std::size_t offset = 0; offset < 8; offset += 3)
            for (const int where : {0, 1, 8, 17, n / 2, n - 1})
            {
                if (where >= n)
                    continue;
                SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset << " NaN at " << where);
                Floats v(std::size_t(n), offset);
                for (int i = 0; i < n; ++i)
                    v[std::size_t(i)] = float((i * 37) % 101);
                v[std::size_t(where)] = nan;
                // A second NaN 16 elements later checks that NaNs in later groups are also
                // skipped.
                if (where + 16 < n)
                    v[std::size_t(where + 16)] = nan;
                checkBoth(GetParam().fn, v.data(), n);
            }
}

TEST_P(Extrema, InfinitiesAndIndicesAbove2To24)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (std::size_t offset = 0; offset < 8; offset += 1)
    {
        Floats v(50, offset);
        // With every element -inf, the value is -inf and the tie rule gives index 0; the minimum
        // over all +inf below works the same way.
        for (int i = 0; i < 50; ++i)
            v[std::size_t(i)] = -inf;
        float value;
        int index;
        ASSERT_EQ(GetParam().fn.maxIndex(v.data(), 50, &value, &index), VEC_OK);
        EXPECT_EQ(value, -inf);
        EXPECT_EQ(index, 0);
        for (int i = 0; i < 50; ++i)
            v[std::size_t(i)] = inf;
        ASSERT_EQ(GetParam().fn.minIndex(v.data(), 50, &value, &index), VEC_OK);
        EXPECT_EQ(index, 0);
    }
    // An odd index above 2^24 cannot be held by a float: it must still come out exact.
    const int n = (1 << 24) + 40;
    std::vector<float> big(std::size_t(n), 1.0f);
    big[std::size_t(n - 7)] = 2.0f;
    big[std::size_t(n - 5)] = 0.5f;
    float value;
    int index;
    ASSERT_EQ(GetParam().fn.maxIndex(big.data(), n, &value, &index), VEC_OK);
    EXPECT_EQ(index, n - 7);
    ASSERT_EQ(GetParam().fn.minIndex(big.data(), n, &value, &index), VEC_OK);
    EXPECT_EQ(index, n - 5);
}

TEST_P(Extrema, ElementWiseMaximum)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The source wins only when it is strictly greater. Lane 2 (NaN against 3) keeps 3; lane 3 (5
    // against NaN) keeps NaN.
    float src[4] = {4, 1, nan, 5}, dst[4] = {2, 3, 3, nan};
    ASSERT_EQ(GetParam().fn.maxEvery(src, dst, 4), VEC_OK);
    EXPECT_EQ(dst[0], 4);
    EXPECT_EQ(dst[1], 3);
    EXPECT_EQ(dst[2], 3);
    EXPECT_TRUE(std::isnan(dst[3]));
    // -0 is not greater than +0, so the destination's +0 stays.
    float negZero[1] = {-0.0f}, posZero[1] = {0.0f};
    ASSERT_EQ(GetParam().fn.maxEvery(negZero, posZero, 1), VEC_OK);
    EXPECT_EQ(bits(posZero[0]), 0u);

    std::mt19937 rng(5);
    for (const int n : {1, 3, 4, 5, 17, 31, 32, 33, 100, 1000})
        for (std::size_t so = 0; so < 4; ++so)
            for (std::size_t dofs = 0; dofs < 16; dofs += 4)
                for (const bool max : {true, false})
                {
                    SCOPED_TRACE(testing::Message()
                                 << "n " << n << " src offset " << so << " dst offset " << dofs);
                    Floats s(std::size_t(n), so);
                    // The destination offsets are in bytes (0 to 12), and canaries around it catch
                    // any write past n.
                    CanaryBuffer d(std::size_t(n) * 4, dofs);
                    std::vector<float> expect(static_cast<std::size_t>(n));
                    for (int i = 0; i < n; ++i)
                    {
                        s[std::size_t(i)] = float(int(rng() % 9u));
                        d.floats()[i] = float(int(rng() % 9u));
                        const float a = s[std::size_t(i)], b = d.floats()[i];
                        // This uses the same rule as the kernel: the source only when it is
                        // strictly greater (or smaller), otherwise the destination is kept.
                        expect[std::size_t(i)] = (max ? a > b : a < b) ? a : b;
                    }
                    if (max)
                        ASSERT_EQ(GetParam().fn.maxEvery(s.data(), d.floats(), n), VEC_OK);
                    else
                        GetParam().fn.minEvery(s.data(), d.floats(), unsigned(n));
                    ASSERT_TRUE(d.canariesIntact());
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(d.floats()[i], expect[std::size_t(i)]) << i;
                }
}

INSTANTIATE_TEST_SUITE_P(Copies, Extrema, testing::ValuesIn(statsCopies), CopyName());

TEST(ExtremaWorkers, BlockAndPosition)
{
    // The NaN at index 3 is ignored. The 5 at index 4 ties with index 1, and the position search
    // must return the first, 1. The minimum -1 is at index 6.
    alignas(16) float v[16] = {1, 5, 2, nan, 5, 0, -1, 3, 4, 4, 4, 4, 4, 4, 4, 4};
    float m;
    vec_max_block_sse3(v, 16, &m);
    EXPECT_EQ(m, 5.0f);
    EXPECT_EQ(vec_index_of_value_sse3(v, &m), 1);
    vec_min_block_sse3(v, 16, &m);
    EXPECT_EQ(m, -1.0f);
    EXPECT_EQ(vec_index_of_value_sse3(v, &m), 6);
}

// ---- Dot product and norm ----------------------------------------------------------------------

TEST_P(DotNorm, ArgumentErrorsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    float a[2] = {1, 2}, out = 42;
    EXPECT_EQ(f.dot(nullptr, a, 2, &out), VEC_ERR_NULL);
    EXPECT_EQ(f.dot(a, nullptr, 2, &out), VEC_ERR_NULL);
    // A null output with length 0 is still a null error, so the null checks come first.
    EXPECT_EQ(f.dot(a, a, 0, nullptr), VEC_ERR_NULL);
    EXPECT_EQ(f.dot(a, a, 0, &out), VEC_ERR_LENGTH);
    EXPECT_EQ(f.norm(nullptr, 2, &out), VEC_ERR_NULL);
    EXPECT_EQ(f.norm(a, 2, nullptr), VEC_ERR_NULL);
    EXPECT_EQ(f.norm(a, -2, &out), VEC_ERR_LENGTH);
    EXPECT_EQ(out, 42);
}

// The float results must equal these exact sums. Random data in [-1, 1] makes any other addition
// order very likely to differ in bits.
TEST_P(DotNorm, SummationOrders)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    alignas(16) float a[32], b[32];
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 32; ++i)
    {
        a[i] = dist(rng);
        b[i] = dist(rng);
    }
    float p[32];
    for (int i = 0; i < 32; ++i)
        p[i] = a[i] * b[i];
    float out;
    ASSERT_EQ(f.dot(a, b, 1, &out), VEC_OK);
    EXPECT_EQ(out, p[0]);
    ASSERT_EQ(f.dot(a, b, 3, &out), VEC_OK);
    // Three products are summed as (p1 + p2) + p0.
    EXPECT_EQ(out, (p[1] + p[2]) + p[0]);
    float t[4];
    for (int j = 0; j < 4; ++j)
        t[j] = (p[j] + p[4 + j]) + (p[8 + j] + p[12 + j]);
    ASSERT_EQ(f.dot(a, b, 16, &out), VEC_OK);
    EXPECT_EQ(out, (t[1] + t[3]) + (t[0] + t[2]));
    // At length 17, the extra product p16 joins lane 0 straight after p0.
    t[0] = ((p[0] + p[16]) + p[4]) + (p[8] + p[12]);
    ASSERT_EQ(f.dot(a, b, 17, &out), VEC_OK);
    EXPECT_EQ(out, (t[1] + t[3]) + (t[0] + t[2]));

    float ones[40];
    for (float& x : ones)
        x = 1.0f;
    ASSERT_EQ(f.dot(ones, ones, 20, &out), VEC_OK);
    EXPECT_EQ(out, 20.0f);
    // ones + 1 starts 4 bytes into the array, so the first operand is not 16-byte aligned.
    ASSERT_EQ(f.dot(ones + 1, ones, 20, &out), VEC_OK);
    EXPECT_EQ(out, 20.0f);

    const float three4[2] = {3, 4}, minus2[1] = {-2};
    ASSERT_EQ(f.norm(three4, 2, &out), VEC_OK);
    EXPECT_EQ(out, 5.0f);
    ASSERT_EQ(f.norm(minus2, 1, &out), VEC_OK);
    EXPECT_EQ(out, 2.0f);
    ASSERT_EQ(f.norm(ones, 7, &out), VEC_OK);
    EXPECT_EQ(out, std::sqrt(7.0f));
    // 3e19 squared is about 9e38, above the float maximum of about 3.4e38, so the norm must
    // overflow to +inf.
    const float huge[3] = {1, 3e19f, 1};
    ASSERT_EQ(f.norm(huge, 3, &out), VEC_OK);
    EXPECT_EQ(out, inf);
    const float withNaN[5] = {1, 2, nan, 3, 4};
    ASSERT_EQ(f.norm(withNaN, 5, &out), VEC_OK);
    EXPECT_TRUE(std::isnan(out));
}

// Small integers: exact at every length and every alignment pair, also not 4-byte aligned.
TEST_P(DotNorm, IntegerDataExactAtEveryAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const StatsFns& f = GetParam().fn;
    // Lengths 1 to 40 step by 1, then 47, 54, 61, 68 and 75.
    for (int n = 1; n <= 80; n += (n < 40 ? 1 : 7))
        for (const std::size_t ao : {0u, 1u, 4u, 8u, 12u})
            for (const std::size_t bo : {0u, 2u, 4u, 8u, 12u})
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " a offset " << ao << " b offset " << bo);
                std::vector<std::uint8_t> sa(std::size_t(n) * 4 + 128), sb(std::size_t(n) * 4 + 128);
                // Each pointer is rounded up to the next 64-byte boundary and then moved by the
                // offset, so offsets 1 and 2 give addresses that are not multiples of 4; memcpy
                // writes the floats there.
                auto* a = reinterpret_cast<float*>(
                    sa.data() + (64 - reinterpret_cast<std::uintptr_t>(sa.data()) % 64) % 64 + ao);
                auto* b = reinterpret_cast<float*>(
                    sb.data() + (64 - reinterpret_cast<std::uintptr_t>(sb.data()) % 64) % 64 + bo);
                double dot = 0, sq = 0;
                for (int i = 0; i < n; ++i)
                {
                    // x lies in -3..3 and y in -4..4. The sums are small integers, exact in float
                    // for any order, so the result must equal float(dot) exactly.
                    const float x = float(i % 7 - 3), y = float((i * 5) % 9 - 4);
                    std::memcpy(a + i, &x, 4);
                    std::memcpy(b + i, &y, 4);
                    dot += double(x) * y;
                    sq += double(x) * x;
                }
                float out;
                ASSERT_EQ(f.dot(a, b, n, &out), VEC_OK);
                ASSERT_EQ(out, float(dot));
                ASSERT_EQ(f.norm(a, n, &out), VEC_OK);
                ASSERT_EQ(out, std::sqrt(float(sq)));
            }
}

TEST_P(DotNorm, RandomDataWithinTheFloatBound)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::mt19937 rng(13);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const int n : {5, 16, 100, 4096, 100000})
        for (const std::size_t off : {0u, 1u, 3u})
        {
            Floats a(std::size_t(n), off), b(std::size_t(n), 0);
            double dot = 0, absDot = 0;
            for (int i = 0; i < n; ++i)
            {
                a[std::size_t(i)] = dist(rng);
                b[std::size_t(i)] = dist(rng);
                dot += double(a[std::size_t(i)]) * b[std::size_t(i)];
                absDot += std::fabs(double(a[std::size_t(i)]) * b[std::size_t(i)]);
            }
            float out;
            ASSERT_EQ(GetParam().fn.dot(a.data(), b.data(), n, &out), VEC_OK);
            // Each of the 16 partial sums runs over about n/16 products.
            EXPECT_LE(std::fabs(out - dot), (n / 8.0 + 8) * std::ldexp(1.0, -24) * absDot) << n;
        }
}

INSTANTIATE_TEST_SUITE_P(Copies, DotNorm, testing::ValuesIn(statsCopies), CopyName());

// The norm is bit-identical in every copy; the dot product when n <= 15 or both arrays are
// 16-byte aligned (and always between the AVX and SSE4.2 copies, which share their code).
TEST(DotNormCopies, IdenticalWhereTheOrdersAgree)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (const int n : {3, 15, 16, 17, 33, 1000})
        for (const std::size_t ao : {0u, 1u, 2u})
            for (const std::size_t bo : {0u, 3u})
            {
                Floats a(std::size_t(n), ao), b(std::size_t(n), bo);
                for (int i = 0; i < n; ++i)
                {
                    a[std::size_t(i)] = dist(rng);
                    b[std::size_t(i)] = dist(rng);
                }
                // Results are kept in statsCopies order, only for copies the processor supports.
                std::vector<std::pair<std::string, std::pair<float, float>>> results;
                for (const auto& copy : statsCopies)
                {
                    if (!vec_test::processorHas(copy.needs))
                        continue;
                    float d, nm;
                    copy.fn.dot(a.data(), b.data(), n, &d);
                    copy.fn.norm(a.data(), n, &nm);
                    results.push_back({copy.name, {d, nm}});
                }
                for (const auto& r : results)
                {
                    // Every copy's norm must match the bits of the last supported copy.
                    EXPECT_EQ(bits(r.second.second), bits(results.back().second.second)) << r.first;
                    // Other copies always compare. The sse3 copy's dot product compares only at n
                    // <= 15 or with both offsets 0.
                    const bool sameOrder = n <= 15 || (ao == 0 && bo == 0) || r.first != "sse3";
                    // The first supported copy is the reference; when that is the sse3 copy, no
                    // dot products are compared.
                    if (sameOrder && results.front().first != "sse3")
                        EXPECT_EQ(bits(r.second.first), bits(results.front().second.first))
                            << r.first << " n " << n << " " << ao << " " << bo;
                }
            }
}
} // namespace
