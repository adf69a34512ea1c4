// AVX copy of the exponential, logarithm, sine and cosine (AVX only: no AVX2, no FMA). The
// exponential and the logarithm are the 128-bit code of every copy; sine and cosine have their
// own eight-lane fast path by pi and a float large-argument path with exact reduction.
#include "vec_math.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

// VEC_FN(name) pastes name, an underscore and avx, so VEC_FN(vec_exp) becomes vec_exp_avx; the
// extra VEC_CAT level lets a macro argument expand before it is pasted.
#define VEC_CAT2(a, b) a##_##b
#define VEC_CAT(a, b) VEC_CAT2(a, b)
#define VEC_FN(name) VEC_CAT(name, avx)
// _mm256_zeroupper clears the upper halves of the vector registers, which avoids the known cost of
// moving from 256-bit code into legacy SSE code after return.
#define VEC_EXIT() _mm256_zeroupper()
#define VEC_COPY_AVX 1
#define VEC_SINCOS_AVX_TABLES 1

#include "math_body.inc"

namespace
{
// ---- Exponential, eight lanes ---------------------------------------------------------------------
// The arithmetic of the four-lane code on 256-bit vectors (so the same bits); AVX has no 256-bit
// integer operations, so the tests are float compares and 2^j comes from (j + 127) * 2^23
// converted to an integer, which is the pattern of 2^j for every j an ordinary lane has.
struct Exp8
{
    // x keeps the input, yN the unscaled quotient and result its product with 2^j, so exp8Store
    // can rebuild any flagged lane from these parts without computing the group again.
    __m256 x, yN, result;
    __m256i scaleBits;
    // Bit k of special is set when lane k is NaN, above the overflow bound or at or below the
    // underflow bound; low marks only the last case, so expSpecialLane can tell the two ends
    // apart.
    int special, low;
};

Exp8 exp8(const float* src)
{
    // Adding round and then subtracting it again leaves the scaled input rounded to a whole
    // number, which is j below.
    const __m256 round = _mm256_set1_ps(12582912.0f);
    Exp8 g;
    g.x = _mm256_loadu_ps(src);
    const __m256 x = g.x;
    // Above the overflow bound or NaN (unordered), and at or below the underflow bound.
    const __m256 highOrNaN =
        _mm256_cmp_ps(x, _mm256_set1_ps(floatOf(std::uint32_t(expHighBound))), _CMP_NLE_UQ);
    // An ordered compare is false for NaN, so a NaN lane is flagged only through highOrNaN.
    const __m256 low = _mm256_cmp_ps(x, _mm256_set1_ps(expLowBound), _CMP_LE_OQ);
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.4426950216293335f)), round);
    const __m256 j = _mm256_sub_ps(t, round);
    // The product is a whole number, so truncation is exact; for j = 3, (3 + 127) * 2^23 is the
    // bit pattern of 8.0f.
    g.scaleBits = _mm256_cvttps_epi32(
        _mm256_mul_ps(_mm256_add_ps(j, _mm256_set1_ps(127.0f)), _mm256_set1_ps(8388608.0f)));
    // j times the two-part constant is taken from x in two steps, the larger part first, so the
    // small correction is added last.
    const __m256 r = _mm256_add_ps(_mm256_add_ps(x, _mm256_mul_ps(j, _mm256_set1_ps(-0.693359375f))),
                                   _mm256_mul_ps(j, _mm256_set1_ps(0.00021219444170128554f)));
    // With z = r² + 10, p = r(r² + 60) and q = 12r² + 120, num/den = (120 + 60r + 12r² + r³) /
    // (120 − 60r + 12r² − r³).
    const __m256 z = _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_set1_ps(10.0f));
    const __m256 p = _mm256_mul_ps(r, _mm256_add_ps(z, _mm256_set1_ps(50.0f)));
    const __m256 q = _mm256_mul_ps(_mm256_set1_ps(12.0f), z);
    const __m256 num = _mm256_add_ps(q, p);
    const __m256 den = _mm256_sub_ps(q, p);
    // The reciprocal estimate gets one Newton step, y(2 − den·y), which roughly doubles its
    // correct bits before it multiplies num.
    __m256 y = _mm256_rcp_ps(den);
    y = _mm256_mul_ps(y, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(den, y)));
    g.yN = _mm256_mul_ps(y, num);
    // Reinterpreting scaleBits as floats gives 2^j in each lane, so one multiply applies the
    // scale.
    g.result = _mm256_mul_ps(g.yN, _mm256_castsi256_ps(g.scaleBits));
    g.low = _mm256_movemask_ps(low);
    g.special = _mm256_movemask_ps(_mm256_or_ps(highOrNaN, low));
    return g;
}

