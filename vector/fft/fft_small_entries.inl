// The fixed-size kernels of one processor copy under their exported names, and the copy's two
// kernel tables. Included at file scope by fft_copy_entries.inl, with
//   VEC_FFT_COPY(name)              the copy's suffix (name_avx),
//   VEC_FFT_NS                      the copy's namespace, holding small_fft (fft_small_kernels.inl),
//   VEC_FFT_SMALL_SSE               defined in the SSE4.2 and SSE3 copies: their tables take the
//                                   scalar kernels of orders 0 to 2 that both share from the baseline
//                                   unit (fft_small_shared.cpp, names ending in _sse42), and they have
//                                   no complex order 6.

#define VEC_FFT_SMALL_PLAIN(name, ...)                                                                       \
    void VEC_FFT_COPY(name)(const float* src, float* dst)                                                    \
    {                                                                                                        \
        VEC_FFT_NS::small_fft::__VA_ARGS__(src, dst);                                                        \
    }
#define VEC_FFT_SMALL_SCALED(name, ...)                                                                      \
    void VEC_FFT_COPY(name)(const float* src, float* dst, float scale)                                       \
    {                                                                                                        \
        VEC_FFT_NS::small_fft::__VA_ARGS__(src, dst, scale);                                                 \
    }

#ifndef VEC_FFT_SMALL_SSE
// Orders 0 to 2 of this copy (the SSE copies share theirs, built at the baseline).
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
#define VEC_FFT_SMALL_LOW(name) VEC_FFT_COPY(name)
#else
#define VEC_FFT_SMALL_LOW(name) name##_sse42
#endif

VEC_FFT_SMALL_PLAIN(vec_fft_real_order3_fwd, realForwardKernel<3>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order4_fwd, realForwardKernel<4>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order5_fwd, realForwardKernel<5>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order3_fwd_scaled, realForwardScaledKernel<3>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order4_fwd_scaled, realForwardScaledKernel<4>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order5_fwd_scaled, realForwardScaledKernel<5>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order3_inv, realInverseKernel<3>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order4_inv, realInverseKernel<4>)
VEC_FFT_SMALL_PLAIN(vec_fft_real_order5_inv, realInverseKernel<5>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order3_inv_scaled, realInverseScaledKernel<3>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order4_inv_scaled, realInverseScaledKernel<4>)
VEC_FFT_SMALL_SCALED(vec_fft_real_order5_inv_scaled, realInverseScaledKernel<5>)

VEC_FFT_SMALL_PLAIN(vec_fft_complex_order2_fwd, complexKernel<2, false>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order3_fwd, complexKernel<3, false>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order4_fwd, complexKernel<4, false>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order5_fwd, complexKernel<5, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order2_fwd_scaled, complexScaledKernel<2, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order3_fwd_scaled, complexScaledKernel<3, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order4_fwd_scaled, complexScaledKernel<4, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order5_fwd_scaled, complexScaledKernel<5, false>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order2_inv, complexKernel<2, true>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order3_inv, complexKernel<3, true>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order4_inv, complexKernel<4, true>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order5_inv, complexKernel<5, true>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order2_inv_scaled, complexScaledKernel<2, true>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order3_inv_scaled, complexScaledKernel<3, true>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order4_inv_scaled, complexScaledKernel<4, true>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order5_inv_scaled, complexScaledKernel<5, true>)

#ifndef VEC_FFT_SMALL_SSE
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order6_fwd, complexKernel<6, false>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order6_fwd_scaled, complexScaledKernel<6, false>)
VEC_FFT_SMALL_PLAIN(vec_fft_complex_order6_inv, complexKernel<6, true>)
VEC_FFT_SMALL_SCALED(vec_fft_complex_order6_inv_scaled, complexScaledKernel<6, true>)
#define VEC_FFT_SMALL_ORDER6(name) , VEC_FFT_COPY(name)
#else
#define VEC_FFT_SMALL_ORDER6(name)
#endif

