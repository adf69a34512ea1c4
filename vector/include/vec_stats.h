// Mean and standard deviation, extrema and element-wise maximum, dot product and L2 norm of
// float arrays.
//
// Entries follow the conventions of vec_runtime.h: pointers first (VEC_ERR_NULL), then the
// length (VEC_ERR_LENGTH), nothing written on an error, no warnings. Workers (_kernel, _block,
// _fast, _accurate ...) check nothing and need valid pointers and n >= 1. No state, no locks,
// no allocation, the floating-point environment is only read: real-time safe.
//
// Summation orders are fixed per copy, scheme and source alignment, so each copy's results
// are reproducible to the bit; copies (and the same data at other alignments) may differ in
// the last bits. Integer-valued data whose partial sums stay below 2^24 give exact results.
#pragma once

#include "vec_runtime.h"

// Two float partial sums: of the even and of the odd positions of the block summer's lanes.
struct VecFloatPair
{
    float even;
    float odd;
};

// Summation hints: 1 is the fast scheme (float partial sums over blocks folded into double),
// anything else the accurate one (every element converted to double before it is added).
constexpr int VEC_HINT_FAST = 1;
constexpr int VEC_HINT_ACCURATE = 2;

#define VEC_STATS_DECLARE_COPY(s)                                                                            \
    /* Arithmetic mean: the sum is rounded to float, divided by n in double, rounded to float. */            \
    VecStatus vec_mean_##s(const float* src, int n, float* mean, int hint);                                  \
    /* Sample standard deviation (divisor n - 1); n < 2 is VEC_ERR_LENGTH. Data holding a NaN or */          \
    /* an infinity give NaN; a result that rounding makes zero or negative inside gives +0. */               \
    VecStatus vec_std_dev_##s(const float* src, int n, float* stdDev, int hint);                             \
    float vec_mean_kernel_##s(const float* src, int n, int hint);                                            \
    /* The sum by the hint's scheme, rounded to float, returned as a double. */                              \
    double vec_sum_by_hint_##s(const float* src, int n, int hint);                                           \
    void vec_sum_accurate_##s(const float* src, int n, double* sum);                                         \
    void vec_sum_fast_##s(const float* src, int n, double* sum);                                             \
    void vec_std_dev_kernel_##s(const float* src, int n, float* stdDev, int hint);                           \
    /* Largest (smallest) element and the lowest index holding it; a null index makes the call */            \
    /* vec_max (vec_min). A NaN never replaces the running extreme: a NaN first element is the */            \
    /* result at index 0, later NaNs are skipped. +0 and -0 compare equal. Indices are exact */              \
    /* for every length. */                                                                                  \
    VecStatus vec_max_index_##s(const float* src, int n, float* value, int* index);                          \
    VecStatus vec_min_index_##s(const float* src, int n, float* value, int* index);                          \
    VecStatus vec_max_##s(const float* src, int n, float* value);                                            \
    VecStatus vec_min_##s(const float* src, int n, float* value);                                            \
    void vec_max_kernel_##s(const float* src, int n, float* value);                                          \
    void vec_min_kernel_##s(const float* src, int n, float* value);                                          \
    /* srcDst[i] = src[i] where src[i] > srcDst[i]; NaN on either side and equal values keep */              \
    /* srcDst[i]. src may equal srcDst; any other overlap is outside the contract. */                        \
    VecStatus vec_max_every_##s(const float* src, float* srcDst, int n);                                     \
    void vec_max_every_kernel_##s(const float* src, float* srcDst, unsigned n);                              \
    void vec_min_every_kernel_##s(const float* src, float* srcDst, unsigned n);                              \
    /* Sum of a[i] * b[i] in float partial sums (each product rounded to float). */                          \
    VecStatus vec_dot_##s(const float* a, const float* b, int n, float* result);                             \
    void vec_dot_kernel_##s(const float* a, const float* b, int n, float* result);                           \
    /* sqrt of the float sum of squares (correctly rounded root); bit-identical in all copies. */            \
    VecStatus vec_norm_l2_##s(const float* src, int n, float* result);                                       \
    void vec_norm_l2_kernel_##s(const float* src, std::uint32_t n, float* sumOfSquares);

VEC_STATS_DECLARE_COPY(avx)
VEC_STATS_DECLARE_COPY(sse42)
VEC_STATS_DECLARE_COPY(sse3)
#undef VEC_STATS_DECLARE_COPY

// Long-path index search of the AVX copy (n >= 34).
void vec_max_index_kernel_avx(const float* src, int n, float* value, int* index);
void vec_min_index_kernel_avx(const float* src, int n, float* value, int* index);

#define VEC_STATS_DECLARE_SSE(s)                                                                             \
    /* Block summer of the fast sum over `count` elements. */                                                \
    VecFloatPair vec_sum_block_##s(const float* src, unsigned count);                                        \
    void vec_std_dev_fast_##s(const float* src, int n, float* stdDev);                                       \
    void vec_std_dev_accurate_##s(const float* src, int n, float* stdDev);                                   \
    /* Extreme of a 16-byte aligned block of a positive multiple of 8 elements, NaNs skipped */              \
    /* (-Inf, resp. +Inf, when every element is NaN). */                                                     \
    void vec_max_block_##s(const float* src, unsigned count, float* value);                                  \
    void vec_min_block_##s(const float* src, unsigned count, float* value);                                  \
    /* Position of the first element equal to *value (which must be in the block). */                        \
    int vec_index_of_value_##s(const float* src, const float* value);

VEC_STATS_DECLARE_SSE(sse42)
VEC_STATS_DECLARE_SSE(sse3)
#undef VEC_STATS_DECLARE_SSE
