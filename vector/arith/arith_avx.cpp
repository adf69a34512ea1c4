// AVX copy of the arithmetic, division, square-root, threshold and complex kernels (AVX only:
// no AVX2, no FMA). The entries with their own loops use 256-bit code; the lower threshold and
// the complex kernels are the 128-bit code every copy shares. Every public function ends with
// VZEROUPPER.
#include "vec_arith.h"
#include "vec_complex.h"
#include "vec_memory.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace
{
// The 256-bit lane operations of the shared phase code (see complex_body.inc).
inline __m256 vAdd(__m256 a, __m256 b)
{
    return _mm256_add_ps(a, b);
}
inline __m256 vSub(__m256 a, __m256 b)
{
    return _mm256_sub_ps(a, b);
}
inline __m256 vMul(__m256 a, __m256 b)
{
    return _mm256_mul_ps(a, b);
}
inline __m256 vDiv(__m256 a, __m256 b)
{
    return _mm256_div_ps(a, b);
}
// An approximate reciprocal; callers that need accuracy refine it.
inline __m256 vRcp(__m256 a)
{
    return _mm256_rcp_ps(a);
}
inline __m256 vAnd(__m256 a, __m256 b)
{
    return _mm256_and_ps(a, b);
}
inline __m256 vOr(__m256 a, __m256 b)
{
    return _mm256_or_ps(a, b);
}
inline __m256 vAndNot(__m256 a, __m256 b)
{
    return _mm256_andnot_ps(a, b);
}
// a where mask is set, else b. VBLENDVPS written out: GCC 12 rewrites the intrinsic on a
// comparison mask into per-lane branches when AVX2 is off.
inline __m256 vSelect(__m256 mask, __m256 a, __m256 b)
{
    __m256 r;
    // AT&T order: the mask comes first, then a as the second source, then b as the first, so r
    // takes a where the mask is set.
    __asm__("vblendvps %3, %2, %1, %0" : "=x"(r) : "x"(b), "x"(a), "x"(mask));
    return r;
}
inline __m256 vLt(__m256 a, __m256 b)
{
    // Ordered compare: false for any NaN lane.
    return _mm256_cmp_ps(a, b, _CMP_LT_OS);
}
inline __m256 vEq(__m256 a, __m256 b)
{
    return _mm256_cmp_ps(a, b, _CMP_EQ_OQ);
}
// Unordered compare: true when either lane is NaN.
inline __m256 vNlt(__m256 a, __m256 b)
{
    return _mm256_cmp_ps(a, b, _CMP_NLT_US);
}
inline __m256 vNle(__m256 a, __m256 b)
{
    return _mm256_cmp_ps(a, b, _CMP_NLE_US);
}
inline int vMoveMask(__m256 a)
{
    return _mm256_movemask_ps(a);
}
// The first argument only selects the 256-bit overload.
inline __m256 vSplat(__m256, float f)
{
    return _mm256_set1_ps(f);
}
inline __m256 vLoad(__m256, const float* p)
{
    return _mm256_loadu_ps(p);
}
inline void vStore(float* p, __m256 a)
{
    _mm256_storeu_ps(p, a);
}
// Eight interleaved pairs: halves loaded as pairs 0,1 | 4,5 and 2,3 | 6,7, so one in-lane
// shuffle puts the real and imaginary parts in element order.
inline void vLoadPairs(__m256, const float* p, __m256& re, __m256& im)
{
    // For p = re0 im0 re1 im1 ... re7 im7: x holds re0 im0 re1 im1 | re4 im4 re5 im5 and y holds
    // re2 im2 re3 im3 | re6 im6 re7 im7. Picking even elements gives re0..re3 | re4..re7, and odd
    // elements give the im parts.
    const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 8), 1);
    const __m256 y =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 12), 1);
    re = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}

#include "complex_body.inc"
#include "threshold_body.inc"
#include "division_common.inc"
#include "sqrt_common.inc"

inline std::uintptr_t addressOf(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// Eight floats read as two 16-byte halves: any alignment of the second vector is fine.
inline __m256 loadHalves(const float* p)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
}

