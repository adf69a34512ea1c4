// SSE4.2 copy of the reductions: split and
// double magnitudes, double and int16 extrema, norms. Same body as the other copies.
#include "vec_reduce.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>

namespace
{
#include "reduce_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_sse42
#define VEC_COPY_EXIT() ((void)0)
#define VEC_COPY_IS_AVX 0
#define VEC_COPY_IS_SSE3 0
#include "reduce_entries.inc"
