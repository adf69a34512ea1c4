/*
 * Tests the sine-and-cosine kernel copies in MathFns, along with the per-element routine, the
 * quadrant reduction, the tables and the error hook behind them. The parameterised SinCos suite
 * runs each test once per entry of mathCopies and skips copies the processor cannot run. Expected
 * results are the nearest floats, or errors within sinCosUlpBound of double std::sin and std::cos.
 * The double reference is used only where libmReducesExactly accepts the input. Several tests
 * clear the MXCSR exception flags, call the kernel, read the register and then restore the
 * caller's value, so each check sees only the flags raised by that one call.
 */
#include "SweepSupport.h"

#include <climits>
#include <cmath>
#include <immintrin.h>
#include <limits>

using namespace vec_math_test;
using vec_test::CanaryBuffer;
using vec_test::CopyName;

namespace
{
// Fixture parameterised by one named copy of MathFns; GetParam().fn.sinCos is the kernel under
// test.
class SinCos : public testing::TestWithParam<vec_test::Copy<MathFns>>
{
protected:
    // Compares the copy's name with "avx", for the checks where the AVX copy behaves differently
    // from the SSE copies.
    bool isAvx() const { return std::string(GetParam().name) == "avx"; }
};

TEST_P(SinCos, ArgumentChecksInTheCopysOrder)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const auto fn = GetParam().fn.sinCos;
    float src[4] = {1, 2, 3, 4};
    // Two 16-byte CanaryBuffers at offset 0; every call below fails, so neither buffer may receive
    // a single byte.
    CanaryBuffer s(16, 0), c(16, 0);
    // The AVX copy tests the length first, the SSE copies the pointers.
    EXPECT_EQ(fn(nullptr, nullptr, nullptr, 0), isAvx() ? VEC_ERR_LENGTH : VEC_ERR_NULL);
    // With valid pointers, a zero or negative length is rejected in every copy.
    EXPECT_EQ(fn(src, s.floats(), c.floats(), 0), VEC_ERR_LENGTH);
    EXPECT_EQ(fn(src, s.floats(), c.floats(), -3), VEC_ERR_LENGTH);
    // With a valid length, each of the three pointers alone being null gives VEC_ERR_NULL.
    EXPECT_EQ(fn(nullptr, s.floats(), c.floats(), 4), VEC_ERR_NULL);
    EXPECT_EQ(fn(src, nullptr, c.floats(), 4), VEC_ERR_NULL);
    EXPECT_EQ(fn(src, s.floats(), nullptr, 4), VEC_ERR_NULL);
    EXPECT_TRUE(s.untouched());
    EXPECT_TRUE(c.untouched());
}

// The float nearest to the true sine and cosine, through every route: alone (tail), in a group
// of eight with small neighbours, and in a group of large arguments.
TEST_P(SinCos, LargeArgumentsGiveTheNearestFloat)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct Case
    {
        float x;
        float sin;
        float cos;
    };
    // Arguments cover both signs, powers of two up to 2^55 and the largest finite float; each
    // expected value must match bit for bit.
    const Case cases[] = {
        {10001.0f, -0.9663352966308594f, -0.25728610157966614f},
        {-10001.0f, 0.9663352966308594f, -0.25728610157966614f},
        {20000.0f, 0.5819847583770752f, 0.8131996989250183f},
        {131072.0f, -0.9991137981414795f, 0.04209081456065178f},
        {8388608.0f, 0.43224820494651794f, -0.9017546772956848f},
        {1e9f, 0.5458434224128723f, 0.837887167930603f},
        {1073741824.0f, -0.6173264384269714f, 0.7867071032524109f},
        {18014398509481984.0f, 0.8973347544670105f, -0.4413505792617798f}, // 2^54
        {36028797018963968.0f, -0.79207843542099f, -0.6104193329811096f},  // 2^55
        {3.4028234663852886e38f, -0.5218765139579773f, 0.8530210256576538f},
    };
    for (const Case& c : cases)
        for (const int layout : {0, 1, 2})
        {
            SCOPED_TRACE(testing::Message() << "x " << c.x << " layout " << layout);
            float src[9];
            for (int k = 0; k < 9; ++k)
                src[k] = layout == 1 ? 1.0f : layout == 2 ? 3e5f + float(k) : 0.5f;
            // Index 3 lies inside the first group of eight (indices 0..7); index 8 is handled
            // alone after that group.
            const int at = layout == 0 ? 8 : 3; // 8: the tail element of n = 9
            src[at] = c.x;
            float s[9], co[9];
            ASSERT_EQ(GetParam().fn.sinCos(src, s, co, 9), VEC_OK);
            // Exact equality: the large argument must give the same float whichever route and
            // neighbours it has.
            EXPECT_EQ(s[at], c.sin);
            EXPECT_EQ(co[at], c.cos);
            for (int k = 0; k < 9; ++k)
            {
                // The neighbours must stay correct too, but only inputs whose double reference is
                // exact are compared.
                if (!libmReducesExactly(src[k]))
                    continue;
                EXPECT_LE(ulpError(s[k], std::sin(double(src[k]))), sinCosUlpBound) << k;
                EXPECT_LE(ulpError(co[k], std::cos(double(src[k]))), sinCosUlpBound) << k;
            }
        }
}

