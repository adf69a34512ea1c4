// Real FFT, SSE3 copy: 4-float vectors over the shared implementation in fft_copy_impl.inl.
// Complex kernels for orders 5 and 6, radix passes for orders 7 to 16, order 17 as one
// whole-array leaf after a bit reversal, the large-order path from order 18.
// The engine also runs this copy on processors with only SSE2, so it is built with SSE2 only;
// nothing here is visible to other copies.
#include <emmintrin.h>
#include <xmmintrin.h>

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

#define VEC_FFT_COPY(name) name##_sse3

namespace tls_fft_sse3
{
namespace
{

#include "fft_sse_ops.inl"

struct CopyTraits
{
    using KernelTable = VecFftKernelTableSse;
    static constexpr std::int32_t tag = 0x33455353; // "SSE3"
    static constexpr int maxKernelOrder = 6;        // complex kernels for orders 5 and 6
    static constexpr int maxRadixOrder = 17;        // radix tables (and sizes) for orders 7..17
    static constexpr int leafPathOrder = 17;        // bit reversal, then one whole-array leaf
    static constexpr int compressedSplitFrom = 19;
    static constexpr bool planarSplitTable = true; // blocks of 4 first, then 4 second values
    static constexpr int largeInnerLimit = 16;
    static constexpr int blockBitrevFrom = 20;
    static constexpr int copyFirstFrom = 18; // out of place: copy, then reverse in place
    static constexpr std::int64_t copyPieceBytes = std::int64_t{8} << 20;
    static int splitBits(int m) { return m <= 20 ? 4 : m == 21 ? 6 : 8; }
    static int columnBits(int m) { return m == 17 ? 9 : m <= 20 ? 10 : m == 21 ? 13 : 15; }
    // Stage plan of the radix passes: is the stage after sub-length 2^off radix 8?
    static bool radix8Next(int m, int off)
    {
        return m - off == 3 || (m - off > 4 && off > 2) ||
               (off == 2 && (m == 7 || m == 10 || m == 11 || m == 13 || m == 14));
    }
    static constexpr bool blocked = false; // every stage sweeps the whole pass buffer
};

// The header clear with SSE2 stores of this unit (the library's SSE3 clear is built at the SSE3
// level, which this copy must not need).
inline void vclearBytes(void* p, std::int64_t bytes)
{
    auto* d = static_cast<unsigned char*>(p);
    std::int64_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_setzero_si128());
    for (; i < bytes; ++i)
        d[i] = 0;
}

// The radix path's scaling of its N result floats: one float32 product per value, as
// vec_mul_const_sse3 would give, but with SSE2 only. That function's build may use SSE3 moves
// (it does today), which would end this copy on the SSE2-only processors it also serves.
// count is always 2 n for a power of two n >= 64, so a whole number of vectors.
inline void vscaleInPlace(float* data, std::int64_t count, float scale)
{
    if (scale == 1.0f)
        return;
    const Vec s = vset1(scale);
    for (std::int64_t i = 0; i < count; i += 4)
        vstore(data + i, vmul(vload(data + i), s));
}

// Streams a piece from 512 KB on when it is at least half of one core's share of the leaf-2
// cache size.
void* vec_copy_bytes_nt_sse3(const void* src, void* dst, std::int64_t bytes)
{
    return copyBytesStreaming<524288, 128, true>(src, dst, bytes);
}

#include "fft_small_kernels.inl"
#include "fft_copy_impl.inl"

} // namespace
} // namespace tls_fft_sse3

#define VEC_FFT_NS tls_fft_sse3
#define VEC_FFT_SMALL_SSE
#define VEC_FFT_WITH_WHOLE_BITREVERSE
#include "fft_copy_entries.inl"
#undef VEC_FFT_WITH_WHOLE_BITREVERSE
#undef VEC_FFT_SMALL_SSE
#undef VEC_FFT_NS
#undef VEC_FFT_COPY
