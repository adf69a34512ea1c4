// Scale-factor rules shared by every scaled integer kernel: the division, by-constant and square
// root families (vector/scaled) and the integer reductions (vector/intreduce, included there as
// "scale_rules.h"). Interface is stable: add helpers, do not change the existing ones.
//
// A scaled result is the exact value times 2^-scaleFactor, rounded to nearest with ties to even
// by the processor's own conversion (under the MXCSR rounding mode, never changed here), and
// saturated last to the destination type.
//
// Every helper is `static inline`, so each processor copy that includes this header gets its
// own instance compiled with its own flags (a shared inline instance could carry instructions
// above a copy's level). Nothing here needs more than the x86-64 baseline (SSE2 scalar
// conversions); with AVX flags the same code is simply VEX-encoded.
#pragma once

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace vec_scale
{

// Value returned by division kernels when a zero divisor was met (any nonzero value means so).
constexpr int kZeroDivisorSeen = 1;

// ---- 2^-s as a bit pattern (never a loop or a power function) ----------------------------

// 2^-s as a float: biased exponent 127 - s, zero mantissa. Valid for s in -127..126.
static inline float pow2NegFloat(int s)
{
    const std::uint32_t bits = std::uint32_t(127 - s) << 23;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// 2^-s as a double: biased exponent 1023 - s, zero mantissa. Valid for s in -1023..1022.
static inline double pow2NegDouble(int s)
{
    const std::uint64_t bits = std::uint64_t(1023 - s) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ---- Conversion with the processor's rounding (nearest even by default) -----------------

// Out-of-range and NaN inputs give INT32_MIN (the processor's "integer indefinite"): clamp
// first wherever the value can leave the int32 range.
static inline std::int32_t convertNearest(float x)
{
    return _mm_cvtss_si32(_mm_set_ss(x));
}

static inline std::int32_t convertNearest(double x)
{
    return _mm_cvtsd_si32(_mm_set_sd(x));
}

// Clamp to [lo, hi]; NaN stays NaN (the conversion then gives INT32_MIN).
static inline double clampDouble(double x, double lo, double hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

static inline float clampFloat(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// Largest float below 2^31 (the clamp bound for float values before an int32 conversion).
constexpr float kFloatBelow2p31 = 2147483520.0f;

// ---- Saturation to the destination types ------------------------------------------------

static inline std::int16_t saturateS16(std::int64_t v)
{
    return std::int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

static inline std::uint16_t saturateU16(std::int64_t v)
{
    return std::uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

static inline std::uint8_t saturateU8(std::int64_t v)
{
    return std::uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

static inline std::int32_t saturateS32(std::int64_t v)
{
    return std::int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// A double already scaled by 2^-s, clamped to the int32 range, converted (rule of nearest even),
// then saturated to the destination type.
static inline std::int32_t scaledToS32(double v)
{
    return convertNearest(clampDouble(v, -2147483648.0, 2147483647.0));
}

static inline std::int16_t scaledToS16(double v)
{
    return saturateS16(scaledToS32(v));
}

static inline std::uint16_t scaledToU16(double v)
{
    return saturateU16(scaledToS32(v));
}

static inline std::uint8_t scaledToU8(double v)
{
    return saturateU8(scaledToS32(v));
}

// ---- Division by zero -------------------------------------------------------------------

// 0 for a zero dividend, the type's maximum for a positive one, its minimum for a negative one;
// the scale factor plays no part.
static inline std::int16_t zeroDivisorS16(std::int64_t dividend)
{
    return std::int16_t(dividend > 0 ? 32767 : (dividend < 0 ? -32768 : 0));
}

static inline std::int32_t zeroDivisorS32(std::int64_t dividend)
{
    return dividend > 0 ? INT32_MAX : (dividend < 0 ? INT32_MIN : 0);
}

// Unsigned 8-bit: 255 for every nonzero dividend.
static inline std::uint8_t zeroDivisorU8(std::uint32_t dividend)
{
    return std::uint8_t(dividend != 0 ? 255 : 0);
}

// ---- Exact integer scaling ----------------------------------------------------------------

// v * 2^-s rounded to nearest, ties to even, in integer arithmetic (for kernels that hold an
// exact integer result, such as a sum). Negative s shifts left and saturates to the int64 range.
static inline std::int64_t roundScaledInt(std::int64_t v, int s)
{
    if (s == 0)
        return v;
    if (s < 0)
    {
        const int k = -s;
        if (v == 0)
            return 0;
        if (k >= 63)
            return v > 0 ? INT64_MAX : INT64_MIN;
        const std::int64_t limit = INT64_MAX >> k;
        if (v > limit)
            return INT64_MAX;
        if (v < -limit - 1)
            return INT64_MIN;
        return std::int64_t(std::uint64_t(v) << k);
    }
    if (s >= 64)
        return 0;                  // |v| <= 2^63 <= 2^(s-1): at most one half, which rounds to even 0
    const std::int64_t q = v >> s; // floor
    const std::uint64_t rem = std::uint64_t(v) - (std::uint64_t(q) << s);
    const std::uint64_t half = std::uint64_t(1) << (s - 1);
    if (rem > half || (rem == half && (q & 1) != 0))
        return q + 1;
    return q;
}

// ---- Settling floating-point quotients exactly ----------------------------------------------

// True when a floating-point quotient q (a few roundings away from the exact value) lies so near
// a half that its rounding could go either way; such lanes are settled by roundQuotientExact.
// Magnitudes of 2^33 and above saturate every destination and never need it.
static inline bool nearHalf(double q)
{
    const double a = q < 0 ? -q : q;
    if (!(a < 8589934592.0))
        return false;
    const double dist = (a - double(std::int64_t(a))) - 0.5;
    return (dist < 0 ? -dist : dist) <= a * 0x1p-44 + 0x1p-60;
}

// num / den * 2^-s rounded to nearest with ties to even, in exact integer arithmetic; den != 0,
// |num| and |den| below 2^62. Magnitudes beyond 2^62 come back as +-2^62 (saturate afterwards).
static inline std::int64_t roundQuotientExact(std::int64_t num, std::int64_t den, int s)
{
    if (num == 0)
        return 0;
    if (den < 0)
    {
        num = -num;
        den = -den;
    }
    const std::int64_t huge = std::int64_t(1) << 62;
    __int128 n = num;
    __int128 d = den;
    if (s > 0)
    {
        if (s >= 64)
            return 0; // |num / den| < 2^62: below one half after the scaling
        d <<= s;
    }
    else if (s < 0)
    {
        if (-s >= 62)
            return num > 0 ? huge : -huge;
        n <<= -s;
    }
    __int128 q = n / d;
    __int128 r = n % d;
    if (r < 0) // floor
    {
        q -= 1;
        r += d;
    }
    if (2 * r > d || (2 * r == d && (q & 1) != 0))
        q += 1;
    return q > huge ? huge : (q < -huge ? -huge : std::int64_t(q));
}

} // namespace vec_scale
