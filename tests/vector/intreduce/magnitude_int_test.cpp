// Magnitudes of complex integer arrays: the scaled 16-bit members exact over every int16
// component and scale factor, layouts and alignments that must not matter, the float member's
// accuracy, and the int32 member under every caller's control state.
#include "IntReduceTestSupport.h"
#include "ScaledReference.h"

#include <cmath>

using namespace intreduce_test;
using vec_test::CopyName;

namespace
{
// Function pointers of one processor copy. cs16 reads interleaved re, im pairs and split reads
// separate re and im arrays; both write int16 magnitudes scaled by 2^-scale. cs16f32 writes
// unscaled floats and takes no scale argument. cs32 does the scaled job for int32 pairs.
struct MagnitudeFns
{
    void (*cs16)(const std::int16_t*, std::int16_t*, int, int);
    void (*split)(const std::int16_t*, const std::int16_t*, std::int16_t*, int, int);
    // SSE copies only (null in the AVX copy).
    void (*cs16f32)(const std::int16_t*, float*, int);
    // This member is also null in the AVX copy. hasSse() reads it to decide whether the float and
    // int32 tests run.
    void (*cs32)(const std::int32_t*, std::int32_t*, int, int);
};

// One entry per processor copy: a name for the test names, its function pointers, and the feature
// it needs. Tests skip any copy whose feature the running processor lacks.
const vec_test::Copy<MagnitudeFns> magnitudeCopies[] = {
    {"avx",
     {&vec_magnitude_cs16_scaled_avx, &vec_magnitude_split_s16_scaled_avx, nullptr, nullptr},
     vec_test::needsAvx},
    {"sse42",
     {&vec_magnitude_cs16_scaled_sse42, &vec_magnitude_split_s16_scaled_sse42, &vec_magnitude_cs16_f32_sse42,
      &vec_magnitude_cs32_scaled_sse42},
     vec_test::needsSse42},
    {"sse3",
     {&vec_magnitude_cs16_scaled_sse3, &vec_magnitude_split_s16_scaled_sse3, &vec_magnitude_cs16_f32_sse3,
      &vec_magnitude_cs32_scaled_sse3},
     vec_test::needsSse3},
};

class MagnitudeInt : public testing::TestWithParam<vec_test::Copy<MagnitudeFns>>
{
protected:
    // cs32 alone stands as the marker for both cs32 and cs16f32. That holds because the table
    // leaves both null together, in the AVX entry.
    bool hasSse() const { return GetParam().fn.cs32 != nullptr; }
};

// sqrt(s) * 2^-scale rounded to nearest, ties to even, saturated at 32767; exact integers.
std::int16_t expectedMagnitude(std::int64_t s, int scale)
{
    // s is at most 2^31 (both components -32768), so it fits int64 before widening. For example, s
    // = 2^31 at scale 0 has root 46340.95, which saturates to 32767.
    return scaled_ref::saturate<std::int16_t>(scaled_ref::roundSqrtScaled(scaled_ref::u128(s), scale));
}

// The same in 64-bit integers, fast enough for the sweep over every pair; checked against the
// reference above in the ordinary run.
std::int64_t isqrt64(std::uint64_t x)
{
    // The root of a double can be off by one for large x, since a double holds only 53 bits. The
    // two loops below correct it downward and then upward until r = floor(sqrt(x)).
    auto r = std::int64_t(std::sqrt(double(x)));
    // The r > 0 test keeps the loop from going negative when x is 0.
    while (r > 0 && std::uint64_t(r) * std::uint64_t(r) > x)
        --r;
    while (std::uint64_t(r + 1) * std::uint64_t(r + 1) <= x)
        ++r;
    return r;
}

// Rounds sqrt(s) * 2^-scale to nearest, ties to even, and saturates at 32767, using only integer
// arithmetic on top of isqrt64.
std::int16_t fastMagnitude(std::int64_t s, int scale)
{
    std::int64_t r;
    if (scale <= 0)
    {
        // For scale <= 0 the result is sqrt(s * 4^-scale), so s is shifted left by -2 scale bits
        // and rooted exactly. With s <= 2^31 and scale >= -15, the shifted value stays below 2^62.
        const std::uint64_t big = std::uint64_t(s) << (-2 * scale);
        r = isqrt64(big);
        // big > r^2 + r means big >= r^2 + r + 1 > (r + 1/2)^2, so r rounds up. An integer big
        // never equals (r + 1/2)^2, so there are no ties. Example: s = 2 at scale -1 gives big = 8
        // and r = 2; 8 - 4 = 4 > 2, so the result is 3.
        r += std::int64_t(big - std::uint64_t(r * r)) > r ? 1 : 0;
    }
    else
    {
        // Shifting s right by 2 scale bits drops the fraction of s / 4^scale. That leaves the
        // floor of its root unchanged, so r = floor(sqrt(s) / 2^scale).
        r = isqrt64(std::uint64_t(s) >> (2 * scale));
        // t^2 is the value of s at which the result lies exactly halfway between r and r + 1.
        const std::int64_t t = (2 * r + 1) << (scale - 1); // (r + 1/2) 2^scale
        // Above the halfway point the result rounds up; exactly at it, it rounds up only when r is
        // odd. Example: s = 9 at scale 1 gives s >> 2 = 2, r = 1 and t = 3; s equals 9 and r is
        // odd, so the result is 2. s = 25 gives r = 2 and t = 5, a tie with r even, so the result
        // stays 2.
        if (s > t * t || (s == t * t && (r & 1) != 0))
            ++r;
    }
    // r is never negative, so only the upper bound needs saturating.
    return std::int16_t(r > 32767 ? 32767 : r);
}

TEST(MagnitudeIntReference, FastReferenceAgreesWithTheExactOne)
{
    // The fixed seed keeps the 20000 draws the same on every run.
    std::mt19937 rng(1);
    for (int i = 0; i < 20000; ++i)
    {
        // rng() % 65536 - 32768 spans the full int16 range for each component.
        const std::int64_t re = std::int64_t(rng() % 65536) - 32768, im = std::int64_t(rng() % 65536) - 32768;
        // The first draw is replaced by 2^31, the largest sum of squares two int16 components can
        // give.
        const std::int64_t s = i == 0 ? 2147483648LL : re * re + im * im;
        for (int scale = -15; scale <= 15; ++scale)
            ASSERT_EQ(fastMagnitude(s, scale), expectedMagnitude(s, scale)) << s << " scale " << scale;
    }
}

TEST_P(MagnitudeInt, SpotValues)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const MagnitudeFns& f = GetParam().fn;
    // Each case goes through both layouts. (-32768, -32768) at scale 1 is 46340.95 / 2 = 23170.47,
    // giving 23170. (3, 0) and (5, 0) at scale 1 are 1.5 and 2.5, and both round to the even 2.
    // (1, 0) at scale -15 is 32768, which saturates.
    const struct
    {
        std::int16_t re, im;
        int scale;
        std::int16_t expected;
    } cases[] = {{-32768, -32768, 0, 32767},
                 {-32768, -32768, 1, 23170},
                 {-32768, -32768, 15, 1},
                 {3, 0, 1, 2},
                 {5, 0, 1, 2},
                 {7, 0, 1, 4},
                 {3, 4, 0, 5},
                 {1, 1, -1, 3},
                 {0, 0, -15, 0},
                 {0, 0, 15, 0},
                 {1, 0, -15, 32767}};
    for (const auto& c : cases)
    {
        const std::int16_t pair[2] = {c.re, c.im};
        // Preset to -1, a value no case expects, so a call that writes nothing fails.
        std::int16_t out = -1;
        f.cs16(pair, &out, 1, c.scale);
        EXPECT_EQ(out, c.expected) << c.re << ", " << c.im << " scale " << c.scale;
        // The case's own re and im fields serve as one-element split inputs. out is reused from
        // the interleaved call, so split has to overwrite it.
        f.split(&c.re, &c.im, &out, 1, c.scale);
        EXPECT_EQ(out, c.expected) << "split " << c.re << ", " << c.im << " scale " << c.scale;
    }
}

