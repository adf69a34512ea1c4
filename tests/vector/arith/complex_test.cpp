// Complex kernels: magnitude and phase against double references within stated bounds, their
// special-value results exactly, the two-array arctangent, and the packed-spectrum and complex
// multiply bit for bit against the scalar formula. The three copies run the same code and must
// agree bit for bit on one processor.
//
// Bounds: magnitude, phase and arctangent within the methods' bounds with the worst estimate the
// architecture allows (EstimateBounds.h, where they are derived); the magnitude's reference
// reproduces the float sum of squares.
#include "ArithTestSupport.h"
#include "EstimateBounds.h"

#include "vec_complex.h"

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
// Tests three processor-specific copies (avx, sse42, sse3) of five complex kernels. Magnitude and
// phase read n interleaved (re, im) pairs and write n floats. Each result must fall within a bound
// of a double reference, or match bit for bit where specialAngle or the exact-root rule fixes the
// answer. The two-array arctangent must give the same angles as phase from separate x and y
// arrays, also when the output overwrites one of them. Both multiplies must match scalarProduct's
// float rounding exactly. Each parameterized suite skips copies the processor cannot run, and one
// plain test checks that all runnable copies give identical bits on the same data.
constexpr double magnitudeBound = estimate_bounds::magnitude;
constexpr double phaseBound = estimate_bounds::phase;

using PairFn = VecStatus (*)(const float*, float*, int);
using Atan2Fn = void (*)(const float*, const float*, float*, int);
using PackedFn = VecStatus (*)(const float*, float*, int);
using C32Fn = void (*)(const float*, const float*, float*, std::uint32_t);

// Each table lists the avx, sse42 and sse3 copy together with the processor feature it needs. The
// cross-copy test below indexes entries 0 to 2, so each table must keep exactly three entries.
const Copy<PairFn> magnitudeCopies[] = {{"avx", &vec_magnitude_avx, needsAvx},
                                        {"sse42", &vec_magnitude_sse42, needsSse42},
                                        {"sse3", &vec_magnitude_sse3, needsSse3}};
const Copy<PairFn> phaseCopies[] = {{"avx", &vec_phase_avx, needsAvx},
                                    {"sse42", &vec_phase_sse42, needsSse42},
                                    {"sse3", &vec_phase_sse3, needsSse3}};
const Copy<Atan2Fn> atan2Copies[] = {{"avx", &vec_atan2_kernel_avx, needsAvx},
                                     {"sse42", &vec_atan2_kernel_sse42, needsSse42},
                                     {"sse3", &vec_atan2_kernel_sse3, needsSse3}};
const Copy<PackedFn> packedCopies[] = {{"avx", &vec_mul_packed_avx, needsAvx},
                                       {"sse42", &vec_mul_packed_sse42, needsSse42},
                                       {"sse3", &vec_mul_packed_sse3, needsSse3}};
const Copy<C32Fn> c32Copies[] = {{"avx", &vec_mul_c32_avx, needsAvx},
                                 {"sse42", &vec_mul_c32_sse42, needsSse42},
                                 {"sse3", &vec_mul_c32_sse3, needsSse3}};

// 2n floats of pairs: random parts (wide exponents) with special values sprinkled into both parts.
std::vector<float> pairData(int n, unsigned seed, std::size_t shift, int minExp = -40, int maxExp = 40)
{
    // The real and imaginary parts come from different seeds, and their special values are
    // sprinkled from different starting shifts (shift and 3*shift+1, e.g. 2 and 7).
    std::vector<float> re = randomFloats(std::size_t(n), seed, minExp, maxExp);
    std::vector<float> im = randomFloats(std::size_t(n), seed + 1000, minExp, maxExp);
    sprinkle(re, specialValues(), shift);
    sprinkle(im, specialValues(), shift * 3 + 1);
    // The parts are interleaved as re0, im0, re1, im1, the layout the pair kernels read.
    std::vector<float> v(std::size_t(2 * n));
    for (int k = 0; k < n; ++k)
    {
        v[std::size_t(2 * k)] = re[std::size_t(k)];
        v[std::size_t(2 * k + 1)] = im[std::size_t(k)];
    }
    return v;
}