void exp8Store(const Exp8& g, float* dst)
{
    // With no flagged lane, all eight results are stored in one go.
    if (g.special == 0)
    {
        _mm256_storeu_ps(dst, g.result);
        return;
    }
    // The arrays are 32-byte aligned because the aligned 256-bit stores below require it.
    alignas(32) float xs[8], ys[8], rs[8];
    alignas(32) std::uint32_t ss[8];
    _mm256_store_ps(xs, g.x);
    _mm256_store_ps(ys, g.yN);
    _mm256_store_ps(rs, g.result);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ss), g.scaleBits);
    // Flagged lanes go through expSpecialLane with the input, the unscaled quotient, the scale
    // bits and the low flag; every other lane keeps its vector result.
    for (int k = 0; k < 8; ++k)
        dst[k] = (g.special >> k) & 1 ? expSpecialLane(xs[k], ys[k], ss[k], (g.low >> k) & 1) : rs[k];
}

void expKernel(const float* src, float* dst, std::int64_t n)
{
    // For an empty or negative length, nothing is read or written, and the control register is
    // left alone.
    if (n < 1)
        return;
    // The control and status register is read before any arithmetic and handed to expRestoreFlags
    // after the last element, so that call spans the whole array.
    const unsigned savedCsr = _mm_getcsr();
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        exp8Store(exp8(src + i), dst + i);
    // For n = 19, two groups cover elements 0..15 and expFour gets the remaining 3 from element
    // 16.
    if (i < n)
        expFour(src + i, dst + i, n - i);
    expRestoreFlags(savedCsr);
}
} // namespace

