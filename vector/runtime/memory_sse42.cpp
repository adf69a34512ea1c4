// SSE4.2 copy of the zero kernel (same code as the other SSE copy, own flags and instance).
#include "vec_memory.h"

#include <cstring>
#include <emmintrin.h>

namespace
{
#include "memory_sse_body.inc"
} // namespace

void* vec_zero_bytes_sse42(void* dst, std::int64_t bytes)
{
    return zeroBytesSse(dst, bytes);
}

VecStatus vec_zero_sse42(float* dst, int n)
{
    if (dst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    zeroBytesSse(dst, std::int64_t(n) * 4);
    return VEC_OK;
}