// A run of the kernel either out of place (dst at its own offset) or in place (dst = src).
template <typename Run>
std::vector<float> runPairs(const std::vector<float>& pairs, int n, std::size_t srcOffset,
                            std::size_t dstOffset, bool inPlace, Run run, bool& canariesOk)
{
    FloatBuffer src(pairs.size(), srcOffset);
    src.set(pairs);
    if (inPlace)
    {
        // In place, the n results overwrite the first n of the 2n source floats. So only those are
        // returned, and it is the source buffer's canaries that are checked.
        run(src.data(), src.data(), n);
        canariesOk = src.canariesIntact();
        std::vector<float> all = src.get();
        return std::vector<float>(all.begin(), all.begin() + n);
    }
    // Out of place, the destination holds n floats. The source must come back byte-identical to
    // the input (4 bytes per float), which shows the kernel never wrote to it.
    FloatBuffer dst(std::size_t(n), dstOffset);
    run(src.data(), dst.data(), n);
    const std::vector<float> after = src.get();
    canariesOk = dst.canariesIntact() && std::memcmp(after.data(), pairs.data(), pairs.size() * 4) == 0;
    return dst.get();
}

// ---- Magnitude --------------------------------------------------------------------------------

std::string checkMagnitude(float re, float im, float got)
{
    std::ostringstream why;
    // Each square is rounded to float before the sum, so huge parts overflow to Inf here exactly
    // as the formula says; (3, 4) gives s = 25 and want = 5.
    const float a = re * re;
    const float b = im * im;
    const float s = a + b; // the kernel's float sum of squares
    const double want = std::sqrt(double(s));
    if (std::isnan(s))
    {
        // A NaN sum only needs some NaN; its sign and payload are not compared.
        if (!std::isnan(got))
            why << "want NaN";
    }
    else if (!(s > FLT_MIN) || std::isinf(s))
    {
        // Zero, subnormal, FLT_MIN and infinite sums skip the ulp bound and demand the correctly
        // rounded root bit for bit: s = 0 must give +0, and s = Inf must give Inf.
        if (bits(got) != bits(float(want)))
            why << "exact root of " << s << ": got " << got << " want " << float(want);
    }
    else if (ulpDistance(got, want) > magnitudeBound)
        why << "|(" << re << ", " << im << ")|: " << ulpDistance(got, want) << " ulps";
    return why.str();
}

// One suite instance runs per copy; the parameter carries the copy's name, its function and the
// feature it needs.
class VecMagnitude : public testing::TestWithParam<Copy<PairFn>>
{
};

// Sweeps every interesting length and destination offset, once out of place and once in place.
// Because shift grows by one per run, each run gets a fresh placement of special values.
TEST_P(VecMagnitude, WithinBoundSpecialsExactInAndOutOfPlace)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::size_t shift = 0;
    for (const int n : interestingLengths())
        for (const std::size_t offset : interestingOffsets())
            for (const bool inPlace : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " offset " << offset << " in place " << inPlace);
                const std::vector<float> pairs = pairData(n, unsigned(n * 3 + offset), shift++);
                bool canariesOk = false;
                // The source sits at (offset*5+4)%48, e.g. 4 for offset 0 and 9 for offset 1,
                // which mixes source and destination alignments across the sweep.
                const std::vector<float> got = runPairs(
                    pairs, n, (offset * 5 + 4) % 48, offset, inPlace,
                    [&](const float* s, float* d, int count)
                    { ASSERT_EQ(GetParam().fn(s, d, count), VEC_OK); },
                    canariesOk);
                // Canaries are checked before the elements, so a stray write is reported as such
                // rather than as a wrong value.
                ASSERT_TRUE(canariesOk);
                for (int k = 0; k < n; ++k)
                {
                    const std::string why = checkMagnitude(
                        pairs[std::size_t(2 * k)], pairs[std::size_t(2 * k + 1)], got[std::size_t(k)]);
                    ASSERT_TRUE(why.empty()) << "element " << k << ": " << why;
                }
            }
}

