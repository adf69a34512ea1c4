// AVX copy (128-bit code; clears the upper register halves on return) of the reductions: split and
// double magnitudes, double and int16 extrema, norms. Same body as the other copies.
#include "vec_reduce.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace
{
#include "reduce_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_avx
#define VEC_COPY_EXIT() _mm256_zeroupper()
#define VEC_COPY_IS_AVX 1
#define VEC_COPY_IS_SSE3 0
#include "reduce_entries.inc"
