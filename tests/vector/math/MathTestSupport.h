// Shared support for the math and statistics kernel tests: the copies of each kernel family,
// bit helpers and the ulp distance against a double-precision reference.
#pragma once

#include "VecTestSupport.h"
#include "vec_math.h"
#include "vec_stats.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vec_math_test
{

inline std::uint32_t bits(float x)
{
    std::uint32_t v;
    std::memcpy(&v, &x, 4);
    return v;
}

inline float fromBits(std::uint32_t v)
{
    float x;
    std::memcpy(&x, &v, 4);
    return x;
}

// Distance of a float result from the exact value `ref`, in units of the float spacing at
// ref (denormal spacing below 2^-126). Both NaN: 0; one NaN, or infinities that differ: huge.
// mingw-w64's sin and cos reduce huge arguments wrongly (Windows builds under Wine): there the
// library is no reference above 2^28; the exact spot values still check those arguments.
inline bool libmReducesExactly(double x)
{
#ifdef _WIN32
    return std::fabs(x) < 268435456.0;
#else
    (void)x;
    return true;
#endif
}

inline double ulpError(float got, double ref)
{
    if (std::isnan(ref) || std::isnan(got))
        return std::isnan(ref) && std::isnan(got) ? 0.0 : 1e30;
    if (std::isinf(got) || std::isinf(ref))
    {
        if (std::isinf(got) && std::isinf(ref))
            return got == ref ? 0.0 : 1e30;
        // A finite reference beyond FLT_MAX rounds to infinity; measure against the next float.
        const double edge = std::ldexp(1.0, 128);
        return std::fabs((std::isinf(got) ? std::copysign(edge, double(got)) : double(got)) -
                         (std::isinf(ref) ? std::copysign(edge, ref) : ref)) /
               std::ldexp(1.0, 104);
    }
    const double a = std::fabs(ref);
    int e = 0;
    std::frexp(a, &e); // a = m 2^e, m in [0.5, 1)
    const double spacing = a < std::ldexp(1.0, -126) ? std::ldexp(1.0, -149) : std::ldexp(1.0, e - 24);
    return std::fabs(double(got) - ref) / spacing;
}

// The kernels of one processor copy.
struct MathFns
{
    VecStatus (*exp)(float*, int);
    VecStatus (*ln)(float*, int);
    VecStatus (*sinCos)(const float*, float*, float*, int);
};

struct StatsFns
{
    VecStatus (*mean)(const float*, int, float*, int);
    VecStatus (*stdDev)(const float*, int, float*, int);
    VecStatus (*maxIndex)(const float*, int, float*, int*);
    VecStatus (*minIndex)(const float*, int, float*, int*);
    VecStatus (*max)(const float*, int, float*);
    VecStatus (*min)(const float*, int, float*);
    VecStatus (*maxEvery)(const float*, float*, int);
    void (*minEvery)(const float*, float*, unsigned);
    VecStatus (*dot)(const float*, const float*, int, float*);
    VecStatus (*norm)(const float*, int, float*);
};

inline const vec_test::Copy<MathFns> mathCopies[] = {
    {"avx", {&vec_exp_avx, &vec_ln_avx, &vec_sin_cos_avx}, vec_test::needsAvx},
    {"sse42", {&vec_exp_sse42, &vec_ln_sse42, &vec_sin_cos_sse42}, vec_test::needsSse42},
    {"sse3", {&vec_exp_sse3, &vec_ln_sse3, &vec_sin_cos_sse3}, vec_test::needsSse3},
};

inline const vec_test::Copy<StatsFns> statsCopies[] = {
    {"avx",
     {&vec_mean_avx, &vec_std_dev_avx, &vec_max_index_avx, &vec_min_index_avx, &vec_max_avx, &vec_min_avx,
      &vec_max_every_avx, &vec_min_every_kernel_avx, &vec_dot_avx, &vec_norm_l2_avx},
     vec_test::needsAvx},
    {"sse42",
     {&vec_mean_sse42, &vec_std_dev_sse42, &vec_max_index_sse42, &vec_min_index_sse42, &vec_max_sse42,
      &vec_min_sse42, &vec_max_every_sse42, &vec_min_every_kernel_sse42, &vec_dot_sse42, &vec_norm_l2_sse42},
     vec_test::needsSse42},
    {"sse3",
     {&vec_mean_sse3, &vec_std_dev_sse3, &vec_max_index_sse3, &vec_min_index_sse3, &vec_max_sse3,
      &vec_min_sse3, &vec_max_every_sse3, &vec_min_every_kernel_sse3, &vec_dot_sse3, &vec_norm_l2_sse3},
     vec_test::needsSse3},
};

// Floats at a chosen offset (in floats) from a 64-byte boundary, inside a larger buffer.
class Floats
{
public:
    Floats(std::size_t n, std::size_t offsetFloats) : storage(n + 64, 0.0f)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        const std::size_t lead = ((64 - base % 64) % 64) / 4;
        first = storage.data() + lead + offsetFloats % 16;
    }
    float* data() { return first; }
    float& operator[](std::size_t i) { return first[i]; }

private:
    std::vector<float> storage;
    float* first;
};

} // namespace vec_math_test
