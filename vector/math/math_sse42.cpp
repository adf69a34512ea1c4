// SSE4.2 copy of the exponential, logarithm, sine and cosine (same code as the other SSE copy,
// own flags, tables and instance).
#include "vec_math.h"

#include <cstdint>
#include <cstring>
#include <pmmintrin.h>

#define VEC_CAT2(a, b) a##_##b
#define VEC_CAT(a, b) VEC_CAT2(a, b)
#define VEC_FN(name) VEC_CAT(name, sse42)
#define VEC_EXIT() ((void)0)

#include "math_body.inc"
