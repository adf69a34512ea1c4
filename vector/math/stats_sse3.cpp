// SSE3 copy of the mean, standard deviation, extrema, element-wise maximum, dot product and
// norm (the SSE copies share their code; the dot product's order for misaligned arrays differs).
#include "vec_stats.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <pmmintrin.h>
#include <utility>

#define VEC_CAT2(a, b) a##_##b
#define VEC_CAT(a, b) VEC_CAT2(a, b)
#define VEC_FN(name) VEC_CAT(name, sse3)
#define VEC_EXIT() ((void)0)
#define VEC_SHORT_ALIGNMENT 16

#include "stats_body.inc"
