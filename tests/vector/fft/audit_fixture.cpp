// Functions named as the SSE4.2 copy's, built with SSE4.1 (the last three raised to SSE4.2),
// for the test of that copy's per-function instruction rules: each uses one instruction of the
// extension its comment names.
#include <nmmintrin.h>
#include <smmintrin.h>

namespace tls_fft_audit_fixture
{

// SSE3, which its rule allows
void vec_fft_real_split_fwd_sse42(float* d)
{
    _mm_storeu_ps(d, _mm_addsub_ps(_mm_loadu_ps(d), _mm_loadu_ps(d + 4)));
}

// SSE4.1, above its rule (SSE3)
void vec_fft_real_split_inv_sse42(float* d)
{
    _mm_storeu_ps(d, _mm_blend_ps(_mm_loadu_ps(d), _mm_loadu_ps(d + 4), 5));
}

// SSSE3, which its rule allows
void vec_copy_bytes_nt_sse42(unsigned char* d)
{
    const __m128i* p = reinterpret_cast<const __m128i*>(d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_shuffle_epi8(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)));
}

// SSE4.1, which its rule allows
void vec_fft_sine_table_build_sse42(float* d)
{
    _mm_storeu_ps(d, _mm_dp_ps(_mm_loadu_ps(d), _mm_loadu_ps(d + 4), 0xF1));
}

// SSE4.1 in a kernel, which may use SSE2 only
void vec_fft_complex_order3_fwd_sse42(float* d)
{
    _mm_storeu_ps(d, _mm_blend_ps(_mm_loadu_ps(d), _mm_loadu_ps(d + 4), 10));
}

// SSE2 only: a kernel as it should be
void vec_fft_complex_order2_fwd_sse42(float* d)
{
    _mm_storeu_ps(d, _mm_add_ps(_mm_loadu_ps(d), _mm_loadu_ps(d + 4)));
}

// SSE4.2 in kernels, which may use SSE2 only: the copy's processor has these instructions, but
// its code must not need them
__attribute__((target("sse4.2,popcnt"))) int vec_fft_radix_forward_sse42(unsigned x)
{
    return _mm_popcnt_u32(x);
}

__attribute__((target("sse4.2,popcnt"))) unsigned vec_fft_radix_inverse_sse42(unsigned crc, unsigned x)
{
    return _mm_crc32_u32(crc, x);
}

__attribute__((target("sse4.2,popcnt"))) void vec_fft_complex_order4_fwd_sse42(long long* d)
{
    const __m128i* p = reinterpret_cast<const __m128i*>(d);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_cmpgt_epi64(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)));
}

} // namespace tls_fft_audit_fixture