// The loop plan of the in-place entries: align srcDst to 32 bytes one element at a time, then
// 16 elements per step, the rest one at a time. Element by element throughout when srcDst is
// not 4-byte aligned or the vector is shorter than head + 16. `one(i)` does element i,
// `sixteen(i)` elements i..i+15 with srcDst[i] 32-byte aligned.
template <typename One, typename Sixteen>
inline void avxLoopPlan(float* srcDst, int n, One one, Sixteen sixteen)
{
    // Example: srcDst ending in 0x14 gives a = 20 and head = 12 / 4 = 3. With n = 40, end = 3 + 37
    // / 16 * 16 = 35, so the plan runs 3 single elements, two blocks of 16, then 5 singles.
    const std::uintptr_t a = addressOf(srcDst) & 31;
    const int head = int((32 - a) & 31) / 4;
    // A misalignment that is not a whole number of floats can never reach 32 bytes one element at
    // a time.
    if ((a & 3) != 0 || n < head + 16)
    {
        for (int i = 0; i < n; ++i)
            one(i);
        return;
    }
    int i = 0;
    for (; i < head; ++i)
        one(i);
    const int end = head + (n - head) / 16 * 16;
    for (; i < end; i += 16)
        sixteen(i);
    for (; i < n; ++i)
        one(i);
}

template <typename Op> inline void constLoop(float value, float* srcDst, int n, Op op)
{
    const __m256 v = _mm256_set1_ps(value);
    avxLoopPlan(
        srcDst, n, [&](int i) { srcDst[i] = _mm_cvtss_f32(op(_mm_set_ss(srcDst[i]), _mm_set_ss(value))); },
        [&](int i)
        {
            // Aligned loads and stores are valid because the plan only hands over an i where
            // srcDst + i is 32-byte aligned.
            _mm256_store_ps(srcDst + i, op(_mm256_load_ps(srcDst + i), v));
            _mm256_store_ps(srcDst + i + 8, op(_mm256_load_ps(srcDst + i + 8), v));
        });
}

template <typename Op> inline void vectorLoop(const float* src, float* srcDst, int n, Op op)
{
    avxLoopPlan(
        srcDst, n, [&](int i) { srcDst[i] = _mm_cvtss_f32(op(_mm_set_ss(srcDst[i]), _mm_set_ss(src[i]))); },
        [&](int i)
        {
            // Only srcDst is aligned by the plan, so src is read unaligned.
            const __m256 s0 = _mm256_loadu_ps(src + i);
            const __m256 s1 = _mm256_loadu_ps(src + i + 8);
            _mm256_store_ps(srcDst + i, op(_mm256_load_ps(srcDst + i), s0));
            _mm256_store_ps(srcDst + i + 8, op(_mm256_load_ps(srcDst + i + 8), s1));
        });
}

// Each op has a scalar overload for single elements (low lane only) and a packed overload for
// blocks; the loops call the same object with either.
struct AddOp
{
    __m128 operator()(__m128 a, __m128 b) const { return _mm_add_ss(a, b); }
    __m256 operator()(__m256 a, __m256 b) const { return _mm256_add_ps(a, b); }
};
struct SubOp
{
    __m128 operator()(__m128 a, __m128 b) const { return _mm_sub_ss(a, b); }
    __m256 operator()(__m256 a, __m256 b) const { return _mm256_sub_ps(a, b); }
};
struct MulOp
{
    __m128 operator()(__m128 a, __m128 b) const { return _mm_mul_ss(a, b); }
    __m256 operator()(__m256 a, __m256 b) const { return _mm256_mul_ps(a, b); }
};
struct AbsOp
{
    // The second operand is a bit mask, not a data value.
    __m128 operator()(__m128 a, __m128 mask) const { return _mm_and_ps(a, mask); }
    __m256 operator()(__m256 a, __m256 mask) const { return _mm256_and_ps(a, mask); }
};

// ---- Magnitude: the shared plan and rules, eight elements per 256-bit step -----------------------

