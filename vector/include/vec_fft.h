#pragma once

// Real FFT of N = 2^order float32 samples (order 0 to 29), one copy per processor level.
//
// Contract for callers (the engine's FFT classes):
// - Ask vec_fft_get_size_<copy> for three byte counts (set-up record, initialisation, work),
//   supply buffers of at least those sizes (any address: the entry points round them up to
//   32 bytes and the sizes include that room), build the set-up record with
//   vec_fft_init_<copy>, then transform with vec_fft_forward_<copy> / vec_fft_inverse_<copy>.
// - A set-up record belongs to the copy that built it; another copy rejects it with -17.
//   It holds pointers into its own buffer, so the buffer must not move while in use.
//   The initialisation buffer may be freed as soon as the initialisation returns.
// - Packed real spectrum (N floats): [X0, X(N/2), Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1)].
//   Forward uses e^(-2 pi i jk/N); unscaled forward then inverse returns N times the input.
// - Scaling flag (VecFftFlag), fixed at set-up: 1 forward by 1/N, 2 inverse by 1/N,
//   4 both by 1/sqrt(N), 8 none.
// - src may equal dst (in place); partly overlapping arrays are not allowed. src and dst need
//   only float alignment.
// - A transform given no work buffer allocates one (vec_malloc) and frees it before it
//   returns, so pass one on the audio thread. With a work buffer nothing allocates, locks or
//   waits; one set-up record may be used by any number of threads at once, each with its own
//   dst and work buffer.
// - Statuses: 0 success, -8 null pointer, -9 work allocation failed, -15 bad order,
//   -16 bad flag, -17 not a set-up record built by this copy. On error nothing is written
//   to dst or to the out values.
// - Every order 0 to 29 is built by every copy. The large orders (AVX 20 to 29, SSE4.2 19 to
//   29, SSE3 18 to 29) need large buffers: up to about 1 GB of set-up record and 512 MB of
//   initialisation buffer at order 29, reported by the size query.

#include <cstdint>

#include "vec_runtime.h"

enum VecFftFlag : int
{
    VecFftDivForwardByN = 1,
    VecFftDivInverseByN = 2,
    VecFftDivBySqrtN = 4,
    VecFftNoScaling = 8
};

// The set-up record; it starts at the first 32-byte aligned address of the caller's
// set-up buffer and is followed there by its tables. Treat it as opaque.
struct FftRealSpec
{
    int32_t id;
    int32_t order;
    int32_t scaleForward;
    int32_t scaleInverse;
    float scale;
    int32_t hint;
    int32_t workBytes;
    float reserved0;
    int32_t copyTag; // which copy built the record
    int32_t check;   // tag mixed with the order, catches a corrupted header
    int32_t* bitReverse;
    float* twiddles;
    void* blockTwiddles;
    void* crossTwiddles;
    float* splitForward;
    float* splitInverse;
    unsigned char reserved1[24];
    float* levelTwiddles[3];
};
static_assert(sizeof(FftRealSpec) == 136, "the set-up record's header is 136 bytes");

using VecFftKernel = void (*)(const float* src, float* dst);
using VecFftScaledKernel = void (*)(const float* src, float* dst, float scale);

// Fixed-size kernels of one copy, indexed by order: real groups by the real order (0..5),
// complex groups by the complex order (0..6 for AVX).
struct VecFftKernelTableAvx
{
    VecFftKernel real[6];
    VecFftScaledKernel realScaled[6];
    VecFftKernel complex[7];
    VecFftScaledKernel complexScaled[7];
};

// The same for the SSE4.2 and SSE3 copies: complex groups by the complex order 0..5.
struct VecFftKernelTableSse
{
    VecFftKernel real[6];
    VecFftScaledKernel realScaled[6];
    VecFftKernel complex[6];
    VecFftScaledKernel complexScaled[6];
};

// ---- AVX copy ----
VecStatus vec_fft_get_size_avx(int order, int flag, int hint, int* specBytes, int* initBytes, int* workBytes);
VecStatus vec_fft_init_avx(FftRealSpec** spec, int order, int flag, int hint, void* specBuffer,
                           void* initBuffer);
VecStatus vec_fft_forward_avx(const float* src, float* dst, const FftRealSpec* spec, void* work);
VecStatus vec_fft_inverse_avx(const float* src, float* dst, const FftRealSpec* spec, void* work);

