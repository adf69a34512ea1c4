// Division and square root: estimate-based results against a double reference within a stated
// bound, special values exactly, warnings, and the square root's handling of the caller's MXCSR.
//
// Bounds: the estimate-based paths within the methods' bounds with the worst estimate the
// architecture allows (EstimateBounds.h, where they are derived); every lane the kernels divide or root
// exactly (zero, infinite, subnormal or huge operands,
//    negative radicands): bit for bit the correctly rounded result or the table value.
#include "ArithTestSupport.h"
#include "EstimateBounds.h"

#include "vec_arith.h"

#include <climits>
#include <sstream>

using namespace arith_test;
using vec_test::Copy;
using vec_test::CopyName;
using vec_test::needsAvx;
using vec_test::needsSse3;
using vec_test::needsSse42;

namespace
{
// Both bounds are in ulps of the float result. checkQuotient, checkRoot and the -0 divisor sweep
// all compare ulpDistance against them, so changing either value loosens or tightens every
// estimate-based check at once.
constexpr double divisionBound = estimate_bounds::division;
constexpr double sqrtBound = estimate_bounds::sqrt;

using DivFn = VecStatus (*)(const float*, float*, int);
using SqrtFn = VecStatus (*)(float*, int);
using DivKernelFn = int (*)(const float*, const float*, float*, int);

// Each row gives a display name, the entry point and the feature it needs. The parameterized
// suites below run once per row.
const Copy<DivFn> divCopies[] = {{"avx", &vec_div_avx, needsAvx},
                                 {"sse42", &vec_div_sse42, needsSse42},
                                 {"sse3", &vec_div_sse3, needsSse3}};
// The square root entry points work in place on one array and return a VecStatus, unlike the
// division ones, which take the divisors as a separate array.
const Copy<SqrtFn> sqrtCopies[] = {{"avx", &vec_sqrt_avx, needsAvx},
                                   {"sse42", &vec_sqrt_sse42, needsSse42},
                                   {"sse3", &vec_sqrt_sse3, needsSse3}};
// The kernel form writes quotients to a third array and returns a plain int. The tests here expect
// 0 from it on their inputs.
const Copy<DivKernelFn> divKernelCopies[] = {{"avx", &vec_div_kernel_avx, needsAvx},
                                             {"sse42", &vec_div_kernel_sse42, needsSse42},
                                             {"sse3", &vec_div_kernel_sse3, needsSse3}};

// Clearing the sign bit makes +0 and -0 both count as zero. For example, bits(-0.0f) is
// 0x80000000, which masks to 0, so a -0 divisor also takes the zero-divisor table.
bool isZero(float x)
{
    return (bits(x) & 0x7FFFFFFFu) == 0;
}

// The zero-divisor table: +-Inf by the dividend's sign, the quiet NaN 0x7FC00000 for 0 and NaN.
std::uint32_t zeroDivisorBits(float x)
{
    // A magnitude above 0x7F800000 is a NaN. Such a dividend, like a zero one, gets the quiet NaN.
    // For example, x = -1 has bits 0xBF800000, its magnitude is nonzero and finite, and the result
    // is 0x80000000 | 0x7F800000 = 0xFF800000, which is -Inf. The divisor's sign plays no part.
    const std::uint32_t magnitude = bits(x) & 0x7FFFFFFFu;
    if (magnitude == 0 || magnitude > 0x7F800000u)
        return 0x7FC00000u;
    return (bits(x) & 0x80000000u) | 0x7F800000u;
}

// Lanes that must be divided exactly: divisors that are subnormal, infinite, NaN or at least
// 2^126, dividends that are infinite or NaN. (Quotients at the edge of the range may go either
// way; the bound covers both.)
bool exactDivisionLane(float d, float x)
{
    // Estimate lanes are only those whose divisor magnitude lies in [FLT_MIN, 2^126) and whose
    // dividend is finite. A NaN fails both comparisons and so lands on the exact side. For
    // example, d = 2^126 is exact, while d = 2^125 with x = 1 is checked against the bound.
    const float ad = std::fabs(d), ax = std::fabs(x);
    return !(ad >= FLT_MIN && ad < std::ldexp(1.0f, 126)) || !(ax < inf);
}

// Checks one quotient lane; returns an empty string when it is right.
std::string checkQuotient(float x, float d, float got)
{
    // The order of cases matters. Zero divisors come first because a double reference would give
    // +-Inf or a NaN without the table's exact bits. NaN references then accept any NaN. Exact
    // lanes compare bits, and only the rest are measured in ulps.
    std::ostringstream why;
    if (isZero(d))
    {
        if (bits(got) != zeroDivisorBits(x))
            why << "zero divisor: got " << std::hex << bits(got) << " want " << zeroDivisorBits(x);
        return why.str();
    }
    // The double quotient of two floats is the reference. float(want) is its rounding to the
    // result type, which exact lanes must match bit for bit.
    const double want = double(x) / double(d);
    if (std::isnan(want))
    {
        if (!std::isnan(got))
            why << "want NaN, got " << got;
        return why.str();
    }
    // The infinity test catches quotients finite in double but beyond float range. For example,
    // FLT_MAX / 0.5 is 2 * FLT_MAX, which rounds to +Inf. Such lanes must come back as that
    // infinity, not merely within the bound.
    if (exactDivisionLane(d, x) || std::isinf(float(want)))
    {
        if (bits(got) != bits(float(want)))
            why << "exact lane " << x << " / " << d << ": got " << got << " want " << float(want);
        return why.str();
    }
    const double ulps = ulpDistance(got, want);
    if (ulps > divisionBound)
        why << x << " / " << d << ": " << ulps << " ulps";
    return why.str();
}

class VecDiv : public testing::TestWithParam<Copy<DivFn>>
{
};

TEST_P(VecDiv, QuotientsWithinBoundAndSpecialLanesExact)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Divisors and dividends the reciprocal path cannot serve, and zeros, visit the head, the
    // middle and the tail.
    const std::vector<float> specialDivisors = {0.0f,
                                                -0.0f,
                                                inf,
                                                -inf,
                                                qnan,
                                                denormMin,
                                                -denormBig,
                                                FLT_MAX,
                                                -3e38f,
                                                std::ldexp(1.0f, 126),
                                                std::ldexp(1.0f, 125),
                                                FLT_MIN,
                                                1e-30f,
                                                0.5f};
    const std::vector<float> specialDividends = {1.0f, -7.5f, FLT_MAX,   inf,    -inf, qnan,
                                                 0.0f, -0.0f, denormBig, 1e-30f, 3e38f};
    // shift changes every run. The dividends use seven times it, so special dividends move at a
    // different pace from special divisors and meet varied partners.
    std::size_t shift = 0;
    for (const int n : interestingLengths())
        for (const std::size_t offset : interestingOffsets())
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
            std::vector<float> d = randomFloats(std::size_t(n), unsigned(n * 13 + offset), -60, 60);
            std::vector<float> x = randomFloats(std::size_t(n), unsigned(n * 29 + offset), -60, 60);
            sprinkle(d, specialDivisors, shift);
            sprinkle(x, specialDividends, shift * 7);
            ++shift;
            // The source offset is derived from the destination's, for example 12 when offset is 0
            // and 19 when it is 1. This lets the two buffers sit at differing alignments.
            FloatBuffer src(d.size(), (offset * 7 + 12) % 48), dst(x.size(), offset);
            src.set(d);
            dst.set(x);
            // Calls take (divisors, dividends, n). The dividend buffer is overwritten in place
            // with the quotients.
            const VecStatus status = GetParam().fn(src.data(), dst.data(), n);
            // The warning is expected exactly when some divisor is +0 or -0. Infinite and NaN
            // divisors do not raise it.
            bool zeroSeen = false;
            for (const float v : d)
                zeroSeen = zeroSeen || isZero(v);
            ASSERT_EQ(status, zeroSeen ? VEC_WARN_DIV_ZERO : VEC_OK);
            const std::vector<float> got = dst.get();
            for (std::size_t i = 0; i < got.size(); ++i)
            {
                const std::string why = checkQuotient(x[i], d[i], got[i]);
                ASSERT_TRUE(why.empty()) << "element " << i << ": " << why;
            }
            // The canaries detect any write past the n elements.
            ASSERT_TRUE(dst.canariesIntact());
        }
}

