// Real FFT, AVX copy: 8-float vectors over the shared implementation in fft_copy_impl.inl.
// Compiled with AVX only (no AVX2, no FMA); nothing here is visible to other copies.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "vec_arith.h"
#include "vec_fft.h"
#include "vec_fft_blocks.h"
#include "vec_fft_passes.h"
#include "vec_memory.h"

#define VEC_FFT_COPY(name) name##_avx

namespace tls_fft_avx
{
namespace
{

using Vec = __m256;
constexpr int kLanes = 8;

struct CopyTraits
{
    using KernelTable = VecFftKernelTableAvx;
    static constexpr std::int32_t tag = 0x31585641; // "AVX1"
    static constexpr int maxKernelOrder = 7;        // complex kernels for orders 5..7
    static constexpr int maxRadixOrder = 19;        // radix passes for orders 8..19
    static constexpr int leafPathOrder = 0;         // no order runs as one whole-array leaf
    static constexpr int compressedSplitFrom = 19;
    static constexpr bool planarSplitTable = false;
    static constexpr int largeInnerLimit = 18;
    static constexpr int blockBitrevFrom = 19;
    static constexpr int copyFirstFrom = 23; // out of place: copy, then reverse in place
    static constexpr std::int64_t copyPieceBytes = std::int64_t{64} << 20;
    static int splitBits(int m) { return m <= 22 ? 4 : 8; }
    static int columnBits(int m) { return m <= 22 ? 10 : 14; }
    // Stage plan of the radix passes: is the stage after sub-length 2^off radix 8?
    static bool radix8Next(int m, int off)
    {
        return m - off == 3 || (m - off > 4 && off >= 3 && m <= 11) || (off == 4 && m % 2 == 1);
    }
    // Stages up to 2048 points run block by block above that size.
    static constexpr bool blocked = true;
};

inline Vec vload(const float* p)
{
    return _mm256_loadu_ps(p);
}

inline Vec vloada(const float* p)
{
    return _mm256_load_ps(p);
}

inline void vstore(float* p, Vec v)
{
    _mm256_storeu_ps(p, v);
}

inline void vstorea(float* p, Vec v)
{
    _mm256_store_ps(p, v);
}

inline Vec vset1(float x)
{
    return _mm256_set1_ps(x);
}

inline Vec vzero()
{
    return _mm256_setzero_ps();
}

inline Vec vadd(Vec a, Vec b)
{
    return _mm256_add_ps(a, b);
}

inline Vec vsub(Vec a, Vec b)
{
    return _mm256_sub_ps(a, b);
}

inline Vec vmul(Vec a, Vec b)
{
    return _mm256_mul_ps(a, b);
}

// 8 interleaved complex values (16 floats, any alignment) -> real and imaginary vectors.
inline void vloadComplex(const float* p, Vec& re, Vec& im)
{
    const Vec lo = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 8),
                                        1); // r0 i0 r1 i1 | r4 i4 r5 i5
    const Vec hi = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + 4)), _mm_loadu_ps(p + 12),
                                        1); // r2 i2 r3 i3 | r6 i6 r7 i7
    re = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void vstoreComplex(float* p, Vec re, Vec im)
{
    const Vec lo = _mm256_unpacklo_ps(re, im); // r0 i0 r1 i1 | r4 i4 r5 i5
    const Vec hi = _mm256_unpackhi_ps(re, im); // r2 i2 r3 i3 | r6 i6 r7 i7
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// Lanes in reverse order.
inline Vec vreverse(Vec v)
{
    const Vec r = _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_permute2f128_ps(r, r, 0x01);
}

// Lanes (1, 0, 3, 2, ...): adjacent lanes exchanged.
inline Vec vswapPairs(Vec v)
{
    return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// 8 pairs (32-byte aligned) held pairwise exchanged (pairs 1, 0, 3, 2, ...) -> the first and the
// second values in pair order.
inline void vloadPairsExchanged(const float* p, Vec& first, Vec& second)
{
    const Vec a = _mm256_load_ps(p);                   // p1 p0 p3 p2
    const Vec b = _mm256_load_ps(p + 8);               // p5 p4 p7 p6
    const Vec lo = _mm256_permute2f128_ps(a, b, 0x20); // p1 p0 | p5 p4
    const Vec hi = _mm256_permute2f128_ps(a, b, 0x31); // p3 p2 | p7 p6
    first = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(0, 2, 0, 2));
    second = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 3, 1, 3));
}

