// Accuracy bounds of the kernels built on the processor's reciprocal and reciprocal-square-root
// estimates (RCPPS, RSQRTPS and their scalar forms), and a scalar model of each method that takes
// the estimate at a chosen point of its allowed error.
//
// The architecture promises only |estimate / exact - 1| <= 1.5 * 2^-12; processors of different
// makers (and emulators) return different estimate bits within it, so the last bits of these
// kernels differ between machines by design. Every test that compares such a kernel with a
// reference, or with another level of the engine, takes its bound from here; exact bits are
// compared only between copies or runs on the same processor.
//
// All bounds are in units of the float spacing at the exact value (ulpsAt): the spacing of the
// binade the exact result lies in. The model test (estimate_bounds_test.cpp) runs each model with
// the estimates at both ends of the allowed error and checks the bound holds there.
//
// Tests only: tests/vector and the engine's tests include it; nothing in the product does.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace estimate_bounds
{

// The largest relative error of an estimate the architecture allows.
constexpr double estimateError = 1.5 / 4096.0;

// Each bound is the estimate's share, derived from 1.5 * 2^-12, plus the share of the float
// roundings, which is the same on every processor (IEEE operations, no fused multiply-add); the
// worst the model reached with the estimates at the ends of the error is given for each.

// Division x / d (reciprocal estimate r, e = 1 - d * r, q0 = x * r, q = q0 + (q0 * e + q0) * e):
// the refinement leaves (1 + delta)(1 - delta + delta^2) = 1 + delta^3, under 2^-33; what remains
// is the rounding of d * r (inside e: up to 1 spacing at the top of a binade), of x * r (1), and
// of the final sum (0.5), with second-order terms below 0.1: 3 (model worst 2.45).
constexpr double division = 3.0;

// Square root by one Newton step on the reciprocal-square-root estimate (y = x * r, t = r * y,
// (t - 3) * (y * -0.5), or ((3 - t') * 0.5) * y in the reduce and integer kernels), and the
// magnitude by the same step on the float sum of squares: the step leaves 1 - 1.5 delta^2 -
// 0.5 delta^3, that is up to 3.375 * 2^-24 relative, 3.4 spacings at the top of a binade, plus
// the roundings of the four operations (under 2): 6 (model worst 5.32, every float of [1, 4) at
// 21 points of the error; the result scales with every power of 4).
constexpr double sqrt = 6.0;
constexpr double magnitude = 6.0; // against the square root of the float sum of squares

// Phase and two-array arctangent: three estimate-refined reciprocals (1/|re|, 1/q where q > 1,
// 1/den), each leaving delta^2 = 2.25 * 2^-24 plus the roundings of its two operations; a small
// angle carries the first and the third with weight 1 (4.5 spacings from the estimates); the
// rational arctangent within 2e-9 (0.03 spacings), the roundings of q, the polynomials and the
// products (about 4), and the quadrant corrections pi/2 - a and pi - a (which keep at least half
// the magnitude, so they at most double a spacing of the smaller angle): 12 (model worst 9.5 over
// 24 million pairs at the eight corners of the three estimates' errors).
constexpr double phase = 12.0;

// Exponential (the Pade form num / den, the reciprocal of den refined by one Newton step): the
// step leaves delta^2 = 2.25 * 2^-24 relative, up to 2.25 spacings at the top of a binade, and
// the refinement's own roundings move with the estimate's error; the argument reduction and the
// rational form add their roundings. Model worst over every float of the range: 2.55 with a
// correctly rounded reciprocal, 5.69 with the estimate at either end of its error, 5.77 at 0.9
// of it (inner points can exceed the ends): 7.
constexpr double exp = 7.0;

// The C library's float functions the engine's generic level calls: division and square root
// are correctly rounded (0.5); exp and atan2 stay within 1 ulp (glibc's stated worst for x86-64
// is 1; the Windows runtime's are of the same kind, checked under Wine).
constexpr double libraryRounded = 0.5;
constexpr double libraryExp = 1.0;
constexpr double libraryAtan2 = 1.0;

// The distance of two results of the same exact value, in spacings of the binade that value lies
// in, estimated from the results alone: the larger magnitude, raised by more than any bound here
// can move it, reaches that binade or a higher (coarser) one, so a distance within
// kernel + library such spacings is what the two bounds allow together.
inline double spacingsBetween(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0.0 : 1e30;
    if (std::isinf(a) || std::isinf(b))
        return a == b ? 0.0 : 1e30;
    const double top = std::fmax(std::fabs(double(a)), std::fabs(double(b))) * (1.0 + 1.0 / 65536.0);
    const int exponent = top < double(FLT_MIN) ? -126 : std::ilogb(top);
    return std::fabs(double(a) - double(b)) / std::ldexp(1.0, exponent - 23);
}

// Distance of `got` from the exact value `want` in spacings of the binade `want` lies in
// (subnormal spacing below 2^-126). Both NaN: 0; one NaN or a differing infinity: huge.
inline double ulpsAt(float got, double want)
{
    if (std::isnan(want) || std::isnan(got))
        return std::isnan(want) && std::isnan(got) ? 0.0 : 1e30;
    if (std::isinf(want) || std::isinf(got))
        return double(got) == want ? 0.0 : 1e30;
    const double magnitude = std::fabs(want);
    const int exponent = magnitude < double(FLT_MIN) ? -126 : std::ilogb(magnitude);
    return std::fabs(double(got) - want) / std::ldexp(1.0, exponent - 23);
}

// ---- Models of the estimates -------------------------------------------------------------------

// An estimate of 1/a at relative error side * estimateError (side in [-1, 1]), as a float that
// stays within the allowed error. Only for positive normal a.
inline float reciprocalEstimate(float a, double side)
{
    const double exact = 1.0 / double(a);
    float r = static_cast<float>(exact * (1.0 + side * estimateError));
    // Rounding to float may step just outside the allowed error: step back inside.
    while (std::fabs(double(r) * double(a) - 1.0) > estimateError) // r * a is exact in double
        r = std::nextafter(r, static_cast<float>(exact));
    return r;
}

// An estimate of 1/sqrt(a) at relative error side * estimateError. Only for positive normal a.
inline float rsqrtEstimate(float a, double side)
{
    const long double exact = 1.0L / std::sqrt(static_cast<long double>(a));
    float r = static_cast<float>(exact * (1.0L + side * estimateError));
    while (std::fabs(static_cast<long double>(r) / exact - 1.0L) > estimateError)
        r = std::nextafter(r, static_cast<float>(exact));
    return r;
}

// The estimates a model takes: at chosen points of the allowed error (`which` counts the
// reciprocal estimates of one call, so each may sit at its own point), or the processor's own.
struct ModelledEstimates
{
    double sides[3] = {0.0, 0.0, 0.0};
    float reciprocal(float a, int which) const { return reciprocalEstimate(a, sides[which]); }
    float rsqrt(float a) const { return rsqrtEstimate(a, sides[0]); }
};

// ---- Models of the methods (float operations in the kernels' order) ----------------------------

// x / d for normal divisors and quotients (the kernels divide exactly elsewhere).
template <class E> float divisionModel(float x, float d, const E& estimates)
{
    const float r = std::copysign(estimates.reciprocal(std::fabs(d), 0), d);
    const float e = 1.0f - d * r;
    const float q0 = x * r;
    return q0 + (q0 * e + q0) * e;
}

// sqrt(x) for positive normal x.
template <class E> float sqrtModel(float x, const E& estimates)
{
    const float r = estimates.rsqrt(x);
    const float y = x * r;
    const float t = r * y;
    return (t - 3.0f) * (y * -0.5f);
}

// atan2(im, re) for normal re and finite quotients |im / re| (the lanes the kernel computes by
// its vector arithmetic); the three reciprocal estimates in turn: 1/|re|, 1/q, 1/den.
template <class E> float phaseModel(float re, float im, const E& estimates)
{
    constexpr float halfPi = 1.57079637f, pi = 3.14159274f;
    constexpr float p1 = 1.12023401f, p2 = 0.280504555f, p3 = 0.00856118929f;
    constexpr float q1 = 1.45356715f, q2 = 0.565030992f, q3 = 0.0490175895f;
    const auto refined = [&](float a, int which)
    {
        const float r = estimates.reciprocal(a, which);
        return (2.0f - a * r) * r;
    };
    const float a = std::fabs(re), b = std::fabs(im);
    const float q = refined(a, 0) * b;
    const bool above = q > 1.0f;
    float t = q;
    if (above)
    {
        const float r = estimates.reciprocal(q, 1);
        t = r * (2.0f - q * r);
    }
    const float z = t * t;
    float num = p3 * z + p2;
    num = num * z + p1;
    num = num * z + 1.0f;
    float den = q3 * z + q2;
    den = den * z + q1;
    den = den * z + 1.0f;
    float angle = refined(den, 2) * (num * t);
    if (above)
        angle = halfPi - angle;
    if (re < 0.0f)
        angle = pi - angle;
    return std::copysign(angle, im);
}

// exp(x) where the result is a normal float and the scale 2^j too (about -87 < x < 88).
template <class E> float expModel(float x, const E& estimates)
{
    const float round = 12582912.0f;
    const float t = x * 1.4426950216293335f + round;
    const float j = t - round;
    const float r = (x + j * -0.693359375f) + j * 0.00021219444170128554f;
    const float z = r * r + 10.0f;
    const float p = r * (z + 50.0f);
    const float q = 12.0f * z;
    const float num = q + p;
    const float den = q - p;
    float y = estimates.reciprocal(den, 0);
    y = y * (2.0f - den * y);
    const float yN = y * num;
    return yN * std::ldexp(1.0f, static_cast<int>(j));
}

} // namespace estimate_bounds