namespace
{
// ---- Logarithm main path, eight lanes ---------------------------------------------------------------
// The same operations as the four-lane pairs t (elements 0..3) and u (4..7): with the halves
// swapped, (f + 1) times the swap is (f_t + 1)(f_u + 1) in both halves, so one division serves
// eight quotients as before and every result keeps its bits. Integer steps run on the halves.
__m256 joinHalves(__m128 lo, __m128 hi)
{
    // lo fills lanes 0..3 and hi fills lanes 4..7.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// p and scratch are both accessed with aligned 128-bit loads and stores, so both must be 16-byte
// aligned. Each group of eight uses 16 floats of scratch: at offset 2i, four exponents from t,
// four from u, then the eight quotients. The second pass reads these back.
void lnMainWide(float* p, std::int64_t count, void* scratch, std::int64_t& report)
{
    auto* area = static_cast<float*>(scratch);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (std::int64_t i = 0; i < count; i += 8)
    {
        const LnParts t = lnParts(_mm_load_si128(reinterpret_cast<const __m128i*>(p + i)));
        const LnParts u = lnParts(_mm_load_si128(reinterpret_cast<const __m128i*>(p + i + 4)));
        const __m256 f = joinHalves(t.f, u.f);
        const __m256 plus = _mm256_add_ps(f, one);
        const __m256 swapped = _mm256_permute2f128_ps(plus, plus, 1);
        // Both halves hold the same denominator: one 128-bit division (cheaper than 256-bit).
        const __m128 plusT = _mm256_castps256_ps128(plus);
        // Multiplying the two halves gives (f_t + 1)(f_u + 1) for each lane pair, so one
        // reciprocal serves both halves.
        const __m128 w4 = _mm_div_ps(_mm_set1_ps(1.0f), _mm_mul_ps(plusT, _mm256_extractf128_ps(plus, 1)));
        const __m256 w = joinHalves(w4, w4);
        // For a lane in t, (f − 1)(f_u + 1) / ((f_t + 1)(f_u + 1)) reduces to (f − 1)/(f + 1).
        const __m256 sv = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(f, one), swapped), w);
        _mm_store_si128(reinterpret_cast<__m128i*>(area + 2 * i), t.e);
        _mm_store_si128(reinterpret_cast<__m128i*>(area + 2 * i + 4), u.e);
        _mm256_storeu_ps(area + 2 * i + 8, sv);
    }
    for (std::int64_t i = 0; i < count; i += 8)
    {
        const __m256 ef =
            _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(area + 2 * i)));
        const __m256 sv = _mm256_loadu_ps(area + 2 * i + 8);
        const __m256 z = _mm256_mul_ps(sv, sv);
        // The result is sv·q(sv²) plus the exponent times a constant, with q evaluated by Horner's
        // rule in z = sv².
        __m256 q = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.23762455582618713f), z),
                                 _mm256_set1_ps(0.2852538228034973f));
        q = _mm256_add_ps(_mm256_mul_ps(q, z), _mm256_set1_ps(0.400005966424942f));
        q = _mm256_add_ps(_mm256_mul_ps(q, z), _mm256_set1_ps(0.6666666269302368f));
        q = _mm256_add_ps(_mm256_mul_ps(q, z), _mm256_set1_ps(2.0f));
        const __m256 result =
            _mm256_add_ps(_mm256_mul_ps(q, sv), _mm256_mul_ps(ef, _mm256_set1_ps(0.6931471824645996f)));
        // Exponents outside -62..63 (exact as floats) mark the elements to look at again.
        const int candidates =
            _mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(ef, _mm256_set1_ps(-62.0f), _CMP_LT_OQ),
                                            _mm256_cmp_ps(ef, _mm256_set1_ps(63.0f), _CMP_GT_OQ)));
        // When every exponent is in range, the eight results are stored directly.
        if (candidates == 0)
        {
            _mm256_storeu_ps(p + i, result);
            continue;
        }
        // in keeps the original eight inputs, because lnStoreLanes writes its results over the
        // same elements of p.
        alignas(16) float in[8];
        std::memcpy(in, p + i, 32);
        // The low four mask bits belong to elements 0..3 and the high four to 4..7; report passes
        // through to both calls.
        lnStoreLanes(p + i, in, _mm256_castps256_ps128(result), candidates & 15, 4, report);
        lnStoreLanes(p + i + 4, in + 4, _mm256_extractf128_ps(result, 1), candidates >> 4, 4, report);
    }
}
} // namespace

namespace
{
// An element goes to the large path only when its magnitude exceeds this bound. NaN fails the
// ordered compare, so it stays on the fast path.
constexpr float avxFastBound = 10000.0f;
constexpr double piHi = 3.1415926535846666;
constexpr double piLo = 5.126688303189038e-12;
constexpr double halfPi = 1.5707963267948966;
// These are the coefficients of the odd polynomial r + r·z·(s1 + s2·z + s3·z² + s4·z³) that
// sinPoly and sinPolyOne evaluate.
constexpr double s1 = -0.1666665955042783, s2 = 0.00833306624608569, s3 = -0.00019809602902257352,
                 s4 = 2.605780638722852e-06;

// ---- Fast path (|x| <= 10000, or NaN) -----------------------------------------------------------

__m256d sinPoly(__m256d r)
{
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d p = _mm256_add_pd(_mm256_mul_pd(z, _mm256_set1_pd(s4)), _mm256_set1_pd(s3));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(s2));
    p = _mm256_add_pd(_mm256_mul_pd(p, z), _mm256_set1_pd(s1));
    return _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(p, z), r), r);
}

