// The three copies' radix pieces side by side, for the tests that hold them against the scalar
// model of RadixReference.h.
#pragma once

#include "RadixReference.h"
#include "VecTestSupport.h"
#include "vec_fft.h"
#include "vec_fft_blocks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace radix_test
{

using RadixFn = void (*)(const float*, float*, int, const float*, const int32_t*, float*);
using LeafFn = void (*)(float*, int64_t, const float*, float*, int);

struct RadixCopy
{
    radix_ref::Copy copy;
    const char* name;
    VecCpuFeature needs;
    float* (*builder)(int m, const float* sine, int tableOrder, float* dst);
    float* (*sineBuild)(int order, float* table);
    RadixFn forward;
    RadixFn inverse;
    VecStatus (*getSize)(int, int, int, int*, int*, int*);
    VecStatus (*init)(FftRealSpec**, int, int, int, void*, void*);
    int minPasses; // complex orders the radix passes run
    int maxPasses;
    int maxTable;   // largest complex order a set-up record holds a radix table for
    int alignment;  // a destination aligned to this is the pass buffer
    int leafRecord; // the smallest large real order and its leaves' complex order
    int leafOrder;
    LeafFn leafForward; // the leaf transforms: complex orders minLeaf to maxLeaf
    LeafFn leafInverse;
    int minLeaf;
    int maxLeaf;
    int lanes; // values per run of the split layout
};

inline const RadixCopy kRadixCopies[] = {
    {radix_ref::Copy::Avx,
     "avx",
     vec_test::needsAvx,
     vec_fft_radix_twiddles_avx,
     vec_fft_sine_table_build_avx,
     vec_fft_radix_forward_avx,
     vec_fft_radix_inverse_avx,
     vec_fft_get_size_avx,
     vec_fft_init_avx,
     7,
     18,
     18,
     32,
     20,
     15,
     vec_fft_leaf_forward_avx,
     vec_fft_leaf_inverse_avx,
     7,
     18,
     8},
    {radix_ref::Copy::Sse42,
     "sse42",
     vec_test::needsSse42,
     vec_fft_radix_twiddles_sse42,
     vec_fft_sine_table_build_sse42,
     vec_fft_radix_forward_sse42,
     vec_fft_radix_inverse_sse42,
     vec_fft_get_size_sse42,
     vec_fft_init_sse42,
     6,
     17,
     17,
     16,
     19,
     14,
     vec_fft_leaf_forward_sse42,
     vec_fft_leaf_inverse_sse42,
     6,
     17,
     4},
    // The engine runs the SSE3 copy on SSE2 processors too.
    {radix_ref::Copy::Sse3,
     "sse3",
     vec_test::needsSse2,
     vec_fft_radix_twiddles_sse3,
     vec_fft_sine_table_build_sse3,
     vec_fft_radix_forward_sse3,
     vec_fft_radix_inverse_sse3,
     vec_fft_get_size_sse3,
     vec_fft_init_sse3,
     6,
     15,
     16,
     16,
     18,
     13,
     vec_fft_leaf_forward_sse3,
     vec_fft_leaf_inverse_sse3,
     6,
     16,
     4},
};

// The sine table order the set-up of a radix order passes: the static table's 10 up to real order
// 10, the generated table of the real order above.
inline int tableOrderOf(int m)
{
    return std::max(10, m + 1);
}

// A quarter-wave sine table of order a as the copy's set-up reads it: the static table for 10,
// else the copy's own generated one.
struct SineSource
{
    SineSource(const RadixCopy& copy, int a) : order(a)
    {
        if (a == 10)
        {
            table = vec_fft_sine_table;
            return;
        }
        storage.resize((std::size_t(1) << (a - 2)) + 1 + 16);
        auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        float* aligned = storage.data() + ((32 - base % 32) % 32) / sizeof(float);
        copy.sineBuild(a, aligned);
        table = aligned;
    }
    std::vector<float> storage;
    const float* table = nullptr;
    int order;
};

} // namespace radix_test
