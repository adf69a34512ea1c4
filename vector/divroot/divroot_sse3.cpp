// SSE3 copy of the double and complex division and square-root workers (no AVX copy exists).
// Same body as the other SSE copy, own flags and instance.
#include "vec_divroot.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <pmmintrin.h>

namespace
{
#include "divroot_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_sse3
#define VEC_COPY_SIGN_BITS 1
#include "divroot_entries.inc"
