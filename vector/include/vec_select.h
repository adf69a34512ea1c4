// Selections for element types other than float: thresholds to a value (one and two levels),
// clamps to the level, absolute-value clamps, and complex thresholds to the level's magnitude.
//
// All of these are workers: they check no argument and return nothing. Pointers must be valid
// and n >= 1; with n < 1 they return at once without touching memory. Complex arrays are
// interleaved pairs (real part first) and n counts complex elements. Out-of-place members allow
// src == dst; any other overlap is not allowed. Floating-point levels and values are passed by
// address and read once. Nothing keeps state, locks, allocates or touches the MXCSR.
//
// Copies: every member runs the same 128-bit code in each copy (the AVX copy only clears the
// upper register halves on return) and gives identical results. Names ending in _inplace write
// only what the notes say.
#pragma once

#include "vec_runtime.h"

#include <cstdint>

#define VEC_SELECT_COPIES(decl) decl(avx) decl(sse42) decl(sse3)
#define VEC_SELECT_SSE_COPIES(decl) decl(sse42) decl(sse3)

// ---- Threshold to a value, one level --------------------------------------------------------
// lt: x becomes value unless `level <= x` (ordered: NaN elements and a NaN level give value).
// gt: x becomes value when `x > level` (ordered: NaN elements stay, a NaN level changes nothing).
// Values keep their exact bits; elements that stay keep theirs.
// Integers compare exactly. cs16 compares re^2 + im^2 with level^2 exactly (lt: replaced when
// below, gt: when above). c32 / c64 compare re*re + im*im with level*level in the element
// precision: lt replaces when m < L (NaN parts stay), gt unless m <= L (NaN parts replaced).
// The complex double in-place members write only the elements they replace.
#define VEC_DECL_THRESHOLD_VAL(sfx)                                                                          \
    void vec_threshold_lt_val_f64_##sfx(const double* src, double* dst, int n, const double* level,          \
                                        const double* value);                                                \
    void vec_threshold_gt_val_f64_##sfx(const double* src, double* dst, int n, const double* level,          \
                                        const double* value);                                                \
    void vec_threshold_lt_val_f64_inplace_##sfx(double* srcDst, int n, const double* level,                  \
                                                const double* value);                                        \
    void vec_threshold_gt_val_f64_inplace_##sfx(double* srcDst, int n, const double* level,                  \
                                                const double* value);                                        \
    void vec_threshold_lt_val_s16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                   \
                                        std::int16_t level, std::int16_t value);                             \
    void vec_threshold_gt_val_s16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                   \
                                        std::int16_t level, std::int16_t value);                             \
    void vec_threshold_lt_val_cs16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                  \
                                         std::int16_t level, const std::int16_t* value);                     \
    void vec_threshold_gt_val_cs16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                  \
                                         std::int16_t level, const std::int16_t* value);                     \
    void vec_threshold_lt_val_c32_##sfx(const float* src, float* dst, int n, const float* level,             \
                                        const float* value);                                                 \
    void vec_threshold_gt_val_c32_##sfx(const float* src, float* dst, int n, const float* level,             \
                                        const float* value);                                                 \
    void vec_threshold_lt_val_c64_##sfx(const double* src, double* dst, int n, const double* level,          \
                                        const double* value);                                                \
    void vec_threshold_gt_val_c64_##sfx(const double* src, double* dst, int n, const double* level,          \
                                        const double* value);                                                \
    void vec_threshold_lt_val_c64_inplace_##sfx(double* srcDst, int n, const double* level,                  \
                                                const double* value);                                        \
    void vec_threshold_gt_val_c64_inplace_##sfx(double* srcDst, int n, const double* level,                  \
                                                const double* value);
VEC_SELECT_COPIES(VEC_DECL_THRESHOLD_VAL)

// ---- Threshold to a value, two levels -------------------------------------------------------
// Each element is tested as read: below levelLT (or NaN) gives valueLT, above levelGT gives
// valueGT, otherwise it stays. Built for levelLT <= levelGT; an element failing both tests
// (only possible otherwise) gets the bitwise OR of the two values. The s32 in-place member
// writes only the elements it replaces.
#define VEC_DECL_THRESHOLD_LT_GT(sfx)                                                                        \
    void vec_threshold_lt_gt_val_##sfx(const float* src, float* dst, int n, const float* levelLT,            \
                                       const float* valueLT, const float* levelGT, const float* valueGT);    \
    void vec_threshold_lt_gt_val_inplace_##sfx(float* srcDst, int n, const float* levelLT,                   \
                                               const float* valueLT, const float* levelGT,                   \
                                               const float* valueGT);                                        \
    void vec_threshold_lt_gt_val_f64_##sfx(const double* src, double* dst, int n, const double* levelLT,     \
                                           const double* valueLT, const double* levelGT,                     \
                                           const double* valueGT);                                           \
    void vec_threshold_lt_gt_val_f64_inplace_##sfx(double* srcDst, int n, const double* levelLT,             \
                                                   const double* valueLT, const double* levelGT,             \
                                                   const double* valueGT);                                   \
    void vec_threshold_lt_gt_val_s16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                \
                                           std::int16_t levelLT, std::int16_t valueLT, std::int16_t levelGT, \
                                           std::int16_t valueGT);                                            \
    void vec_threshold_lt_gt_val_s16_inplace_##sfx(std::int16_t* srcDst, int n, std::int16_t levelLT,        \
                                                   std::int16_t valueLT, std::int16_t levelGT,               \
                                                   std::int16_t valueGT);                                    \
    void vec_threshold_lt_gt_val_s32_##sfx(const std::int32_t* src, std::int32_t* dst, int n,                \
                                           std::int32_t levelLT, std::int32_t valueLT, std::int32_t levelGT, \
                                           std::int32_t valueGT);                                            \
    void vec_threshold_lt_gt_val_s32_inplace_##sfx(std::int32_t* srcDst, int n, std::int32_t levelLT,        \
                                                   std::int32_t valueLT, std::int32_t levelGT,               \
                                                   std::int32_t valueGT);