TEST_P(VecDiv, ZeroDivisorTableAndWarning)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<float> x = {1, -1, 0, qnan};
    const std::vector<float> d = {0, -0.0f, 0, 0};
    // Dividends 1, -1, 0 and NaN over zero divisors of both signs check every row of the
    // zero-divisor table.
    ASSERT_EQ(GetParam().fn(d.data(), x.data(), 4), VEC_WARN_DIV_ZERO);
    EXPECT_EQ(bits(x[0]), 0x7F800000u);
    EXPECT_EQ(bits(x[1]), 0xFF800000u);
    EXPECT_EQ(bits(x[2]), 0x7FC00000u) << "0/0 is the same quiet NaN in every copy";
    EXPECT_EQ(bits(x[3]), 0x7FC00000u);

    // A -0 divisor alone in a block of ordinary lanes, at every position of 40.
    for (int at = 0; at < 40; ++at)
    {
        // Every ordinary lane is -6 / 3, so it must land within divisionBound of -2. The lone -6 /
        // -0 lane must give 0xFF800000, which is -Inf. The table takes the sign from the dividend
        // only, so the result is not the +Inf that IEEE division would give.
        std::vector<float> divisors(40, 3.0f), dividends(40, -6.0f);
        divisors[std::size_t(at)] = -0.0f;
        ASSERT_EQ(GetParam().fn(divisors.data(), dividends.data(), 40), VEC_WARN_DIV_ZERO) << at;
        for (int i = 0; i < 40; ++i)
            if (i == at)
                ASSERT_EQ(bits(dividends[std::size_t(i)]), 0xFF800000u);
            else
                ASSERT_LE(ulpDistance(dividends[std::size_t(i)], -2.0), divisionBound) << i;
    }
}