void fastHalf(__m128 x, __m128 kf, __m128& sinOut, __m128& cosOut)
{
    // Each half is widened to double so that subtracting k times the two-part constant keeps its
    // precision.
    const __m256d xd = _mm256_cvtps_pd(x);
    const __m256d kd = _mm256_cvtps_pd(kf);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(xd, _mm256_mul_pd(kd, _mm256_set1_pd(piHi))),
                                    _mm256_mul_pd(kd, _mm256_set1_pd(piLo)));
    const __m256d signMask = _mm256_set1_pd(-0.0);
    const __m256d sign = _mm256_and_pd(r, signMask);
    // t moves r toward zero by halfPi, taking the sign of r. For r ≥ 0, sin(t) = −cos r and the
    // xor with the sign bit flips it. For r < 0, sin(t) = cos r and the xor mask is zero.
    const __m256d t = _mm256_sub_pd(r, _mm256_or_pd(_mm256_set1_pd(halfPi), sign));
    sinOut = _mm256_cvtpd_ps(sinPoly(r));
    cosOut = _mm256_cvtpd_ps(_mm256_xor_pd(sinPoly(t), _mm256_xor_pd(sign, signMask)));
}

void fastEight(__m256 x, __m256& sinOut, __m256& cosOut)
{
    const __m256 round = _mm256_set1_ps(12582912.0f);
    // Adding and subtracting round gives kf, the rounded multiple. Because sin and cos of x − k·pi
    // differ from those of x by (−1)^k, the lowest bit of m's pattern, shifted into the sign
    // position, flips both results.
    const __m256 m = _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.31830987334251404f)), round);
    const __m256 kf = _mm256_sub_ps(m, round);
    // AVX has no 256-bit integer shift, so each 128-bit half is shifted separately.
    const __m128i p0 = _mm_slli_epi32(_mm_castps_si128(_mm256_castps256_ps128(m)), 31);
    const __m128i p1 = _mm_slli_epi32(_mm_castps_si128(_mm256_extractf128_ps(m, 1)), 31);
    const __m256 parity =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_castsi128_ps(p0)), _mm_castsi128_ps(p1), 1);
    // The names s1v and c1v are used because s1 already names a coefficient in this namespace.
    __m128 s0, c0, s1v, c1v;
    fastHalf(_mm256_castps256_ps128(x), _mm256_castps256_ps128(kf), s0, c0);
    fastHalf(_mm256_extractf128_ps(x, 1), _mm256_extractf128_ps(kf, 1), s1v, c1v);
    sinOut = _mm256_xor_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(s0), s1v, 1), parity);
    cosOut = _mm256_xor_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(c0), c1v, 1), parity);
}

// This uses the same operation order as sinPoly, for the tail elements that fastOne handles.
double sinPolyOne(double r)
{
    const double z = r * r;
    return ((((z * s4 + s3) * z + s2) * z + s1) * z) * r + r;
}

void fastOne(float x, float* sinOut, float* cosOut)
{
    const float m = x * 0.31830987334251404f + 12582912.0f;
    const float kf = m - 12582912.0f;
    const std::uint32_t parity = bitsOf(m) << 31;
    const double r = (double(x) - double(kf) * piHi) - double(kf) * piLo;
    const bool negative = (bitsOf(r) >> 63) != 0;
    const double t = r - (negative ? -halfPi : halfPi);
    const double st = sinPolyOne(t);
    // Choosing st or −st replaces the vector code's sign xor: for negative r, t = r + halfPi and
    // sin(t) is already cos r.
    const double c = negative ? st : -st;
    *sinOut = floatOf(bitsOf(float(sinPolyOne(r))) ^ parity);
    *cosOut = floatOf(bitsOf(float(c)) ^ parity);
}

// ---- Large-argument path (|x| > 10000), all in float and 32-bit integers ------------------------

