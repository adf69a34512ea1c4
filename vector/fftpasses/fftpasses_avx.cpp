// Radix-2 block passes, AVX copy (scalar arithmetic, built at this copy's level).
#include <cstdint>

#include "vec_fft_passes.h"

namespace tls_fftpasses_avx
{
namespace
{

#include "fftpasses_radix2.inl"

} // namespace
} // namespace tls_fftpasses_avx

void vec_fft_radix2_blocks_fwd_avx(float* data, std::int64_t length, std::int64_t block,
                                   const float* twiddles, int /*direction*/, std::int64_t /*width*/)
{
    tls_fftpasses_avx::radix2Blocks<false>(data, length, block, twiddles);
}

void vec_fft_radix2_blocks_inv_avx(float* data, std::int64_t length, std::int64_t block,
                                   const float* twiddles, int /*direction*/, std::int64_t /*width*/)
{
    tls_fftpasses_avx::radix2Blocks<true>(data, length, block, twiddles);
}