// Every int16 re (every `stride`-th) with im = 0 (exact squares, halves at positive factors),
// im = re (2 re^2, and the pair whose sum of squares wraps) and one fixed partner, at every
// scale factor from -15 to 15.
void expectEveryComponent(const MagnitudeFns& f, int stride)
{
    std::vector<std::int16_t> pairs, re, im;
    // Each x gets three pairs, so pairs and re, im hold the same n elements in the two layouts. At
    // x = -32768 the partner x gives 2^31, which overflows a 32-bit sum.
    for (int x = -32768; x <= 32767; x += stride)
        for (const int partner : {0, x, 12345})
        {
            pairs.push_back(std::int16_t(x));
            pairs.push_back(std::int16_t(partner));
            re.push_back(std::int16_t(x));
            im.push_back(std::int16_t(partner));
        }
    const int n = int(re.size());
    std::vector<std::int16_t> out(re.size()), outSplit(re.size());
    for (int scale = -15; scale <= 15; ++scale)
    {
        f.cs16(pairs.data(), out.data(), n, scale);
        f.split(re.data(), im.data(), outSplit.data(), n, scale);
        for (int i = 0; i < n; ++i)
        {
            // Summed in int64 so the reference does not wrap for (-32768, -32768).
            const std::int64_t s = std::int64_t(re[i]) * re[i] + std::int64_t(im[i]) * im[i];
            const std::int16_t expected = expectedMagnitude(s, scale);
            ASSERT_EQ(out[i], expected) << re[i] << ", " << im[i] << " scale " << scale;
            ASSERT_EQ(outSplit[i], expected) << "split " << re[i] << ", " << im[i] << " scale " << scale;
        }
    }
}

