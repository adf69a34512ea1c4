// Integer dot products (SSE3 copy only): scaled members sum in double, exact members sum 16-bit
// products in 64-bit integers. The scaled members keep the lane layout that fixes their
// summation order.
#include "vec_intreduce.h"

#include "scale_rules.h"

#include <cstdint>
#include <pmmintrin.h>

namespace
{
// A pair of double partial sums, both starting at zero; each member's loop decides which products
// go to lo and which to hi, and that split fixes how the total is rounded.
struct Lanes
{
    double lo = 0.0;
    double hi = 0.0;
};

// Forces round to nearest for the scope when the caller's MXCSR rounds otherwise, and loads the
// caller's register again at its end.
class NearestRounding
{
public:
    // Bits 13 and 14 of MXCSR (mask 0x6000) pick the rounding mode and are both zero for round to
    // nearest, so the register is written only when one of them is set.
    NearestRounding() : saved(_mm_getcsr()), forced((saved & 0x6000u) != 0)
    {
        if (forced)
            _mm_setcsr(saved & ~0x6000u);
    }
    // The saved register is loaded back only when the constructor changed it.
    ~NearestRounding()
    {
        if (forced)
            _mm_setcsr(saved);
    }
    // Copying is deleted so that only the one object that changed the register loads it back.
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    unsigned saved;
    bool forced;
};

// sum * scale, saturated to the int32 range (NaN to the minimum), rounded to nearest.
std::int32_t scaleAndRound(double sum, double scale)
{
    // Worked numbers: a sum of 3e9 with scale 1 gives INT32_MAX, and -3e9 gives INT32_MIN; only
    // values within [-2^31, 2^31 - 1] reach vec_scale::convertNearest.
    const double v = sum * scale;
    // A NaN fails both range comparisons, so it has to be caught first, by comparing v with
    // itself.
    if (v != v)
        return INT32_MIN;
    if (v > 2147483647.0)
        return INT32_MAX;
    if (v < -2147483648.0)
        return INT32_MIN;
    return vec_scale::convertNearest(v);
}

// Each int32 converts to double exactly, but a product of up to 2^62 in magnitude is rounded to 53
// bits, so the order of the additions that follow changes the total.
double product(std::int32_t a, std::int32_t b)
{
    return double(a) * double(b);
}

__m128i load128(const std::int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Pair sums of a 16-bit multiply-add, each less one (so 2^31 fits), added as signed 64-bit lanes.
__m128i addPairSumsLessOne(__m128i acc, __m128i pairs)
{
    // _mm_madd_epi16 wraps only the pair sum 2^31 (both products -32768 * -32768), which reads as
    // -2^31; subtracting 1 wraps it to 2^31 - 1. Every other sum, down to -2147418112, stays in
    // range. Callers add one back for each pair sum.
    const __m128i lessOne = _mm_sub_epi32(pairs, _mm_set1_epi32(1));
    // Interleaving each value with its sign mask sign-extends the low two, then the high two,
    // 32-bit values into 64-bit lanes.
    const __m128i sign = _mm_srai_epi32(lessOne, 31);
    acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(lessOne, sign));
    return _mm_add_epi64(acc, _mm_unpackhi_epi32(lessOne, sign));
}

std::int64_t lanesTotal(__m128i acc)
{
    alignas(16) std::int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return lanes[0] + lanes[1];
}
} // namespace

