// SSE3 copy of the scaled integer kernels (its int16 division uses the shift method).
#include "scale_rules.h"
#include "vec_scaled.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

#define SCALED_NAME(base) base##_sse3
#define SCALED_SSE42 0
#include "scaled_body.inc"