// One group of eight: the estimate for all eight when every sum lies strictly between 2^-126 and
// +Inf, else the exact root for all eight (the rule of the shared 128-bit code, lane for lane).
inline __m256 magnitudeGroup8(const float* src)
{
    __m256 re, im;
    vLoadPairs(_mm256_setzero_ps(), src, re, im);
    // Sum of squares of the real and imaginary parts, eight lanes at once.
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im));
    const __m256 ok = _mm256_and_ps(_mm256_cmp_ps(s, _mm256_set1_ps(smallestNormal), _CMP_GT_OQ),
                                    _mm256_cmp_ps(s, _mm256_set1_ps(__builtin_inff()), _CMP_LT_OQ));
    // One lane outside the range sends all eight through the exact root, so zero, subnormal, Inf
    // and NaN sums all get exact results.
    if (_mm256_movemask_ps(ok) != 0xFF)
        return _mm256_sqrt_ps(s);
    // (u - 3) * (t * -0.5) with t = s*r, u = r*t.
    const __m256 r = _mm256_rsqrt_ps(s);
    // One Newton step on the rsqrt estimate: t is about sqrt(s) and u about 1, so the result is t
    // * (3 - u) / 2.
    const __m256 t = _mm256_mul_ps(s, r);
    const __m256 u = _mm256_mul_ps(r, t);
    return _mm256_mul_ps(_mm256_sub_ps(u, _mm256_set1_ps(3.0f)), _mm256_mul_ps(t, _mm256_set1_ps(-0.5f)));
}

void magnitudeKernelAvx(const float* src, float* dst, int n)
{
    n = magnitudeHead(src, dst, n);
    // Two groups per step, both loaded before either is stored (in place stays safe).
    for (; n >= 16; n -= 16, src += 32, dst += 16)
    {
        const __m256 r0 = magnitudeGroup8(src);
        const __m256 r1 = magnitudeGroup8(src + 16);
        _mm256_storeu_ps(dst, r0);
        _mm256_storeu_ps(dst + 8, r1);
    }
    // At most one leftover group of eight, then magnitudeTail takes the last 1 to 7.
    for (; n >= 8; n -= 8, src += 16, dst += 8)
        _mm256_storeu_ps(dst, magnitudeGroup8(src));
    if (n > 0)
        magnitudeTail(src, dst, n);
}

// ---- Product accumulation -----------------------------------------------------------------------

// Lanes 0..k-1 selected (sign bit set) for masked loads and stores of the last 1..7 elements.
const std::int32_t laneMaskTable[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// The table is read at offset 8 - k. For k = 3 the load starts at index 5 and gives -1, -1, -1, 0,
// 0, 0, 0, 0, selecting lanes 0 to 2.
inline __m256i firstLanes(int k)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(laneMaskTable + 8 - k));
}

// dst + a * b, the product rounded before the addition.
inline __m256 productStep(__m256 a, __m256 b, __m256 d)
{
    return _mm256_add_ps(d, _mm256_mul_ps(a, b));
}

inline void productEight(const float* a, const float* b, float* dst)
{
    // dst is read and written unaligned, and a and b are loaded as halves.
    _mm256_storeu_ps(dst, productStep(loadHalves(a), loadHalves(b), _mm256_loadu_ps(dst)));
}

inline void productMasked(const float* a, const float* b, float* dst, int k)
{
    // Masked loads give zero in unselected lanes and do not touch their memory, and the masked
    // store writes only the first k elements.
    const __m256i mask = firstLanes(k);
    const __m256 r =
        productStep(_mm256_maskload_ps(a, mask), _mm256_maskload_ps(b, mask), _mm256_maskload_ps(dst, mask));
    _mm256_maskstore_ps(dst, mask, r);
}