extern const VecFftKernelTableAvx vec_fft_kernels_fwd_avx;
extern const VecFftKernelTableAvx vec_fft_kernels_inv_avx;

// ---- SSE4.2 copy (SSE up to SSE4.1) ----
VecStatus vec_fft_get_size_sse42(int order, int flag, int hint, int* specBytes, int* initBytes,
                                 int* workBytes);
VecStatus vec_fft_init_sse42(FftRealSpec** spec, int order, int flag, int hint, void* specBuffer,
                             void* initBuffer);
VecStatus vec_fft_forward_sse42(const float* src, float* dst, const FftRealSpec* spec, void* work);
VecStatus vec_fft_inverse_sse42(const float* src, float* dst, const FftRealSpec* spec, void* work);

extern const VecFftKernelTableSse vec_fft_kernels_fwd_sse42;
extern const VecFftKernelTableSse vec_fft_kernels_inv_sse42;

// ---- SSE3 copy (SSE2 instructions only: also for processors without SSE3) ----
VecStatus vec_fft_get_size_sse3(int order, int flag, int hint, int* specBytes, int* initBytes,
                                int* workBytes);
VecStatus vec_fft_init_sse3(FftRealSpec** spec, int order, int flag, int hint, void* specBuffer,
                            void* initBuffer);
VecStatus vec_fft_forward_sse3(const float* src, float* dst, const FftRealSpec* spec, void* work);
VecStatus vec_fft_inverse_sse3(const float* src, float* dst, const FftRealSpec* spec, void* work);

extern const VecFftKernelTableSse vec_fft_kernels_fwd_sse3;
extern const VecFftKernelTableSse vec_fft_kernels_inv_sse3;

// ---- Complex passes of each copy (the real transform's own; no checks, no allocation) ----
// The radix twiddle table of complex order m (n = 2^m points) for this copy's passes, read from
// a quarter-wave sine table of a 2^tableOrder-point circle (vec_fft_sine_table with 10 up to
// m = 9; tableOrder >= m + 1). Writes n - 4 complex factors (8n - 32 bytes) at dst (32-byte
// aligned), stage by stage, and returns dst + 8n; up to 8 points it writes nothing and returns
// dst. Per stage of radix R and sub-length L, per group of W butterflies (W = 4 for L = 4, else
// the copy's vector width), per power q = 1..R-1: W cosines, then W negated sines. The stages
// are the copy's own plan, from sub-length 4 on: the AVX copy opens with radix 4 to 16 points
// (24 floats) from 64 points on; the SSE4.2 copy opens with radix 8 to 32 points (56 floats)
// where log2 n - 2 is a multiple of 3, the SSE3 copy for n = 2^7, 2^10, 2^11, 2^13, 2^14 (and all
// copies at n = 32). Two copies give the same bits for an order exactly where their plans agree.
// In the SSE4.2 copy the table of 8c points begins with the table of c points, so its part from
// byte 8c - 32 on holds the last stage's factors.
float* vec_fft_radix_twiddles_avx(int m, const float* sine, int tableOrder, float* dst);
float* vec_fft_radix_twiddles_sse42(int m, const float* sine, int tableOrder, float* dst);
float* vec_fft_radix_twiddles_sse3(int m, const float* sine, int tableOrder, float* dst);
// Unscaled complex DFT of n interleaved values, natural order in and out (forward e^(-2 pi i
// jk/n), inverse e^(+...)); n a power of two from 128 (AVX) or 8 (SSE copies); tables of complex
// order log2 n (this copy's radix twiddles, vec_fft_bitrev_table); work: 8n bytes, aligned to
// the copy's vector (at n = 8 neither tables nor work are read). src may equal dst.
void vec_fft_radix_forward_avx(const float* src, float* dst, int n, const float* twiddles,
                               const int32_t* bitReverse, float* work);
void vec_fft_radix_inverse_avx(const float* src, float* dst, int n, const float* twiddles,
                               const int32_t* bitReverse, float* work);
void vec_fft_radix_forward_sse42(const float* src, float* dst, int n, const float* twiddles,
                                 const int32_t* bitReverse, float* work);
void vec_fft_radix_inverse_sse42(const float* src, float* dst, int n, const float* twiddles,
                                 const int32_t* bitReverse, float* work);
void vec_fft_radix_forward_sse3(const float* src, float* dst, int n, const float* twiddles,
                                const int32_t* bitReverse, float* work);
