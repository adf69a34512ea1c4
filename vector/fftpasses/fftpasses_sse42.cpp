// Radix-2 block passes, SSE4.2 copy (scalar arithmetic, built at this copy's level).
#include <cstdint>

#include "vec_fft_passes.h"

namespace tls_fftpasses_sse42
{
namespace
{

#include "fftpasses_radix2.inl"

} // namespace
} // namespace tls_fftpasses_sse42

void vec_fft_radix2_blocks_fwd_sse42(float* data, std::int64_t length, std::int64_t block,
                                     const float* twiddles, int /*direction*/, std::int64_t /*width*/)
{
    tls_fftpasses_sse42::radix2Blocks<false>(data, length, block, twiddles);
}

void vec_fft_radix2_blocks_inv_sse42(float* data, std::int64_t length, std::int64_t block,
                                     const float* twiddles, int /*direction*/, std::int64_t /*width*/)
{
    tls_fftpasses_sse42::radix2Blocks<true>(data, length, block, twiddles);
}
