#pragma once

// The pieces each processor copy of the real FFT (vec_fft.h) is built from, exported under the
// copy's suffix (_avx, _sse42, _sse3) so that tests and tools can drive them one by one. The
// transforms call the same bodies. None of them checks its arguments or allocates (but
// vec_fft_copy_<copy>, which reports null pointers and bad lengths); any number of threads may
// run them on distinct data with the same tables.
//
// Conventions: N = 2^order real points; m the complex order and n = 2^m complex points;
// complex data interleaved (re, im) unless the split layout is named: runs of the copy's vector
// width (8 values AVX, 4 SSE), each its real parts followed by its imaginary parts. Tables come
// from a quarter-wave sine table `source` of a 2^sourceOrder-point circle (vec_fft_sine_table
// with 10, or vec_fft_sine_table_build_<copy> with the order).
//
// Set-up:
// - vec_fft_spec_clear: zeroes bytes at p (the record's header at initialisation).
// - vec_fft_sine_table_build: sin(2 pi k / N) for k = 0..N/4 (order above 10) at the 32-byte
//   aligned table; returns the first 32-byte aligned address after entry N/4.
// - vec_fft_split_twiddles_fwd / _inv: the real split's factors of the order (orders 5 and up)
//   at dst (32-byte aligned); return the first 32-byte aligned address after them.
// - vec_fft_large_sizes: the bytes a large complex order m adds to the set-up record (its
//   tables) and to the work buffer (without the 32 bytes of slack); initBytes is 0 (the large
//   orders need no more than the sine table). vec_fft_large_sizes_level: the same for one level
//   and those below it, without the block bit-reverse table.
// - vec_fft_large_init: the large order's tables from position on (the bit-reverse table
//   first); sets the record's bitReverse, twiddles and levelTwiddles, raises its workBytes and
//   returns the address after the last level table.
// - vec_fft_large_level_init: the tables of one level of complex order m (depth 0 the whole
//   transform, 1 its chunks) and of the levels or leaves below it, from position on (32-byte
//   aligned); sets the record's twiddles, levelTwiddles and workBytes as vec_fft_large_init
//   does for that level, and returns the address after the level's table.
// Real split (n complex points, n >= 16; the bin-0 fold is the caller's):
// - vec_fft_real_split_fwd: in place, the half-length spectrum Z (bins 1..n-1) into the packed
//   real spectrum X; vec_fft_real_split_inv: X at src into 2 Z at dst (bins 1..n-1; src may
//   be dst). Element 0 is not touched. Tables: the record's splitForward / splitInverse.
// Large orders (a record of real order m + 1 built by the same copy; work 32-byte aligned,
// the record's workBytes):
// - vec_fft_large_forward / _inverse: unscaled complex DFT of n values (forward e^(-2 pi i
//   jk/n), inverse e^(+...)) from src to dst (src may be dst), natural order, times the
//   record's scale where its scaleForward / scaleInverse is set.
// - vec_fft_large_level_forward / _inverse: one level in place on data (n values of complex
//   order m in bit-reversed order): its leaves (or deeper levels) and its column passes with
//   the tables of the level at depth (0: the whole transform's, 1: its chunks'); the spectrum
//   in natural order in the split layout.
// - vec_fft_gather_rows: rows x cols values, row r at src + r stride values, into block row by
//   row (cols a multiple of the vector width); vec_fft_scatter_rows the reverse, interleave 1
//   turning each split run into interleaved values, 0 copying it as it is. Any alignment.
// - vec_fft_bitrev_swap_pairs: the bits-bit reversal of count = 2^bits values in place by a
//   pair list of vec_fft_bitrev_pairs(bits, ...).
// - vec_fft_column_radix4/8_fwd/_inv: one column pass over groups of R h split-layout values
//   (R the radix, h the leg distance, a multiple of the vector width): in each group, every
//   position p < h combines the legs p + j h (holding the sub-spectra of residues bitrev(j)),
//   multiplied by the factors stored for p (per run of positions, per leg power 1..R-1: the
//   run's cosines, then its negated sines), into the R-point DFT (output j at leg j). A radix-4
//   pass with groups == 1 is a level's last pass: it stores powers 1 and 2 for p < h / 2 only and
//   derives those of p + h / 2 (an eighth and a quarter turn on); h at least twice the vector
//   width there. The inverse passes use the conjugate factors. dst may be src; otherwise the
//   passes copy src to dst first.
// - vec_fft_copy: bytes from src to dst (streaming stores where the copy's rule says so);
//   -8 for a null pointer, -6 for bytes <= 0, else 0. vec_copy_bytes_nt: the same copy without
//   the checks (bytes >= 0, no overlap); returns dst.
// - (SSE copies) vec_fft_bitrev_inplace / vec_fft_bitrev_copy: dst[bitrev_m(j)] = src[j] over
//   n = 2^m values (n >= 8) with the table of vec_fft_bitrev_table(m, ...).

