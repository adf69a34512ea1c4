// Sibling kernels for other element types: magnitudes of complex integer arrays, logarithms of
// double and scaled integer arrays, sums and standard deviations of double, int16 and complex
// arrays, int16 norms, and integer dot products.
//
// All of them are workers: they check no argument, return no VecStatus, and need valid pointers
// and n >= 1 (n >= 2 for the standard deviations). No state, no locks, no allocation.
//
// Scaled members: `scaleFactor` s multiplies the exact result by 2^-s; the value is rounded to
// nearest with ties to even and saturated to the destination type. Each member names the range
// of s it is exact for. Unless stated, a member runs under the caller's MXCSR: the conversions
// round by its rounding mode (nearest by default). Members that force round to nearest say so.
//
// Copies (suffix _avx, _sse42, _sse3) give bit-identical results except where noted; a member
// that exists in fewer copies is declared only for those.
#pragma once

#include "vec_runtime.h"

#include <cstdint>

// ---- Scratch areas ----------------------------------------------------------------------------

// Scratch of vec_ln_kernel_out: 4 bytes per element, 16-byte aligned.
constexpr std::int64_t vec_ln_out_scratch_bytes(std::int64_t n)
{
    return 4 * n;
}
// Scratch of the scaled integer logarithms: a 32-byte header (the multiplier and the multiplier
// times ln 2, four lanes each, written by the kernel), then 4 bytes per element for the
// out-of-place members and 8 for the in-place ones; 16-byte aligned.
constexpr std::int64_t vec_ln_scaled_scratch_bytes(std::int64_t n, bool inPlace)
{
    return 32 + (inPlace ? 8 : 4) * n;
}

// Logarithm reports: 0, 2 (the first special element was a zero) or 4 (it was negative).
constexpr std::int64_t VEC_LN_REPORT_ZERO = 2;
constexpr std::int64_t VEC_LN_REPORT_NEGATIVE = 4;

#define VEC_INTREDUCE_DECLARE_ALL(s)                                                                         \
    /* ---- Magnitudes of complex int16 (interleaved or split), s in -15..15, exact; dst may be */           \
    /* the source (or one of the two split sources). */                                                      \
    void vec_magnitude_cs16_scaled_##s(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);  \
    void vec_magnitude_split_s16_scaled_##s(const std::int16_t* re, const std::int16_t* im,                  \
                                            std::int16_t* dst, int n, int scaleFactor);                      \
    /* ---- Logarithms of double arrays (65-row table method, within 2 ulp): +0 gives -Inf */                \
    /* (report 2), anything with the sign bit the default NaN (report 4), +Inf +Inf, positive */             \
    /* NaNs come back quiet with their payload, denormals get their true logarithm. Returns the */           \
    /* report of the first special element. */                                                               \
    std::int64_t vec_ln_f64_##s(const double* src, double* dst, std::int64_t n);                             \
    std::int64_t vec_ln_f64_f32_##s(const double* src, float* dst, std::int64_t n);                          \
    /* ---- Scaled integer logarithms: ln(x) * multiplier (M = 2^-s, exact for s in -127..126), */           \
    /* rounded under the caller's rounding mode; int32 results stop at +-2147483520, int16 ones */           \
    /* saturate. Zeros (report 2) and negatives (report 4) give the type's minimum. int32 inputs */          \
    /* above 2^24 in magnitude are rounded to float first. */                                                \
    std::int64_t vec_ln_s32_scaled_##s(const std::int32_t* src, std::int32_t* dst, std::int64_t n,           \
                                       const float* multiplier, void* scratch);                              \
    std::int64_t vec_ln_s32_scaled_inplace_##s(std::int32_t* srcDst, std::int64_t n,                         \
                                               const float* multiplier, void* scratch);                      \
    std::int64_t vec_ln_s32_s16_scaled_##s(const std::int32_t* src, std::int16_t* dst, std::int64_t n,       \
                                           int scaleFactor, void* scratch);                                  \
    std::int64_t vec_ln_s16_scaled_##s(const std::int16_t* src, std::int16_t* dst, std::int64_t n,           \
                                       int scaleFactor, void* scratch);                                      \
    std::int64_t vec_ln_s16_scaled_inplace_##s(std::int16_t* srcDst, std::int64_t n, int scaleFactor,        \
                                               void* scratch);                                               \
    /* Writes the float 2^-scaleFactor (bit pattern 0x3F800000 - (scaleFactor << 23)). */                    \
    void vec_scale_multiplier_##s(int scaleFactor, float* out);                                              \
    /* {r_j, r_j, head_j, tail_j}, r_j = round(262144 / (64 + j)) / 4096, head + tail = -ln r_j. */          \
    extern const double vec_ln_f64_table_##s[65][4];                                                         \
    /* ---- Int16 norms, exact (d = a - b taken exactly). vec_norm_l1_s16 writes the low 32 bits */          \
    /* of its sum; the others are exact for every n. */                                                      \
    void vec_norm_inf_s16_##s(const std::int16_t* src, std::uint32_t n, std::int32_t* result);               \
    void vec_norm_l1_s16_##s(const std::int16_t* src, std::uint32_t n, std::int32_t* result);                \
    void vec_norm_l2sq_s16_##s(const std::int16_t* src, std::uint32_t n, std::int64_t* result);              \
    void vec_norm_diff_inf_s16_##s(const std::int16_t* a, const std::int16_t* b, std::uint32_t n,            \
                                   std::int64_t* result);                                                    \
    void vec_norm_diff_l1_s16_##s(const std::int16_t* a, const std::int16_t* b, std::uint32_t n,             \
                                  std::int64_t* result);                                                     \
    void vec_norm_diff_l2sq_s16_##s(const std::int16_t* a, const std::int16_t* b, std::uint32_t n,           \
                                    std::int64_t* result);