void vec_fft_radix_inverse_sse3(const float* src, float* dst, int n, const float* twiddles,
                                const int32_t* bitReverse, float* work);
// The same transform in place on count interleaved values already in bit-reversed order (the
// large orders' leaves): interleave 1 leaves the result interleaved in natural order, 0 in the
// copy's split layout. Same count range and tables (no bit-reverse table); work as above.
void vec_fft_leaf_forward_avx(float* data, int64_t count, const float* twiddles, float* work, int interleave);
void vec_fft_leaf_inverse_avx(float* data, int64_t count, const float* twiddles, float* work, int interleave);
void vec_fft_leaf_forward_sse42(float* data, int64_t count, const float* twiddles, float* work,
                                int interleave);
void vec_fft_leaf_inverse_sse42(float* data, int64_t count, const float* twiddles, float* work,
                                int interleave);
void vec_fft_leaf_forward_sse3(float* data, int64_t count, const float* twiddles, float* work,
                               int interleave);
void vec_fft_leaf_inverse_sse3(float* data, int64_t count, const float* twiddles, float* work,
                               int interleave);

// ---- shared by the copies ----
// sin(2 pi j / 1024) for j = 0..256, nearest float32.
extern const float vec_fft_sine_table[257];
// Bit-reverse table of complex order m (2^(m-2) entries 2*rev(i) and a 0 terminator);
// returns the first 32-byte aligned address after the terminator (table itself for m < 2).
int32_t* vec_fft_bitrev_table(int m, int32_t* table);
// Block bit-reverse table of the large orders (complex order m >= 12): 2^(m-12) entries
// bitrev_(m-12)(i) << shift, followed by the 12-bit pair list (vec_fft_bitrev_pairs). Returns
// the first 32-byte aligned address after the pair list.
int32_t* vec_fft_bitrev_block_table(int m, int shift, int32_t* table);
// Pair list of a bits-bit reversal done as a 2^(bits-2)-entry one: the pairs (4k, 4c),
// c = bitrev_(bits-2)(k) > k, a 0, the self-reverse k > 0 as 4k (decreasing), a 0. Returns the
// first 32-byte aligned address after it (table itself for bits < 2).
int32_t* vec_fft_bitrev_pairs(int bits, int32_t* table);
// vec_malloc of bytes when bytes > 0, else null; vec_fft_buffer_free hands it to vec_free.
void* vec_fft_buffer_alloc(int bytes);
void vec_fft_buffer_free(void* buffer);
void vec_fft_real_order0_kernel(const float* src, float* dst);
void vec_fft_complex_order0_kernel(const float* src, float* dst);

