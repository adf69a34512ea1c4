// Scaled integer kernels: division of int16, unsigned 8-bit, complex int16 and int32 vectors,
// division by a constant, and square roots of integer and complex int16 vectors.
//
// Scale factor (the last argument, s): every result is the exact result times 2^-s, rounded to
// nearest with ties to even and saturated to the destination type. The division kernels round
// with the processor's conversion under the caller's MXCSR rounding mode (round to nearest even
// by default; they neither read nor change it). The square roots decide their rounding with
// exact integer arithmetic, so the rounding mode does not matter there. Each kernel is specified
// for the scale factors noted beside it; outside that range its result is not specified.
//
// Zero divisors: 0 for a zero dividend, the type's maximum for a positive dividend, its minimum
// for a negative one (unsigned 8-bit: 255 for every nonzero dividend); the complex division
// gives 0 + 0i. Kernels whose divisors come from a vector return nonzero when they met a zero
// divisor (what a float entry reports as VEC_WARN_DIV_ZERO), else 0.
//
// These are workers: they check nothing. Pointers must be valid and n >= 1; dst may be the same
// array as a source (same-width element types only, see each kernel), other overlaps are not
// allowed. Complex elements are (re, im) pairs and n counts pairs. No state, no lock, no
// allocation: all are real-time safe. Only the SSE4.2 and SSE3 copies exist; both need only SSE2
// (plus SSSE3 in vec_div_const_u8_scaled_sse42), and both copies give identical results.
#pragma once

#include <cstdint>

// ---- Division of two vectors: dst[i] = src2[i] / src1[i] (divisor first) -------------------

// int16, s in -127..16. For s >= -5 the SSE4.2 copy scales through the quotient's exponent,
// the SSE3 copy shifts an operand left; both round the exact quotient (same results).
int vec_div_s16_scaled_sse42(const std::int16_t* src1, const std::int16_t* src2, std::int16_t* dst, int n,
                             int scaleFactor);
int vec_div_s16_scaled_sse3(const std::int16_t* src1, const std::int16_t* src2, std::int16_t* dst, int n,
                            int scaleFactor);

// Unsigned 8-bit, s in -23..8.
int vec_div_u8_scaled_sse42(const std::uint8_t* src1, const std::uint8_t* src2, std::uint8_t* dst, int n,
                            int scaleFactor);
int vec_div_u8_scaled_sse3(const std::uint8_t* src1, const std::uint8_t* src2, std::uint8_t* dst, int n,
                           int scaleFactor);

// Complex int16 (n pairs), s in -1023..1022. A divisor 0 + 0i gives 0 + 0i and the flag.
int vec_div_cs16_scaled_sse42(const std::int16_t* src1, const std::int16_t* src2, std::int16_t* dst, int n,
                              int scaleFactor);
int vec_div_cs16_scaled_sse3(const std::int16_t* src1, const std::int16_t* src2, std::int16_t* dst, int n,
                             int scaleFactor);

// int32 by int32 with an int32 result, s in -1023..1022.
int vec_div_s32_scaled_sse42(const std::int32_t* src1, const std::int32_t* src2, std::int32_t* dst, int n,
                             int scaleFactor);
int vec_div_s32_scaled_sse3(const std::int32_t* src1, const std::int32_t* src2, std::int32_t* dst, int n,
                            int scaleFactor);

// int32 dividends by int16 divisors with an int16 result, s in -1023..1022.
int vec_div_s32_by_s16_scaled_sse42(const std::int16_t* src1, const std::int32_t* src2, std::int16_t* dst,
                                    int n, int scaleFactor);
int vec_div_s32_by_s16_scaled_sse3(const std::int16_t* src1, const std::int32_t* src2, std::int16_t* dst,
                                   int n, int scaleFactor);

// ---- Division by a constant -----------------------------------------------------------------

// dst[i] = src[i] / value, value != 0. The rounded value is the single-precision product
// src[i] * f with f = 2^-s / value (one float division per call), so near a half it may differ
// from the exactly rounded quotient by one. int16: s in -127..126; unsigned 8-bit: s in -23..126.
void vec_div_const_s16_scaled_sse42(const std::int16_t* src, std::int16_t value, std::int16_t* dst, int n,
                                    int scaleFactor);