// An infinite sum gives +Inf wherever it falls, also in a group of ordinary elements.
TEST_P(VecMagnitude, InfiniteSumsAreInfinite)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (int at = 0; at < 24; ++at)
    {
        std::vector<float> pairs(48, 1.5f);
        // Each of the 24 pairs in turn gets one part whose square overflows. 2e19 squared is about
        // 4e38, above FLT_MAX, and -Inf and FLT_MAX square to Inf too. The index 2*at + (at&1)
        // hits the real part for even at and the imaginary part for odd at; e.g. at 1 writes -Inf
        // to float 3.
        pairs[std::size_t(2 * at + (at & 1))] = at % 3 == 0 ? 2e19f : (at % 3 == 1 ? -inf : FLT_MAX);
        std::vector<float> out(24);
        ASSERT_EQ(GetParam().fn(pairs.data(), out.data(), 24), VEC_OK);
        EXPECT_EQ(out[std::size_t(at)], inf) << at;
    }
}

TEST_P(VecMagnitude, GroupRulesAndArgumentErrors)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // (3, 4) sharing a group of eight with a zero element goes the exact way: exactly 5.
    alignas(32) float pairs[16] = {3, 4, 0, 0, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, -0.0f, -0.0f};
    alignas(32) float out[8];
    ASSERT_EQ(GetParam().fn(pairs, out, 8), VEC_OK);
    // Pairs 1 and 7 are (0, 0) and (-0, -0). Both squares are +0, so the root must be +0, and the
    // bit compare rejects -0.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(bits(out[k]), bits(k == 1 || k == 7 ? 0.0f : 5.0f)) << k;
    // One NaN among eight: NaN there, exact roots beside it.
    pairs[2] = qnan;
    ASSERT_EQ(GetParam().fn(pairs, out, 8), VEC_OK);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_EQ(out[0], 5.0f);

    FloatBuffer dst(4, 0);
    // A null pointer must give VEC_ERR_NULL even when the length is also invalid, so the null
    // check comes first. With valid pointers, n <= 0 must give VEC_ERR_LENGTH. The valid n = 4 is
    // only tried with a null pointer.
    for (const int n : {INT_MIN, -1, 0, 4})
    {
        EXPECT_EQ(GetParam().fn(nullptr, dst.data(), n), VEC_ERR_NULL);
        EXPECT_EQ(GetParam().fn(pairs, nullptr, n), VEC_ERR_NULL);
        if (n <= 0)
            EXPECT_EQ(GetParam().fn(pairs, dst.data(), n), VEC_ERR_LENGTH);
    }
    // None of the rejected calls may have written to dst.
    EXPECT_TRUE(dst.untouched());
}

