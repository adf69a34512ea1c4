// Division and square roots of double and complex arrays: workers of the SSE4.2 and SSE3 copies
// (no AVX copy, no status). Pointers valid and n >= 1; with n < 1 they return at once (0) and
// touch nothing. dst may be the same array as a source; other overlaps are not allowed.
// Complex arrays are interleaved pairs (real part first), n counts complex elements.
#pragma once

#include "vec_runtime.h"

// dst[i] = src2[i] / src1[i] (src1 holds the divisors). Returns nonzero when a divisor was zero
// (a complex one when its squared magnitude is zero), which a caller reports as
// VEC_WARN_DIV_ZERO.
//  - c32: b * conj(a) / |a|^2 in float with a refined reciprocal estimate (a few ulps); a zero
//    divisor gives (NaN, NaN), as do infinite or NaN divisors and |a|^2 beyond the float range.
//  - f64: blocks of eight whose divisors all lie within 2^-255 <= |d| < 2^255 share one
//    division; each of their quotients with 2^-600 <= |x| < 2^600 is corrected by its residual
//    and rounded to a multiple of four ulps (within 2.5 ulps; exactly representable quotients
//    whose two lowest bits are zero, such as 6/3, -121986/502 or any of up to 51 significant
//    bits, come back exact); other quotients, blocks holding a zero, subnormal, infinite, NaN or
//    out-of-range divisor, and single elements divide directly (IEEE). x / +-0 gives +-Inf by
//    the sign of x, and NaN for 0/0 and NaN/0, wherever the zero stands.
//  - c64: b * conj(a) / |a|^2 in double, two elements sharing one division where the product of
//    their |a|^2 is normal (no rescaling: |a|^2 over- or underflows beyond about 1e+-154); a zero
//    divisor gives (NaN, NaN).
int vec_div_c32_sse42(const float* src1, const float* src2, float* dst, int n);
int vec_div_c32_sse3(const float* src1, const float* src2, float* dst, int n);
int vec_div_f64_sse42(const double* src1, const double* src2, double* dst, int n);
int vec_div_f64_sse3(const double* src1, const double* src2, double* dst, int n);
int vec_div_c64_sse42(const double* src1, const double* src2, double* dst, int n);
int vec_div_c64_sse3(const double* src1, const double* src2, double* dst, int n);

// Square roots of doubles: groups of four finite values above 2^-1022 from a refined estimate
// corrected by its residual (within one ulp: the correctly rounded root, or its neighbour where
// the exact root lies a hair from the midpoint between them, whatever the processor's estimate);
// the rest exactly (+-0 -> +-0, +Inf -> +Inf, subnormals exact, x < 0 -> NaN). Returns nonzero
// when an element was below zero; the invalid-operation flag that raised is cleared again when
// it was clear on entry. Needs the invalid exception masked (the default).
int vec_sqrt_f64_sse42(const double* src, double* dst, int n);
int vec_sqrt_f64_sse3(const double* src, double* dst, int n);

// Principal complex square roots (imaginary part with the sign of im). c64: exact square roots
// and divisions. c32: a refined estimate for groups whose halved squared sums are all normal,
// exact roots otherwise. The copies differ for signed zeros and NaN parts: SSE4.2 counts -0 as
// non-negative (-4 - 0i -> 2i), SSE3 reads the sign bits (-4 - 0i -> -2i); they may also differ
// in the last bit where their groups differ.
void vec_sqrt_c32_sse42(const float* src, float* dst, int n);
void vec_sqrt_c32_sse3(const float* src, float* dst, int n);
void vec_sqrt_c64_sse42(const double* src, double* dst, int n);
void vec_sqrt_c64_sse3(const double* src, double* dst, int n);
