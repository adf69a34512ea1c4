// Real FFT, SSE4.2 copy: 4-float vectors over the shared implementation in fft_copy_impl.inl.
// Complex kernels for orders 5 and 6, radix passes for orders 7 to 18; split tables stay
// uncompressed up to order 20; the large-order path from order 19.
// Nothing here is visible to other copies. The unit is built for SSE2: the kernels, passes and
// split-complex routines use SSE and SSE2 only; the real split (SSE3), the streaming copy
// (SSSE3) and the sine-table builder (SSE4.1) raise themselves below, as the copy's audit rules
// in CMakeLists.txt allow.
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

#define VEC_FFT_COPY(name) name##_sse42
#if defined(__GNUC__)
#define VEC_FFT_SPLIT_TARGET __attribute__((target("sse3")))
#define VEC_FFT_SINE_TARGET __attribute__((target("sse4.1")))
#define VEC_FFT_STREAM_TARGET __attribute__((target("ssse3")))
#else
#define VEC_FFT_STREAM_TARGET
#endif

namespace tls_fft_sse42
{
namespace
{

#include "fft_sse_ops.inl"

struct CopyTraits
{
    using KernelTable = VecFftKernelTableSse;
    static constexpr std::int32_t tag = 0x32345353; // "SS42"
    static constexpr int maxKernelOrder = 6;        // complex kernels for orders 5 and 6
    static constexpr int maxRadixOrder = 18;        // radix passes for orders 7..18
    static constexpr int leafPathOrder = 0;         // no order runs as one whole-array leaf
    static constexpr int compressedSplitFrom = 21;
    static constexpr bool planarSplitTable = false;
    static constexpr int largeInnerLimit = 17;
    static constexpr int blockBitrevFrom = 19;
    static constexpr int copyFirstFrom = 23; // out of place: copy, then reverse in place
    static constexpr std::int64_t copyPieceBytes = std::int64_t{64} << 20;
    static int splitBits(int m) { return m <= 19 ? 4 : 8; }
    static int columnBits(int m) { return m <= 19 ? 10 : 14; }
    // Stage plan of the radix passes: is the stage after sub-length 2^off radix 8?
    static bool radix8Next(int m, int off) { return (m - off) % 3 == 0; }
    static constexpr bool blocked = false; // every stage sweeps the whole pass buffer
};

inline void vclearBytes(void* p, std::int64_t bytes)
{
    vec_zero_bytes_sse42(p, bytes);
}

// The radix path's scaling of its N result floats (the status is of no interest here).
inline void vscaleInPlace(float* data, std::int64_t count, float scale)
{
    vec_mul_const_sse42(scale, data, static_cast<int>(count));
}

// Streams a piece from 1 MB on when it is at least half the leaf-2 cache size.
VEC_FFT_STREAM_TARGET void* vec_copy_bytes_nt_sse42(const void* src, void* dst, std::int64_t bytes)
{
    return copyBytesStreaming<1048576, 64, false>(src, dst, bytes);
}

#include "fft_small_kernels.inl"
#include "fft_copy_impl.inl"

} // namespace
} // namespace tls_fft_sse42

#define VEC_FFT_NS tls_fft_sse42
#define VEC_FFT_WITH_PHASES
#define VEC_FFT_SMALL_SSE
#define VEC_FFT_WITH_WHOLE_BITREVERSE
#include "fft_copy_entries.inl"
#undef VEC_FFT_WITH_WHOLE_BITREVERSE
#undef VEC_FFT_SMALL_SSE
#undef VEC_FFT_WITH_PHASES
#undef VEC_FFT_NS
#undef VEC_FFT_COPY
#undef VEC_FFT_STREAM_TARGET
#undef VEC_FFT_SINE_TARGET
#undef VEC_FFT_SPLIT_TARGET