// 8 interleaved complex values (any alignment) -> real and imaginary vectors in reverse order.
inline void vloadComplexReversed(const float* p, Vec& re, Vec& im)
{
    const Vec a = _mm256_loadu_ps(p);                 // c0 c1 | c2 c3
    const Vec b = _mm256_loadu_ps(p + 8);             // c4 c5 | c6 c7
    const Vec x = _mm256_permute2f128_ps(b, a, 0x31); // c6 c7 | c2 c3
    const Vec y = _mm256_permute2f128_ps(b, a, 0x20); // c4 c5 | c0 c1
    re = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(0, 2, 0, 2));
    im = _mm256_shuffle_ps(x, y, _MM_SHUFFLE(1, 3, 1, 3));
}

// The reverse: lane i of re and im to complex value 7 - i.
inline void vstoreComplexReversed(float* p, Vec re, Vec im)
{
    const Vec r = _mm256_permute_ps(re, _MM_SHUFFLE(0, 1, 2, 3)); // r3 r2 r1 r0 | r7 r6 r5 r4
    const Vec i = _mm256_permute_ps(im, _MM_SHUFFLE(0, 1, 2, 3));
    const Vec lo = _mm256_unpacklo_ps(r, i); // c3 c2 | c7 c6
    const Vec hi = _mm256_unpackhi_ps(r, i); // c1 c0 | c5 c4
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x31));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x20));
}

inline void vtranspose(Vec* r)
{
    const Vec t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const Vec t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const Vec t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const Vec t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const Vec t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const Vec t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const Vec t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const Vec t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const Vec s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const Vec s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const Vec s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const Vec s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const Vec s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const Vec s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const Vec s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const Vec s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The transpose of a square of complex values, one row per vector (row i, value j to row j,
// value i): the complex kernels' regrouping between their passes.

inline void vtransposeComplex(Vec* r)
{
    const __m256d r0 = _mm256_castps_pd(r[0]);
    const __m256d r1 = _mm256_castps_pd(r[1]);
    const __m256d r2 = _mm256_castps_pd(r[2]);
    const __m256d r3 = _mm256_castps_pd(r[3]);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1); // a0 b0 | a2 b2
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1); // a1 b1 | a3 b3
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    r[0] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20));
    r[1] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20));
    r[2] = _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31));
    r[3] = _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31));
}

inline void vclearBytes(void* p, std::int64_t bytes)
{
    vec_zero_bytes_avx(p, bytes);
}

// The radix path's scaling of its N result floats, through this copy's constant multiplication
// (its status is of no interest: the pointer and count are valid here).
inline void vscaleInPlace(float* data, std::int64_t count, float scale)
{
    vec_mul_const_avx(scale, data, static_cast<int>(count));
}

// Copy of one piece of a large array (no overlap): non-temporal 32-byte stores above 1 MB when
// the piece is larger than the largest cache (it would not stay cached), else ordinary ones.
void* vec_copy_bytes_nt_avx(const void* src, void* dst, std::int64_t bytes)
{
    std::int32_t cache = 0;
    if (bytes <= 1048576 || vec_cache_size(&cache) != VEC_OK || cache <= 0 || cache >= bytes)
        return vec_copy_bytes_avx(src, dst, bytes);
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    const auto mis = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(d) & 63);
    if (mis != 0)
    {
        vec_copy_bytes_avx(s, d, 64);
        d += 64 - mis;
        s += 64 - mis;
        bytes -= 64 - mis;
    }
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64)
    {
        _mm256_stream_ps(reinterpret_cast<float*>(d), _mm256_loadu_ps(reinterpret_cast<const float*>(s)));
        _mm256_stream_ps(reinterpret_cast<float*>(d + 32),
                         _mm256_loadu_ps(reinterpret_cast<const float*>(s + 32)));
    }
    _mm_sfence();
    if (bytes > 0)
        vec_copy_bytes_avx(s, d, bytes);
    return dst;
}

#include "fft_small_kernels.inl"
#include "fft_copy_impl.inl"

} // namespace
} // namespace tls_fft_avx

#define VEC_FFT_NS tls_fft_avx
#include "fft_copy_entries.inl"
#undef VEC_FFT_NS
#undef VEC_FFT_COPY