TEST_P(MagnitudeInt, ScaledExactOverEveryComponent)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Stride 17 visits 3856 values of x, which is 11568 elements per scale.
    expectEveryComponent(GetParam().fn, 17);
}

// The DISABLED_ prefix keeps Google Test from running this unless disabled tests are requested. It
// covers every component at stride 1, then every pair up to sign and order.
TEST_P(MagnitudeInt, DISABLED_ScaledExactOverEveryInputAndScale)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    expectEveryComponent(GetParam().fn, 1);
    // Every pair 0 <= re <= im (signs and order do not change the sum of squares).
    const MagnitudeFns& f = GetParam().fn;
    // 32769 pairs hold re from 0 to 32768 for the largest im.
    std::vector<std::int16_t> pairs(2 * 32769);
    std::vector<std::int16_t> out(32769);
    for (int im = 0; im <= 32768; ++im)
    {
        for (int re = 0; re <= im; ++re)
        {
            // Components are stored negated because +32768 does not fit int16 while -32768 does;
            // the sign does not change the sum of squares.
            pairs[2 * re] = std::int16_t(-re); // -32768 for 32768
            pairs[2 * re + 1] = std::int16_t(-im);
        }
        for (const int scale : {-15, -7, -1, 0, 1, 2, 8, 15})
        {
            // Only cs16 runs here. It is checked against fastMagnitude, which the reference test
            // above ties to the exact reference.
            f.cs16(pairs.data(), out.data(), im + 1, scale);
            for (int re = 0; re <= im; ++re)
                ASSERT_EQ(out[re], fastMagnitude(std::int64_t(re) * re + std::int64_t(im) * im, scale))
                    << re << ", " << im << " scale " << scale;
        }
    }
}

TEST_P(MagnitudeInt, LayoutsAndAlignmentsGiveTheSameResults)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const MagnitudeFns& f = GetParam().fn;
    // 18 values cover the 9 pairs of the longest case.
    const auto values = randomS16(18, 21);
    for (int n = 1; n <= 9; ++n)
        for (const std::size_t offset : {0, 2, 4, 6, 10, 14})
            for (const int scale : {-3, 0, 5})
            {
                // re, im and the outputs mostly sit at offsets other than pairs', so inputs and
                // outputs differ in alignment within one call. b keeps a fixed offset of 6.
                Placed<std::int16_t> pairs(2 * std::size_t(n), offset), re(std::size_t(n), offset + 2),
                    im(std::size_t(n), offset * 3), a(std::size_t(n), offset), b(std::size_t(n), 6);
                for (int i = 0; i < n; ++i)
                {
                    pairs.set(2 * i, values[2 * i]);
                    pairs.set(2 * i + 1, values[2 * i + 1]);
                    re.set(i, values[2 * i]);
                    im.set(i, values[2 * i + 1]);
                }
                f.cs16(pairs.data(), a.data(), n, scale);
                f.split(re.data(), im.data(), b.data(), n, scale);
                for (int i = 0; i < n; ++i)
                {
                    const std::int64_t s = std::int64_t(values[2 * i]) * values[2 * i] +
                                           std::int64_t(values[2 * i + 1]) * values[2 * i + 1];
                    // The split result is compared with the interleaved one, which the line above
                    // ties to the reference.
                    ASSERT_EQ(a.get(i), expectedMagnitude(s, scale)) << "n " << n << " offset " << offset;
                    ASSERT_EQ(b.get(i), a.get(i)) << "n " << n << " offset " << offset;
                }
                // The canaries around a and b catch any write past the n outputs.
                EXPECT_TRUE(a.canariesIntact() && b.canariesIntact()) << "n " << n << " offset " << offset;
                // In place: dst is the source.
                f.cs16(pairs.data(), pairs.data(), n, scale);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(pairs.get(i), a.get(i));
                // The split output goes over re, which is indexed like its input, and must still
                // match a.
                f.split(re.data(), im.data(), re.data(), n, scale);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(re.get(i), a.get(i));
            }
}

