// Int16 norms: exact integer references at even and odd addresses, the spot values, and the
// lengths at which 32-bit partial sums would overflow.
#include "IntReduceTestSupport.h"

#include <algorithm>
#include <cstdlib>

using namespace intreduce_test;
using vec_test::CopyName;

namespace
{
// One copy's six norm kernels. inf and l1 write int32 and the rest write int64; l1 keeps only the
// low 32 bits of its sum.
struct NormFns
{
    void (*inf)(const std::int16_t*, std::uint32_t, std::int32_t*);
    void (*l1)(const std::int16_t*, std::uint32_t, std::int32_t*);
    void (*l2sq)(const std::int16_t*, std::uint32_t, std::int64_t*);
    void (*diffInf)(const std::int16_t*, const std::int16_t*, std::uint32_t, std::int64_t*);
    void (*diffL1)(const std::int16_t*, const std::int16_t*, std::uint32_t, std::int64_t*);
    void (*diffL2sq)(const std::int16_t*, const std::int16_t*, std::uint32_t, std::int64_t*);
};

// Pastes the copy suffix onto each of the six names, in the order of the NormFns fields.
#define NORM_FNS(s)                                                                                          \
    NormFns                                                                                                  \
    {                                                                                                        \
        &vec_norm_inf_s16_##s, &vec_norm_l1_s16_##s, &vec_norm_l2sq_s16_##s, &vec_norm_diff_inf_s16_##s,     \
            &vec_norm_diff_l1_s16_##s, &vec_norm_diff_l2sq_s16_##s                                           \
    }

const vec_test::Copy<NormFns> normCopies[] = {
    {"avx", NORM_FNS(avx), vec_test::needsAvx},
    {"sse42", NORM_FNS(sse42), vec_test::needsSse42},
    {"sse3", NORM_FNS(sse3), vec_test::needsSse3},
};

class NormS16 : public testing::TestWithParam<vec_test::Copy<NormFns>>
{
};

struct Exact
{
    std::int64_t inf = 0, l1 = 0, l2sq = 0, diffInf = 0, diffL1 = 0, diffL2sq = 0;
};

// b is read at a's indices, so b must be at least as long as a.
Exact reference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    Exact e;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        // The difference is formed in int64 because 32767 - (-32768) = 65535 does not fit int16.
        // llabs of -32768 gives 32768.
        const std::int64_t x = a[i], d = std::int64_t(a[i]) - b[i];
        e.inf = std::max<std::int64_t>(e.inf, std::llabs(x));
        e.l1 += std::llabs(x);
        e.l2sq += x * x;
        e.diffInf = std::max<std::int64_t>(e.diffInf, std::llabs(d));
        e.diffL1 += std::llabs(d);
        e.diffL2sq += d * d;
    }
    return e;
}

// Every member on a and b placed at the given byte offsets; checks against the exact values.
void expectExact(const NormFns& f, const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                 std::size_t offA, std::size_t offB)
{
    // Odd byte offsets leave the int16 data misaligned.
    Placed<std::int16_t> pa(a.size(), offA), pb(b.size(), offB);
    pa.fill(a);
    pb.fill(b);
    const Exact e = reference(a, b);
    const auto n = std::uint32_t(a.size());
    // Results are preset to -1 so a call that writes nothing shows up.
    std::int32_t r32 = -1;
    std::int64_t r64 = -1;
    f.inf(pa.data(), n, &r32);
    EXPECT_EQ(r32, e.inf);
    f.l1(pa.data(), n, &r32);
    // The l1 sum is compared only in its low 32 bits, both sides read as unsigned.
    EXPECT_EQ(std::uint32_t(r32), std::uint32_t(std::uint64_t(e.l1))); // the low 32 bits
    f.l2sq(pa.data(), n, &r64);
    EXPECT_EQ(r64, e.l2sq);
    f.diffInf(pa.data(), pb.data(), n, &r64);
    EXPECT_EQ(r64, e.diffInf);
    f.diffL1(pa.data(), pb.data(), n, &r64);
    EXPECT_EQ(r64, e.diffL1);
    f.diffL2sq(pa.data(), pb.data(), n, &r64);
    EXPECT_EQ(r64, e.diffL2sq);
    EXPECT_TRUE(pa.canariesIntact() && pb.canariesIntact());
}

