// Radix-2 block passes, SSE4.2 copy (scalar arithmetic; SSE and SSE2 instructions only).
#include <cstdint>

#include "vec_fft_passes.h"

#define VEC_COPY_NAME(base) base##_sse42
#define VEC_COPY_NS tls_fftpasses_sse42
#include "fftpasses_copy.inl"
#undef VEC_COPY_NS
#undef VEC_COPY_NAME