// With n = 20, vectorEnd is 12. Elements 0..11 go to the lanes (group positions 0 and 4 to d0.lo,
// 1 and 5 to d0.hi, 2 to d1.lo, 3 to d1.hi), and 12..19 go to d0.lo in order. When n is below 12,
// every product goes to d0.lo.
void vec_dot_s32_scaled_sse3(const std::int32_t* a, const std::int32_t* b, int n, std::int32_t* result,
                             const double* scale)
{
    // Round to nearest is in force before the first product, so the double rounding does not
    // depend on the caller's mode.
    const NearestRounding nearest;
    Lanes d0, d1;
    int i = 0;
    if (n >= 12)
    {
        const int vectorEnd = 6 * (n / 6 - 1);
        for (; i < vectorEnd; i += 6)
        {
            d0.lo += product(a[i], b[i]);
            d0.hi += product(a[i + 1], b[i + 1]);
            d1.lo += product(a[i + 2], b[i + 2]);
            d1.hi += product(a[i + 3], b[i + 3]);
            d0.lo += product(a[i + 4], b[i + 4]);
            d0.hi += product(a[i + 5], b[i + 5]);
        }
    }
    for (; i < n; ++i)
        d0.lo += product(a[i], b[i]);
    *result = scaleAndRound((d0.lo + d1.lo) + (d0.hi + d1.hi), *scale);
}

void vec_dot_s32_cs32_scaled_sse3(const std::int32_t* a, const std::int32_t* b, int n, std::int32_t* result,
                                  const double* scale)
{
    const NearestRounding nearest;
    // With n = 10, vectorEnd is 4: elements 1 and 3 go to d1, 0 and 2 go to d0, and 4..9 go to d0
    // in order.
    Lanes d0, d1; // one complex value each: lo real, hi imaginary
    auto add = [&](Lanes& d, int k)
    {
        d.lo += product(a[k], b[2 * k]);
        d.hi += product(a[k], b[2 * k + 1]);
    };
    int i = 0;
    if (n >= 8)
    {
        const int vectorEnd = 4 * (n / 4 - 1);
        for (; i < vectorEnd; i += 4)
        {
            add(d1, i + 1);
            add(d0, i);
            add(d1, i + 3);
            add(d0, i + 2);
        }
    }
    for (; i < n; ++i)
        add(d0, i);
    result[0] = scaleAndRound(d0.lo + d1.lo, *scale);
    result[1] = scaleAndRound(d0.hi + d1.hi, *scale);
}

void vec_dot_cs32_scaled_sse3(const std::int32_t* a, const std::int32_t* b, int n, std::int32_t* result,
                              const double* scale)
{
    const NearestRounding nearest;
    // The four sums are combined only at the end, forming a*b without conjugation: with a = (1, 2)
    // and b = (3, 4), re is 3 - 8 = -5 and im is 4 + 6 = 10.
    Lanes p, q; // p: a.re (b.re, b.im); q: a.im (b.re, b.im)
    for (int i = 0; i < n; ++i)
    {
        p.lo += product(a[2 * i], b[2 * i]);
        p.hi += product(a[2 * i], b[2 * i + 1]);
        q.lo += product(a[2 * i + 1], b[2 * i]);
        q.hi += product(a[2 * i + 1], b[2 * i + 1]);
    }
    result[0] = scaleAndRound(p.lo - q.hi, *scale);
    result[1] = scaleAndRound(p.hi + q.lo, *scale);
}

void vec_dot_s16_s32_scaled_sse3(const std::int16_t* a, const std::int32_t* b, int n, std::int32_t* result,
                                 const double* scale)
{
    const NearestRounding nearest;
    Lanes d0, d1;
    const auto address = reinterpret_cast<std::uintptr_t>(a);
    // head counts the elements before a reaches a 16-byte boundary: a at offset 6 gives (16 - 6) %
    // 16 / 2 = 5. An odd address gives n, so every element goes through the scalar loop. Lane
    // assignment therefore depends on a's alignment.
    int head = address % 2 != 0 ? n : int((16 - address % 16) % 16 / 2);
    head = head < n ? head : n;
    int i = 0;
    for (; i < head; ++i)
        d0.lo += double(a[i]) * double(b[i]);
    for (; n - i >= 8; i += 8)
    {
        d0.lo += double(a[i]) * double(b[i]);
        d0.hi += double(a[i + 1]) * double(b[i + 1]);
        d1.lo += double(a[i + 2]) * double(b[i + 2]);
        d1.hi += double(a[i + 3]) * double(b[i + 3]);
        d0.lo += double(a[i + 4]) * double(b[i + 4]);
        d0.hi += double(a[i + 5]) * double(b[i + 5]);
        d1.lo += double(a[i + 6]) * double(b[i + 6]);
        d1.hi += double(a[i + 7]) * double(b[i + 7]);
    }
    for (; i < n; ++i)
        d0.lo += double(a[i]) * double(b[i]);
    *result = scaleAndRound((d0.lo + d1.lo) + (d0.hi + d1.hi), *scale);
}