TEST_P(VecDiv, InfiniteDivisorIsNoZeroDivisor)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<float> x(20, 5.0f), d(20, 2.0f);
    d[3] = inf;
    d[17] = -inf;
    // Infinite divisors are not zero, so the status stays VEC_OK. The signed-zero results show
    // that the sign follows the IEEE quotient.
    ASSERT_EQ(GetParam().fn(d.data(), x.data(), 20), VEC_OK);
    EXPECT_EQ(bits(x[3]), 0u) << "5 / +Inf is +0";
    EXPECT_EQ(bits(x[17]), 0x80000000u) << "5 / -Inf is -0";
}

TEST_P(VecDiv, ArgumentErrorsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const float divisors[4] = {1, 2, 3, 4};
    // A null pointer is reported ahead of a bad length, even for n of 0 or INT_MIN. The length
    // error is only checked with valid pointers and n <= 0. untouched confirms that no error path
    // writes to the destination.
    for (const int n : {INT_MIN, -1, 0, 4})
    {
        FloatBuffer dst(4, 0);
        EXPECT_EQ(GetParam().fn(nullptr, dst.data(), n), VEC_ERR_NULL);
        EXPECT_EQ(GetParam().fn(divisors, nullptr, n), VEC_ERR_NULL);
        if (n <= 0)
            EXPECT_EQ(GetParam().fn(divisors, dst.data(), n), VEC_ERR_LENGTH);
        EXPECT_TRUE(dst.untouched());
    }
}

// One instance runs per row of divCopies, named by CopyName.
INSTANTIATE_TEST_SUITE_P(Copies, VecDiv, testing::ValuesIn(divCopies), CopyName());

class VecDivKernel : public testing::TestWithParam<Copy<DivKernelFn>>
{
};

