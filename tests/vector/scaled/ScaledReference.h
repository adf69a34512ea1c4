// Exact reference for the scaled integer kernels, in 128-bit integer arithmetic: results times
// 2^-scaleFactor rounded to nearest with ties to even, saturation last, and the zero-divisor
// results. Used by the tests of vector/scaled and of vector/intreduce (included as
// "ScaledReference.h"). Interface is stable: add helpers, do not change the existing ones.
//
// No floating point decides a result here: every rounding decision compares exact integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace scaled_ref
{

using i128 = __int128;
using u128 = unsigned __int128;

// A magnitude far beyond every destination type, returned where the exact value overflows the
// arithmetic below; saturate() turns it into the type's limit.
constexpr i128 kHuge = i128(1) << 100;

// Saturation to the destination type (its limits; unsigned types clamp at 0).
template <typename T> T saturate(i128 v)
{
    const i128 lo = i128(std::numeric_limits<T>::min());
    const i128 hi = i128(std::numeric_limits<T>::max());
    return T(v < lo ? lo : (v > hi ? hi : v));
}

// num / den rounded to nearest, ties to even. den != 0.
inline i128 roundDivHalfEven(i128 num, i128 den)
{
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    i128 q = num / den;
    i128 r = num % den;
    if (r < 0) // floor
    {
        q -= 1;
        r += den;
    }
    const i128 twice = 2 * r;
    if (twice > den || (twice == den && (q & 1) != 0))
        q += 1;
    return q;
}

// (num / den) * 2^-s rounded to nearest, ties to even; |num| < 2^64, 0 < |den| < 2^60. Values
// whose magnitude exceeds 2^64 come back as +-kHuge.
inline i128 roundScaledQuotient(i128 num, i128 den, int s)
{
    if (num == 0)
        return 0;
    if (s > 0)
    {
        if (s >= 66) // |value| <= 2^64 * 2^-66: below one half
            return 0;
        return roundDivHalfEven(num, den * (i128(1) << s));
    }
    const int k = -s;
    const bool negative = (num < 0) != (den < 0);
    if (k > 60)
        return negative ? -kHuge : kHuge;
    return roundDivHalfEven(num * (i128(1) << k), den);
}

// v * 2^-s rounded to nearest, ties to even (|v| < 2^64).
inline i128 roundScaled(i128 v, int s)
{
    return roundScaledQuotient(v, 1, s);
}

// Division with the scaled-integer rules, saturated to T: dividend / divisor * 2^-s. A zero
// divisor gives 0 for a zero dividend, T's maximum for a positive and T's minimum for a
// negative one (unsigned types: the maximum for every nonzero dividend).
template <typename T> T divScaled(i128 dividend, i128 divisor, int s)
{
    if (divisor == 0)
    {
        if (dividend == 0)
            return T(0);
        return dividend > 0 || std::is_unsigned_v<T> ? std::numeric_limits<T>::max()
                                                     : std::numeric_limits<T>::min();
    }
    return saturate<T>(roundScaledQuotient(dividend, divisor, s));
}

// floor(sqrt(x)), exact.
inline u128 isqrt(u128 x)
{
    u128 r = u128(std::sqrt(static_cast<long double>(x)));
    while (r > 0 && r * r > x)
        --r;
    while ((r + 1) * (r + 1) <= x)
        ++r;
    return r;
}

// sqrt(x) * 2^-s rounded to nearest, ties to even (x < 2^64). Values above 2^40 come back as
// kHuge (saturated by every destination type).
inline i128 roundSqrtScaled(u128 x, int s)
{
    if (x == 0)
        return 0;
    if (s <= 0)
    {
        const int k = -s;
        if (k > 30) // sqrt(x) * 2^k >= 2^31
            return kHuge;
        const u128 big = x << (2 * k); // < 2^124
        const u128 r = isqrt(big);
        // sqrt of an integer is never exactly halfway: round up when big > r^2 + r.
        return i128(big - r * r > r ? r + 1 : r);
    }
    if (s >= 33) // sqrt(x) < 2^32: below one half
        return 0;
    const u128 q = isqrt(x >> (2 * s));    // floor(sqrt(x) / 2^s)
    const u128 t = (2 * q + 1) << (s - 1); // (q + 1/2) * 2^s
    const u128 t2 = t * t;
    if (x > t2 || (x == t2 && (q & 1) != 0))
        return i128(q + 1);
    return i128(q);
}

// Sign of sqrt(m) - y / d (d > 0, m < 2^62, |y| / d < 2^60, d <= 2^49).
inline int cmpSqrtRational(u128 m, i128 y, i128 d)
{
    if (y < 0)
        return 1;
    const i128 r0 = i128(isqrt(m));
    const i128 q = y / d;
    const i128 f = y % d;
    if (q > r0)
        return -1; // sqrt(m) < r0 + 1 <= q <= y / d
    if (q < r0)
        return 1;
    const i128 excess = i128(m) - r0 * r0; // 0 <= excess <= 2 r0
    if (f == 0)
        return excess == 0 ? 0 : 1;
    // m vs (r0 + f/d)^2, times d^2.
    const i128 lhs = excess * d * d;
    const i128 rhs = 2 * r0 * f * d + f * f;
    return lhs > rhs ? 1 : (lhs < rhs ? -1 : 0);
}

// One component magnitude of the principal complex square root, times 2^-s, rounded to nearest
// with ties to even: sqrt((|z| + c) / 2) * 2^-s with |z| = sqrt(m), m = re^2 + im^2, and c = re
// (real part) or -re (imaginary part). Values above 32768 come back as 32769 (saturate after
// applying the sign).
inline std::int32_t complexRootComponent(std::int64_t m, std::int64_t c, int s)
{
    // Sign of v - (j + 1/2): |z| + c against (2j+1)^2 * 4^s / 2.
    auto cmpHalf = [&](std::int64_t j) -> int
    {
        const i128 a = i128(2 * j + 1) * (2 * j + 1);
        if (s >= 1)
        {
            const int e = 2 * s - 1;
            if (e > 40) // rhs >= 2^40 > |z| + c
                return -1;
            return cmpSqrtRational(u128(m), (a << e) - c, 1);
        }
        const int t = -s;
        if (t >= 25)
        {
            // |z| + c is 0 or at least 2^-17, so v is 0 or above 2^16.
            const bool zero = m == c * c && c <= 0;
            return zero ? -1 : 1;
        }
        const i128 d = i128(1) << (2 * t + 1);
        return cmpSqrtRational(u128(m), a - d * c, d);
    };
    // First j in 0..32768 with v <= j + 1/2.
    std::int64_t lo = 0, hi = 32769;
    while (lo < hi)
    {
        const std::int64_t mid = (lo + hi) / 2;
        if (cmpHalf(mid) <= 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo == 32769)
        return 32769;
    if (cmpHalf(lo) == 0 && (lo & 1) != 0)
        return std::int32_t(lo + 1);
    return std::int32_t(lo);
}

// Principal square root of re + i im, times 2^-s, each part rounded (ties to even) and
// saturated to int16; the imaginary part takes the sign of im.
struct ComplexS16
{
    std::int16_t re;
    std::int16_t im;
};

inline ComplexS16 complexSqrtScaled(std::int16_t re, std::int16_t im, int s)
{
    const std::int64_t m = std::int64_t(re) * re + std::int64_t(im) * im;
    const std::int32_t a = complexRootComponent(m, re, s);
    const std::int32_t b = complexRootComponent(m, -std::int64_t(re), s);
    return {saturate<std::int16_t>(a), saturate<std::int16_t>(im < 0 ? -b : b)};
}

} // namespace scaled_ref
