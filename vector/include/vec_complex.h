// Complex kernels on interleaved float pairs (real part first; n counts complex elements):
// magnitude, phase, the two-array arctangent, and the packed-spectrum and complex multiply.
//
// Entries follow the conventions of vec_runtime.h; workers (_kernel, vec_mul_c32) check
// nothing. No state, no locks, no allocation: real-time safe. The AVX copy runs the magnitude,
// phase and arctangent loops on 256-bit vectors (eight elements per step) and the multiplies on
// the shared 128-bit code; the SSE copies run 128-bit code throughout. Every copy applies the
// same rules lane for lane and gives bit-identical results on one processor; results built on
// the processor's reciprocal estimates may differ in the last bits between processor models.
#pragma once

#include "vec_runtime.h"

// dst[k] = sqrt(re^2 + im^2) of pair k; squares and sum rounded to float (no rescaling, so sums
// beyond the float range give +Inf). Groups of eight take one Newton step on the reciprocal-
// square-root estimate; a group holding a sum at or below 2^-126, an infinite or NaN sum takes
// the exact root. dst may equal src (in place); any other overlap is not allowed. Never warns.
// The float environment is the caller's and is not touched.
VecStatus vec_magnitude_avx(const float* src, float* dst, int n);
VecStatus vec_magnitude_sse42(const float* src, float* dst, int n);
VecStatus vec_magnitude_sse3(const float* src, float* dst, int n);
void vec_magnitude_kernel_avx(const float* src, float* dst, int n);
void vec_magnitude_kernel_sse42(const float* src, float* dst, int n);
void vec_magnitude_kernel_sse3(const float* src, float* dst, int n);

// dst[k] = atan2(im, re) of pair k in [-pi, pi], to a few ulps. Zero, infinite and NaN parts
// take fixed results (for example (+-0, +-0) -> +0, a NaN real part -> that NaN, sign cleared);
// subnormal or huge (>= 1e36) real parts and quotients beyond the float range take an exact
// scalar path, never NaN. Every decision is per element, so a result never depends on its
// neighbours. dst may equal src. Never warns. On return the MXCSR invalid-operation and
// underflow flags are clear (whoever set them); nothing else of the register changes.
VecStatus vec_phase_avx(const float* src, float* dst, int n);
VecStatus vec_phase_sse42(const float* src, float* dst, int n);
VecStatus vec_phase_sse3(const float* src, float* dst, int n);
void vec_phase_kernel_avx(const float* src, float* dst, int n);
void vec_phase_kernel_sse42(const float* src, float* dst, int n);
void vec_phase_kernel_sse3(const float* src, float* dst, int n);

// dst[i] = atan2(y[i], x[i]) with the arithmetic and special results of vec_phase. dst may equal
// x or y. Same MXCSR flag clearing as vec_phase.
void vec_atan2_kernel_avx(const float* x, const float* y, float* dst, int n);
void vec_atan2_kernel_sse42(const float* x, const float* y, float* dst, int n);
void vec_atan2_kernel_sse3(const float* x, const float* y, float* dst, int n);

// In-place product of two packed real spectra of n floats: float 0 (and float 1 when n is even)
// multiplied as reals, the pairs after them as complex numbers (no conjugation). Each product
// is rounded, then the sum or difference: the same bits at any position and alignment.
VecStatus vec_mul_packed_avx(const float* src, float* srcDst, int n);
VecStatus vec_mul_packed_sse42(const float* src, float* srcDst, int n);
VecStatus vec_mul_packed_sse3(const float* src, float* srcDst, int n);
void vec_mul_packed_kernel_avx(const float* src, float* srcDst, std::uint32_t m);
void vec_mul_packed_kernel_sse42(const float* src, float* srcDst, std::uint32_t m);
void vec_mul_packed_kernel_sse3(const float* src, float* srcDst, std::uint32_t m);

// dst = a * b over m complex pairs; dst may equal a or b.
void vec_mul_c32_avx(const float* a, const float* b, float* dst, std::uint32_t m);
void vec_mul_c32_sse42(const float* a, const float* b, float* dst, std::uint32_t m);
void vec_mul_c32_sse3(const float* a, const float* b, float* dst, std::uint32_t m);
