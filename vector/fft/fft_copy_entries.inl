// Exported entry points of one processor copy of the real FFT: its kernel tables, the four
// real-FFT entries and the complex passes, thin glue over the templates of fft_copy_impl.inl,
// written once for every copy.
//
// Included at file scope by a copy's unit after its namespace closes, with
//   VEC_FFT_COPY(name)  the copy's suffix (name_avx),
//   VEC_FFT_NS          the copy's namespace (tls_fft_avx), whose CopyTraits names the kernel
//                       table type (KernelTable) and the orders the small kernels cover,
//   VEC_FFT_WITH_PHASES defined only where the copy has the phase sub-transforms (4-lane copies).
// <utility> is included by the unit.

namespace VEC_FFT_NS
{
namespace
{

// The fixed-size kernels by order: real orders 0..5, complex orders 0..maxKernelOrder - 1
// (complex order 0 has one direction, order 1 is its own inverse).
template <bool Inverse, int... Q>
constexpr CopyTraits::KernelTable makeKernelTable(std::integer_sequence<int, Q...>)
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
        {vec_fft_complex_order0_kernel, kernelComplex<1, false>, kernelComplex<Q + 2, Inverse>...},
        {kernelComplexScaled<0, false>, kernelComplexScaled<1, false>,
         kernelComplexScaled<Q + 2, Inverse>...},
    };
}

template <bool Inverse> constexpr CopyTraits::KernelTable makeKernelTable()
{
    // Every slot of the complex groups filled: none may stay a null pointer.
    static_assert(sizeof(CopyTraits::KernelTable::complex) / sizeof(VecFftKernel) ==
                  CopyTraits::maxKernelOrder);
    static_assert(sizeof(CopyTraits::KernelTable::complexScaled) / sizeof(VecFftScaledKernel) ==
                  CopyTraits::maxKernelOrder);
    return makeKernelTable<Inverse>(std::make_integer_sequence<int, CopyTraits::maxKernelOrder - 2>());
}

} // namespace
} // namespace VEC_FFT_NS

constinit const VEC_FFT_NS::CopyTraits::KernelTable
    VEC_FFT_COPY(vec_fft_kernels_fwd) = VEC_FFT_NS::makeKernelTable<false>();
constinit const VEC_FFT_NS::CopyTraits::KernelTable
    VEC_FFT_COPY(vec_fft_kernels_inv) = VEC_FFT_NS::makeKernelTable<true>();

VecStatus VEC_FFT_COPY(vec_fft_get_size)(int order, int flag, int hint, int* specBytes, int* initBytes,
                                         int* workBytes)
{
    return VEC_FFT_NS::getSize(order, flag, hint, specBytes, initBytes, workBytes);
}

VecStatus VEC_FFT_COPY(vec_fft_init)(FftRealSpec** spec, int order, int flag, int hint, void* specBuffer,
                                     void* initBuffer)
{
    return VEC_FFT_NS::init(spec, order, flag, hint, specBuffer, initBuffer);
}

VecStatus VEC_FFT_COPY(vec_fft_forward)(const float* src, float* dst, const FftRealSpec* spec, void* work)
{
    return VEC_FFT_NS::forward(VEC_FFT_COPY(vec_fft_kernels_fwd), src, dst, spec, work);
}

VecStatus VEC_FFT_COPY(vec_fft_inverse)(const float* src, float* dst, const FftRealSpec* spec, void* work)
{
    return VEC_FFT_NS::inverse(VEC_FFT_COPY(vec_fft_kernels_inv), src, dst, spec, work);
}

// The complex passes and the split-complex routines of this copy.
#include "fft_complex_entries.inl"
// The pieces the transforms are built from.
#include "fft_block_entries.inl"