void addProductKernel(const float* a, const float* b, float* dst, int n, int prefetchA, int prefetchB,
                      int prefetchDst)
{
    // dst is on a 64-byte boundary when bits 2 to 5 are clear; otherwise a head brings it there.
    // With dst at 40 mod 64: 40 / 4 = 10 and toBoundary is 6, done as one masked step. With 8 mod
    // 64 it is 14: one step of eight, then a masked 6.
    if ((addressOf(dst) & 60) != 0)
    {
        const int toBoundary = 16 - int((addressOf(dst) / 4) % 16);
        // The head is clamped to n, so a short vector finishes here with n at 0 and every later
        // step skipped.
        const int h = toBoundary < n ? toBoundary : n;
        int done = 0;
        if (h >= 8)
        {
            productEight(a, b, dst);
            done = 8;
        }
        if (h > done)
            productMasked(a + done, b + done, dst + done, h - done);
        a += h;
        b += h;
        dst += h;
        n -= h;
    }
    // Prefetch distances are in bytes past the current element of each stream; all zero means no
    // prefetch at all.
    const bool prefetch = prefetchA != 0 || prefetchB != 0 || prefetchDst != 0;
    const bool alignedSources = ((addressOf(a) | addressOf(b)) & 31) == 0;
    auto sixteen = [&](int i)
    {
        productEight(a + i, b + i, dst + i);
        productEight(a + i + 8, b + i + 8, dst + i + 8);
    };
    int i = 0;
    if (!prefetch)
    {
        for (; i + 32 <= n; i += 32)
        {
            sixteen(i);
            sixteen(i + 16);
        }
    }
    else if (alignedSources)
    {
        // With 32-byte aligned sources: 16 elements, or 64 bytes per stream, per step, with one
        // prefetch per stream.
        for (; i + 16 <= n; i += 16)
        {
            _mm_prefetch(reinterpret_cast<const char*>(a + i) + prefetchA, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + i) + prefetchB, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(dst + i) + prefetchDst, _MM_HINT_T0);
            sixteen(i);
        }
    }
    else
    {
        // With unaligned sources: 32 elements per step, with two prefetches 64 bytes apart per
        // stream.
        for (; i + 32 <= n; i += 32)
        {
            _mm_prefetch(reinterpret_cast<const char*>(a + i) + prefetchA, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(a + i) + prefetchA + 64, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + i) + prefetchB, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(b + i) + prefetchB + 64, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(dst + i) + prefetchDst, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(dst + i) + prefetchDst + 64, _MM_HINT_T0);
            sixteen(i);
            sixteen(i + 16);
        }
    }
    // At most 31 elements remain here. For 27 the code does one block of 16, one of 8 and a masked
    // 3.
    if (n - i >= 16)
    {
        sixteen(i);
        i += 16;
    }
    if (n - i >= 8)
    {
        productEight(a + i, b + i, dst + i);
        i += 8;
    }
    if (n > i)
        productMasked(a + i, b + i, dst + i, n - i);
}

// ---- Division -----------------------------------------------------------------------------------

inline __m256 reciprocalQuotient8(__m256 d, __m256 x)
{
    // With e = 1 - d*r and q0 = x*r, the result is q0 + (q0*e + q0)*e = q0 * (1 + e + e^2), a
    // second-order correction of the reciprocal estimate, since 1 / (d*r) = 1 / (1 - e).
    const __m256 r = _mm256_rcp_ps(d);
    const __m256 e = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(d, r));
    const __m256 q0 = _mm256_mul_ps(x, r);
    return _mm256_add_ps(q0, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(q0, e), q0), e));
}

// Eight lanes: zero divisors become 1.0 for the computation, the reciprocal quotient serves
// the ordinary lanes, lanes it cannot serve are divided exactly, and zero-divisor lanes take
// their table result.
inline __m256 divBlock8(__m256 d, __m256 x, int& zeroSeen)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    // Equality with zero also catches -0.0, and a NaN divisor is never counted as zero.
    const __m256 zero = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_EQ_OQ);
    // Replacing zero divisors with 1.0 keeps the estimate and the exact divide finite in those
    // lanes; their results are overwritten later.
    const __m256 safeD = vSelect(zero, one, d);
    __m256 q = reciprocalQuotient8(safeD, x);

    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 ad = _mm256_and_ps(safeD, absMask);
    const __m256 ax = _mm256_and_ps(x, absMask);
    const __m256 aq = _mm256_and_ps(q, absMask);
    // The ordered compares fail for NaN, so a NaN divisor, a NaN dividend or a NaN quotient always
    // goes to the exact divide.
    const __m256 normalDivisor = _mm256_and_ps(_mm256_cmp_ps(ad, _mm256_set1_ps(smallestNormal), _CMP_GE_OQ),
                                               _mm256_cmp_ps(ad, _mm256_set1_ps(divisorCeiling), _CMP_LT_OQ));
    const __m256 finiteDividend = _mm256_cmp_ps(ax, _mm256_set1_ps(__builtin_inff()), _CMP_LT_OQ);
    const __m256 quotientInRange =
        _mm256_and_ps(_mm256_cmp_ps(aq, _mm256_set1_ps(quotientCeiling), _CMP_LT_OQ),
                      _mm256_or_ps(_mm256_cmp_ps(aq, _mm256_set1_ps(smallestNormal), _CMP_GE_OQ),
                                   _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_EQ_OQ)));
    const __m256 served = _mm256_and_ps(_mm256_and_ps(normalDivisor, finiteDividend), quotientInRange);
    // The exact divide runs only when at least one lane is not served.
    const int exactLanes = ~_mm256_movemask_ps(served) & 0xFF;
    if (exactLanes != 0)
        q = vSelect(served, q, _mm256_div_ps(x, safeD));
    const int zeroLanes = _mm256_movemask_ps(zero);
    if (zeroLanes == 0)
        return q;
    zeroSeen = 1;
    // Zero-divisor lanes are patched through memory, one zeroDivisorResult call per flagged lane.
    alignas(32) float out[8], xs[8];
    _mm256_store_ps(out, q);
    _mm256_store_ps(xs, x);
    for (int lane = 0; lane < 8; ++lane)
        if ((zeroLanes >> lane & 1) != 0)
            out[lane] = zeroDivisorResult(xs[lane]);
    return _mm256_load_ps(out);
}

