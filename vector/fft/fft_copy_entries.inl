// Exported entry points of one processor copy of the real FFT: its kernel tables, the four
// real-FFT entries and the complex passes, thin glue over the templates of fft_copy_impl.inl,
// written once for every copy.
//
// Included at file scope by a copy's unit after its namespace closes, with
//   VEC_FFT_COPY(name)  the copy's suffix (name_avx),
//   VEC_FFT_NS          the copy's namespace (tls_fft_avx), whose CopyTraits names the kernel
//                       table type (KernelTable),
//   VEC_FFT_SMALL_SSE   defined in the SSE copies (see fft_small_entries.inl),
//   VEC_FFT_WITH_PHASES defined only where the copy has the phase sub-transforms (4-lane copies).
// <utility> is included by the unit.

// The fixed-size kernels and the copy's kernel tables.
#include "fft_small_entries.inl"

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
