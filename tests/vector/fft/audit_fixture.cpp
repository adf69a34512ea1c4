// Functions named as the SSE4.2 copy's, built with SSE4.1, for the test of that copy's
// per-function instruction rules: each uses one instruction of the extension its comment names.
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

} // namespace tls_fft_audit_fixture