// Nothing beyond the 2n source floats is read: the source ends at an unreadable page.
TEST_P(VecMagnitude, ReadsNoFurtherThanTheLastPair)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (int n = 1; n <= 19; ++n)
    {
        // n*8 bytes is exactly the 2n source floats. Placing src so it ends at pages.end() makes
        // any read past the last pair touch the guarded page; n from 1 to 19 covers many tail
        // lengths.
        vec_test::GuardedPages pages(std::size_t(n) * 8);
        auto* src = reinterpret_cast<float*>(pages.end()) - 2 * n;
        // The values cycle through -1, 0, 1, 2 and 3; plain inputs suffice because only how far
        // the kernel reads matters.
        for (int i = 0; i < 2 * n; ++i)
            src[i] = float(i % 5) - 1.0f;
        FloatBuffer dst(std::size_t(n), 4);
        ASSERT_EQ(GetParam().fn(src, dst.data(), n), VEC_OK);
        ASSERT_TRUE(dst.canariesIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecMagnitude, testing::ValuesIn(magnitudeCopies), CopyName());

// ---- Phase and arctangent -------------------------------------------------------------------------

const float halfPi = 1.57079637f, pi = 3.14159274f, quarterPi = 0.785398185f, threeQuarterPi = 2.3561945f;

float withSignOf(float magnitude, float sign)
{
    // Copies the sign bit of sign onto magnitude, which every caller passes as positive; e.g.
    // withSignOf(halfPi, -0.0f) gives -halfPi.
    return fromBits(bits(magnitude) | (bits(sign) & 0x80000000u));
}
float signCleared(float x)
{
    // Clears only the sign bit and keeps a NaN's payload, so NaN results are compared as the input
    // NaN with a positive sign.
    return fromBits(bits(x) & 0x7FFFFFFFu);
}

// The fixed results for zero, infinite and NaN parts; false for ordinary pairs.
bool specialAngle(float re, float im, float& out)
{
    // Order matters. A NaN real part wins over a NaN imaginary part, and the NaN checks come
    // before the zero and infinity checks. A zero real part gives +0 for any zero imaginary part,
    // even (-0, +0), unlike std::atan2; otherwise it gives ±halfPi.
    if (std::isnan(re))
        out = signCleared(re);
    else if (std::isnan(im))
        out = signCleared(im);
    else if (re == 0.0f)
        out = im == 0.0f ? 0.0f : withSignOf(halfPi, im);
    else if (std::isinf(re))
    {
        // With an infinite real part, an infinite imaginary part gives ±3π/4 for -Inf and ±π/4 for
        // +Inf, signed by im. A finite im gives ±π for -Inf but +0 for +Inf, even when im is
        // negative: (Inf, -5) gives +0.
        if (std::isinf(im))
            out = withSignOf(re < 0 ? threeQuarterPi : quarterPi, im);
        else
            out = re < 0 ? withSignOf(pi, im) : 0.0f;
    }
    else if (std::isinf(im))
        out = withSignOf(halfPi, im);
    else
        return false;
    return true;
}

std::string checkAngle(float re, float im, float got)
{
    std::ostringstream why;
    float special;
    if (specialAngle(re, im, special))
    {
        if (bits(got) != bits(special))
            why << "special (" << re << ", " << im << "): got " << std::hex << bits(got) << " want "
                << bits(special);
        return why.str();
    }
    // Ordinary pairs, including a finite nonzero re with a zero im, are checked against the double
    // atan2 within phaseBound. A NaN result is rejected outright, whatever ulpDistance reports for
    // it.
    const double want = std::atan2(double(im), double(re));
    if (std::isnan(got) || ulpDistance(got, want) > phaseBound)
        why << "atan2(" << im << ", " << re << ") = " << got << " want " << want << ": "
            << ulpDistance(got, want) << " ulps";
    return why.str();
}

class VecPhase : public testing::TestWithParam<Copy<PairFn>>
{
};

TEST_P(VecPhase, WithinBoundSpecialsExactInAndOutOfPlace)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::size_t shift = 0;
    for (const int n : interestingLengths())
        for (const std::size_t offset : interestingOffsets())
            for (const bool inPlace : {false, true})
            {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " offset " << offset << " in place " << inPlace);
                // Exponents span -70 to 70 rather than pairData's default of -40 to 40, which
                // widens the spread of quotients between the parts.
                const std::vector<float> pairs = pairData(n, unsigned(n * 5 + offset), shift++, -70, 70);
                bool canariesOk = false;
                // The source offset (offset*3+8)%48 differs from the magnitude test's formula; it
                // is 8 for offset 0.
                const std::vector<float> got = runPairs(
                    pairs, n, (offset * 3 + 8) % 48, offset, inPlace,
                    [&](const float* s, float* d, int count)
                    { ASSERT_EQ(GetParam().fn(s, d, count), VEC_OK); },
                    canariesOk);
                ASSERT_TRUE(canariesOk);
                for (int k = 0; k < n; ++k)
                {
                    const std::string why = checkAngle(pairs[std::size_t(2 * k)],
                                                       pairs[std::size_t(2 * k + 1)], got[std::size_t(k)]);
                    ASSERT_TRUE(why.empty()) << "element " << k << ": " << why;
                }
            }
}

