// Element-wise float arithmetic, division and square root, and float thresholds.
//
// Entries follow the conventions of vec_runtime.h (pointers, then length, then shortcuts; nothing
// written on an error; a warning only after every element was written). Workers (names with
// _kernel / _worker) check nothing: valid pointers and n >= 1. Nothing keeps state, locks or
// allocates: every function is real-time safe.
//
// Floating-point environment: the arithmetic, the division and the thresholds run under the
// caller's MXCSR (rounding, flush-to-zero, denormals-are-zero) and never touch it. The square
// root masks every exception for the call and restores the caller's control bits and its own
// invalid and zero-divide flags afterwards (the invalid flag a negative element raised is
// removed).
//
// Copies: the arithmetic and the thresholds give bit-identical results in every copy (one
// rounding per operation, no fused multiply-add). Division and square root are built from the
// processor's reciprocal estimates plus a Newton step and are not correctly rounded on ordinary
// data; copies may differ in the last bits where their block plans differ.
#pragma once

#include "vec_runtime.h"

// ---- Arithmetic (in place) ------------------------------------------------------------------

// srcDst[i] += value. value == +-0: returns at once. The SSE3 level uses the SSE4.2 function.
VecStatus vec_add_const_avx(float value, float* srcDst, int n);
VecStatus vec_add_const_sse42(float value, float* srcDst, int n);

// srcDst[i] *= value. value == 1: returns at once; value == +-0: every element becomes +0.0
// (Inf and NaN elements too), through the copy's vec_zero.
VecStatus vec_mul_const_avx(float value, float* srcDst, int n);
VecStatus vec_mul_const_sse42(float value, float* srcDst, int n);
VecStatus vec_mul_const_sse3(float value, float* srcDst, int n);

// srcDst[i] = srcDst[i] + src[i] / - src[i] / * src[i]. src may equal srcDst; any other overlap
// is not allowed. The SSE3 level uses the SSE4.2 functions.
VecStatus vec_add_avx(const float* src, float* srcDst, int n);
VecStatus vec_add_sse42(const float* src, float* srcDst, int n);
VecStatus vec_sub_avx(const float* src, float* srcDst, int n);
VecStatus vec_sub_sse42(const float* src, float* srcDst, int n);
VecStatus vec_mul_avx(const float* src, float* srcDst, int n);
VecStatus vec_mul_sse42(const float* src, float* srcDst, int n);

// srcDst[i] += a[i] * b[i], the product rounded before the addition (never fused).
VecStatus vec_add_product_avx(const float* a, const float* b, float* srcDst, int n);
VecStatus vec_add_product_sse42(const float* a, const float* b, float* srcDst, int n);

// Clears the sign bit of every element (-0 -> +0, -Inf -> +Inf, NaN keeps its payload).
VecStatus vec_abs_avx(float* srcDst, int n);
VecStatus vec_abs_sse42(float* srcDst, int n);
VecStatus vec_abs_sse3(float* srcDst, int n);

// Workers behind the entries above.
void vec_add_const_kernel_sse42(float value, float* srcDst, int n);
void vec_mul_const_kernel_sse42(float value, float* srcDst, int n); // needs only SSE2
void vec_add_kernel_sse42(const float* src, float* srcDst, int n);
void vec_sub_kernel_sse42(const float* src, float* srcDst, int n);
void vec_mul_kernel_sse42(const float* src, float* srcDst, int n);
void vec_add_product_worker_avx(const float* a, const float* b, float* dst, int n);
// Prefetch distances in bytes (0: no prefetch) for a, b and dst.
void vec_add_product_kernel_avx(const float* a, const float* b, float* dst, int n, int prefetchA,
                                int prefetchB, int prefetchDst);
void vec_abs_kernel_sse42(const float* src, float* dst, int n);
void vec_abs_kernel_sse3(const float* src, float* dst, int n);

// Absolute value of other element types, out of place, no status. The integer minimum
// saturates (-32768 -> 32767, INT32_MIN -> INT32_MAX).
void vec_abs_f64_sse42(const double* src, double* dst, int n);
void vec_abs_f64_sse3(const double* src, double* dst, int n);
void vec_abs_s16_sse42(const std::int16_t* src, std::int16_t* dst, int n);
void vec_abs_s16_sse3(const std::int16_t* src, std::int16_t* dst, int n);
void vec_abs_s32_sse42(const std::int32_t* src, std::int32_t* dst, int n);
void vec_abs_s32_sse3(const std::int32_t* src, std::int32_t* dst, int n);