#define VEC_INTREDUCE_DECLARE_SSE(s)                                                                         \
    /* ---- Magnitudes of complex int16 to float (reciprocal-square-root estimate and one Newton */          \
    /* step: within about 2^-22 relative; the last bits follow the processor's estimate). */                 \
    void vec_magnitude_cs16_f32_##s(const std::int16_t* src, float* dst, int n);                             \
    /* Magnitude of complex int32 in double, times 2^-s (s in -1023..1022), rounded to nearest: */           \
    /* the call sets round to nearest when the caller's MXCSR rounds otherwise, and puts the */              \
    /* caller's rounding field back on exit (other bits stay as the call left them). Saturates */            \
    /* at 2147483647. n <= 0 writes nothing. */                                                              \
    void vec_magnitude_cs32_scaled_##s(const std::int32_t* src, std::int32_t* dst, int n, int scaleFactor);  \
    /* ---- Out-of-place float logarithm, results and report as vec_ln; n is not limited. */                 \
    std::int64_t vec_ln_kernel_out_##s(const float* src, float* dst, std::int64_t n, void* scratch);         \
    /* ---- Sums (complex sums written as {sum of real parts, sum of imaginary parts}). The int16 */         \
    /* sums are exact for every n; the floating-point ones follow fixed orders. */                           \
    void vec_sum_f64_##s(const double* src, int n, double* sum);                                             \
    void vec_sum_s16_##s(const std::int16_t* src, double* sum, int n);                                       \
    void vec_sum_cs16_##s(const std::int16_t* src, double* sum, int n);                                      \
    void vec_sum_c32_fast_##s(const float* src, int n, double* sum);                                         \
    void vec_sum_c32_accurate_##s(const float* src, int n, double* sum);                                     \
    void vec_sum_c64_##s(const double* src, int n, double* sum);                                             \
    /* value * 2^-s clamped to the int32 range (NaN gives INT32_MIN), converted under the */                 \
    /* caller's rounding mode; s in -1023..1022. */                                                          \
    std::int32_t vec_round_s32_scaled_##s(const double* value, int scaleFactor);                             \
    void vec_round_cs32_scaled_##s(const double* value, std::int32_t* dst, int scaleFactor);                 \
    /* Sample standard deviations (divisor n - 1); a numerator that is not positive gives 0. */              \
    void vec_std_dev_f64_##s(const double* src, int n, double* stdDev);                                      \
    void vec_std_dev_s16_scaled_##s(const std::int16_t* src, int n, std::int32_t* stdDev, int scaleFactor);

VEC_INTREDUCE_DECLARE_ALL(avx)
VEC_INTREDUCE_DECLARE_ALL(sse42)
VEC_INTREDUCE_DECLARE_ALL(sse3)
VEC_INTREDUCE_DECLARE_SSE(sse42)
VEC_INTREDUCE_DECLARE_SSE(sse3)
#undef VEC_INTREDUCE_DECLARE_ALL
#undef VEC_INTREDUCE_DECLARE_SSE

// ---- Integer dot products (SSE3 copy only) -------------------------------------------------
// Never conjugated: the result is the sum of a[k] * b[k].
//
// Scaled members sum in double, multiply by *scale, and round to nearest (ties to even) with
// saturation to the int32 range (a NaN gives INT32_MIN). They force round to nearest for the
// call when the caller's MXCSR rounds otherwise, and then load the caller's register again.
void vec_dot_s32_scaled_sse3(const std::int32_t* a, const std::int32_t* b, int n, std::int32_t* result,
                             const double* scale);
void vec_dot_s32_cs32_scaled_sse3(const std::int32_t* a, const std::int32_t* b, int n, std::int32_t* result,
                                  const double* scale);
void vec_dot_cs32_scaled_sse3(const std::int32_t* a, const std::int32_t* b, int n, std::int32_t* result,
                              const double* scale);
void vec_dot_s16_s32_scaled_sse3(const std::int16_t* a, const std::int32_t* b, int n, std::int32_t* result,
                                 const double* scale);
// Exact members: 64-bit integer sums of the 16-bit products.
void vec_dot_s16_s64_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result);
void vec_dot_s16_s64_direct_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result);
void vec_dot_s16_cs16_cs64_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result);
void vec_dot_cs16_cs64_sse3(const std::int16_t* a, const std::int16_t* b, int n, std::int64_t* result);