// Divisors and dividends stay in their own vectors, and only the separate destination is written.
TEST_P(VecDivKernel, SeparateDestination)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (const int n : {1, 5, 16, 37})
    {
        const std::vector<float> d = randomFloats(std::size_t(n), 3u + unsigned(n));
        const std::vector<float> x = randomFloats(std::size_t(n), 4u + unsigned(n));
        FloatBuffer dst(d.size(), 20);
        EXPECT_EQ(GetParam().fn(d.data(), x.data(), dst.data(), n), 0);
        const std::vector<float> got = dst.get();
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(checkQuotient(x[std::size_t(i)], d[std::size_t(i)], got[std::size_t(i)]).empty())
                << i;
        ASSERT_TRUE(dst.canariesIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivKernel, testing::ValuesIn(divKernelCopies), CopyName());

// Here the second pointer is a single constant, and each output is that constant divided by the
// matching divisor.
TEST(VecDivConstRev, ConstantOverEachDivisor)
{
    const Copy<DivKernelFn> copies[] = {{"sse42", &vec_div_const_rev_sse42, needsSse42},
                                        {"sse3", &vec_div_const_rev_sse3, needsSse3}};
    for (const auto& copy : copies)
    {
        // A variant is skipped when processorHas reports that its feature is missing.
        if (!vec_test::processorHas(copy.needs))
            continue;
        const float one = 1.0f;
        const float d2[2] = {2.0f, 0.0f};
        float out2[2];
        // A zero divisor makes the return nonzero. The second lane must be +Inf because the
        // constant 1 is positive.
        EXPECT_NE(copy.fn(d2, &one, out2, 2), 0);
        EXPECT_EQ(out2[0], 0.5f);
        EXPECT_EQ(bits(out2[1]), 0x7F800000u);

        const float value = -3.0f;
        for (const int n : {1, 3, 8, 13, 64})
        {
            std::vector<float> d = randomFloats(std::size_t(n), 8u + unsigned(n));
            FloatBuffer dst(d.size(), 4);
            EXPECT_EQ(copy.fn(d.data(), &value, dst.data(), n), 0);
            const std::vector<float> got = dst.get();
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE(checkQuotient(value, d[std::size_t(i)], got[std::size_t(i)]).empty())
                    << copy.name << " " << i;
        }
    }
}

// ---- Square root ------------------------------------------------------------------------------

std::string checkRoot(float x, float got)
{
    std::ostringstream why;
    // -0 is not below zero, so it falls through to the exact path and must give -0. A negative NaN
    // also fails the comparison and is handled as NaN. Only ordered negatives must give
    // 0xFFC00000.
    if (x < 0.0f)
    {
        if (bits(got) != 0xFFC00000u)
            why << "sqrt(" << x << ") should be the default NaN, got " << std::hex << bits(got);
        return why.str();
    }
    const double want = std::sqrt(double(x));
    // Zeros, infinities, NaN and subnormals only ever take the exact root.
    const bool exactLane = x == 0.0f || !(x < inf) || x < FLT_MIN;
    if (exactLane)
    {
        // For a NaN input, any NaN passes. Every other exact lane must equal the float rounding of
        // the double root bit for bit.
        if (std::isnan(x) ? !std::isnan(got) : bits(got) != bits(float(want)))
            why << "sqrt(" << x << ") exact: got " << got;
        return why.str();
    }
    const double ulps = ulpDistance(got, want);
    if (ulps > sqrtBound)
        why << "sqrt(" << x << "): " << ulps << " ulps";
    return why.str();
}

class VecSqrt : public testing::TestWithParam<Copy<SqrtFn>>
{
};

TEST_P(VecSqrt, RootsWithinBoundAndSpecialsExact)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const std::vector<float> specials = {0.0f,      -0.0f, inf,        -inf,    qnan,    negQnan, denormMin,
                                         denormBig, -1.0f, -denormMin, FLT_MAX, FLT_MIN, 4.0f};
    std::size_t shift = 0;
    for (const int n : interestingLengths())
        for (const std::size_t offset : interestingOffsets())
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
            std::vector<float> x = randomFloats(std::size_t(n), unsigned(n * 11 + offset), -126, 127, false);
            sprinkle(x, specials, shift++);
            FloatBuffer buffer(x.size(), offset);
            buffer.set(x);
            bool negative = false;
            for (const float v : x)
                negative = negative || v < 0.0f;
            // The warning is expected exactly when an element compares below zero. -0 and negative
            // NaNs therefore do not trigger it, which TableOfSpecialResults also checks.
            ASSERT_EQ(GetParam().fn(buffer.data(), n), negative ? VEC_WARN_SQRT_NEGATIVE : VEC_OK);
            const std::vector<float> got = buffer.get();
            for (std::size_t i = 0; i < got.size(); ++i)
            {
                const std::string why = checkRoot(x[i], got[i]);
                ASSERT_TRUE(why.empty()) << "element " << i << ": " << why;
            }
            ASSERT_TRUE(buffer.canariesIntact());
        }
}

TEST_P(VecSqrt, TableOfSpecialResults)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    float x[4] = {4.0f, -1.0f, -0.0f, inf};
    EXPECT_EQ(GetParam().fn(x, 4), VEC_WARN_SQRT_NEGATIVE);
    EXPECT_EQ(x[0], 2.0f);
    EXPECT_TRUE(std::isnan(x[1]));
    EXPECT_EQ(bits(x[2]), 0x80000000u);
    EXPECT_EQ(x[3], inf);
    float nan[1] = {negQnan};
    EXPECT_EQ(GetParam().fn(nan, 1), VEC_OK) << "a NaN is no negative element";
    EXPECT_TRUE(std::isnan(nan[0]));
    // A null array is reported ahead of the bad length 0. With a valid array, both 0 and -3 give
    // the length error.
    EXPECT_EQ(GetParam().fn(nullptr, 0), VEC_ERR_NULL);
    EXPECT_EQ(GetParam().fn(x, 0), VEC_ERR_LENGTH);
    EXPECT_EQ(GetParam().fn(x, -3), VEC_ERR_LENGTH);
}

