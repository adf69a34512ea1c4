// Magnitudes of complex integers, logarithms of other types, int16 norms, sums and deviations:
// SSE4.2 copy (same code as the SSE3 copy, own flags and instance).
#include "vec_intreduce.h"
#include "vec_stats.h"

#include "scale_rules.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>

#define VEC_CAT2(a, b) a##_##b
#define VEC_CAT(a, b) VEC_CAT2(a, b)
#define VEC_FN(name) VEC_CAT(name, sse42)
#define VEC_EXIT() ((void)0)

#include "norms_body.inc"
#include "magnitude_body.inc"
#include "ln_body.inc"
#include "sums_body.inc"
