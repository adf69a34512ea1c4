// Exponential, natural logarithm, sine and cosine of float arrays.
//
// Entries follow the conventions of vec_runtime.h (pointers first, then the length; nothing
// written on an error; a warning only after every result is written), with the one exception
// named at vec_sin_cos_avx. Workers (the _kernel functions and the sine/cosine helpers) check
// nothing. No state, no locks, no allocation: real-time safe. Each copy keeps its own tables.
//
// Accuracy, measured over every float input against a double-precision reference (errors in
// units of the float spacing at the exact value):
//  - vec_exp: below 5 ulp (4.73 worst) for inputs above -87.33650207519531 up to ln(FLT_MAX),
//    whose results run from 2^-126 to FLT_MAX; at or below that bound +0 (never a denormal),
//    above ln(FLT_MAX) +Inf; NaN gives a quiet NaN.
//  - vec_ln: below 5 ulp (4.43 worst) for every positive finite input, denormals included;
//    +Inf gives +Inf. A result may differ in the last bits with the element's place relative
//    to 16-byte alignment and to the 256-element blocks (two evaluation paths).
//  - vec_sin_cos: below 0.61 ulp for every finite input, both outputs, every copy (the
//    reduction is exact up to the largest float).
// Copies agree bit for bit for vec_exp and vec_ln; the AVX and SSE copies of vec_sin_cos use
// different algorithms and may differ in the last bit.
#pragma once

#include "vec_runtime.h"

// The 2048-byte scratch of one vec_ln block: room for 256 elements' exponents and quotients.
constexpr int VEC_LN_BLOCK = 256;
constexpr int VEC_LN_SCRATCH_BYTES = 2048;

// Statuses an error hook may raise a floating-point flag for.
constexpr VecStatus VEC_MATH_STATUS_OVERFLOW = 12;
constexpr VecStatus VEC_MATH_STATUS_UNDERFLOW = 17;
constexpr VecStatus VEC_MATH_STATUS_DIV_ZERO = 18;

#define VEC_MATH_DECLARE_COPY(s)                                                                             \
    /* srcDst[i] = e^srcDst[i] for n elements. The caller's floating-point flags are kept; none */           \
    /* raised inside the call are left behind, apart from the precision flag. */                             \
    VecStatus vec_exp_##s(float* srcDst, int n);                                                             \
    /* Worker: dst may equal src; n < 1 does nothing. */                                                     \
    void vec_exp_kernel_##s(const float* src, float* dst, std::int64_t n);                                   \
    /* srcDst[i] = ln srcDst[i]. +0 gives -Inf, anything with the sign bit set (-0, negatives, */            \
    /* -Inf, negative NaNs) the NaN 0xFFC00000; the first such element decides the warning: */               \
    /* VEC_WARN_LN_ZERO or VEC_WARN_LN_NEGATIVE. Positive NaNs come back quiet, payload kept. */             \
    VecStatus vec_ln_##s(float* srcDst, int n);                                                              \
    /* Worker over one block of at most 256 elements with a 16-byte aligned 2048-byte scratch; */            \
    /* reports 0, 2 (first special element +0) or 4 (first special element with the sign bit). */            \
    std::int64_t vec_ln_kernel_##s(float* srcDst, std::int64_t n, void* scratch);                            \
    /* Sine and cosine of n elements into sinDst and cosDst (src may be either output). An */                \
    /* infinite element gives NaN 0xFFC00000 in both, calls the copy's error hook with its index */          \
    /* and makes the call return VEC_WARN_SINCOS_INF; NaN gives NaN without a warning. */                    \
    VecStatus vec_sin_cos_##s(const float* src, float* sinDst, float* cosDst, int n);                        \
    /* The error hook: raises the floating-point flag matching `status` (19 invalid, 18 divide */            \
    /* by zero, 12 overflow, 17 underflow, others nothing); the results already stored stay. */              \
    void vec_math_error_##s(int status, int index, const float* src1, const float* src2, float* dst1,        \
                            float* dst2, const char* name);

// vec_sin_cos_avx checks the length first (VEC_ERR_LENGTH for n < 1), then the pointers.
VEC_MATH_DECLARE_COPY(avx)
// The SSE copies check cosDst, sinDst, src (VEC_ERR_NULL), then n. They run with round to
// nearest and without flushing for the call when the caller set otherwise.
VEC_MATH_DECLARE_COPY(sse42)
VEC_MATH_DECLARE_COPY(sse3)
#undef VEC_MATH_DECLARE_COPY

// Per-element sine and cosine in double precision, exact reduction for every float argument.
// The SSE form computes src[index] into sinDst[index] and cosDst[index]; on an infinite element
// it calls the copy's error hook and sets *status to 19, otherwise leaves *status alone.
void vec_sin_cos_element_sse42(int index, const float* src, float* sinDst, float* cosDst, int* status);
void vec_sin_cos_element_sse3(int index, const float* src, float* sinDst, float* cosDst, int* status);
// The AVX form returns the status (0 or 19) and leaves the hook to its caller.
int vec_sin_cos_element_avx(const float* x, float* sinOut, float* cosOut);

// Reduction of x (|x| >= 2^17) modulo pi/2: x = (4q' + quadrant) pi/2 + out[0] + out[1], with
// |out[0] + out[1]| <= about pi/4 and out[1] the low part. Returns the quadrant 0..3.
int vec_reduce_quadrant_sse42(double x, double out[2]);
int vec_reduce_quadrant_sse3(double x, double out[2]);

// Tables (each copy holds its own identical set).
// 96 bits of 1/(2 pi) from fraction position E - 150 per float exponent E (AVX copy).
extern const std::uint32_t vec_inv_2pi_windows_avx[256][3];
// {cos - P, sin, sin residual, P} for theta_j = 2 pi j / 256 (AVX copy).
extern const float vec_sin_cos_table_f32_avx[256][4];
// The same for theta_j = 2 pi j / 64 in double, per copy.
extern const double vec_sin_cos_table_f64_avx[64][4];
extern const double vec_sin_cos_table_f64_sse42[64][4];
extern const double vec_sin_cos_table_f64_sse3[64][4];
// 4/pi in 25-bit chunks: T[i] = c_i 2^(201 - 25 i), T[0] = 0.
extern const double vec_four_over_pi_chunks_avx[16];
extern const double vec_four_over_pi_chunks_sse42[16];
extern const double vec_four_over_pi_chunks_sse3[16];
