// Radix-2 block passes, AVX copy (scalar arithmetic, built at this copy's level).
#include <cstdint>

#include "vec_fft_passes.h"

#define VEC_COPY_NAME(base) base##_avx
#define VEC_COPY_NS tls_fftpasses_avx
#include "fftpasses_copy.inl"
#undef VEC_COPY_NS
#undef VEC_COPY_NAME