TEST_P(MagnitudeInt, FloatMagnitudesWithinTheEstimatesAccuracy)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Only the AVX entry has null float and int32 members, so the test skips there.
    if (!hasSse())
        GTEST_SKIP() << "no float or int32 magnitude in this copy";
    const MagnitudeFns& f = GetParam().fn;
    // 1003 is not a multiple of 2, 4 or 8, so a tail remains after whole blocks.
    std::vector<std::int16_t> pairs = randomS16(2 * 1003, 8);
    // Pair 0 has the largest magnitude, 46340.95. Pair 1 is zero, and pair 5 is (0, 1).
    pairs[0] = pairs[1] = -32768;
    pairs[2] = pairs[3] = 0;
    pairs[10] = 0;
    pairs[11] = 1;
    for (const std::size_t offset : {0, 4, 2})
    {
        Placed<float> out(1003, offset);
        f.cs16f32(pairs.data(), out.data(), 1003);
        for (int i = 0; i < 1003; ++i)
        {
            const double exact =
                std::sqrt(double(pairs[2 * i]) * pairs[2 * i] + double(pairs[2 * i + 1]) * pairs[2 * i + 1]);
            // The tolerance is relative, 2^-21 of the exact value, so the zero pair must come out
            // exactly zero.
            ASSERT_NEAR(out.get(i), exact, exact * 0x1p-21) << i;
        }
        EXPECT_EQ(out.get(1), 0.0f);
        // The zero result must be +0, not -0.
        EXPECT_FALSE(std::signbit(out.get(1)));
        EXPECT_NEAR(out.get(0), 46340.95, 0.05);
        EXPECT_TRUE(out.canariesIntact());
    }
}

TEST_P(MagnitudeInt, Int32MagnitudesUnderEveryCallersState)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    if (!hasSse())
        GTEST_SKIP() << "no float or int32 magnitude in this copy";
    const MagnitudeFns& f = GetParam().fn;
    const struct
    {
        std::int32_t re, im;
        int scale;
        std::int32_t expected;
    } cases[] = {{INT32_MIN, INT32_MIN, 0, 2147483647},
                 {3, 0, 1, 2},
                 {5, 0, 1, 2},
                 {7, 0, 1, 4},
                 {1, 0, -31, 2147483647},
                 {1, 0, -30, 1073741824},
                 {3, 4, 0, 5},
                 {1, 1, -1, 3}, // 2.83
                 {2000000000, 2000000000, 1, 1414213562},
                 {INT32_MIN, INT32_MIN, 1022, 0},
                 {0, 0, -1023, 0},
                 {5, 5, 3, 1}}; // 0.88
    const int n = int(std::size(cases));
    std::vector<std::int32_t> src;
    for (const auto& c : cases)
    {
        src.push_back(c.re);
        src.push_back(c.im);
    }
    // For each state, all cases run inside underCsr with state.csr. The value it returns is then
    // checked against state.csr below.
    for (const CsrState& state : csrStates)
    {
        SCOPED_TRACE(state.name);
        // Preset to -7, which no case expects, so a missing write fails.
        std::vector<std::int32_t> out(std::size_t(n), -7);
        const unsigned after = underCsr(state.csr,
                                        [&]
                                        {
                                            // One element per call, so each case uses its own
                                            // scale.
                                            for (int i = 0; i < n; ++i)
                                                f.cs32(src.data() + 2 * i, out.data() + i, 1, cases[i].scale);
                                        });
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(out[std::size_t(i)], cases[i].expected)
                << cases[i].re << ", " << cases[i].im << " scale " << cases[i].scale;
        // The caller's rounding field and every control bit come back; flags raised meanwhile
        // may stay, the caller's own are kept.
        EXPECT_EQ(after & ~csrFlags, state.csr & ~csrFlags);
        // Flags already set in the caller's state must still be set afterwards; extra flags are
        // allowed.
        EXPECT_EQ(after & state.csr & csrFlags, state.csr & csrFlags);
    }
    // Several elements per call, in place, and n <= 0 writes nothing.
    std::vector<std::int32_t> inPlace = src;
    // These are the first three pairs at scale 1. The two odd ones are 3 / 2 = 1.5 and 5 / 2 =
    // 2.5, and both round to the even 2.
    f.cs32(inPlace.data(), inPlace.data(), 3, 1);
    EXPECT_EQ(inPlace[0], 1518500250); // 3.037e9 / 2
    EXPECT_EQ(inPlace[1], 2);
    EXPECT_EQ(inPlace[2], 2);
    std::int32_t untouched = 99;
    // n = 0 must leave the single output untouched.
    f.cs32(src.data(), &untouched, 0, 0);
    EXPECT_EQ(untouched, 99);
}

// CopyName gives each instantiation the copy's name; unsupported copies skip inside each test.
INSTANTIATE_TEST_SUITE_P(Copies, MagnitudeInt, testing::ValuesIn(magnitudeCopies), CopyName());
} // namespace