TEST_P(SinCos, ZerosAndTinyArguments)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // n = 1 takes only the single-element path, and n = 8 one full group.
    for (const int n : {1, 8})
    {
        float src[8], s[8], c[8];
        for (int k = 0; k < 8; ++k)
            src[k] = k % 2 == 0 ? 0.0f : -0.0f;
        ASSERT_EQ(GetParam().fn.sinCos(src, s, c, n), VEC_OK);
        // sin(+0) must be +0 bit for bit, not just compare equal to zero.
        EXPECT_EQ(bits(s[0]), 0u);
        EXPECT_EQ(c[0], 1.0f);
        if (n == 8)
        {
            // The AVX fast path loses the sign of -0 (its polynomial ends with + r).
            EXPECT_EQ(bits(s[1]), isAvx() ? 0u : 0x80000000u);
            EXPECT_EQ(c[1], 1.0f);
        }
    }
    // 1e-30 in a group routed to the large-argument code.
    float src[8] = {1e-30f, 2e4f, -1e-30f, 1.0f, 0.0f, 5e6f, 3.0f, -2.0f};
    float s[8], c[8];
    ASSERT_EQ(GetParam().fn.sinCos(src, s, c, 8), VEC_OK);
    // For x = ±1e-30, sin x rounds to x itself with its sign, and cos x rounds to 1, even though
    // the group goes through the large-argument code.
    EXPECT_EQ(s[0], 1e-30f);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(s[2], -1e-30f);
    EXPECT_EQ(c[2], 1.0f);
}

TEST_P(SinCos, InfinityWarnsNaNDoesNot)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const unsigned saved = _mm_getcsr();
    // n = 3 is handled only by the per-element path; 10 and 17 give one or two full groups plus a
    // tail. The special value always sits at index 1, inside the first group when there is one.
    for (const int n : {3, 10, 17})
        for (const float special : {inf, -inf, nan, fromBits(0x7FC00001u)})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " value " << special);
            std::vector<float> src(static_cast<std::size_t>(n)), s(static_cast<std::size_t>(n)),
                c(static_cast<std::size_t>(n));
            for (int k = 0; k < n; ++k)
                src[std::size_t(k)] = 1.0f + float(k);
            src[1] = special;
            // Clears the six exception flags (bits 0..5) so the flags read afterwards come only
            // from this call; the caller's register is restored straight after.
            _mm_setcsr(saved & ~0x3Fu);
            const VecStatus status = GetParam().fn.sinCos(src.data(), s.data(), c.data(), n);
            const unsigned flags = _mm_getcsr();
            _mm_setcsr(saved);
            if (std::isinf(special))
            {
                EXPECT_EQ(status, VEC_WARN_SINCOS_INF);
                // Both outputs of an infinite input get the same fixed NaN bit pattern, not just
                // any NaN.
                EXPECT_EQ(bits(s[1]), 0xFFC00000u);
                EXPECT_EQ(bits(c[1]), 0xFFC00000u);
                // Bit 0 of MXCSR is the invalid-operation flag.
                EXPECT_NE(flags & 1u, 0u) << "the error hook raises the invalid flag";
            }
            else
            {
                // A NaN input passes through as NaN without a warning status.
                EXPECT_EQ(status, VEC_OK);
                EXPECT_TRUE(std::isnan(s[1]));
                EXPECT_TRUE(std::isnan(c[1]));
            }
            // Every other element must still be within the bound despite the special value in its
            // group.
            for (int k = 0; k < n; ++k)
                if (k != 1 && libmReducesExactly(src[std::size_t(k)]))
                {
                    EXPECT_LE(ulpError(s[std::size_t(k)], std::sin(double(src[std::size_t(k)]))),
                              sinCosUlpBound);
                    EXPECT_LE(ulpError(c[std::size_t(k)], std::cos(double(src[std::size_t(k)]))),
                              sinCosUlpBound);
                }
        }
}

