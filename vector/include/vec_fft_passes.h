#pragma once

// Pieces beside the real FFT (vec_fft.h) that nothing in the library calls:
// - Bit-reverse permutations of 4-, 8- and 16-byte elements driven by the real FFT's table
//   builders (vec_fft_bitrev_pairs, vec_fft_bitrev_table), and the gather and scatter between
//   two planes (real parts, imaginary parts) and the 4-lane split layout.
// - Radix-2 passes that combine transformed blocks into one longer transform (AVX, SSE4.2).
//
// Contract for all of them: they check nothing and return nothing; the caller passes valid
// pointers, sizes in the stated ranges and the stated tables. Nothing allocates, locks or
// waits; with distinct data any number of threads may run them with the same tables.

#include <cstdint>

// ---- Bit-reverse permutations (shared by every copy; elements are only moved) ----
// count elements, a power of two; afterwards (in place) or in dst (out of place) element
// bitrev(j) holds what element j held, bitrev reversing the log2 count low bits. dst and src
// must not overlap. Any alignment.
// Pair-list members: pairs = vec_fft_bitrev_pairs(log2 count, ...) (log2 count >= 2); the
// in-place ones do nothing for count < 4; the copies handle count < 8 without the list.
void vec_fft_bitrev_swap_pairs_4(float* data, std::int64_t count, const std::int32_t* pairs);
void vec_fft_bitrev_swap_pairs_8_narrow(float* data, std::int64_t count, const std::int32_t* pairs);
void vec_fft_bitrev_swap_pairs_8_wide(float* data, std::int64_t count, const std::int32_t* pairs);
void vec_fft_bitrev_swap_pairs_16(double* data, std::int64_t count, const std::int32_t* pairs);
void vec_fft_bitrev_copy_pairs_4(const float* src, float* dst, std::int64_t count, const std::int32_t* pairs);
void vec_fft_bitrev_copy_pairs_8(const float* src, float* dst, std::int64_t count, const std::int32_t* pairs);
// Block-table members: table = vec_fft_bitrev_table(log2 count, ...) for count >= 16 (read
// for i < count / 16); counts below 16 need no table. The 8-byte ones move doubles (or complex
// floats), the 16-byte ones pairs of doubles (count counts pairs).
void vec_fft_bitrev_inplace_4(float* data, std::int64_t count, const std::int32_t* table);
void vec_fft_bitrev_copy_4(const float* src, float* dst, std::int64_t count, const std::int32_t* table);
void vec_fft_bitrev_inplace_8d(double* data, std::int64_t count, const std::int32_t* table);
void vec_fft_bitrev_copy_8d(const double* src, double* dst, std::int64_t count, const std::int32_t* table);
void vec_fft_bitrev_inplace_16(double* data, std::int64_t count, const std::int32_t* table);
void vec_fft_bitrev_copy_16(const double* src, double* dst, std::int64_t count, const std::int32_t* table);

// ---- Two planes <-> 4-lane split layout (SSE2 instructions only) ----
// rows x cols values (cols a multiple of 4), row r of each plane at plane + r stride floats;
// block row r at block + 2 r cols floats, holding for every 4 values their 4 real parts, then
// their 4 imaginary parts. The scatter is the exact reverse.
void vec_fft_gather_planes_sse(const float* re, const float* im, float* block, std::int64_t stride,
                               std::int64_t rows, std::int64_t cols);
void vec_fft_scatter_planes_sse(float* re, float* im, const float* block, std::int64_t stride,
                                std::int64_t rows, std::int64_t cols);

// ---- Radix-2 block passes (AVX, SSE4.2; the same scalar arithmetic, so the same bits) ----
// data: length interleaved complex values, length / block blocks of block values (powers of
// two), each block the transform of one decimation phase, blocks in bit-reversed phase order.
// In place, log2(length / block) radix-2 decimation-in-time passes make it the transform of
// all length values; nothing when length / block <= 1. twiddles: (cos, -sin) of 2 pi k / length
// for k < length / 4, interleaved (length / 2 floats; length >= 4). The inverse uses the
// conjugate factors. direction and width are accepted for the callers' signature and do not
// change the result.
void vec_fft_radix2_blocks_fwd_avx(float* data, std::int64_t length, std::int64_t block,
                                   const float* twiddles, int direction, std::int64_t width);
void vec_fft_radix2_blocks_inv_avx(float* data, std::int64_t length, std::int64_t block,
                                   const float* twiddles, int direction, std::int64_t width);
void vec_fft_radix2_blocks_fwd_sse42(float* data, std::int64_t length, std::int64_t block,
                                     const float* twiddles, int direction, std::int64_t width);
void vec_fft_radix2_blocks_inv_sse42(float* data, std::int64_t length, std::int64_t block,
                                     const float* twiddles, int direction, std::int64_t width);
