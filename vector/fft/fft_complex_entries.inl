// Exported complex passes of one processor copy: thin glue over the templates of
// fft_copy_impl.inl, shared by the copies so that the glue is written once.
//
// Included at file scope by fft_copy_entries.inl, with
//   VEC_FFT_COPY(name)  the copy's suffix (name_avx),
//   VEC_FFT_NS          the copy's namespace (tls_fft_avx),
//   VEC_FFT_WITH_PHASES defined only where the copy has the phase sub-transforms (4-lane copies).

float* VEC_FFT_COPY(vec_fft_radix_twiddles)(int m, const float* sine, int tableOrder, float* dst)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_radix_twiddles)(m, sine, tableOrder, dst);
}

void VEC_FFT_COPY(vec_fft_radix_forward)(const float* src, float* dst, int n, const float* twiddles,
                                         const int32_t* bitReverse, float* work)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_radix_forward)(src, dst, n, twiddles, bitReverse, work);
}

void VEC_FFT_COPY(vec_fft_radix_inverse)(const float* src, float* dst, int n, const float* twiddles,
                                         const int32_t* bitReverse, float* work)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_radix_inverse)(src, dst, n, twiddles, bitReverse, work);
}

void VEC_FFT_COPY(vec_fft_leaf_forward)(float* data, int64_t count, const float* twiddles, float* work,
                                        int interleave)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_leaf_forward)(data, count, twiddles, work, interleave);
}

void VEC_FFT_COPY(vec_fft_leaf_inverse)(float* data, int64_t count, const float* twiddles, float* work,
                                        int interleave)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_leaf_inverse)(data, count, twiddles, work, interleave);
}

void VEC_FFT_COPY(vec_fft_split_radix_fwd)(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                           int n, const float* twiddles, const int32_t* bitReverse,
                                           float* work)
{
    VEC_FFT_NS::splitRadix<false>(srcRe, srcIm, dstRe, dstIm, n, twiddles, bitReverse, work);
}

void VEC_FFT_COPY(vec_fft_split_radix_inv)(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm,
                                           int n, const float* twiddles, const int32_t* bitReverse,
                                           float* work)
{
    VEC_FFT_NS::splitRadix<true>(srcRe, srcIm, dstRe, dstIm, n, twiddles, bitReverse, work);
}

void VEC_FFT_COPY(vec_fft_split_permuted_fwd)(float* re, float* im, int64_t n, const float* twiddles,
                                              float* work)
{
    VEC_FFT_NS::splitPermuted<false>(re, im, n, twiddles, work);
}

void VEC_FFT_COPY(vec_fft_split_permuted_inv)(float* re, float* im, int64_t n, const float* twiddles,
                                              float* work)
{
    VEC_FFT_NS::splitPermuted<true>(re, im, n, twiddles, work);
}

#ifdef VEC_FFT_WITH_PHASES

// The interleaved phase functions run their stages in dst when it can serve as the pass buffer
// (another array, aligned for the stages), else in the work buffer.
void VEC_FFT_COPY(vec_fft_phases4_fwd)(const float* src, float* dst, int64_t c, const float* twiddles,
                                       const int32_t* bitReverse, float* work)
{
    float* pass = (src != dst && VEC_FFT_NS::isVecAligned(dst)) ? dst : work;
    VEC_FFT_NS::phases4<false>(src, nullptr, pass, dst, c, twiddles, bitReverse);
}

void VEC_FFT_COPY(vec_fft_phases4_inv)(const float* src, float* dst, int64_t c, const float* twiddles,
                                       const int32_t* bitReverse, float* work)
{
    float* pass = (src != dst && VEC_FFT_NS::isVecAligned(dst)) ? dst : work;
    VEC_FFT_NS::phases4<true>(src, nullptr, pass, dst, c, twiddles, bitReverse);
}

void VEC_FFT_COPY(vec_fft_split_phases4_fwd)(const float* srcRe, const float* srcIm, float* out, int64_t c,
                                             const float* twiddles, const int32_t* bitReverse)
{
    VEC_FFT_NS::phases4<false>(srcRe, srcIm, out, out, c, twiddles, bitReverse);
}

void VEC_FFT_COPY(vec_fft_split_phases4_inv)(const float* srcRe, const float* srcIm, float* out, int64_t c,
                                             const float* twiddles, const int32_t* bitReverse)
{
    VEC_FFT_NS::phases4<true>(srcRe, srcIm, out, out, c, twiddles, bitReverse);
}

void VEC_FFT_COPY(vec_fft_combine8_fwd)(float* src, float* dst, int64_t c, int64_t count,
                                        const float* twiddles)
{
    VEC_FFT_NS::combine8<false>(src, dst, nullptr, c, count, twiddles);
}

void VEC_FFT_COPY(vec_fft_combine8_inv)(float* src, float* dst, int64_t c, int64_t count,
                                        const float* twiddles)
{
    VEC_FFT_NS::combine8<true>(src, dst, nullptr, c, count, twiddles);
}

void VEC_FFT_COPY(vec_fft_split_combine8_fwd)(const float* src, float* dstRe, float* dstIm, int64_t c,
                                              int32_t count, const float* twiddles)
{
    VEC_FFT_NS::combine8<false>(src, dstRe, dstIm, c, count, twiddles);
}

void VEC_FFT_COPY(vec_fft_split_combine8_inv)(const float* src, float* dstRe, float* dstIm, int64_t c,
                                              int32_t count, const float* twiddles)
{
    VEC_FFT_NS::combine8<true>(src, dstRe, dstIm, c, count, twiddles);
}

#endif