TEST_P(SinCos, LengthsAliasingAndCanaries)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Lengths sit around multiples of 8 so that groups and tails of every size occur; larger
    // scales send some inputs to the large-argument code.
    for (const int n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 100})
        for (const float scale : {1.0f, 700.0f, 9999.0f, 3e4f})
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " scale " << scale);
            std::vector<float> src(static_cast<std::size_t>(n));
            for (int k = 0; k < n; ++k)
                src[std::size_t(k)] = scale * std::sin(float(k) * 1.7f + 0.3f);
            // The outputs start at byte offsets 4 and 8, with canaries around each, so a store
            // past n floats or before the start is caught.
            CanaryBuffer s(std::size_t(n) * 4, 4), c(std::size_t(n) * 4, 8);
            ASSERT_EQ(GetParam().fn.sinCos(src.data(), s.floats(), c.floats(), n), VEC_OK);
            ASSERT_TRUE(s.canariesIntact());
            ASSERT_TRUE(c.canariesIntact());
            for (int k = 0; k < n; ++k)
            {
                if (!libmReducesExactly(src[std::size_t(k)]))
                    continue;
                ASSERT_LE(ulpError(s.floats()[k], std::sin(double(src[std::size_t(k)]))), sinCosUlpBound);
                ASSERT_LE(ulpError(c.floats()[k], std::cos(double(src[std::size_t(k)]))), sinCosUlpBound);
            }
            // In place: the source may be either output.
            std::vector<float> a = src, b(static_cast<std::size_t>(n)), d = src,
                               e(static_cast<std::size_t>(n));
            ASSERT_EQ(GetParam().fn.sinCos(a.data(), a.data(), b.data(), n), VEC_OK);
            ASSERT_EQ(GetParam().fn.sinCos(d.data(), e.data(), d.data(), n), VEC_OK);
            for (int k = 0; k < n; ++k)
            {
                ASSERT_EQ(bits(a[std::size_t(k)]), bits(s.floats()[k]));
                ASSERT_EQ(bits(b[std::size_t(k)]), bits(c.floats()[k]));
                ASSERT_EQ(bits(e[std::size_t(k)]), bits(s.floats()[k]));
                ASSERT_EQ(bits(d[std::size_t(k)]), bits(c.floats()[k]));
            }
        }
}

