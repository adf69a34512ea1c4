// AVX copy (128-bit code; clears the upper register halves on return) of the selection kernels: thresholds to
// a value, clamps and complex thresholds. Same body as the other copies, own flags and instance.
#include "vec_select.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace
{
#include "select_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_avx
#define VEC_COPY_EXIT() _mm256_zeroupper()
#define VEC_COPY_IS_AVX 1
#include "select_entries.inc"
