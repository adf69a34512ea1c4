/*
 * Tests the in-place vector exponential and logarithm of each math copy, with every parameterised
 * test run once per entry of mathCopies and skipped where the processor lacks that copy. Each
 * kernel takes a float array and a length, overwrites the array and returns a status. The tests
 * cover argument errors, special inputs placed in every lane beside ordinary neighbours, MXCSR
 * flags, the warnings the logarithm returns, exact-length writes at each alignment and next to an
 * unreadable page, and a strided sweep against the ulp bounds from SweepSupport.h. A last test
 * requires bit-identical results from every supported copy.
 */
#include "SweepSupport.h"

#include <climits>
#include <cmath>
#include <immintrin.h>
#include <limits>

using namespace vec_math_test;
using vec_test::CanaryBuffer;
using vec_test::CopyName;
using vec_test::GuardedSource;

namespace
{
// Carries no state: the parameter is one copy, and GetParam().fn is its function table.
class ExpLn : public testing::TestWithParam<vec_test::Copy<MathFns>>
{
};

// These are the exception flag bits in the low six bits of MXCSR; the mask 0x3F used below covers
// all six, denormal and divide-by-zero included.
constexpr unsigned mxcsrInvalid = 0x01, mxcsrOverflow = 0x08, mxcsrUnderflow = 0x10, mxcsrPrecision = 0x20;

TEST_P(ExpLn, ArgumentErrorsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Both kernels share the argument rules. A null array is refused even with length 0, so the
    // null check must come before the length check.
    for (const auto fn : {GetParam().fn.exp, GetParam().fn.ln})
    {
        EXPECT_EQ(fn(nullptr, 0), VEC_ERR_NULL);
        EXPECT_EQ(fn(nullptr, 4), VEC_ERR_NULL);
        // INT_MIN is included because converting it to an unsigned count would give a huge length
        // instead of an error.
        for (const int n : {0, -1, INT_MIN})
        {
            CanaryBuffer buffer(16, 0);
            EXPECT_EQ(fn(buffer.floats(), n), VEC_ERR_LENGTH);
            // The canaries prove that nothing was written before the error was reported.
            EXPECT_TRUE(buffer.untouched());
        }
    }
}

// Each value sits between ordinary neighbours, so a special lane must not disturb its group.
TEST_P(ExpLn, ExpSpecialValuesAndBounds)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // expect selects the check. "exact" compares bits with result, "nan" accepts any NaN, "normal"
    // requires at least 2^-126, and any other text falls back to the ulp bound against std::exp.
    struct Case
    {
        std::uint32_t in;
        const char* expect; // "exact:<hex>" via `result`, "ref" (within the bound), "nan"
        std::uint32_t result;
    };
    const Case cases[] = {
        {0x42AE3333u, "ref", 0}, // 87.1: computed (about 6.8e37)
        {0x42AE3334u, "ref", 0}, // above 87.1: still finite
        {0x42B17217u, "ref", 0}, // the largest input with a finite result
        {0x42B17218u, "exact", 0x7F800000u},
        {0x7F800000u, "exact", 0x7F800000u}, // +Inf
        {0xFF800000u, "exact", 0x00000000u}, // -Inf
        {0xC2AEAC4Au, "exact", 0x00000000u}, // -87.33650207519531 flushes to +0
        {0xC2AEAC49u, "normal", 0},          // the next float above: at least 2^-126
        {0x7FC00001u, "exact", 0x7FC00000u}, // quiet NaN
        {0x7F800001u, "nan", 0},             // signalling NaN: NaN, not +Inf
        {0xFFC00000u, "nan", 0},
        {0x00000000u, "ref", 0},
        {0x80000000u, "ref", 0},
    };
    // These three ordinary values fill the three lanes that the special input does not take.
    const float neighbours[] = {1.0f, -2.5f, 0.125f};
    for (const Case& c : cases)
        for (int lane = 0; lane < 4; ++lane)
        {
            SCOPED_TRACE(testing::Message() << std::hex << "input 0x" << c.in << " lane " << lane);
            float v[4];
            // m walks the neighbours in order, skipping the special lane. For lane 2 the array is
            // {1.0, -2.5, special, 0.125}.
            for (int k = 0, m = 0; k < 4; ++k)
                v[k] = k == lane ? fromBits(c.in) : neighbours[m++];
            float alone[3] = {neighbours[0], neighbours[1], neighbours[2]};
            ASSERT_EQ(GetParam().fn.exp(v, 4), VEC_OK);
            // The neighbours run alone, with length 3, give the results they should also have in
            // v. Equal bits show that the special lane did not alter its group.
            ASSERT_EQ(GetParam().fn.exp(alone, 3), VEC_OK);
            for (int k = 0, m = 0; k < 4; ++k)
                if (k != lane)
                    EXPECT_EQ(bits(v[k]), bits(alone[m++]));
            const float y = v[lane];
            const std::string kind = c.expect;
            if (kind == "exact")
                EXPECT_EQ(bits(y), c.result);
            else if (kind == "nan")
                EXPECT_TRUE(std::isnan(y));
            else if (kind == "normal")
                EXPECT_GE(y, std::ldexp(1.0f, -126));
            else
                EXPECT_LE(ulpError(y, std::exp(double(fromBits(c.in)))), expUlpBound);
        }
}