// The SSE copies compute with round to nearest and no flushing whatever the caller set, and give
// the register back as it was.
TEST_P(SinCos, SseCopiesOverrideRoundingAndFlushingForTheCall)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    if (isAvx())
        GTEST_SKIP() << "the AVX copy runs under the caller's register";
    std::vector<float> src(40);
    // Element 13 gets 1e5 added, so one group also runs the large-argument code under the unusual
    // mode.
    for (std::size_t k = 0; k < src.size(); ++k)
        src[k] = float(k) * 0.77f - 9.0f + (k == 13 ? 1e5f : 0.0f);
    std::vector<float> s0(40), c0(40), s1(40), c1(40);
    // Reference run under the caller's own register.
    ASSERT_EQ(GetParam().fn.sinCos(src.data(), s0.data(), c0.data(), 40), VEC_OK);
    const unsigned saved = _mm_getcsr();
    // Keeps the caller's other control bits, clears the flags and sets FTZ (0x8000), round toward
    // zero (0x6000) and DAZ (0x40).
    const unsigned odd = (saved & ~0x3Fu) | 0x8000u | 0x6000u | 0x40u; // FTZ, round to zero, DAZ
    _mm_setcsr(odd);
    const VecStatus status = GetParam().fn.sinCos(src.data(), s1.data(), c1.data(), 40);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    ASSERT_EQ(status, VEC_OK);
    // The register must come back exactly as set, with its control bits restored and no exception
    // flag left raised.
    EXPECT_EQ(after, odd);
    for (std::size_t k = 0; k < 40; ++k)
    {
        EXPECT_EQ(bits(s0[k]), bits(s1[k])) << k;
        EXPECT_EQ(bits(c0[k]), bits(c1[k])) << k;
    }
}

TEST_P(SinCos, StridedSweepWithinBounds)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The sweep reports the worst ulp error with its input and the count of bad results with the
    // first one; the inputs are printed in hex.
    const SweepResult r = sweep(GetParam().fn, Kernel::sinCos, 777, 16381, 1);
    EXPECT_LE(r.worstUlp, sinCosUlpBound) << std::hex << r.worstInput;
    EXPECT_EQ(r.bad, 0u) << std::hex << r.firstBad;
}

// One instantiation per entry of mathCopies, with test names taken from CopyName.
INSTANTIATE_TEST_SUITE_P(Copies, SinCos, testing::ValuesIn(mathCopies), CopyName());

// The per-element routine and the reduction behind it, called directly.
TEST(SinCosElement, ReductionAndRoutineAgreeAcrossCopies)
{
    double out[2];
    // 2^17 * 3: x = (4q' + quadrant) pi/2 + out0 + out1
    for (const double x : {131072.0, 8388608.0, 1e9, 1073741824.0, 3.4028234663852886e38, -2e7})
    {
        // Returns the quadrant q and writes the reduced remainder to out[0], plus a second part to
        // out[1].
        const int q = vec_reduce_quadrant_sse3(x, out);
        if (vec_test::processorHas(vec_test::needsSse42))
        {
            double o2[2];
            // The SSE4.2 reduction must agree with the SSE3 one on the quadrant and, bit for bit,
            // on the leading part.
            EXPECT_EQ(vec_reduce_quadrant_sse42(x, o2), q);
            EXPECT_EQ(out[0], o2[0]);
        }
        // 0.7854 is just above pi/4, so the remainder must lie in the quarter period around zero.
        EXPECT_LE(std::fabs(out[0]), 0.7854);
        if (!libmReducesExactly(x))
            continue;
        const double s = std::sin(x);
        // Rebuilds sin x from the quadrant: q = 1 gives cos r, q = 2 gives -sin r and q = 3 gives
        // -cos r. For example, with q = 2 and r = 0.1, the expected value is -sin(0.1).
        const double fromReduced = q == 0   ? std::sin(out[0])
                                   : q == 1 ? std::cos(out[0])
                                   : q == 2 ? -std::sin(out[0])
                                            : -std::cos(out[0]);
        EXPECT_NEAR(fromReduced, s, 1e-12) << x;
    }
    const float inf = std::numeric_limits<float>::infinity();
    if (vec_test::processorHas(vec_test::needsAvx))
    {
        const float x = 10001.0f;
        float s, c;
        // Returns 0 for a finite input, and gives the same value as the 10001 case of the kernel
        // test.
        EXPECT_EQ(vec_sin_cos_element_avx(&x, &s, &c), 0);
        EXPECT_EQ(s, -0.9663352966308594f);
        EXPECT_EQ(vec_sin_cos_element_avx(&inf, &s, &c), VEC_WARN_SINCOS_INF);
    }
    float src[2] = {inf, 1e9f}, sd[2], cd[2];
    int status = 0;
    // The first argument picks the element: index 1 (1e9) leaves the status at 0, and index 0 (the
    // infinity) sets the warning.
    vec_sin_cos_element_sse3(1, src, sd, cd, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(sd[1], 0.5458434224128723f);
    vec_sin_cos_element_sse3(0, src, sd, cd, &status);
    EXPECT_EQ(status, VEC_WARN_SINCOS_INF);
}

TEST(SinCosTables, SpotRows)
{
    // Pins single entries of the tables, so any change to their contents fails here.
    EXPECT_EQ(vec_inv_2pi_windows_avx[150][0], 0x28BE60DBu);
    EXPECT_EQ(vec_inv_2pi_windows_avx[150][1], 0x9391054Au);
    EXPECT_EQ(vec_inv_2pi_windows_avx[150][2], 0x7F09D5F4u);
    EXPECT_EQ(vec_inv_2pi_windows_avx[10][0], 0u);
    const float row63[4] = {-0.006708771456032991f, 0.99969881772995f, 9.66254298795377e-10f, 0.03125f};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(vec_sin_cos_table_f32_avx[63][k], row63[k]);
    EXPECT_EQ(vec_sin_cos_table_f32_avx[64][1], 1.0f);
    EXPECT_EQ(vec_sin_cos_table_f32_avx[64][3], 0.0f);
    EXPECT_EQ(vec_sin_cos_table_f64_sse3[1][0], -0.004815273327803114);
    EXPECT_EQ(vec_sin_cos_table_f64_sse42[1][1], 0.0980171403295606);
    EXPECT_EQ(vec_sin_cos_table_f64_avx[1][3], 1.0);
    EXPECT_EQ(vec_four_over_pi_chunks_sse3[1], 2.0460169813493856e60);
    EXPECT_EQ(vec_four_over_pi_chunks_avx[0], 0.0);
}
} // namespace