// Bits 32..95 of M times the 96-bit window, from 16-bit pieces: partial products weighing less
// than 2^32 enter only through their upper halves, the lowest one not at all.
std::uint64_t fractionTurns(std::uint32_t mant, const std::uint32_t* w)
{
    const std::uint32_t m[2] = {mant & 0xFFFFu, mant >> 16};
    const std::uint32_t p[6] = {w[2] & 0xFFFFu, w[2] >> 16,     w[1] & 0xFFFFu,
                                w[1] >> 16,     w[0] & 0xFFFFu, w[0] >> 16};
    // m[1] is below 2^8 because mant has 24 bits, so every 16-by-16 product fits in 32 bits. Sums
    // past 2^64 wrap, which discards the higher bits.
    std::uint64_t acc = (std::uint64_t(m[0] * p[1]) >> 16) + (std::uint64_t(m[1] * p[0]) >> 16);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 6; ++k)
            if (i + k >= 2)
                acc += std::uint64_t(m[i] * p[k]) << (16 * (i + k) - 32);
    return acc;
}

// d1 = c0·a + s + a·p is formed in two additions. err1 and err2 recover their rounding errors,
// which are added back with the smaller terms built from v, sp, cp and sres.
float tableSinF(const float* row, float a, float v, float sp, float cp)
{
    const float c0 = row[0], s = row[1], sres = row[2], p = row[3];
    const float c = c0 + p;
    const float sAp = s + a * p;
    const float d1 = c0 * a + sAp;
    const float err1 = (s - sAp) + a * p;
    const float err2 = (sAp - d1) + c0 * a;
    return d1 + (((cp * s + (v * (c - a * s) + sres)) + sp * c) + (err2 + err1));
}

void largeOne(float x, float* sinOut, float* cosOut)
{
    const std::uint32_t bits = bitsOf(x);
    const std::uint32_t sign = bits & 0x80000000u;
    const unsigned e = (bits >> 23) & 0xFFu;
    const std::uint32_t mant = (bits & 0x007FFFFFu) | 0x00800000u;
    // The exponent field selects a window of the table, and the mantissa, with its implicit bit
    // restored, is multiplied by it.
    const std::uint64_t turns = fractionTurns(mant, vec_inv_2pi_windows_avx[e]);
    const auto h = std::uint32_t(turns >> 32);
    const auto l = std::uint32_t(turns);
    // y has exponent 0, with the top 23 bits of h as its mantissa. Adding and subtracting 49152
    // splits it into a part that z keeps, whose low eight pattern bits pick row j, and a
    // remainder, rhoHi.
    const float y = floatOf(sign | 0x3F800000u | (h >> 9));
    const float z = 49152.0f + y;
    unsigned j = bitsOf(z) & 0xFFu;
    const float rhoHi = y - (z - 49152.0f);
    const float twoM23 = floatOf(0x34000000u); // 2^-23
    // The next 9 bits of h and 18 bits of l sit above an implicit 2^-23, which the subtraction
    // then removes; the sign follows x.
    const float mid =
        floatOf(sign | bitsOf(twoM23) | ((h & 0x1FFu) << 14) | (l >> 18)) - floatOf(sign | bitsOf(twoM23));
    const float lo = floatOf(sign | bitsOf(float(l & 0x3FFFFu) * floatOf(0x1F800000u))); // * 2^-64
    const float s1v = rhoHi + mid;
    // err holds the rounding error of s1v plus the lowest bits, lo.
    const float err = (mid + (rhoHi - s1v)) + lo;
    // Clearing the low twelve pattern bits splits s1v into a short part s1h and a remainder s1l
    // for the multiplications that follow.
    const float s1h = floatOf(bitsOf(s1v) & 0xFFFFF000u);
    const float s1l = s1v - s1h;
    const float phh = 6.283203125f * s1h;
    const float low = (6.283203125f * s1l + -1.781782e-05f * s1h) + (6.2831855f * err + -1.781782e-05f * s1l);
    float a = phh + low;
    // a + v carries the reduced value in two floats, and v is the rounding error of a.
    float v = (phh - a) + low;
    if (!(floatOf(bits & 0x7FFFFFFFu) > floatOf(0x35800000u))) // |x| <= 2^-20
    {
        a = x;
        v = 0.0f;
        j = 0;
    }
    const float b = a * a;
    const float sp = (0.008333291858434677f * b - 0.1666666716337204f) * b * a;
    // sp and cp are the odd and even polynomial terms in a, and both table lookups share them.
    const float cp = (0.04166649281978607f * b - 0.5f) * b;
    *sinOut = tableSinF(vec_sin_cos_table_f32_avx[j], a, v, sp, cp);
    *cosOut = tableSinF(vec_sin_cos_table_f32_avx[(j + 64) & 255u], a, v, sp, cp);
}

