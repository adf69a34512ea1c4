// The level-6 phase wrap: eight elements per step, then a group of four with a vector floor,
// then single elements. Built as an AVX copy (no AVX2, no FMA).
#include "VecOpsLevels.h"

#include <cmath>
#include <immintrin.h>

namespace
{
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;
constexpr float kMinusInvTwoPi = -0.159154937f;
} // namespace

void vecop_wrap_phase_avx(float* dst, const float* src, int n)
{
    const __m256 pi = _mm256_set1_ps(kPi);
    const __m256 twoPi = _mm256_set1_ps(kTwoPi);
    const __m256 scale = _mm256_set1_ps(kMinusInvTwoPi);
    const __m256 one = _mm256_set1_ps(1.0f);
    const int main = n - (n % 8);
    int i = 0;
    for (; i < main; i += 8)
    {
        const __m256 y = _mm256_add_ps(_mm256_loadu_ps(src + i), pi);
        const __m256 b = _mm256_mul_ps(y, scale);
        // trunc(b) - 1 for negative b: a whole negative b (an input of exactly pi) lands on -pi.
        const __m256 negative = _mm256_cmp_ps(b, _mm256_setzero_ps(), _CMP_LT_OQ);
        const __m256 k = _mm256_sub_ps(_mm256_round_ps(b, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                                       _mm256_and_ps(negative, one));
        _mm256_storeu_ps(dst + i, _mm256_add_ps(_mm256_add_ps(y, _mm256_mul_ps(twoPi, k)), pi));
    }
    if (n - i >= 4)
    {
        const __m128 y = _mm_add_ps(_mm_loadu_ps(src + i), _mm256_castps256_ps128(pi));
        const __m128 k = _mm_floor_ps(_mm_mul_ps(y, _mm256_castps256_ps128(scale)));
        const __m128 w = _mm_add_ps(_mm_add_ps(y, _mm_mul_ps(_mm256_castps256_ps128(twoPi), k)),
                                    _mm256_castps256_ps128(pi));
        _mm_storeu_ps(dst + i, w);
        i += 4;
    }
    for (; i < n; ++i)
    {
        const float y = src[i] + kPi;
        const float k = std::floor(y * kMinusInvTwoPi);
        dst[i] = y + kTwoPi * k + kPi;
    }
}