void vec_dot_s16_s64_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result)
{
    const auto address = reinterpret_cast<std::uintptr_t>(a);
    int head = address % 2 != 0 ? n : int((16 - address % 16) % 16 / 2);
    head = head < n ? head : n;
    // The result is exact: each product is at most 2^30 in magnitude and n is below 2^31, so sums
    // stay below 2^61.
    std::int64_t total = 0;
    int i = 0;
    for (; i < head; ++i)
        total += std::int64_t(a[i]) * b[i];
    __m128i acc = _mm_setzero_si128();
    std::int64_t lessOnes = 0;
    // Each step is 16 elements, which makes two multiply-adds and eight pair sums, hence 8 added
    // back.
    for (; n - i >= 16; i += 16)
    {
        acc = addPairSumsLessOne(acc, _mm_madd_epi16(load128(a + i), load128(b + i)));
        acc = addPairSumsLessOne(acc, _mm_madd_epi16(load128(a + i + 8), load128(b + i + 8)));
        lessOnes += 8;
    }
    total += lanesTotal(acc) + lessOnes;
    for (; i < n; ++i)
        total += std::int64_t(a[i]) * b[i];
    *result = total;
}

void vec_dot_s16_s64_direct_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result)
{
    __m128i acc = _mm_setzero_si128();
    std::int64_t lessOnes = 0;
    int i = 0;
    for (; n - i >= 16; i += 16)
    {
        acc =
            addPairSumsLessOne(acc, _mm_madd_epi16(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                   _mm_lddqu_si128(reinterpret_cast<const __m128i*>(b + i))));
        acc = addPairSumsLessOne(
            acc, _mm_madd_epi16(_mm_lddqu_si128(reinterpret_cast<const __m128i*>(a + i + 8)),
                                _mm_lddqu_si128(reinterpret_cast<const __m128i*>(b + i + 8))));
        lessOnes += 8;
    }
    // With 8 to 15 elements left, one multiply-add covers eight of them as four pair sums.
    if (n - i >= 8)
    {
        acc = addPairSumsLessOne(acc, _mm_madd_epi16(load128(a + i), load128(b + i)));
        lessOnes += 4;
        i += 8;
    }
    if (n - i >= 4)
    {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
        // The upper two pair sums are 0 - 1: counted back like the others.
        acc = addPairSumsLessOne(acc, _mm_madd_epi16(x, y));
        lessOnes += 4;
        i += 4;
    }
    std::int64_t total = lanesTotal(acc) + lessOnes;
    // At most three elements remain here.
    for (; i < n; ++i)
        total += std::int64_t(a[i]) * b[i];
    *result = total;
}

// a is real and b is complex interleaved; both parts are summed exactly in int64.
void vec_dot_s16_cs16_cs64_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result)
{
    std::int64_t re = 0, im = 0;
    for (int i = 0; i < n; ++i)
    {
        re += std::int64_t(a[i]) * b[2 * i];
        im += std::int64_t(a[i]) * b[2 * i + 1];
    }
    result[0] = re;
    result[1] = im;
}

// Each element adds one term of at most about 2^31 in magnitude to each part, so with n below 2^31
// the sums stay within int64.
void vec_dot_cs16_cs64_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result)
{
    std::int64_t re = 0, im = 0;
    for (int i = 0; i < n; ++i)
    {
        const std::int64_t ar = a[2 * i], ai = a[2 * i + 1];
        const std::int64_t br = b[2 * i], bi = b[2 * i + 1];
        re += ar * br - ai * bi;
        im += ai * br + ar * bi;
    }
    result[0] = re;
    result[1] = im;
}