// 1..8 elements through a scratch block whose other lanes hold 1.0.
inline void divPartial8(const float* d, const float* x, float* dst, int count, int& zeroSeen)
{
    // The 1.0 fill gives the unused lanes an ordinary nonzero divisor and dividend, so they never
    // set zeroSeen or force the exact path. Only count results are copied back.
    alignas(32) float scratch[16] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                     1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(scratch, d, std::size_t(count) * 4);
    std::memcpy(scratch + 8, x, std::size_t(count) * 4);
    _mm256_store_ps(scratch, divBlock8(_mm256_load_ps(scratch), _mm256_load_ps(scratch + 8), zeroSeen));
    std::memcpy(dst, scratch, std::size_t(count) * 4);
}

int divKernelAvx(const float* d, const float* x, float* dst, int n)
{
    int zeroSeen = 0;
    int i = 0;
    // The test looks at 4-byte units within 32 bytes. For dst ending 0x0C: 12 / 4 = 3, so up to 5
    // elements go through the scratch path first.
    if ((addressOf(dst) & 28) != 0)
    {
        const int toBoundary = 8 - int((addressOf(dst) & 31) / 4);
        const int h = toBoundary < n ? toBoundary : n;
        divPartial8(d, x, dst, h, zeroSeen);
        i = h;
    }
    // This is checked again because a dst that is not 4-byte aligned stays unaligned after the
    // head; it then falls through to the unaligned 8-wide loop.
    if ((addressOf(dst + i) & 31) == 0)
    {
        for (; i + 16 <= n; i += 16)
        {
            const __m256 q0 = divBlock8(_mm256_loadu_ps(d + i), _mm256_loadu_ps(x + i), zeroSeen);
            const __m256 q1 = divBlock8(_mm256_loadu_ps(d + i + 8), _mm256_loadu_ps(x + i + 8), zeroSeen);
            _mm256_store_ps(dst + i, q0);
            _mm256_store_ps(dst + i + 8, q1);
        }
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(dst + i, divBlock8(loadHalves(d + i), loadHalves(x + i), zeroSeen));
    if (n > i)
        divPartial8(d + i, x + i, dst + i, n - i, zeroSeen);
    return zeroSeen;
}

// ---- Square root --------------------------------------------------------------------------------

inline __m256 sqrtNewton8(__m256 x, __m256& special)
{
    // The same Newton step as the magnitude code. For x = 0, r is Inf and y = 0 * Inf is NaN; for
    // x = Inf, r is 0 and y is NaN again. The unordered compare therefore flags these lanes, as
    // well as NaN inputs and NaN estimates.
    const __m256 r = _mm256_rsqrt_ps(x);
    __m256 y = _mm256_mul_ps(x, r);
    __m256 t = _mm256_mul_ps(r, y);
    t = _mm256_sub_ps(t, _mm256_set1_ps(3.0f));
    y = _mm256_mul_ps(y, _mm256_set1_ps(-0.5f));
    const __m256 absY = _mm256_and_ps(y, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    special = _mm256_cmp_ps(absY, _mm256_set1_ps(__builtin_inff()), _CMP_NLT_UQ);
    // Subnormal lanes too: an estimate that serves them (some processors and emulators give a
    // finite one) is not exact, and their root must be.
    special = _mm256_or_ps(special, _mm256_cmp_ps(x, _mm256_set1_ps(1.17549435e-38f), _CMP_LT_OQ));
    return _mm256_mul_ps(t, y);
}

int sqrtKernelAvx(const float* src, float* dst, int n)
{
    const SqrtEnvironment environment;
    int negative = 0;
    auto exactOne = [&](int i)
    {
        const __m128 x = _mm_load_ss(src + i);
        // The ordered compare is false for -0.0 and NaN, so only inputs strictly below zero raise
        // the flag.
        negative |= _mm_movemask_ps(_mm_cmplt_ss(x, _mm_setzero_ps())) & 1;
        _mm_store_ss(dst + i, _mm_sqrt_ss(x));
    };
    auto exactEight = [&](int i)
    {
        const __m256 x = _mm256_loadu_ps(src + i);
        negative |= _mm256_movemask_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ));
        _mm256_storeu_ps(dst + i, _mm256_sqrt_ps(x));
    };
    int i = 0;
    // Up to 7 exact single elements until dst is 32-byte aligned, stopping early if n runs out.
    for (; i < n && (addressOf(dst + i) & 28) != 0; ++i)
        exactOne(i);
    for (; i + 32 <= n; i += 32)
    {
        __m256 x[4], r[4], special[4];
        for (int k = 0; k < 4; ++k)
        {
            x[k] = _mm256_loadu_ps(src + i + 8 * k);
            r[k] = sqrtNewton8(x[k], special[k]);
        }
        const __m256 any =
            _mm256_or_ps(_mm256_or_ps(special[0], special[1]), _mm256_or_ps(special[2], special[3]));
        // One special lane in any of the four groups redoes all 32 exactly. Negative inputs are
        // always flagged, so the negative flag collected on the exact path sees every one.
        if (_mm256_movemask_ps(any) != 0)
        {
            for (int k = 0; k < 4; ++k)
                exactEight(i + 8 * k);
            continue;
        }
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_ps(dst + i + 8 * k, r[k]);
    }
    // Leftovers are always computed exactly, eight at a time and then one by one.
    for (; i + 8 <= n; i += 8)
        exactEight(i);
    for (; i < n; ++i)
        exactOne(i);
    return negative != 0 ? 1 : 0;
}