// ---- Fixed-size kernels (the slots of the kernel tables) ----
// Plain kernels take (src, dst), scaled ones (src, dst, scale) and multiply the result by scale
// (the copies apply it at different points of the evaluation, so the last bit may differ from
// plain-then-multiply; with scale 1 a scaled kernel gives the plain bits). Real kernels of order
// p map 2^p floats: forward to the packed spectrum, inverse from it (unnormalised). Complex
// kernels of order q map 2^q interleaved complex values in natural order, forward with
// e^(-2 pi i jk/M), inverse with e^(+...). Orders 0 and 1 are the same map in both directions.
// No kernel checks, allocates or keeps state; src may equal dst (no partial overlap) and
// needs only float alignment. The scalar orders 0 to 2 of the SSE copies are the _sse42 names,
// built at the x86-64 baseline and shared by both SSE copies' tables.
// AVX copy
void vec_fft_real_order1_avx(const float* src, float* dst);
void vec_fft_real_order0_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order1_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order2_fwd_avx(const float* src, float* dst);
void vec_fft_real_order2_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order2_inv_avx(const float* src, float* dst);
void vec_fft_real_order2_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order1_avx(const float* src, float* dst);
void vec_fft_complex_order0_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order1_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order3_fwd_avx(const float* src, float* dst);
void vec_fft_real_order4_fwd_avx(const float* src, float* dst);
void vec_fft_real_order5_fwd_avx(const float* src, float* dst);
void vec_fft_real_order3_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order4_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order5_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order3_inv_avx(const float* src, float* dst);
void vec_fft_real_order4_inv_avx(const float* src, float* dst);
void vec_fft_real_order5_inv_avx(const float* src, float* dst);
void vec_fft_real_order3_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order4_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_real_order5_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order2_fwd_avx(const float* src, float* dst);
void vec_fft_complex_order3_fwd_avx(const float* src, float* dst);
void vec_fft_complex_order4_fwd_avx(const float* src, float* dst);
void vec_fft_complex_order5_fwd_avx(const float* src, float* dst);
void vec_fft_complex_order6_fwd_avx(const float* src, float* dst);
void vec_fft_complex_order2_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order3_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order4_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order5_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order6_fwd_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order2_inv_avx(const float* src, float* dst);
void vec_fft_complex_order3_inv_avx(const float* src, float* dst);
void vec_fft_complex_order4_inv_avx(const float* src, float* dst);
void vec_fft_complex_order5_inv_avx(const float* src, float* dst);
void vec_fft_complex_order6_inv_avx(const float* src, float* dst);
void vec_fft_complex_order2_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order3_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order4_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order5_inv_scaled_avx(const float* src, float* dst, float scale);
void vec_fft_complex_order6_inv_scaled_avx(const float* src, float* dst, float scale);
// SSE4.2 copy
void vec_fft_real_order1_sse42(const float* src, float* dst);
void vec_fft_real_order0_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order1_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order2_fwd_sse42(const float* src, float* dst);
void vec_fft_real_order2_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order2_inv_sse42(const float* src, float* dst);
void vec_fft_real_order2_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order1_sse42(const float* src, float* dst);
void vec_fft_complex_order0_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order1_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order3_fwd_sse42(const float* src, float* dst);
void vec_fft_real_order4_fwd_sse42(const float* src, float* dst);
void vec_fft_real_order5_fwd_sse42(const float* src, float* dst);
void vec_fft_real_order3_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order4_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order5_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order3_inv_sse42(const float* src, float* dst);
void vec_fft_real_order4_inv_sse42(const float* src, float* dst);
void vec_fft_real_order5_inv_sse42(const float* src, float* dst);
void vec_fft_real_order3_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order4_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_real_order5_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order2_fwd_sse42(const float* src, float* dst);
void vec_fft_complex_order3_fwd_sse42(const float* src, float* dst);
void vec_fft_complex_order4_fwd_sse42(const float* src, float* dst);
void vec_fft_complex_order5_fwd_sse42(const float* src, float* dst);
void vec_fft_complex_order2_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order3_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order4_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order5_fwd_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order2_inv_sse42(const float* src, float* dst);
void vec_fft_complex_order3_inv_sse42(const float* src, float* dst);
void vec_fft_complex_order4_inv_sse42(const float* src, float* dst);
void vec_fft_complex_order5_inv_sse42(const float* src, float* dst);
void vec_fft_complex_order2_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order3_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order4_inv_scaled_sse42(const float* src, float* dst, float scale);
void vec_fft_complex_order5_inv_scaled_sse42(const float* src, float* dst, float scale);
// SSE3 copy
void vec_fft_real_order3_fwd_sse3(const float* src, float* dst);
void vec_fft_real_order4_fwd_sse3(const float* src, float* dst);
void vec_fft_real_order5_fwd_sse3(const float* src, float* dst);
void vec_fft_real_order3_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_real_order4_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_real_order5_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_real_order3_inv_sse3(const float* src, float* dst);
void vec_fft_real_order4_inv_sse3(const float* src, float* dst);
void vec_fft_real_order5_inv_sse3(const float* src, float* dst);
void vec_fft_real_order3_inv_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_real_order4_inv_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_real_order5_inv_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order2_fwd_sse3(const float* src, float* dst);
void vec_fft_complex_order3_fwd_sse3(const float* src, float* dst);
void vec_fft_complex_order4_fwd_sse3(const float* src, float* dst);
void vec_fft_complex_order5_fwd_sse3(const float* src, float* dst);
void vec_fft_complex_order2_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order3_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order4_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order5_fwd_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order2_inv_sse3(const float* src, float* dst);
void vec_fft_complex_order3_inv_sse3(const float* src, float* dst);
void vec_fft_complex_order4_inv_sse3(const float* src, float* dst);
void vec_fft_complex_order5_inv_sse3(const float* src, float* dst);
void vec_fft_complex_order2_inv_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order3_inv_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order4_inv_scaled_sse3(const float* src, float* dst, float scale);
void vec_fft_complex_order5_inv_scaled_sse3(const float* src, float* dst, float scale);
