// Magnitudes of split and double complex arrays, extrema of double and int16 vectors, float and
// double norms, and dot products of float, double and complex arrays.
//
// All of these are workers: no argument checks, no status. Pointers must be valid and n >= 1;
// with n < 1 (or a count of 0) they return at once without reading or writing anything (the
// int16 block members then return 0, the value search -1). Complex arrays are interleaved pairs, real part
// first; complex results are written as (re, im). Products and squares are rounded before they are added
// (never fused). No state, no locks, no allocation, the MXCSR is not touched.
#pragma once

#include "vec_runtime.h"

#include <cstdint>

// ---- Magnitudes (SSE4.2 and SSE3 copies, identical results) ---------------------------------

// dst[k] = |re[k] + i im[k]| in float: one Newton step on the reciprocal-square-root estimate;
// a zero sum gives +0, a NaN part NaN. Sums that the estimate cannot serve (below 2^-126 but
// not zero, or +Inf) take the exact root, so finite input never gives -Inf or NaN. Every result
// depends on its own element alone. dst may equal re or im.
void vec_magnitude_split_sse42(const float* re, const float* im, float* dst, int n);
void vec_magnitude_split_sse3(const float* re, const float* im, float* dst, int n);
// Double magnitudes, correctly rounded sqrt(re*re + im*im) (squares beyond range give +Inf).
// dst may equal src (interleaved) or re (split).
void vec_magnitude_c64_sse42(const double* src, double* dst, int n);
void vec_magnitude_c64_sse3(const double* src, double* dst, int n);
void vec_magnitude_split_f64_sse42(const double* re, const double* im, double* dst, int n);
void vec_magnitude_split_f64_sse3(const double* re, const double* im, double* dst, int n);

// ---- Extrema ---------------------------------------------------------------------------------

// Largest / smallest element. Double merge rule m = (m > v) ? m : v (min: m < v) in two lanes
// and four accumulators; on NaN-free data the result is the true extreme (which of +0 and -0
// when they tie, and what NaN elements give, depends on their positions).
void vec_max_f64_avx(const double* src, int n, double* value);
void vec_max_f64_sse42(const double* src, int n, double* value);
void vec_max_f64_sse3(const double* src, int n, double* value);
void vec_min_f64_avx(const double* src, int n, double* value);
void vec_min_f64_sse42(const double* src, int n, double* value);
void vec_min_f64_sse3(const double* src, int n, double* value);
void vec_max_s16_avx(const std::int16_t* src, int n, std::int16_t* value);
void vec_max_s16_sse42(const std::int16_t* src, int n, std::int16_t* value);
void vec_max_s16_sse3(const std::int16_t* src, int n, std::int16_t* value);
void vec_min_s16_avx(const std::int16_t* src, int n, std::int16_t* value);
void vec_min_s16_sse42(const std::int16_t* src, int n, std::int16_t* value);
void vec_min_s16_sse3(const std::int16_t* src, int n, std::int16_t* value);

// The extreme (as vec_max_f64 / vec_min_f64) and the lowest index whose 64-bit pattern equals
// it. The search never looks past n elements.
void vec_max_index_f64_sse42(const double* src, std::uint32_t n, double* value, int* index);
void vec_max_index_f64_sse3(const double* src, std::uint32_t n, double* value, int* index);
void vec_min_index_f64_sse42(const double* src, std::uint32_t n, double* value, int* index);
void vec_min_index_f64_sse3(const double* src, std::uint32_t n, double* value, int* index);

// Block extrema over count elements (built for 16-byte aligned blocks of a positive multiple of
// 16; any count is handled without reading past it), sign-extended.
int vec_max_block_s16_sse42(const std::int16_t* src, std::uint32_t count);
int vec_max_block_s16_sse3(const std::int16_t* src, std::uint32_t count);
int vec_min_block_s16_sse42(const std::int16_t* src, std::uint32_t count);
int vec_min_block_s16_sse3(const std::int16_t* src, std::uint32_t count);

// Position of the first of the count elements equal to value, or -1 when none is: the search
// is bounded by count whatever the data.
int vec_index_of_value_s16_sse42(const std::int16_t* src, std::uint32_t count, std::int16_t value);
int vec_index_of_value_s16_sse3(const std::int16_t* src, std::uint32_t count, std::int16_t value);

// ---- Norms (all three copies, identical bits for the same array at the same address) --------

// inf: max |x| (a NaN survives only as the last value of its lane); l1: sum of |x|; l2sq: sum
// of squares, no root. diff members use d = a - b rounded to the element type. Sums run in two
// 4-lane (float) or 2-lane (double) accumulators, so their last bits depend on where the first
// array starts within 16 bytes.
#define VEC_DECL_NORMS(sfx)                                                                                  \
    void vec_norm_inf_##sfx(const float* src, std::uint32_t n, float* result);                               \
    void vec_norm_l1_##sfx(const float* src, std::uint32_t n, float* result);                                \
    void vec_norm_diff_inf_##sfx(const float* a, const float* b, std::uint32_t n, float* result);            \
    void vec_norm_diff_l1_##sfx(const float* a, const float* b, std::uint32_t n, float* result);             \
    void vec_norm_diff_l2sq_##sfx(const float* a, const float* b, std::uint32_t n, float* result);           \
    void vec_norm_inf_f64_##sfx(const double* src, std::uint32_t n, double* result);                         \
    void vec_norm_l1_f64_##sfx(const double* src, std::uint32_t n, double* result);                          \
    void vec_norm_l2sq_f64_##sfx(const double* src, std::uint32_t n, double* result);                        \
    void vec_norm_diff_inf_f64_##sfx(const double* a, const double* b, std::uint32_t n, double* result);     \
    void vec_norm_diff_l1_f64_##sfx(const double* a, const double* b, std::uint32_t n, double* result);      \
    void vec_norm_diff_l2sq_f64_##sfx(const double* a, const double* b, std::uint32_t n, double* result);
VEC_DECL_NORMS(avx)
VEC_DECL_NORMS(sse42)
VEC_DECL_NORMS(sse3)

// ---- Dot products (SSE3 copy only) -----------------------------------------------------------

// result = sum a[k] * b[k], never conjugated. Type words: f32_f64 float arrays summed in double;
// f32_c32_c64 real float by complex float in double; c32_c64 complex floats in double; f32_c32
// real float by complex float in float; c32 complex floats in float; f64 doubles; f64_c64 real
// double by complex double; c64 complex doubles. Complex-by-complex members sum a.re * b and
// a.im * b apart and combine them once at the end.
void vec_dot_f32_f64_sse3(const float* a, const float* b, int n, double* result);
void vec_dot_f32_c32_c64_sse3(const float* a, const float* b, int n, double* result);
void vec_dot_c32_c64_sse3(const float* a, const float* b, int n, double* result);
void vec_dot_f32_c32_sse3(const float* a, const float* b, int n, float* result);
void vec_dot_c32_sse3(const float* a, const float* b, int n, float* result);
void vec_dot_f64_sse3(const double* a, const double* b, int n, double* result);
void vec_dot_f64_c64_sse3(const double* a, const double* b, int n, double* result);
void vec_dot_c64_sse3(const double* a, const double* b, int n, double* result);