// Subnormal real parts and quotients beyond the float range: the true angle, never NaN, alone or
// in a group of ordinary pairs, at every position of the group.
TEST_P(VecPhase, SubnormalRealPartsAndHugeQuotientsGiveTheAngle)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Tiny real parts under huge imaginary parts, such as 1e-30 and 1e30 (quotient 1e60, beyond
    // float range), sit alongside subnormal real or imaginary parts and a subnormal-over-subnormal
    // pair.
    const float hard[][2] = {{1e-30f, 1e30f},    {-1e-30f, 1e30f},       {1e-38f, -3e38f},
                             {denormMin, 1.0f},  {-denormBig, 2.0f},     {denormBig, -0.0f},
                             {-denormMin, 0.0f}, {denormMin, denormMin}, {1.0f, denormMin},
                             {-3.0f, -denormBig}};
    for (const auto& h : hard)
        for (int at = 0; at < 7; ++at)
        {
            // The hard pair replaces each of the seven ordinary pairs in turn. So it is tested at
            // every position of the group, and every neighbour must still get its own angle.
            std::vector<float> pairs = {0.5f, 0.25f, -2.0f, 1.0f, 3.0f, -4.0f, 1.0f,
                                        1.0f, -1.0f, -1.0f, 7.0f, 0.1f, 0.3f,  9.0f};
            pairs[std::size_t(2 * at)] = h[0];
            pairs[std::size_t(2 * at + 1)] = h[1];
            std::vector<float> out(7);
            ASSERT_EQ(GetParam().fn(pairs.data(), out.data(), 7), VEC_OK);
            for (int k = 0; k < 7; ++k)
            {
                const std::string why =
                    checkAngle(pairs[std::size_t(2 * k)], pairs[std::size_t(2 * k + 1)], out[std::size_t(k)]);
                ASSERT_TRUE(why.empty())
                    << "(" << h[0] << ", " << h[1] << ") at " << at << ", element " << k << ": " << why;
            }
        }
}

TEST_P(VecPhase, TableOfAnglesFromTheEdges)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct Case
    {
        float re, im;
        // The exact bit pattern expected; 0 stands for +0.
        std::uint32_t want;
    };
    // The rows cover the axes, both signs of zero imaginary part with a negative re (π versus -π),
    // all-zero pairs, infinities and NaNs. For (negQnan, qnan) the real NaN wins with its sign
    // cleared.
    const Case cases[] = {
        {1, 0, bits(0.0f)},
        {0, 1, bits(halfPi)},
        {0, -1, bits(-halfPi)},
        {-1, 0.0f, bits(pi)},
        {-1, -0.0f, bits(-pi)},
        {1, -0.0f, bits(-0.0f)},
        {0.0f, 0.0f, 0},
        {-0.0f, 0.0f, 0},
        {-0.0f, -0.0f, 0},
        {inf, inf, bits(quarterPi)},
        {-inf, -inf, bits(-threeQuarterPi)},
        {inf, -5, 0},
        {-inf, 5, bits(pi)},
        {7, -inf, bits(-halfPi)},
        {negQnan, qnan, bits(negQnan) & 0x7FFFFFFFu},
        {snan, 1, bits(snan)},
    };
    for (const Case& c : cases)
    {
        const float pair[2] = {c.re, c.im};
        // out starts at 123, which no row expects, so a kernel that writes nothing fails.
        float out = 123.0f;
        ASSERT_EQ(GetParam().fn(pair, &out, 1), VEC_OK);
        EXPECT_EQ(bits(out), c.want) << "(" << c.re << ", " << c.im << ")";
    }
    // A zero real part beside an infinite one in the same group.
    const float group[8] = {0.0f, -5.0f, inf, 1.0f, 2.0f, 2.0f, 3.0f, 3.0f};
    float out[4];
    ASSERT_EQ(GetParam().fn(group, out, 4), VEC_OK);
    // Pair 0 is (0, -5), giving -halfPi, and pair 1 is (Inf, 1), giving +0, both in the same call.
    EXPECT_EQ(bits(out[0]), bits(-halfPi));
    EXPECT_EQ(bits(out[1]), 0u);
    // The squares of (1e37, 1e37) would overflow float, yet the angle must still be π/4 within the
    // bound of the double value.
    const float big[2] = {1e37f, 1e37f};
    ASSERT_EQ(GetParam().fn(big, out, 1), VEC_OK);
    EXPECT_LE(ulpDistance(out[0], 0.78539816339744831), phaseBound);
}