// Large path for one element; non-finite elements go on to the per-element routine (the caller
// calls the hook with the element's index).
int largeElement(int index, const float* src, float* sinDst, float* cosDst)
{
    const float x = src[index];
    // An all-ones exponent field means infinity or NaN. Such an element goes to sinCosElement,
    // whose status the caller passes on.
    if ((bitsOf(x) & 0x7F800000u) == 0x7F800000u)
        return sinCosElement(x, sinDst + index, cosDst + index);
    largeOne(x, sinDst + index, cosDst + index);
    return 0;
}
} // namespace

int vec_sin_cos_element_avx(const float* x, float* sinOut, float* cosOut)
{
    const int status = sinCosElement(*x, sinOut, cosOut);
    // The per-element routine also clears the upper register halves before it returns.
    _mm256_zeroupper();
    return status;
}

VecStatus vec_sin_cos_avx(const float* src, float* sinDst, float* cosDst, int n)
{
    // The length is checked before the pointers, so n < 1 with null pointers returns
    // VEC_ERR_LENGTH.
    if (n < 1)
        return VEC_ERR_LENGTH;
    if (src == nullptr || sinDst == nullptr || cosDst == nullptr)
        return VEC_ERR_NULL;
    int status = 0;
    int i = 0;
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    for (; i + 8 <= n; i += 8)
    {
        const __m256 x = _mm256_loadu_ps(src + i);
        const __m256 routed =
            _mm256_cmp_ps(_mm256_and_ps(x, magnitude), _mm256_set1_ps(avxFastBound), _CMP_GT_OQ);
        // If any lane exceeds the bound, all eight elements of the group take the large path,
        // including the small ones.
        if (_mm256_movemask_ps(routed) != 0)
        {
            // The whole group takes the large path; src may alias an output, so read it first.
            alignas(32) float group[8];
            std::memcpy(group, src + i, 32);
            for (int k = 0; k < 8; ++k)
            {
                const int s = largeElement(k, group, sinDst + i, cosDst + i);
                if (s != 0)
                {
                    // The hook gets the element's index. status keeps only the last nonzero code,
                    // so earlier ones are reported through the hook alone.
                    vec_math_error_avx(s, i + k, src, src, sinDst, cosDst, "");
                    status = s;
                }
            }
            continue;
        }
        __m256 s, c;
        fastEight(x, s, c);
        _mm256_storeu_ps(sinDst + i, s);
        _mm256_storeu_ps(cosDst + i, c);
    }
    // The 0..7 tail elements are routed one at a time by the same bound.
    for (; i < n; ++i)
    {
        const float x = src[i];
        if (floatOf(bitsOf(x) & 0x7FFFFFFFu) > avxFastBound)
        {
            // A local copy is passed as a one-element array, so largeElement reads the input even
            // if the output arrays alias src.
            const float one = x;
            const int s = largeElement(0, &one, sinDst + i, cosDst + i);
            if (s != 0)
            {
                vec_math_error_avx(s, i, src, src, sinDst, cosDst, "");
                status = s;
            }
        }
        else
            fastOne(x, sinDst + i, cosDst + i);
    }
    // This runs on both the success path and the error path, because the loop only records errors
    // and never returns early.
    _mm256_zeroupper();
    return status;
}