namespace
{
// The error hook raises the flag that matches a status and nothing else.
TEST(SinCosErrorHook, RaisesTheMatchingFlag)
{
    // Each status is paired with the one MXCSR exception bit its hook call must raise.
    struct Case
    {
        int status;
        unsigned flag; // MXCSR exception bit
    };
    // Status 5 is outside the listed ones and must raise no flag.
    const Case cases[] = {{VEC_WARN_SINCOS_INF, 0x01},
                          {VEC_MATH_STATUS_DIV_ZERO, 0x04},
                          {VEC_MATH_STATUS_OVERFLOW, 0x08},
                          {VEC_MATH_STATUS_UNDERFLOW, 0x10},
                          {5, 0x00}};
    using Hook = void (*)(int, int, const float*, const float*, float*, float*, const char*);
    // Each copy of the hook is tried only on processors that can run it.
    const vec_test::Copy<Hook> hooks[] = {{"avx", &vec_math_error_avx, vec_test::needsAvx},
                                          {"sse42", &vec_math_error_sse42, vec_test::needsSse42},
                                          {"sse3", &vec_math_error_sse3, vec_test::needsSse3}};
    const unsigned saved = _mm_getcsr();
    for (const auto& hook : hooks)
    {
        if (!vec_test::processorHas(hook.needs))
            continue;
        for (const Case& c : cases)
        {
            float out[1] = {7.0f};
            _mm_setcsr(saved & ~0x3Fu);
            // Every pointer argument is the same one-float buffer, which lets the check below see
            // whether the hook wrote anything.
            hook.fn(c.status, 0, out, out, out, out, "");
            // 0x1F keeps the five flags checked here: invalid, denormal, divide-by-zero, overflow
            // and underflow.
            const unsigned flags = _mm_getcsr() & 0x1Fu;
            _mm_setcsr(saved);
            EXPECT_EQ(flags, c.flag) << hook.name << " status " << c.status;
            // The hook only raises flags; it leaves the output untouched.
            EXPECT_EQ(out[0], 7.0f);
        }
    }
}
} // namespace