TEST_P(VecPhase, ClearsInvalidAndUnderflowFlagsOnly)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    SavedMxcsr restore;
    const float pairs[10] = {0, 0, qnan, 1, inf, inf, 1, 2, 1e-30f, 1e30f};
    float out[5];
    // Invalid, divide-by-zero, underflow and precision flags set by the caller; round down.
    _mm_setcsr(0x1F80u | 0x2000u | 0x1u | 0x4u | 0x10u | 0x20u);
    const VecStatus status = GetParam().fn(pairs, out, 5);
    const unsigned after = _mm_getcsr();
    // The default register is restored right after reading it, before any assertion runs, so
    // round-down does not leak into the checks.
    _mm_setcsr(0x1F80u);
    EXPECT_EQ(status, VEC_OK);
    // 0x11 is invalid plus underflow, which must be cleared even though the caller set them. The
    // precision flag is not checked.
    EXPECT_EQ(after & 0x11u, 0u) << "invalid and underflow cleared";
    EXPECT_EQ(after & 0x4u, 0x4u) << "divide-by-zero stays";
    // 0xFFC0 covers denormals-are-zero, the exception masks, rounding control and flush-to-zero;
    // all of these must stay as they were set before the call.
    EXPECT_EQ(after & 0xFFC0u, (0x1F80u | 0x2000u) & 0xFFC0u) << "control bits untouched";
    FloatBuffer dst(4, 0);
    for (const int n : {INT_MIN, 0, 4})
    {
        EXPECT_EQ(GetParam().fn(nullptr, dst.data(), n), VEC_ERR_NULL);
        EXPECT_EQ(GetParam().fn(pairs, nullptr, n), VEC_ERR_NULL);
        if (n <= 0)
            EXPECT_EQ(GetParam().fn(pairs, dst.data(), n), VEC_ERR_LENGTH);
    }
    EXPECT_TRUE(dst.untouched());
}

INSTANTIATE_TEST_SUITE_P(Copies, VecPhase, testing::ValuesIn(phaseCopies), CopyName());

class VecAtan2 : public testing::TestWithParam<Copy<Atan2Fn>>
{
};

// The fixed cases first pin down the argument order: x is the real part and y the imaginary part,
// so (1, 0) gives 0 and (0, 1) gives π/2.
TEST_P(VecAtan2, SameAnglesAsPhaseAndDestinationMayBeASource)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const float x4[4] = {1, 0, -1, -1}, y4[4] = {0, 1, 0.0f, -0.0f};
    float out4[4];
    // This kernel returns no status, so only its outputs are checked.
    GetParam().fn(x4, y4, out4, 4);
    EXPECT_EQ(bits(out4[0]), 0u);
    EXPECT_EQ(bits(out4[1]), bits(halfPi));
    EXPECT_EQ(bits(out4[2]), bits(pi));
    EXPECT_EQ(bits(out4[3]), bits(-pi));
    const float xs[2] = {inf, -inf}, ys[2] = {inf, -inf};
    float out2[2];
    GetParam().fn(xs, ys, out2, 2);
    EXPECT_EQ(bits(out2[0]), bits(quarterPi));
    EXPECT_EQ(bits(out2[1]), bits(-threeQuarterPi));

    std::size_t shift = 0;
    for (const int n : interestingLengths())
        for (const int alias : {0, 1, 2}) // separate dst, dst = x, dst = y
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " alias " << alias);
            std::vector<float> x = randomFloats(std::size_t(n), unsigned(n), -60, 60);
            std::vector<float> y = randomFloats(std::size_t(n), unsigned(n + 77), -60, 60);
            sprinkle(x, specialValues(), shift);
            sprinkle(y, specialValues(), shift * 2 + 3);
            ++shift;
            // The snapshots are taken before the call, because with alias 1 or 2 the kernel
            // overwrites x or y while reading it.
            const std::vector<float> x0 = x, y0 = y;
            FloatBuffer dst(std::size_t(n), 12);
            float* out = alias == 0 ? dst.data() : alias == 1 ? x.data() : y.data();
            GetParam().fn(x.data(), y.data(), out, n);
            const std::vector<float> got = alias == 0 ? dst.get() : (alias == 1 ? x : y);
            for (int i = 0; i < n; ++i)
            {
                const std::string why =
                    checkAngle(x0[std::size_t(i)], y0[std::size_t(i)], got[std::size_t(i)]);
                ASSERT_TRUE(why.empty()) << "element " << i << ": " << why;
            }
            // Only the separate buffer has canaries; aliased outputs live in plain vectors.
            if (alias == 0)
                ASSERT_TRUE(dst.canariesIntact());
        }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecAtan2, testing::ValuesIn(atan2Copies), CopyName());