#include <cstdint>

#include "vec_fft.h"

#define VEC_FFT_DECLARE_BLOCKS(copy)                                                                         \
    void vec_fft_spec_clear_##copy(void* p, int bytes);                                                      \
    float* vec_fft_sine_table_build_##copy(int order, float* table);                                         \
    float* vec_fft_split_twiddles_fwd_##copy(int order, const float* source, int sourceOrder, float* dst);   \
    float* vec_fft_split_twiddles_inv_##copy(int order, const float* source, int sourceOrder, float* dst);   \
    void vec_fft_large_sizes_##copy(int m, int* tableBytes, int* initBytes, int* workBytes);                 \
    void vec_fft_large_sizes_level_##copy(int m, int* tableBytes, int* initBytes, int* workBytes);           \
    void* vec_fft_large_init_##copy(FftRealSpec* spec, int m, const float* source, int sourceOrder,          \
                                    void* position);                                                         \
    void* vec_fft_large_level_init_##copy(FftRealSpec* spec, int m, const float* source, int sourceOrder,    \
                                          int depth, void* position);                                        \
    void vec_fft_real_split_fwd_##copy(float* data, int n, const float* table);                              \
    void vec_fft_real_split_inv_##copy(const float* src, float* dst, int n, const float* table);             \
    void vec_fft_large_forward_##copy(const FftRealSpec* spec, const float* src, float* dst, int m,          \
                                      void* work);                                                           \
    void vec_fft_large_inverse_##copy(const FftRealSpec* spec, const float* src, float* dst, int m,          \
                                      void* work);                                                           \
    void vec_fft_large_level_forward_##copy(const FftRealSpec* spec, float* data, int m, int depth,          \
                                            void* work);                                                     \
    void vec_fft_large_level_inverse_##copy(const FftRealSpec* spec, float* data, int m, int depth,          \
                                            void* work);                                                     \
    void vec_fft_gather_rows_##copy(const float* src, float* block, int stride, int rows, int cols);         \
    void vec_fft_scatter_rows_##copy(float* dst, const float* block, int stride, int rows, int cols,         \
                                     int interleave);                                                        \
    void vec_fft_bitrev_swap_pairs_##copy(float* block, std::int64_t count, const std::int32_t* pairs);      \
    void vec_fft_column_radix4_fwd_##copy(float* src, float* dst, int h, int groups, const float* twiddles); \
    void vec_fft_column_radix4_inv_##copy(float* src, float* dst, int h, int groups, const float* twiddles); \
    void vec_fft_column_radix8_fwd_##copy(float* src, float* dst, int h, int groups, const float* twiddles); \
    void vec_fft_column_radix8_inv_##copy(float* src, float* dst, int h, int groups, const float* twiddles); \
    VecStatus vec_fft_copy_##copy(const void* src, void* dst, int bytes);                                    \
    void* vec_copy_bytes_nt_##copy(const void* src, void* dst, int bytes);

VEC_FFT_DECLARE_BLOCKS(avx)
VEC_FFT_DECLARE_BLOCKS(sse42)
VEC_FFT_DECLARE_BLOCKS(sse3)

#undef VEC_FFT_DECLARE_BLOCKS

void vec_fft_bitrev_inplace_sse42(float* data, std::int64_t n, const std::int32_t* table);
void vec_fft_bitrev_copy_sse42(const float* src, float* dst, std::int64_t n, const std::int32_t* table);
void vec_fft_bitrev_inplace_sse3(float* data, std::int64_t n, const std::int32_t* table);
void vec_fft_bitrev_copy_sse3(const float* src, float* dst, std::int64_t n, const std::int32_t* table);