// True when this processor (or emulator) records the invalid flag of an SSE instruction.
bool invalidFlagRecorded()
{
    SavedMxcsr restore;
    // The default MXCSR masks every exception and clears the flags, so 0/0 can only set the
    // invalid flag, not trap. The volatiles keep the division and its result from being folded
    // away.
    _mm_setcsr(0x1F80u);
    volatile float zero = 0.0f;
    const __m128 r = _mm_div_ss(_mm_set_ss(zero), _mm_set_ss(zero));
    volatile float sink = _mm_cvtss_f32(r);
    (void)sink;
    return (_mm_getcsr() & 1u) != 0;
}

TEST_P(VecSqrt, CallersControlBitsComeBackAndItsInvalidFlagDoesNotLinger)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The destructor restores the test runner's own MXCSR even when an assertion ends the test
    // early.
    SavedMxcsr restore;
    struct Case
    {
        unsigned caller; // MXCSR on entry
        const char* what;
    };
    const Case cases[] = {
        {0x1F80u & ~0x80u, "invalid-operation exception unmasked"},
        {0x1F80u | 0x6000u, "round toward zero, all masked"},
        {0x1F80u | 0x8040u, "flush-to-zero and denormals-are-zero"},
        {0x1F80u | 0x1u, "caller's own invalid flag set"},
    };
    for (const Case& c : cases)
    {
        // Two negative lanes far apart make the root raise invalid in more than one place within
        // the 40 elements.
        std::vector<float> x(40, 9.0f);
        x[5] = -1.0f;
        x[33] = -4.0f;
        _mm_setcsr(c.caller);
        const VecStatus status = GetParam().fn(x.data(), int(x.size()));
        // MXCSR is read before anything else runs and then reset at once. after therefore holds
        // exactly what the root left, and the checks run under the default setting.
        const unsigned after = _mm_getcsr();
        _mm_setcsr(0x1F80u);
        EXPECT_EQ(status, VEC_WARN_SQRT_NEGATIVE) << c.what;
        // Bits 6 to 15 must come back exactly as the caller set them. These are the
        // denormals-are-zero bit, the exception masks, the rounding field and flush-to-zero.
        EXPECT_EQ(after & 0xFFC0u, c.caller & 0xFFC0u) << c.what << ": control bits";
        // The invalid flag must equal the caller's own. It stays clear when the caller had it
        // clear, despite the negative lanes, and stays set when the caller had set it.
        EXPECT_EQ(after & 1u, c.caller & 1u) << c.what << ": invalid flag";
        EXPECT_TRUE(std::isnan(x[5]) && std::isnan(x[33])) << c.what;
    }
    // On a model that records no flags, the flag comparison passes whatever the code does, so the
    // log notes that only control bits were tested.
    if (!invalidFlagRecorded())
        GTEST_LOG_(INFO) << "this processor model records no SSE flags; only control bits were checked";
}

// Positive subnormals inside long vectors, one every 17 elements so each sits among normal
// values in its block, shifted until every position was covered: each root is exact.
TEST_P(VecSqrt, SubnormalsInLongVectorsGetTheirExactRoot)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const int n = 8193;
    for (int shift = 0; shift < 17; ++shift)
    {
        std::vector<float> v(n), want(n);
        for (int i = 0; i < n; ++i)
        {
            // (i - shift) % 17 is zero only for i = shift, shift + 17, and so on. For i < shift it
            // is negative and nonzero. The subnormal bits 0x00400001 + i stay below 0x00800000 for
            // all i up to 8192, so every chosen value is subnormal. The others cycle through 2 to
            // 6.
            v[i] = (i - shift) % 17 == 0 ? fromBits(0x00400001u + std::uint32_t(i)) : 2.0f + float(i % 5);
            want[i] = std::sqrt(v[i]);
        }
        ASSERT_EQ(GetParam().fn(v.data(), n), VEC_OK);
        // Only the subnormal lanes are compared, with their roots required bit for bit.
        for (int i = shift; i < n; i += 17)
            ASSERT_EQ(bits(v[i]), bits(want[i])) << GetParam().name << " element " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecSqrt, testing::ValuesIn(sqrtCopies), CopyName());

} // namespace