// Orders 0 and 1 are the same map in both directions: the inverse table holds the forward
// table's kernels there.
constinit const VEC_FFT_NS::CopyTraits::KernelTable VEC_FFT_COPY(vec_fft_kernels_fwd) = {
    {vec_fft_real_order0_kernel, VEC_FFT_SMALL_LOW(vec_fft_real_order1),
     VEC_FFT_SMALL_LOW(vec_fft_real_order2_fwd), VEC_FFT_COPY(vec_fft_real_order3_fwd),
     VEC_FFT_COPY(vec_fft_real_order4_fwd), VEC_FFT_COPY(vec_fft_real_order5_fwd)},
    {VEC_FFT_SMALL_LOW(vec_fft_real_order0_scaled), VEC_FFT_SMALL_LOW(vec_fft_real_order1_scaled),
     VEC_FFT_SMALL_LOW(vec_fft_real_order2_fwd_scaled), VEC_FFT_COPY(vec_fft_real_order3_fwd_scaled),
     VEC_FFT_COPY(vec_fft_real_order4_fwd_scaled), VEC_FFT_COPY(vec_fft_real_order5_fwd_scaled)},
    {vec_fft_complex_order0_kernel, VEC_FFT_SMALL_LOW(vec_fft_complex_order1),
     VEC_FFT_COPY(vec_fft_complex_order2_fwd), VEC_FFT_COPY(vec_fft_complex_order3_fwd),
     VEC_FFT_COPY(vec_fft_complex_order4_fwd),
     VEC_FFT_COPY(vec_fft_complex_order5_fwd) VEC_FFT_SMALL_ORDER6(vec_fft_complex_order6_fwd)},
    {VEC_FFT_SMALL_LOW(vec_fft_complex_order0_scaled), VEC_FFT_SMALL_LOW(vec_fft_complex_order1_scaled),
     VEC_FFT_COPY(vec_fft_complex_order2_fwd_scaled), VEC_FFT_COPY(vec_fft_complex_order3_fwd_scaled),
     VEC_FFT_COPY(vec_fft_complex_order4_fwd_scaled),
     VEC_FFT_COPY(vec_fft_complex_order5_fwd_scaled) VEC_FFT_SMALL_ORDER6(vec_fft_complex_order6_fwd_scaled)},
};

constinit const VEC_FFT_NS::CopyTraits::KernelTable VEC_FFT_COPY(vec_fft_kernels_inv) = {
    {vec_fft_real_order0_kernel, VEC_FFT_SMALL_LOW(vec_fft_real_order1),
     VEC_FFT_SMALL_LOW(vec_fft_real_order2_inv), VEC_FFT_COPY(vec_fft_real_order3_inv),
     VEC_FFT_COPY(vec_fft_real_order4_inv), VEC_FFT_COPY(vec_fft_real_order5_inv)},
    {VEC_FFT_SMALL_LOW(vec_fft_real_order0_scaled), VEC_FFT_SMALL_LOW(vec_fft_real_order1_scaled),
     VEC_FFT_SMALL_LOW(vec_fft_real_order2_inv_scaled), VEC_FFT_COPY(vec_fft_real_order3_inv_scaled),
     VEC_FFT_COPY(vec_fft_real_order4_inv_scaled), VEC_FFT_COPY(vec_fft_real_order5_inv_scaled)},
    {vec_fft_complex_order0_kernel, VEC_FFT_SMALL_LOW(vec_fft_complex_order1),
     VEC_FFT_COPY(vec_fft_complex_order2_inv), VEC_FFT_COPY(vec_fft_complex_order3_inv),
     VEC_FFT_COPY(vec_fft_complex_order4_inv),
     VEC_FFT_COPY(vec_fft_complex_order5_inv) VEC_FFT_SMALL_ORDER6(vec_fft_complex_order6_inv)},
    {VEC_FFT_SMALL_LOW(vec_fft_complex_order0_scaled), VEC_FFT_SMALL_LOW(vec_fft_complex_order1_scaled),
     VEC_FFT_COPY(vec_fft_complex_order2_inv_scaled), VEC_FFT_COPY(vec_fft_complex_order3_inv_scaled),
     VEC_FFT_COPY(vec_fft_complex_order4_inv_scaled),
     VEC_FFT_COPY(vec_fft_complex_order5_inv_scaled) VEC_FFT_SMALL_ORDER6(vec_fft_complex_order6_inv_scaled)},
};

#undef VEC_FFT_SMALL_ORDER6
#undef VEC_FFT_SMALL_LOW
#undef VEC_FFT_SMALL_SCALED
#undef VEC_FFT_SMALL_PLAIN
