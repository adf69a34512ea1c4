#pragma once

// Pieces beside the real FFT (vec_fft.h) that nothing in the library calls:
// - Bit-reverse permutations of 4-, 8- and 16-byte elements driven by the real FFT's table
//   builders (vec_fft_bitrev_pairs, vec_fft_bitrev_table), and the gather and scatter between
//   two planes (real parts, imaginary parts) and the 4-lane split layout.
// - Radix-2 passes that combine transformed blocks into one longer transform (AVX, SSE4.2).
// - Complex transforms on split-complex data (two arrays: real parts, imaginary parts), and
//   (SSE4.2) one decimation in 8 done as two phase sub-transforms and a radix-8 combine.
//   They read the radix tables of vec_fft.h (from a set-up record or the builders there).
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

// ---- Split-complex transforms (AVX, SSE4.2, SSE3) ----
// Unscaled complex DFT of n points held in two float arrays (any float alignment), forward
// e^(-2 pi i jk/n), inverse e^(+...). Each gives, bit for bit, what the copy's interleaved
// transform of the same size gives (vec_fft_radix_*, vec_fft_leaf_* with interleave 1).
// Radix pair: natural order in and out; dstRe/dstIm may be srcRe/srcIm (in place), otherwise
// no overlap; the source is read only. n a power of two up to 2^18 (AVX), 2^17 (SSE4.2) or
// 2^16 (SSE3). From 64 points (AVX) or 16 (SSE copies) it needs the tables of complex order
// log2 n (twiddles: vec_fft_radix_twiddles_<copy>, bitReverse: vec_fft_bitrev_table, both in a
// set-up record of real order log2 n + 1 where the copy has one) and work: 8n bytes aligned
// to 32 (AVX) or 16 bytes. Smaller n needs no table and no work: 8 points in the SSE copies are
// one direct step, the rest the copy's fixed-size kernel.
void vec_fft_split_radix_fwd_avx(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                                 const float* twiddles, const std::int32_t* bitReverse, float* work);
void vec_fft_split_radix_inv_avx(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                                 const float* twiddles, const std::int32_t* bitReverse, float* work);
void vec_fft_split_radix_fwd_sse42(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                                   const float* twiddles, const std::int32_t* bitReverse, float* work);
void vec_fft_split_radix_inv_sse42(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                                   const float* twiddles, const std::int32_t* bitReverse, float* work);
void vec_fft_split_radix_fwd_sse3(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                                  const float* twiddles, const std::int32_t* bitReverse, float* work);
void vec_fft_split_radix_inv_sse3(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                                  const float* twiddles, const std::int32_t* bitReverse, float* work);
// Permuted pair: in place, the input in bit-reversed order (position p holds x[bitrev(p)]), the
// result in natural order. n from 2^12 (AVX) or 2^6 (SSE copies) up to the radix pair's
// limit; twiddles of complex order log2 n; work as above.
void vec_fft_split_permuted_fwd_avx(float* re, float* im, std::int64_t n, const float* twiddles, float* work);
void vec_fft_split_permuted_inv_avx(float* re, float* im, std::int64_t n, const float* twiddles, float* work);
void vec_fft_split_permuted_fwd_sse42(float* re, float* im, std::int64_t n, const float* twiddles,
                                      float* work);
void vec_fft_split_permuted_inv_sse42(float* re, float* im, std::int64_t n, const float* twiddles,
                                      float* work);
void vec_fft_split_permuted_fwd_sse3(float* re, float* im, std::int64_t n, const float* twiddles,
                                     float* work);
void vec_fft_split_permuted_inv_sse3(float* re, float* im, std::int64_t n, const float* twiddles,
                                     float* work);

// ---- Phase sub-transforms and radix-8 combine (SSE4.2) ----
// An N = 8c point DFT in three calls: phases4(x, buf, ...), phases4(x + 4 points, buf + 8c
// floats, ...), combine8(buf, X, c, c, T + N - 32 bytes) with T the radix twiddles of complex
// order log2 N (its first c - 4 factors serve the phases, the 7c after them the combine) and
// the bit-reverse table of order log2 c.
// The result equals vec_fft_radix_*_sse42 (interleaved forms) or vec_fft_split_radix_*_sse42
// (split forms) on the N points, float for float. Unscaled.
// Phase functions: c a power of two, 64 to 2^17. The source is c rows of 8 points; points 0..3
// of each row (decimation phases 0..3 from the pointer) are read, the others never. The output
// gets four c-point spectra (one per phase, 2c floats apart) as 4-lane blocks:
// 4 real parts, then their 4 imaginary parts; 8c floats in all. The interleaved form takes any
// alignment, in place included, with work: 32c bytes, 16-byte aligned. The split form's out
// must be 16-byte aligned (it is also its pass buffer).
void vec_fft_phases4_fwd_sse42(const float* src, float* dst, std::int64_t c, const float* twiddles,
                               const std::int32_t* bitReverse, float* work);
void vec_fft_phases4_inv_sse42(const float* src, float* dst, std::int64_t c, const float* twiddles,
                               const std::int32_t* bitReverse, float* work);
void vec_fft_split_phases4_fwd_sse42(const float* srcRe, const float* srcIm, float* out, std::int64_t c,
                                     const float* twiddles, const std::int32_t* bitReverse);
void vec_fft_split_phases4_inv_sse42(const float* srcRe, const float* srcIm, float* out, std::int64_t c,
                                     const float* twiddles, const std::int32_t* bitReverse);
// Combine: src holds the eight spectra (eighth p = phase p, 2c floats apart), 16-byte aligned;
// does butterflies j0 .. j0 + count - 1 (count a positive multiple of 4), j0 given by the
// pointers: src + 8 j0 bytes, interleaved dst + 8 j0 bytes (split: + 4 j0 bytes per array),
// twiddles + 56 j0 bytes. Output point j + m c for m = 0..7; destinations at any float
// alignment. The source is left unchanged.
void vec_fft_combine8_fwd_sse42(float* src, float* dst, std::int64_t c, std::int64_t count,
                                const float* twiddles);
void vec_fft_combine8_inv_sse42(float* src, float* dst, std::int64_t c, std::int64_t count,
                                const float* twiddles);
void vec_fft_split_combine8_fwd_sse42(const float* src, float* dstRe, float* dstIm, std::int64_t c,
                                      std::int32_t count, const float* twiddles);
void vec_fft_split_combine8_inv_sse42(const float* src, float* dstRe, float* dstIm, std::int64_t c,
                                      std::int32_t count, const float* twiddles);
