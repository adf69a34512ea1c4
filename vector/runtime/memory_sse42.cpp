// SSE4.2 copy of the zero kernel (same code as the other SSE copy, own flags and instance).
#include "vec_memory.h"

#include <cstring>
#include <emmintrin.h>

namespace
{
#include "memory_sse_body.inc"
} // namespace

#define VEC_COPY_NAME(base) base##_sse42
#include "memory_sse_entries.inc"
