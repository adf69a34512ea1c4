// SSE3 copy of the selection kernels: thresholds to a value, clamps and
// complex thresholds. Same body as the other copies, own flags and instance.
#include "vec_select.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>

namespace
{
#include "select_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_sse3
#define VEC_COPY_EXIT() ((void)0)
#define VEC_COPY_IS_AVX 0
#include "select_entries.inc"
