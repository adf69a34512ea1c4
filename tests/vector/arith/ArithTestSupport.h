// Helpers for the arithmetic and complex kernel tests: bit access, ulp distance against a
// double reference, special-value data and misaligned float buffers with canaries.
#pragma once

#include "VecTestSupport.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <xmmintrin.h>

namespace arith_test
{

inline std::uint32_t bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float fromBits(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

const float inf = std::numeric_limits<float>::infinity();
const float qnan = fromBits(0x7FC00123u);
const float snan = fromBits(0x7F800456u); // signalling: quiet bit clear
const float negQnan = fromBits(0xFFC00789u);
const float denormMin = fromBits(0x00000001u);
const float denormBig = fromBits(0x007FFFFFu);

// The special values every kernel meets at the head, in the middle and in the tail.
inline std::vector<float> specialValues()
{
    return {0.0f,    -0.0f,    inf,     -inf, qnan,  snan, negQnan, denormMin, -denormBig,
            FLT_MAX, -FLT_MAX, FLT_MIN, 1.0f, -1.5f, 3.0f, 1e20f,   -1e-20f};
}

// Distance in units in the last place between a float and a double reference, subnormals
// counted in steps of the smallest subnormal. Infinite references need an exact match.
inline double ulpDistance(float got, double want)
{
    if (std::isnan(want))
        return std::isnan(got) ? 0.0 : INFINITY;
    if (std::isinf(want) || std::isinf(got))
        return double(got) == want ? 0.0 : INFINITY;
    const double magnitude = std::fabs(want);
    const int exponent = magnitude < double(FLT_MIN) ? -126 : std::ilogb(magnitude);
    return std::fabs(double(got) - want) / std::ldexp(1.0, (exponent > 127 ? 127 : exponent) - 23);
}

// Random finite floats with wide exponents (no specials): uniform mantissa, exponent range given.
inline std::vector<float> randomFloats(std::size_t n, unsigned seed, int minExp = -20, int maxExp = 20,
                                       bool signs = true)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mant(1.0f, 2.0f);
    std::uniform_int_distribution<int> exp(minExp, maxExp);
    std::vector<float> v(n);
    for (auto& x : v)
    {
        x = std::ldexp(mant(rng), exp(rng));
        if (signs && (rng() & 1))
            x = -x;
    }
    return v;
}

// n floats at `byteOffset` (any value 0..63, also not a multiple of 4) from a 64-byte boundary,
// canaries around; values copied in and out with memcpy so misaligned floats are fine.
class FloatBuffer
{
public:
    FloatBuffer(std::size_t n, std::size_t byteOffset) : buffer(n * 4, byteOffset), count(n) {}

    float* data() { return buffer.floats(); }
    void set(const std::vector<float>& v) { std::memcpy(buffer.data(), v.data(), count * 4); }
    std::vector<float> get() const
    {
        std::vector<float> v(count);
        std::memcpy(v.data(), const_cast<vec_test::CanaryBuffer&>(buffer).data(), count * 4);
        return v;
    }
    bool canariesIntact() const { return buffer.canariesIntact(); }
    bool untouched() const { return buffer.untouched(); }

private:
    vec_test::CanaryBuffer buffer;
    std::size_t count;
};

// Places special values at the head, in the middle and at the tail of `v`, starting at `shift`
// in the list so every value visits every position over a few calls.
inline void sprinkle(std::vector<float>& v, const std::vector<float>& specials, std::size_t shift)
{
    if (v.empty())
        return;
    const std::size_t n = v.size();
    const std::size_t at[] = {0, n / 2, n - 1};
    for (std::size_t k = 0; k < 3; ++k)
        v[at[k]] = specials[(shift + k) % specials.size()];
}

// Restores the thread's MXCSR on scope exit.
class SavedMxcsr
{
public:
    SavedMxcsr() : saved(_mm_getcsr()) {}
    ~SavedMxcsr() { _mm_setcsr(saved); }

private:
    unsigned saved;
};

// Vector lengths that cross every head, block and tail boundary of the kernels' loop plans.
inline std::vector<int> interestingLengths()
{
    std::vector<int> v;
    for (int n = 1; n <= 40; ++n)
        v.push_back(n);
    for (int n : {47, 48, 63, 64, 65, 100, 127, 128, 129, 1000, 1031})
        v.push_back(n);
    return v;
}

// Byte offsets of a buffer from a 64-byte boundary: every float offset 0..7 and two that are
// not multiples of 4.
inline std::vector<std::size_t> interestingOffsets()
{
    return {0, 4, 8, 12, 16, 20, 24, 28, 2, 33};
}

} // namespace arith_test