TEST_P(NormS16, SpotValues)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const NormFns& f = GetParam().fn;
    std::int32_t r32 = 0;
    std::int64_t r64 = 0;
    const std::int16_t minOnly[] = {-32768};
    f.inf(minOnly, 1, &r32);
    // |-32768| = 32768, which an int16 result could not hold.
    EXPECT_EQ(r32, 32768);
    const std::int16_t fiveThree[] = {5, -3}, sevenThree[] = {-7, 3};
    f.inf(fiveThree, 2, &r32);
    EXPECT_EQ(r32, 5);
    f.inf(sevenThree, 2, &r32);
    EXPECT_EQ(r32, 7);
    const std::int16_t extremes[] = {-32768, 32767};
    f.l1(extremes, 2, &r32);
    // 32768 + 32767.
    EXPECT_EQ(r32, 65535);
    const std::int16_t mins[] = {-32768, -32768};
    f.l2sq(mins, 2, &r64);
    // 2 × 2^30 = 2^31, one past INT32_MAX.
    EXPECT_EQ(r64, 2147483648LL);
    const std::int16_t top[] = {32767}, bottom[] = {-32768};
    f.diffInf(top, bottom, 1, &r64);
    EXPECT_EQ(r64, 65535);
    f.diffL2sq(top, bottom, 1, &r64);
    // 65535^2.
    EXPECT_EQ(r64, 4294836225LL);
    const std::int16_t a[] = {1, -1, 5}, b[] = {-1, 1, 5};
    f.diffL1(a, b, 3, &r64);
    // |2| + |-2| + 0.
    EXPECT_EQ(r64, 4);
}

TEST_P(NormS16, ExactAtEveryLengthAndOffset)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 40; ++n)
        lengths.push_back(n);
    // 63, 64 and 65 sit around a power of two; 1000 and 4099 are longer lengths that leave
    // remainders.
    lengths.insert(lengths.end(), {63, 64, 65, 1000, 4099});
    std::uint32_t seed = 1;
    for (const std::size_t n : lengths)
        for (const std::size_t offA : {0, 2, 6, 14, 1, 7})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offA);
            const auto a = randomS16(n, seed++);
            const auto b = randomS16(n, seed++);
            // b's offset, (3 offA + 4) mod 16, differs from offA for most offsets: 0 gives 4 and 1
            // gives 7.
            expectExact(GetParam().fn, a, b, offA, (offA * 3 + 4) % 16);
        }
}

TEST_P(NormS16, ExtremeValuesAtLengthsWhereLanesWouldOverflow)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Differences of 65535 everywhere: 32-bit lanes of the difference L1 norm would overflow
    // after 262,144 elements; 600,017 elements cross two folds and leave a tail.
    const std::size_t n = 600017;
    const std::vector<std::int16_t> a(n, 32767), b(n, -32768);
    std::int64_t r64 = 0;
    GetParam().fn.diffL1(a.data(), b.data(), std::uint32_t(n), &r64);
    // 65535 × 600017 ≈ 3.9e10, past 32 bits.
    EXPECT_EQ(r64, 65535LL * std::int64_t(n));
    GetParam().fn.diffL2sq(a.data(), b.data(), std::uint32_t(n), &r64);
    EXPECT_EQ(r64, 4294836225LL * std::int64_t(n));
    GetParam().fn.diffInf(a.data(), b.data(), std::uint32_t(n), &r64);
    EXPECT_EQ(r64, 65535);
    // The one-array sums past 2^31: l1 keeps the low 32 bits, l2sq is exact.
    std::int32_t r32 = 0;
    GetParam().fn.l1(b.data(), std::uint32_t(n), &r32);
    // 32768 × 600017 = 19661357056; only its low 32 bits are compared.
    EXPECT_EQ(std::uint32_t(r32), std::uint32_t(32768ull * n));
    GetParam().fn.l2sq(b.data(), std::uint32_t(n), &r64);
    // Each element contributes 32768^2 = 2^30.
    EXPECT_EQ(r64, 1073741824LL * std::int64_t(n));
}

// Runs every copy the processor supports on the same data, first at odd offsets 3 and 5 and then
// unplaced, all against one reference.
TEST(NormS16Copies, SameBitsInEveryCopy)
{
    const auto a = randomS16(777, 99), b = randomS16(777, 100);
    const Exact e = reference(a, b);
    for (const auto& c : normCopies)
    {
        // Copies the processor lacks are skipped, not failed.
        if (!vec_test::processorHas(c.needs))
            continue;
        SCOPED_TRACE(c.name);
        expectExact(c.fn, a, b, 3, 5);
        std::int64_t r = 0;
        c.fn.diffL1(a.data(), b.data(), 777, &r);
        EXPECT_EQ(r, e.diffL1);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, NormS16, testing::ValuesIn(normCopies), CopyName());
} // namespace
