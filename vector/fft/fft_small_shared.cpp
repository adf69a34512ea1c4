// The scalar kernels of orders 0 to 2 that the SSE4.2 and SSE3 copies share (their tables point
// at these _sse42 names), built at the x86-64 baseline so that the SSE3 copy, which also runs on
// SSE2-only processors, may call them. The same bodies as every copy's (fft_small_kernels.inl).
#include <cstdint>

#include "vec_fft.h"

#define VEC_FFT_SMALL_SCALAR_ONLY

namespace tls_fft_small_shared
{
namespace
{
#include "fft_small_kernels.inl"
} // namespace
} // namespace tls_fft_small_shared

#undef VEC_FFT_SMALL_SCALAR_ONLY

#define VEC_FFT_SMALL_PLAIN(name, ...)                                                                       \
    void name##_sse42(const float* src, float* dst)                                                          \
    {                                                                                                        \
        tls_fft_small_shared::small_fft::__VA_ARGS__(src, dst);                                              \
    }
#define VEC_FFT_SMALL_SCALED(name, ...)                                                                      \
    void name##_sse42(const float* src, float* dst, float scale)                                             \
    {                                                                                                        \
        tls_fft_small_shared::small_fft::__VA_ARGS__(src, dst, scale);                                       \
    }

VEC_FFT_SMALL_PLAIN(vec_fft_real_order1, realForwardKernel<1>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order0_scaled, realForwardScaledKernel<0>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order1_scaled, realForwardScaledKernel<1>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order2_fwd, realForwardKernel<2>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order2_fwd_scaled, realForwardScaledKernel<2>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order2_inv, realInverseKernel<2>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order2_inv_scaled, realInverseScaledKernel<2>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order1, complexKernel<1, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order0_scaled, complexScaledKernel<0, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order1_scaled, complexScaledKernel<1, false>)