TEST_P(ExpLn, ExpKeepsCallerFlagsAndLeavesNoNewOnes)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The whole register is saved so that the rounding and mask bits come back unchanged at the
    // end.
    const unsigned saved = _mm_getcsr();
    // Inputs beyond both the overflow and the underflow thresholds, plus a NaN, must all be
    // handled without leaving invalid, overflow or underflow set.
    float v[6] = {100.0f, std::numeric_limits<float>::quiet_NaN(), -100.0f, 1.0f, 88.5f, 0.5f};

    // Only the six flag bits are cleared; the control bits stay as the caller had them.
    _mm_setcsr(saved & ~0x3Fu);
    ASSERT_EQ(GetParam().fn.exp(v, 6), VEC_OK);
    // The precision flag is left out of this check, so the call may set it.
    EXPECT_EQ(_mm_getcsr() & (mxcsrInvalid | mxcsrOverflow | mxcsrUnderflow), 0u);

    // Flags the caller had before the call stay set, the precision flag included.
    _mm_setcsr((saved & ~0x3Fu) | mxcsrInvalid | mxcsrOverflow | mxcsrPrecision);
    float w[3] = {1.0f, 2.0f, 3.0f};
    ASSERT_EQ(GetParam().fn.exp(w, 3), VEC_OK);
    // Equality over all six bits means the call cleared none of the caller's flags and raised no
    // denormal, divide or underflow flag of its own.
    EXPECT_EQ(_mm_getcsr() & 0x3Fu, mxcsrInvalid | mxcsrOverflow | mxcsrPrecision);
    _mm_setcsr(saved);
}