// ---- Copies agree bit for bit --------------------------------------------------------------------

TEST(VecComplexCopies, MagnitudeAndPhaseIdenticalInEveryCopy)
{
    // Each table decays to a pointer to its first entry, and c runs 0 to 2 over its three copies.
    // The first copy the processor can run becomes the reference, and the rest must match its
    // bits; if only one runs, nothing is compared.
    for (const auto* family : {magnitudeCopies, phaseCopies})
    {
        for (const int n : {1, 7, 8, 9, 31, 100, 1001})
        {
            // The lengths 7, 8 and 9 straddle a group of eight, while 31, 100 and 1001 add long
            // runs with tails; n also serves as the seed and the shift.
            const std::vector<float> pairs = pairData(n, unsigned(n), std::size_t(n), -50, 50);
            std::vector<float> first;
            for (int c = 0; c < 3; ++c)
            {
                if (!vec_test::processorHas(family[c].needs))
                    continue;
                std::vector<float> out(static_cast<std::size_t>(n));
                ASSERT_EQ(family[c].fn(pairs.data(), out.data(), n), VEC_OK);
                if (first.empty())
                {
                    first = out;
                    continue;
                }
                for (int k = 0; k < n; ++k)
                    ASSERT_EQ(bits(out[std::size_t(k)]), bits(first[std::size_t(k)]))
                        << family[c].name << " " << k;
            }
        }
    }
}

// ---- Packed-spectrum and complex multiply ------------------------------------------------------------

void scalarProduct(float xr, float xi, float yr, float yi, float& re, float& im)
{
    // Each product is rounded to float before the subtraction and addition. A kernel that fused a
    // multiply into the add could differ in the last bit and fail the bitwise checks.
    const float a = xr * yr, b = xi * yi, c = xi * yr, d = xr * yi;
    re = a - b;
    im = c + d;
}

bool sameFloat(float got, float want)
{
    // Any NaN matches any NaN, with sign and payload ignored; everything else must match bit for
    // bit, so +0 and -0 differ.
    return std::isnan(want) ? std::isnan(got) : bits(got) == bits(want);
}

class VecMulPacked : public testing::TestWithParam<Copy<PackedFn>>
{
};