VEC_SELECT_COPIES(VEC_DECL_THRESHOLD_LT_GT)

// ---- Clamp to the level ---------------------------------------------------------------------
// Upper: x < L ? x : L; lower: x > L ? x : L (ordered, element first: x equal to the level gives
// the level's bits, a NaN element or a NaN level gives the level). Float members: mode 1 is the
// upper threshold, any other mode the lower; double and s16 members: any non-zero mode is the
// upper. lt_s32 is the lower, gt_s32 the upper; their in-place members write only the elements
// they change.
#define VEC_DECL_CLAMP_ALL(sfx)                                                                              \
    void vec_threshold_f64_##sfx(const double* level, const double* src, double* dst, int n, int mode);      \
    void vec_threshold_f64_inplace_##sfx(const double* level, double* srcDst, int n, int mode);              \
    void vec_threshold_s16_##sfx(std::int16_t level, const std::int16_t* src, std::int16_t* dst, int n,      \
                                 int mode);                                                                  \
    void vec_threshold_lt_s32_##sfx(const std::int32_t* src, std::int32_t* dst, int n, std::int32_t level);  \
    void vec_threshold_gt_s32_##sfx(const std::int32_t* src, std::int32_t* dst, int n, std::int32_t level);  \
    void vec_threshold_lt_s32_inplace_##sfx(std::int32_t* srcDst, int n, std::int32_t level);                \
    void vec_threshold_gt_s32_inplace_##sfx(std::int32_t* srcDst, int n, std::int32_t level);                \
    void vec_threshold_lt_abs_##sfx(const float* src, float* dst, int n, const float* level);                \
    void vec_threshold_lt_abs_f64_##sfx(const double* src, double* dst, int n, const double* level);         \
    void vec_threshold_lt_abs_s16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                   \
                                        std::int16_t level);                                                 \
    void vec_threshold_lt_abs_s32_##sfx(const std::int32_t* src, std::int32_t* dst, int n,                   \
                                        std::int32_t level);                                                 \
    void vec_threshold_gt_abs_s16_##sfx(const std::int16_t* src, std::int16_t* dst, int n,                   \
                                        std::int16_t level);                                                 \
    void vec_threshold_gt_abs_s32_##sfx(const std::int32_t* src, std::int32_t* dst, int n,                   \
                                        std::int32_t level);
VEC_SELECT_COPIES(VEC_DECL_CLAMP_ALL)

// Members without an AVX copy.
#define VEC_DECL_CLAMP_SSE(sfx)                                                                              \
    void vec_threshold_##sfx(const float* level, const float* src, float* dst, int n, int mode);             \
    void vec_threshold_inplace_##sfx(const float* level, float* srcDst, int n, int mode);                    \
    void vec_threshold_gt_abs_##sfx(const float* src, float* dst, int n, const float* level);                \
    void vec_threshold_gt_abs_f64_##sfx(const double* src, double* dst, int n, const double* level);
VEC_SELECT_SSE_COPIES(VEC_DECL_CLAMP_SSE)

// Absolute-value clamps, built for a positive level L. lt_abs: a magnitude below L (or NaN)
// becomes L with the element's sign (+0 -> +L, -0 -> -L); ints: 0 <= x < L -> L, -L < x < 0 -> -L
// (s16 in unsigned saturating arithmetic, so -32768 stays). gt_abs: max(min(x, L), -L), the
// minimum first with the element first (NaN -> L), -L formed as 0 - L.

// ---- Complex threshold to the level's magnitude ---------------------------------------------
// An element beyond the level is scaled to the level's magnitude, keeping its direction; the
// lower threshold turns (0, 0) into (level, 0). cs16 and c64: any non-zero mode is the upper
// threshold; c32: mode 1. cs16: exact integer test, factor sqrt(L2 / m) in double, components
// rounded toward the inside (upper) or outside (lower) of the level, saturated. c32: factor from
// the reciprocal-square-root estimate plus one Newton step, applied to whole groups of four (so
// unselected neighbours of a selected element can change in their last bits; groups with no
// selected element are left as they are, the in-place member does not store them). c64: exact
// division and square root for the selected elements only, the others are not written.
#define VEC_DECL_THRESHOLD_COMPLEX(sfx)                                                                      \
    void vec_threshold_cs16_##sfx(std::int16_t level, const std::int16_t* src, std::int16_t* dst, int n,     \
                                  int mode);                                                                 \
    void vec_threshold_c32_##sfx(const float* level, const float* src, float* dst, int n, int mode);         \
    void vec_threshold_c32_inplace_##sfx(const float* level, float* srcDst, int n, int mode);                \
    void vec_threshold_c64_##sfx(const double* level, const double* src, double* dst, int n, int mode);
VEC_SELECT_COPIES(VEC_DECL_THRESHOLD_COMPLEX)