TEST_P(ExpLn, LnSpecialValuesAndWarnings)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct Case
    {
        std::uint32_t in;
        std::uint32_t out;
        // This is the status the whole call must return; only the special element decides it.
        VecStatus status;
    };
    const Case exact[] = {
        {0x3F800000u, 0x00000000u, VEC_OK},               // ln 1 = 0 exactly
        {0x40000000u, 0x3F317218u, VEC_OK},               // ln 2
        {0x7F800000u, 0x7F800000u, VEC_OK},               // +Inf gives +Inf
        {0x7FC12345u, 0x7FC12345u, VEC_OK},               // quiet NaN, payload kept
        {0x7F800001u, 0x7FC00001u, VEC_OK},               // signalling NaN comes back quiet
        {0x00000000u, 0xFF800000u, VEC_WARN_LN_ZERO},     // +0
        {0x80000000u, 0xFFC00000u, VEC_WARN_LN_NEGATIVE}, // -0
        {0xBF800000u, 0xFFC00000u, VEC_WARN_LN_NEGATIVE},
        {0xFF800000u, 0xFFC00000u, VEC_WARN_LN_NEGATIVE},
        {0xFFC12345u, 0xFFC00000u, VEC_WARN_LN_NEGATIVE},
    };
    // At n = 1, 5 and 40 the special value sits at index n/2 (0, 2 or 20), so it is the only
    // element, falls in the tail, or lands inside the main path.
    for (const Case& c : exact)
        for (const int n : {1, 5, 40})
        {
            SCOPED_TRACE(testing::Message() << std::hex << "input 0x" << c.in << std::dec << " n " << n);
            Floats v(std::size_t(n), 0);
            for (int i = 0; i < n; ++i)
                v[std::size_t(i)] = 3.0f;
            v[std::size_t(n / 2)] = fromBits(c.in);
            ASSERT_EQ(GetParam().fn.ln(v.data(), n), c.status);
            EXPECT_EQ(bits(v[std::size_t(n / 2)]), c.out);
            // The first and last neighbours both start as 3.0, so their outputs must match bit for
            // bit; n = 1 has no neighbour to check.
            if (n > 1)
                EXPECT_EQ(bits(v[0]), bits(v[std::size_t(n - 1)])); // neighbours undisturbed
        }
    // Denormals give their true logarithm, not the one of a normal with exponent field 0.
    for (const std::uint32_t d : {0x00000001u, 0x00000002u, 0x00012345u, 0x007FFFFFu})
    {
        // The 2.0 neighbours put each denormal inside a vector group rather than alone.
        float v[3] = {2.0f, fromBits(d), 2.0f};
        ASSERT_EQ(GetParam().fn.ln(v, 3), VEC_OK);
        EXPECT_LE(ulpError(v[1], std::log(double(fromBits(d)))), lnUlpBound) << std::hex << d;
    }
}

TEST_P(ExpLn, LnFirstSpecialElementDecidesTheWarning)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct Case
    {
        int zeroAt;
        int negativeAt;
        VecStatus expected;
    };
    // The lower of the two positions decides the warning. Pairs far apart (0 and 300) and adjacent
    // pairs (40 and 41) are each tried in both orders.
    const Case cases[] = {{0, 1, VEC_WARN_LN_ZERO},   {1, 0, VEC_WARN_LN_NEGATIVE},
                          {0, 300, VEC_WARN_LN_ZERO}, {300, 0, VEC_WARN_LN_NEGATIVE},
                          {40, 41, VEC_WARN_LN_ZERO}, {41, 40, VEC_WARN_LN_NEGATIVE}};
    for (const Case& c : cases)
        for (std::size_t offset = 0; offset < 4; ++offset)
        {
            Floats v(400, offset);
            for (int i = 0; i < 400; ++i)
                v[std::size_t(i)] = 1.5f;
            v[std::size_t(c.zeroAt)] = 0.0f;
            v[std::size_t(c.negativeAt)] = -1.0f;
            EXPECT_EQ(GetParam().fn.ln(v.data(), 400), c.expected) << c.zeroAt << " " << c.negativeAt;
        }
}

