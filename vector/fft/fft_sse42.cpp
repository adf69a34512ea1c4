// Real FFT, SSE4.2 copy: 4-float vectors over the shared implementation in fft_copy_impl.inl.
// Complex kernels for orders 5 and 6, radix passes for orders 7 to 18; split tables stay
// uncompressed up to order 20; the large-order path from order 19.
// Built at its own level; nothing here is visible to other copies.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vec_arith.h"
#include "vec_fft.h"
#include "vec_fft_passes.h"
#include "vec_memory.h"

namespace tls_fft_sse42
{
namespace
{

#include "fft_sse_ops.inl"

struct CopyTraits
{
    static constexpr std::int32_t tag = 0x32345353; // "SS42"
    static constexpr int maxKernelOrder = 6;        // complex kernels for orders 5 and 6
    static constexpr int maxRadixOrder = 18;        // radix passes for orders 7..18
    static constexpr int leafPathOrder = 0;         // no order runs as one whole-array leaf
    static constexpr int compressedSplitFrom = 21;
    static constexpr int largeInnerLimit = 17;
    static constexpr int blockBitrevFrom = 19;
    static constexpr int copyFirstFrom = 23; // out of place: copy, then reverse in place
    static constexpr std::int64_t copyPieceBytes = std::int64_t{64} << 20;
    static int splitBits(int m) { return m <= 19 ? 4 : 8; }
    static int columnBits(int m) { return m <= 19 ? 10 : 14; }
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
void* vec_copy_bytes_nt_sse42(const void* src, void* dst, std::int64_t bytes)
{
    return copyBytesStreaming<1048576, 64, false>(src, dst, bytes);
}

inline void vcopyPiece(const void* src, void* dst, std::int64_t bytes)
{
    vec_copy_bytes_nt_sse42(src, dst, bytes);
}

#define VEC_FFT_COPY(name) name##_sse42
#include "fft_copy_impl.inl"
#undef VEC_FFT_COPY

template <bool Inverse> constexpr VecFftKernelTableSse makeKernelTable()
{
    return {
        {vec_fft_real_order0_kernel, kernelRealForward<1>,
         Inverse ? kernelRealInverse<2> : kernelRealForward<2>,
         Inverse ? kernelRealInverse<3> : kernelRealForward<3>,
         Inverse ? kernelRealInverse<4> : kernelRealForward<4>,
         Inverse ? kernelRealInverse<5> : kernelRealForward<5>},
        {kernelRealOrder0Scaled, kernelRealForwardScaled<1>,
         Inverse ? kernelRealInverseScaled<2> : kernelRealForwardScaled<2>,
         Inverse ? kernelRealInverseScaled<3> : kernelRealForwardScaled<3>,
         Inverse ? kernelRealInverseScaled<4> : kernelRealForwardScaled<4>,
         Inverse ? kernelRealInverseScaled<5> : kernelRealForwardScaled<5>},
        {vec_fft_complex_order0_kernel, kernelComplex<1, false>, kernelComplex<2, Inverse>,
         kernelComplex<3, Inverse>, kernelComplex<4, Inverse>, kernelComplex<5, Inverse>},
        {kernelComplexScaled<0, false>, kernelComplexScaled<1, false>, kernelComplexScaled<2, Inverse>,
         kernelComplexScaled<3, Inverse>, kernelComplexScaled<4, Inverse>, kernelComplexScaled<5, Inverse>},
    };
}

} // namespace
} // namespace tls_fft_sse42

constinit const VecFftKernelTableSse vec_fft_kernels_fwd_sse42 = tls_fft_sse42::makeKernelTable<false>();
constinit const VecFftKernelTableSse vec_fft_kernels_inv_sse42 = tls_fft_sse42::makeKernelTable<true>();

VecStatus vec_fft_get_size_sse42(int order, int flag, int hint, int* specBytes, int* initBytes,
                                 int* workBytes)
{
    return tls_fft_sse42::getSize(order, flag, hint, specBytes, initBytes, workBytes);
}

VecStatus vec_fft_init_sse42(FftRealSpec** spec, int order, int flag, int hint, void* specBuffer,
                             void* initBuffer)
{
    return tls_fft_sse42::init(spec, order, flag, hint, specBuffer, initBuffer);
}

VecStatus vec_fft_forward_sse42(const float* src, float* dst, const FftRealSpec* spec, void* work)
{
    return tls_fft_sse42::forward(vec_fft_kernels_fwd_sse42, src, dst, spec, work);
}

VecStatus vec_fft_inverse_sse42(const float* src, float* dst, const FftRealSpec* spec, void* work)
{
    return tls_fft_sse42::inverse(vec_fft_kernels_inv_sse42, src, dst, spec, work);
}

// The complex passes and the split-complex routines of this copy, exported.
#define VEC_FFT_COPY(name) name##_sse42
#define VEC_FFT_NS tls_fft_sse42
#define VEC_FFT_WITH_PHASES
#include "fft_complex_entries.inl"
#undef VEC_FFT_WITH_PHASES
#undef VEC_FFT_NS
#undef VEC_FFT_COPY
