// SSE4.2 copy of the arithmetic, division, square-root, threshold and complex kernels
// (same code as the other SSE copy, own flags and instance).
#include "vec_arith.h"
#include "vec_complex.h"
#include "vec_memory.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace
{
#include "complex_body.inc"
#include "threshold_body.inc"
#include "sse_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_sse42
#define VEC_COPY_EXIT() ((void)0)
#define VEC_COPY_WIDE __m128
#define VEC_COPY_MAGNITUDE magnitudeKernel
#define VEC_COPY_FULL_ARITH 1
#include "complex_entries.inc"
#include "sse_entries.inc"
