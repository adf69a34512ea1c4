// SSE4.2 copy of the scaled integer kernels (its int16 division uses the refined reciprocal,
// its unsigned 8-bit division by a constant a byte shuffle).
#include "scale_rules.h"
#include "vec_scaled.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#define SCALED_NAME(base) base##_sse42
#define SCALED_SSE42 1
#include "scaled_body.inc"