TEST_P(VecMulPacked, MatchesTheScalarFormulaBitForBit)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    {
        // A worked case with n = 4 floats. Floats 0 and 1 are lone reals: 5*2 = 10 and 7*3 = 21.
        // Floats 2 and 3 form one complex pair: (1+2i)(3+4i) = -5+10i.
        const float src[4] = {2, 3, 1, 2};
        float srcDst[4] = {5, 7, 3, 4};
        ASSERT_EQ(GetParam().fn(src, srcDst, 4), VEC_OK);
        EXPECT_EQ(std::vector<float>(srcDst, srcDst + 4), (std::vector<float>{10, 21, -5, 10}));
    }
    std::size_t shift = 0;
    for (const int n : interestingLengths())
        for (const std::size_t offset : interestingOffsets())
            for (const bool square : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset << " square " << square);
                std::vector<float> x = randomFloats(std::size_t(n), unsigned(n + offset), -30, 30);
                std::vector<float> y = randomFloats(std::size_t(n), unsigned(n * 9 + offset), -30, 30);
                sprinkle(x, specialValues(), shift);
                sprinkle(y, specialValues(), shift + 4);
                ++shift;
                // With square set, both operands hold the same data and the call below passes dst
                // as the source, so the spectrum multiplies itself in place.
                if (square)
                    x = y;
                FloatBuffer src(x.size(), (offset + 16) % 48), dst(y.size(), offset);
                src.set(x);
                dst.set(y);
                ASSERT_EQ(GetParam().fn(square ? dst.data() : src.data(), dst.data(), n), VEC_OK);
                // n counts floats. Float 0 is multiplied as a real, and for even n float 1 is too;
                // the rest pair up as (re, im). For n = 5 that gives float 0 alone plus pairs
                // (1,2) and (3,4); for n = 6, floats 0 and 1 alone plus pairs (2,3) and (4,5).
                std::vector<float> want = y;
                want[0] = y[0] * x[0];
                std::size_t first = 1;
                if (n % 2 == 0)
                {
                    want[1] = y[1] * x[1];
                    first = 2;
                }
                // After first, an even number of floats remains, so the k+1 < n bound visits every
                // pair.
                for (std::size_t k = first; k + 1 < std::size_t(n); k += 2)
                    scalarProduct(x[k], x[k + 1], y[k], y[k + 1], want[k], want[k + 1]);
                const std::vector<float> got = dst.get();
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(sameFloat(got[i], want[i]))
                        << "float " << i << ": " << got[i] << " want " << want[i];
                ASSERT_TRUE(dst.canariesIntact());
            }
    // The same argument rules as magnitude apply, and no rejected call may write to dst.
    FloatBuffer dst(4, 0);
    const float src[4] = {1, 2, 3, 4};
    for (const int n : {INT_MIN, 0, 4})
    {
        EXPECT_EQ(GetParam().fn(nullptr, dst.data(), n), VEC_ERR_NULL);
        EXPECT_EQ(GetParam().fn(src, nullptr, n), VEC_ERR_NULL);
        if (n <= 0)
            EXPECT_EQ(GetParam().fn(src, dst.data(), n), VEC_ERR_LENGTH);
    }
    EXPECT_TRUE(dst.untouched());
}

INSTANTIATE_TEST_SUITE_P(Copies, VecMulPacked, testing::ValuesIn(packedCopies), CopyName());

class VecMulC32 : public testing::TestWithParam<Copy<C32Fn>>
{
};

TEST_P(VecMulC32, ThreeOperandProductWithAliasing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // m counts complex pairs, so each array holds 2m floats plus one trailing float that must
    // survive. With m = 0 nothing is computed, and only that trailing float is checked.
    for (const std::uint32_t m : {0u, 1u, 3u, 4u, 5u, 6u, 9u, 33u})
        for (const int alias : {0, 1, 2}) // separate dst, dst = a, dst = b
        {
            // The arrays use randomFloats' default range with seeds m+5 and m+6, and no special
            // values are sprinkled in.
            std::vector<float> a = randomFloats(2 * m + 1, m + 5), b = randomFloats(2 * m + 1, m + 6);
            // The snapshots are kept because aliasing overwrites a or b during the call.
            const std::vector<float> a0 = a, b0 = b;
            FloatBuffer dst(2 * m + 1, 4);
            float* out = alias == 0 ? dst.data() : alias == 1 ? a.data() : b.data();
            // m is passed as an unsigned 32-bit count, and the kernel returns no status.
            GetParam().fn(a.data(), b.data(), out, m);
            const std::vector<float> got = alias == 0 ? dst.get() : (alias == 1 ? a : b);
            for (std::uint32_t k = 0; k < m; ++k)
            {
                float re, im;
                scalarProduct(a0[2 * k], a0[2 * k + 1], b0[2 * k], b0[2 * k + 1], re, im);
                // Both parts must equal scalarProduct's result bit for bit, with a as the first
                // operand.
                ASSERT_EQ(bits(got[2 * k]), bits(re)) << m << " " << k;
                ASSERT_EQ(bits(got[2 * k + 1]), bits(im)) << m << " " << k;
            }
            // The float after the m pairs is never written.
            if (alias == 0)
                ASSERT_TRUE(dst.untouched() || bits(got[2 * m]) == 0xA5A5A5A5u);
            else
                ASSERT_EQ(bits(got[2 * m]), bits(alias == 1 ? a0[2 * m] : b0[2 * m]));
        }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecMulC32, testing::ValuesIn(c32Copies), CopyName());

} // namespace
