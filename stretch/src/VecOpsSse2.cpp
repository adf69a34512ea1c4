// The level-5 phase wrap (also used at levels 4 and 3) and the packed multiply-add of every SIMD
// level. Built for the x86-64 baseline: SSE2 instructions only.
#include "VecOpsLevels.h"

#include <cmath>
#include <emmintrin.h>

namespace
{
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kMinusInvTwoPi = -0.159154937f;
constexpr float kIntegral = 8388608.0f; // 2^23: floats at or above it are whole numbers
} // namespace

void vecop_wrap_phase_sse42(float* dst, const float* src, int n)
{
    const __m128 pi = _mm_set1_ps(kPi);
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    const __m128 scale = _mm_set1_ps(kMinusInvTwoPi);
    const __m128 integral = _mm_set1_ps(kIntegral);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const int main = n - (n % 4);
    int i = 0;
    for (; i < main; i += 4)
    {
        const __m128 y = _mm_add_ps(_mm_loadu_ps(src + i), pi);
        const __m128 b = _mm_mul_ps(y, scale);
        // trunc(b) - 1 for negative b, trunc(b) otherwise. The conversion only serves below
        // 2^23; above it (and for NaN) b is already whole and is taken as it is.
        const __m128 small = _mm_cmplt_ps(_mm_and_ps(b, absMask), integral);
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(b));
        __m128 k = _mm_or_ps(_mm_and_ps(small, truncated), _mm_andnot_ps(small, b));
        k = _mm_sub_ps(k, _mm_and_ps(_mm_cmplt_ps(b, _mm_setzero_ps()), one));
        _mm_storeu_ps(dst + i, _mm_add_ps(_mm_add_ps(y, _mm_mul_ps(twoPi, k)), pi));
    }
    for (; i < n; ++i)
    {
        const float y = src[i] + kPi;
        const float k = std::floor(y * kMinusInvTwoPi);
        dst[i] = y + kTwoPi * k + kPi;
    }
}

void vecop_add_product_packed_simd(float* dst, const float* a, const float* b, int n)
{
    if (n <= 0)
        return;
    dst[0] += a[0] * b[0];
    dst[1] += a[1] * b[1];
    if (n < 2)
        return;
    dst[2] += a[2] * b[2] - a[3] * b[3];
    dst[3] += a[2] * b[3] + a[3] * b[2];
    // Two bins per step; each product is rounded before the sum, as in the generic slot.
    const __m128 sign =
        _mm_castsi128_ps(_mm_set_epi32(0, static_cast<int>(0x80000000u), 0, static_cast<int>(0x80000000u)));
    int k = 2;
    for (; k + 1 < n; k += 2)
    {
        const __m128 va = _mm_loadu_ps(a + 2 * k);
        const __m128 vb = _mm_loadu_ps(b + 2 * k);
        const __m128 re = _mm_shuffle_ps(va, va, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 im = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 swapped = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 product = _mm_add_ps(_mm_mul_ps(re, vb), _mm_xor_ps(_mm_mul_ps(im, swapped), sign));
        _mm_storeu_ps(dst + 2 * k, _mm_add_ps(_mm_loadu_ps(dst + 2 * k), product));
    }
    for (; k < n; ++k) // an odd count leaves one bin
    {
        const float ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        dst[2 * k] += ar * br - ai * bi;
        dst[2 * k + 1] += ar * bi + ai * br;
    }
}

void vecop_add_const_sse2(float* dst, float c, int n)
{
    const __m128 value = _mm_set1_ps(c);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, _mm_add_ps(_mm_loadu_ps(dst + i), value));
    for (; i < n; ++i)
        dst[i] += c;
}