// Lengths around the four-lane path, the eight-element main path and the 256-element blocks,
// at every float alignment: exactly n elements written, none read beyond the array.
TEST_P(ExpLn, EveryLengthAndAlignmentWritesExactlyN)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The lengths sit on both sides of 4, 8, 32 and 256, so every mix of main path, short path and
    // remainder is exercised.
    const int counts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 35, 40, 255, 256, 257, 300, 1000};
    for (const bool isExp : {true, false})
        for (const int n : counts)
            for (std::size_t offset = 0; offset < 16; offset += 4)
            {
                SCOPED_TRACE(testing::Message()
                             << (isExp ? "exp" : "ln") << " n " << n << " offset " << offset);
                // The offset is in bytes (0, 4, 8, 12), so the array starts at each float position
                // within 16 bytes.
                CanaryBuffer buffer(std::size_t(n) * 4, offset);
                float* v = buffer.floats();
                // Exponential inputs run from -6 to 7.32 (i % 37 * 0.37 - 6); logarithm inputs are
                // positive multiples of 0.731.
                for (int i = 0; i < n; ++i)
                    v[i] = isExp ? float(i % 37) * 0.37f - 6.0f : float(i + 1) * 0.731f;
                ASSERT_EQ((isExp ? GetParam().fn.exp : GetParam().fn.ln)(v, n), VEC_OK);
                ASSERT_TRUE(buffer.canariesIntact());
                for (int i = 0; i < n; ++i)
                {
                    // The same float input is rebuilt and then widened, so the reference sees
                    // exactly the value the kernel received.
                    const double x = isExp ? float(i % 37) * 0.37f - 6.0f : float(i + 1) * 0.731f;
                    ASSERT_LE(ulpError(v[i], isExp ? std::exp(x) : std::log(x)),
                              isExp ? expUlpBound : lnUlpBound)
                        << i;
                }
                // The same array ending at an unreadable page.
                GuardedSource guarded(std::size_t(n) * 4);
                // Any read past element n - 1 touches the unreadable page and faults, so passing
                // means the kernel read no further than n elements.
                auto* g = const_cast<float*>(reinterpret_cast<const float*>(guarded.data()));
                for (int i = 0; i < n; ++i)
                    g[i] = 1.0f + float(i);
                ASSERT_EQ((isExp ? GetParam().fn.exp : GetParam().fn.ln)(g, n), VEC_OK);
            }
}

// A sparse sweep over all float patterns (every 16381st), within the bounds the exhaustive
// sweep establishes.
TEST_P(ExpLn, StridedSweepWithinBounds)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Starting at 12345 visits patterns the start at 0 misses. With stride 16381 each sweep covers
    // about 262,193 patterns on one thread.
    for (const std::uint64_t first : {0ull, 12345ull})
    {
        const SweepResult e = sweep(GetParam().fn, Kernel::exp, first, 16381, 1);
        EXPECT_LE(e.worstUlp, expUlpBound) << std::hex << e.worstInput;
        EXPECT_EQ(e.bad, 0u) << std::hex << e.firstBad;
        const SweepResult l = sweep(GetParam().fn, Kernel::ln, first, 16381, 1);
        EXPECT_LE(l.worstUlp, lnUlpBound) << std::hex << l.worstInput;
        EXPECT_EQ(l.bad, 0u) << std::hex << l.firstBad;
    }
}

// Each ExpLn test runs once per mathCopies entry, and CopyName names the instance.
INSTANTIATE_TEST_SUITE_P(Copies, ExpLn, testing::ValuesIn(mathCopies), CopyName());

// The exponential and the logarithm are the same code in every copy: identical bits.
TEST(ExpLnCopies, BitIdenticalAcrossCopies)
{
    // Every 99991st pattern from 0 gives 42,954 inputs, spread over negatives, infinities and
    // NaNs, so the special paths are compared too.
    std::vector<float> data;
    for (std::uint64_t v = 0; v < (1ull << 32); v += 99991u)
        data.push_back(fromBits(std::uint32_t(v)));
    for (const bool isExp : {true, false})
    {
        // Reset for each kernel; the first supported copy's output becomes the reference for the
        // copies after it.
        std::vector<float> first;
        for (const auto& copy : mathCopies)
        {
            if (!vec_test::processorHas(copy.needs))
                continue;
            // Each copy gets a fresh copy of the inputs because the kernels overwrite their array.
            std::vector<float> v = data;
            (isExp ? copy.fn.exp : copy.fn.ln)(v.data(), int(v.size()));
            if (first.empty())
                first = v;
            else
                for (std::size_t i = 0; i < v.size(); ++i)
                    ASSERT_EQ(bits(v[i]), bits(first[i]))
                        << copy.name << " input " << std::hex << bits(data[i]);
        }
    }
}
} // namespace