// ---- Upper threshold (256-bit, writes only the lanes it replaces) -------------------------------

void thresholdGtAvx(float* srcDst, int n, float level, float value)
{
    auto one = [&](int i)
    {
        if (srcDst[i] > level)
            std::memcpy(srcDst + i, &value, 4);
    };
    const __m256 levels = _mm256_set1_ps(level);
    const __m256 values = _mm256_set1_ps(value);
    avxLoopPlan(srcDst, n, one,
                [&](int i)
                {
                    for (int k = 0; k < 16; k += 8)
                    {
                        // levels < x is ordered, so NaN elements are never replaced, just as with
                        // the scalar >. The masked store rewrites only the replaced lanes.
                        const __m256 replace =
                            _mm256_cmp_ps(levels, _mm256_load_ps(srcDst + i + k), _CMP_LT_OQ);
                        _mm256_maskstore_ps(srcDst + i + k, _mm256_castps_si256(replace), values);
                    }
                });
}

} // namespace

// Parameters for the shared complex entries included next: the _avx suffix, the exit sequence, the
// wide type and the magnitude kernel.
#define VEC_COPY_NAME(base) base##_avx
#define VEC_COPY_EXIT() _mm256_zeroupper()
#define VEC_COPY_WIDE __m256
#define VEC_COPY_MAGNITUDE magnitudeKernelAvx
#include "complex_entries.inc"

// ---- Arithmetic entries -----------------------------------------------------------------------------

