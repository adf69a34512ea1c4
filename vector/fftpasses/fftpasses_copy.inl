// One processor copy of the radix-2 block passes: the scalar body in the copy's own namespace
// and its two exported entries, written once for every copy.
//
// Included at file scope by the copy's unit, with
//   VEC_COPY_NAME(base) the copy's suffix (base_avx),
//   VEC_COPY_NS         the copy's namespace (tls_fftpasses_avx).

namespace VEC_COPY_NS
{
namespace
{

#include "fftpasses_radix2.inl"

} // namespace
} // namespace VEC_COPY_NS

void VEC_COPY_NAME(vec_fft_radix2_blocks_fwd)(float* data, std::int64_t length, std::int64_t block,
                                              const float* twiddles, int /*direction*/,
                                              std::int64_t /*width*/)
{
    VEC_COPY_NS::radix2Blocks<false>(data, length, block, twiddles);
}

void VEC_COPY_NAME(vec_fft_radix2_blocks_inv)(float* data, std::int64_t length, std::int64_t block,
                                              const float* twiddles, int /*direction*/,
                                              std::int64_t /*width*/)
{
    VEC_COPY_NS::radix2Blocks<true>(data, length, block, twiddles);
}