void vec_div_const_s16_scaled_sse3(const std::int16_t* src, std::int16_t value, std::int16_t* dst, int n,
                                   int scaleFactor);
void vec_div_const_u8_scaled_sse42(const std::uint8_t* src, std::uint8_t value, std::uint8_t* dst, int n,
                                   int scaleFactor);
void vec_div_const_u8_scaled_sse3(const std::uint8_t* src, std::uint8_t value, std::uint8_t* dst, int n,
                                  int scaleFactor);

// Complex int16: dst[i] = src[i] / value (value: re in the low 16 bits, im in the high 16 bits,
// not 0 + 0i), s in -15..1022.
void vec_div_const_cs16_scaled_sse42(const std::int16_t* src, std::uint32_t value, std::int16_t* dst, int n,
                                     int scaleFactor);
void vec_div_const_cs16_scaled_sse3(const std::int16_t* src, std::uint32_t value, std::int16_t* dst, int n,
                                    int scaleFactor);

// Unsigned 16-bit constant by a vector: dst[i] = value / src[i] rounded to nearest, ties to
// even; a zero element gives 65535 and makes the result nonzero. No scale factor.
int vec_div_const_rev_u16_sse42(const std::uint16_t* src, std::uint16_t value, std::uint16_t* dst, int n);
int vec_div_const_rev_u16_sse3(const std::uint16_t* src, std::uint16_t value, std::uint16_t* dst, int n);

// ---- Integer square roots ---------------------------------------------------------------------

// dst[i] = sqrt(max(src[i], 0)) * 2^-s rounded to nearest (ties to even), limited to the
// destination's maximum; every scale factor is valid. Negative inputs give 0 and make the
// result (negativeSeen) nonzero. dst may equal src for the 16-bit members only.
int vec_sqrt_s16_scaled_sse42(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);
int vec_sqrt_s16_scaled_sse3(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);
void vec_sqrt_u16_scaled_sse42(const std::uint16_t* src, std::uint16_t* dst, int n, int scaleFactor);
void vec_sqrt_u16_scaled_sse3(const std::uint16_t* src, std::uint16_t* dst, int n, int scaleFactor);
int vec_sqrt_s32_s16_scaled_sse42(const std::int32_t* src, std::int16_t* dst, int n, int scaleFactor);
int vec_sqrt_s32_s16_scaled_sse3(const std::int32_t* src, std::int16_t* dst, int n, int scaleFactor);
int vec_sqrt_s64_s16_scaled_sse42(const std::int64_t* src, std::int16_t* dst, int n, int scaleFactor);
int vec_sqrt_s64_s16_scaled_sse3(const std::int64_t* src, std::int16_t* dst, int n, int scaleFactor);

// dst[i] = table[src[i]] (table of 256 entries); dst may equal src.
void vec_lookup_u8_sse42(const std::uint8_t* src, std::uint8_t* dst, int n, const std::uint8_t* table);
void vec_lookup_u8_sse3(const std::uint8_t* src, std::uint8_t* dst, int n, const std::uint8_t* table);

// ---- Complex int16 square roots (n pairs) -------------------------------------------------

// Principal root: real part sqrt((|z| + re) / 2) in 0..32767, imaginary part sqrt((|z| - re) / 2)
// with the sign of im, each rounded to nearest. dst may equal src.
void vec_sqrt_cs16_sse42(const std::int16_t* src, std::int16_t* dst, int n);
void vec_sqrt_cs16_sse3(const std::int16_t* src, std::int16_t* dst, int n);

// The same times 2^-s, rounded to nearest with the processor's conversion (ties to even) and
// saturated to int16; s in -511..511. The _div member forms the smaller part by a division
// (no cancellation), the other directly from both sums.
void vec_sqrt_cs16_scaled_sse42(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);
void vec_sqrt_cs16_scaled_sse3(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);
void vec_sqrt_cs16_scaled_div_sse42(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);
void vec_sqrt_cs16_scaled_div_sse3(const std::int16_t* src, std::int16_t* dst, int n, int scaleFactor);