VecStatus vec_add_const_avx(float value, float* srcDst, int n)
{
    // Null is checked before length, so a null pointer with n <= 0 reports VEC_ERR_NULL.
    if (srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // Adding zero returns without touching the data.
    if (value == 0.0f)
        return VEC_OK;
    constLoop(value, srcDst, n, AddOp{});
    _mm256_zeroupper();
    return VEC_OK;
}

VecStatus vec_mul_const_avx(float value, float* srcDst, int n)
{
    if (srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // Multiplying by one returns without touching the data.
    if (value == 1.0f)
        return VEC_OK;
    if (value == 0.0f)
        return vec_zero_avx(srcDst, n); // +0.0 everywhere, Inf and NaN included
    constLoop(value, srcDst, n, MulOp{});
    _mm256_zeroupper();
    return VEC_OK;
}

namespace
{
template <typename Op> VecStatus twoVectorEntry(const float* src, float* srcDst, int n)
{
    // Both pointers are checked, and the result is written over srcDst.
    if (src == nullptr || srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    vectorLoop(src, srcDst, n, Op{});
    _mm256_zeroupper();
    return VEC_OK;
}
} // namespace

VecStatus vec_add_avx(const float* src, float* srcDst, int n)
{
    return twoVectorEntry<AddOp>(src, srcDst, n);
}

VecStatus vec_sub_avx(const float* src, float* srcDst, int n)
{
    return twoVectorEntry<SubOp>(src, srcDst, n);
}

VecStatus vec_mul_avx(const float* src, float* srcDst, int n)
{
    return twoVectorEntry<MulOp>(src, srcDst, n);
}

void vec_add_product_kernel_avx(const float* a, const float* b, float* dst, int n, int prefetchA,
                                int prefetchB, int prefetchDst)
{
    addProductKernel(a, b, dst, n, prefetchA, prefetchB, prefetchDst);
    _mm256_zeroupper();
}

void vec_add_product_worker_avx(const float* a, const float* b, float* dst, int n)
{
    // Prefetch only when the three streams (12 bytes per element) outgrow 32 KB.
    const int distance = std::int64_t(n) * 12 > 32768 ? 256 : 0;
    vec_add_product_kernel_avx(a, b, dst, n, distance, distance, distance);
}

VecStatus vec_add_product_avx(const float* a, const float* b, float* srcDst, int n)
{
    if (a == nullptr || b == nullptr || srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // VZEROUPPER is issued inside the kernel entry this calls.
    vec_add_product_worker_avx(a, b, srcDst, n);
    return VEC_OK;
}

VecStatus vec_abs_avx(float* srcDst, int n)
{
    if (srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // Clearing the sign bit turns -0.0 into +0.0 and leaves NaN a NaN; the scalar path does the
    // same on the raw bits.
    const __m256 mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    avxLoopPlan(
        srcDst, n, [&](int i) { srcDst[i] = floatOf(bitsOf(srcDst[i]) & 0x7FFFFFFFu); },
        [&](int i)
        {
            _mm256_store_ps(srcDst + i, _mm256_and_ps(_mm256_load_ps(srcDst + i), mask));
            _mm256_store_ps(srcDst + i + 8, _mm256_and_ps(_mm256_load_ps(srcDst + i + 8), mask));
        });
    _mm256_zeroupper();
    return VEC_OK;
}

// ---- Division and square root entries ---------------------------------------------------------------

int vec_div_kernel_avx(const float* divisor, const float* dividend, float* dst, int n)
{
    // The return value is nonzero when any divisor was zero.
    const int zeroSeen = divKernelAvx(divisor, dividend, dst, n);
    _mm256_zeroupper();
    return zeroSeen;
}

namespace
{
VecStatus divideChecked(const float* divisor, const float* dividend, float* dst, int n)
{
    if (divisor == nullptr || dividend == nullptr || dst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // Even with the warning, every quotient is written, with zero-divisor lanes taking their table
    // result.
    return vec_div_kernel_avx(divisor, dividend, dst, n) != 0 ? VEC_WARN_DIV_ZERO : VEC_OK;
}
} // namespace

VecStatus vec_div_avx(const float* src, float* srcDst, int n)
{
    if (src == nullptr || srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // src is the divisor and srcDst the dividend, so srcDst[i] becomes srcDst[i] / src[i]; each
    // block is loaded before it is stored, which keeps the in-place call valid.
    return divideChecked(src, srcDst, srcDst, n);
}

int vec_sqrt_kernel_avx(const float* src, float* dst, int n)
{
    const int negative = sqrtKernelAvx(src, dst, n);
    _mm256_zeroupper();
    return negative;
}

VecStatus vec_sqrt_avx(float* srcDst, int n)
{
    if (srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // The warning is raised when any input was below zero; all outputs are still written, with
    // negative inputs getting the hardware sqrt result.
    return vec_sqrt_kernel_avx(srcDst, srcDst, n) != 0 ? VEC_WARN_SQRT_NEGATIVE : VEC_OK;
}

// ---- Upper threshold entry --------------------------------------------------------------------------

VecStatus vec_threshold_gt_val_avx(float* srcDst, int n, float level, float value)
{
    if (srcDst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // Elements at or below level, and NaN elements, are left untouched.
    thresholdGtAvx(srcDst, n, level, value);
    _mm256_zeroupper();
    return VEC_OK;
}