// ---- Division and square root ---------------------------------------------------------------

// srcDst[i] = srcDst[i] / src[i]. Ordinary lanes: reciprocal estimate refined to a few ulps
// (not correctly rounded). Lanes the estimate cannot serve (infinite, subnormal or |d| >= 2^126
// divisors, infinite or NaN dividends, quotients at the edge of the float range) are divided
// exactly. Zero divisors (+0 or -0): +-Inf by the dividend's sign, and the quiet NaN
// 0x7FC00000 for 0/0 and NaN/0, in every copy; the result is then VEC_WARN_DIV_ZERO.
VecStatus vec_div_avx(const float* src, float* srcDst, int n);
VecStatus vec_div_sse42(const float* src, float* srcDst, int n);
VecStatus vec_div_sse3(const float* src, float* srcDst, int n);

// srcDst[i] = sqrt(srcDst[i]). Positive normal elements of full blocks: one Newton step on the
// reciprocal-square-root estimate (a few ulps); heads, tails and blocks holding a special
// value (zero, negative, subnormal, infinite or NaN): the exact root, so a subnormal always
// gets its exact root. x < 0 gives the default NaN and VEC_WARN_SQRT_NEGATIVE; -0 gives -0.
VecStatus vec_sqrt_avx(float* srcDst, int n);
VecStatus vec_sqrt_sse42(float* srcDst, int n);
VecStatus vec_sqrt_sse3(float* srcDst, int n);

// Kernels: nonzero when a zero divisor / a negative element was met.
int vec_div_kernel_avx(const float* divisor, const float* dividend, float* dst, int n);
int vec_div_kernel_sse42(const float* divisor, const float* dividend, float* dst, int n);
int vec_div_kernel_sse3(const float* divisor, const float* dividend, float* dst, int n);
int vec_sqrt_kernel_avx(const float* src, float* dst, int n);
int vec_sqrt_kernel_sse42(const float* src, float* dst, int n);
int vec_sqrt_kernel_sse3(const float* src, float* dst, int n);

// dst[i] = *value / divisor[i]; nonzero when a zero divisor was met.
int vec_div_const_rev_sse42(const float* divisor, const float* value, float* dst, int n);
int vec_div_const_rev_sse3(const float* divisor, const float* value, float* dst, int n);

// ---- Thresholds (in place) ------------------------------------------------------------------

// Every element x for which `level <= x` is false (x below level, x NaN, or level NaN) becomes
// value (its exact bits); the others keep their bits. Always VEC_OK for valid arguments.
VecStatus vec_threshold_lt_val_avx(float* srcDst, int n, float level, float value);
VecStatus vec_threshold_lt_val_sse42(float* srcDst, int n, float level, float value);
VecStatus vec_threshold_lt_val_sse3(float* srcDst, int n, float level, float value);

// Every element x with x > level (ordered: NaN elements and a NaN level change nothing)
// becomes value. The AVX copy writes only the elements it replaces.
VecStatus vec_threshold_gt_val_avx(float* srcDst, int n, float level, float value);
VecStatus vec_threshold_gt_val_sse42(float* srcDst, int n, float level, float value);
VecStatus vec_threshold_gt_val_sse3(float* srcDst, int n, float level, float value);

// Workers: src may equal dst; level and value are read once.
void vec_threshold_lt_val_kernel_avx(const float* src, float* dst, int n, const float* level,
                                     const float* value);
void vec_threshold_lt_val_kernel_sse42(const float* src, float* dst, int n, const float* level,
                                       const float* value);
void vec_threshold_lt_val_kernel_sse3(const float* src, float* dst, int n, const float* level,
                                      const float* value);
void vec_threshold_gt_val_kernel_sse42(const float* src, float* dst, int n, const float* level,
                                       const float* value);
void vec_threshold_gt_val_kernel_sse3(const float* src, float* dst, int n, const float* level,
                                      const float* value);
