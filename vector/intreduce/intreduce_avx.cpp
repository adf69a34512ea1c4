// Magnitudes of complex integers, logarithms of other types, int16 norms:
// AVX copy: the same 128-bit code as the SSE copies (VEX-encoded), clearing the upper register
// halves before returning; no sums, no float-output magnitude, no out-of-place float logarithm.
#include "vec_intreduce.h"
#include "vec_stats.h"

#include "scale_rules.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#define VEC_CAT2(a, b) a##_##b
#define VEC_CAT(a, b) VEC_CAT2(a, b)
#define VEC_FN(name) VEC_CAT(name, avx)
#define VEC_EXIT() _mm256_zeroupper()
#define VEC_COPY_AVX 1

#include "norms_body.inc"
#include "magnitude_body.inc"
#include "ln_body.inc"
