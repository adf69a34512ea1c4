// Zero, fill and copy kernels: the library's memset and memcpy.
//
// The entries (vec_zero_*) follow the conventions of vec_runtime.h. The workers behind them
// check nothing but the count: they need a valid pointer (a count of 0 or less writes nothing),
// write exactly the requested bytes at any alignment and return their destination. Byte counts
// are 64-bit, so 4 * n cannot overflow for any int element count. Blocks larger than the
// largest cache are written with non-temporal stores (ending with a store fence) so that
// clearing a big buffer does not evict the caller's working data. No state, no locks, no
// allocation: real-time safe. All copies produce identical memory. Copies require
// non-overlapping source and destination.
#pragma once

#include "vec_runtime.h"

// Sets n floats at dst to +0.0. VEC_ERR_NULL, then VEC_ERR_LENGTH for n <= 0; nothing written
// on either. The AVX copy switches to the non-temporal kernel above 2 MB.
VecStatus vec_zero_avx(float* dst, int n);
VecStatus vec_zero_sse42(float* dst, int n);
VecStatus vec_zero_sse3(float* dst, int n);

// Zeroes `bytes` bytes at dst with ordinary AVX stores. Returns dst.
void* vec_zero_bytes_avx(void* dst, std::int64_t bytes);

// As vec_zero_bytes_avx, but non-temporal when bytes > 2 MB and bytes > vec_cache_size.
void* vec_zero_bytes_nt_avx(void* dst, std::int64_t bytes);

// 16-byte SSE stores; non-temporal when bytes > 512 KB and at least the leaf-2 cache size
// (asked of the processor once per process, see vec_cache_size_leaf2). Identical results,
// SSE4.1 / SSE3 builds.
void* vec_zero_bytes_sse42(void* dst, std::int64_t bytes);
void* vec_zero_bytes_sse3(void* dst, std::int64_t bytes);

// Copies `bytes` bytes from src to dst (no overlap) with ordinary AVX stores. Returns dst.
void* vec_copy_bytes_avx(const void* src, void* dst, std::int64_t bytes);

// Fill n elements of 4, 2 or 1 bytes at dst with the low bytes of value. dst need not be
// aligned to the element size (it is then filled element by element). Return dst.
void* vec_fill_s32_avx(std::int32_t value, void* dst, int n);
void* vec_fill_s16_avx(std::int32_t value, void* dst, int n);
void* vec_fill_u8_avx(std::int32_t value, void* dst, int n);
