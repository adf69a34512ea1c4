// Exported pieces of one processor copy (vec_fft_blocks.h): thin entries over the bodies of
// fft_copy_impl.inl that the copy's transforms run, written once for every copy.
//
// Included at file scope by fft_copy_entries.inl, with VEC_FFT_COPY(name) and VEC_FFT_NS as
// there, and VEC_FFT_WITH_WHOLE_BITREVERSE defined where the copy has whole-array reversals.

void VEC_FFT_COPY(vec_fft_spec_clear)(void* p, int bytes)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_spec_clear)(p, bytes);
}

float* VEC_FFT_COPY(vec_fft_sine_table_build)(int order, float* table)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_sine_table_build)(order, table);
}

float* VEC_FFT_COPY(vec_fft_split_twiddles_fwd)(int order, const float* source, int sourceOrder, float* dst)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_split_twiddles_fwd)(order, source, sourceOrder, dst);
}

float* VEC_FFT_COPY(vec_fft_split_twiddles_inv)(int order, const float* source, int sourceOrder, float* dst)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_split_twiddles_inv)(order, source, sourceOrder, dst);
}

void VEC_FFT_COPY(vec_fft_large_sizes)(int m, int* tableBytes, int* initBytes, int* workBytes)
{
    std::int64_t tables = 0;
    std::int64_t work = 0;
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_large_sizes)(m, tables, work);
    *tableBytes = static_cast<int>(tables);
    *initBytes = 0;
    *workBytes = static_cast<int>(work);
}

void VEC_FFT_COPY(vec_fft_large_sizes_level)(int m, int* tableBytes, int* initBytes, int* workBytes)
{
    std::int64_t tables = 0;
    std::int64_t work = 0;
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_large_sizes_level)(m, tables, work);
    *tableBytes = static_cast<int>(tables);
    *initBytes = 0;
    *workBytes = static_cast<int>(work);
}

void* VEC_FFT_COPY(vec_fft_large_init)(FftRealSpec* spec, int m, const float* source, int sourceOrder,
                                       void* position)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_large_init)(spec, m, source, sourceOrder, position);
}

void* VEC_FFT_COPY(vec_fft_large_level_init)(FftRealSpec* spec, int m, const float* source, int sourceOrder,
                                             int depth, void* position)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_large_level_init)(spec, m, source, sourceOrder, depth, position);
}

void VEC_FFT_COPY(vec_fft_real_split_fwd)(float* data, int n, const float* table)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_real_split_fwd)(data, n, table);
}

void VEC_FFT_COPY(vec_fft_real_split_inv)(const float* src, float* dst, int n, const float* table)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_real_split_inv)(src, dst, n, table);
}

void VEC_FFT_COPY(vec_fft_large_forward)(const FftRealSpec* spec, const float* src, float* dst, int m,
                                         void* work)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_large_forward)(spec, src, dst, m, static_cast<float*>(work));
}

void VEC_FFT_COPY(vec_fft_large_inverse)(const FftRealSpec* spec, const float* src, float* dst, int m,
                                         void* work)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_large_inverse)(spec, src, dst, m, static_cast<float*>(work));
}

void VEC_FFT_COPY(vec_fft_large_level_forward)(const FftRealSpec* spec, float* data, int m, int depth,
                                               void* work)
{
    VEC_FFT_NS::largeLevel<false>(spec, data, m, depth, static_cast<float*>(work), spec->scaleForward != 0,
                                  false);
}

void VEC_FFT_COPY(vec_fft_large_level_inverse)(const FftRealSpec* spec, float* data, int m, int depth,
                                               void* work)
{
    // the inverse level leaves its split runs with real and imaginary parts exchanged
    VEC_FFT_NS::largeLevel<true>(spec, data, m, depth, static_cast<float*>(work), spec->scaleInverse != 0,
                                 false);
    VEC_FFT_NS::swapSplitParts(data, std::int64_t{1} << m);
}

void VEC_FFT_COPY(vec_fft_gather_rows)(const float* src, float* block, int stride, int rows, int cols)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_gather_rows)(src, block, stride, rows, cols);
}

void VEC_FFT_COPY(vec_fft_scatter_rows)(float* dst, const float* block, int stride, int rows, int cols,
                                        int interleave)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_scatter_rows)(dst, block, stride, rows, cols, interleave);
}

void VEC_FFT_COPY(vec_fft_bitrev_swap_pairs)(float* block, std::int64_t count, const std::int32_t* pairs)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_bitrev_swap_pairs)(block, count, pairs);
}

namespace VEC_FFT_NS
{
namespace
{

// A column pass from src to dst (in place when they are the same block).
template <int R, bool Inverse>
void columnPassEntry(float* src, float* dst, int h, int groups, const float* tw)
{
    const std::int64_t values = std::int64_t{R} * h * groups;
    if (dst != src)
        std::memcpy(dst, src, static_cast<std::size_t>(8 * values));
    if (R == 4 && groups == 1)
        columnPassLast<Inverse>(dst, 4 * (h / kLanes), kLanes, tw);
    else
        columnPass<R, Inverse>(dst, std::int64_t{R} * groups, h, 1, tw);
}

} // namespace
} // namespace VEC_FFT_NS

void VEC_FFT_COPY(vec_fft_column_radix4_fwd)(float* src, float* dst, int h, int groups, const float* twiddles)
{
    VEC_FFT_NS::columnPassEntry<4, false>(src, dst, h, groups, twiddles);
}

void VEC_FFT_COPY(vec_fft_column_radix4_inv)(float* src, float* dst, int h, int groups, const float* twiddles)
{
    VEC_FFT_NS::columnPassEntry<4, true>(src, dst, h, groups, twiddles);
}

void VEC_FFT_COPY(vec_fft_column_radix8_fwd)(float* src, float* dst, int h, int groups, const float* twiddles)
{
    VEC_FFT_NS::columnPassEntry<8, false>(src, dst, h, groups, twiddles);
}

void VEC_FFT_COPY(vec_fft_column_radix8_inv)(float* src, float* dst, int h, int groups, const float* twiddles)
{
    VEC_FFT_NS::columnPassEntry<8, true>(src, dst, h, groups, twiddles);
}

VecStatus VEC_FFT_COPY(vec_fft_copy)(const void* src, void* dst, int bytes)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_fft_copy)(src, dst, bytes);
}

void* VEC_FFT_COPY(vec_copy_bytes_nt)(const void* src, void* dst, int bytes)
{
    return VEC_FFT_NS::VEC_FFT_COPY(vec_copy_bytes_nt)(src, dst, bytes);
}

#ifdef VEC_FFT_WITH_WHOLE_BITREVERSE

void VEC_FFT_COPY(vec_fft_bitrev_inplace)(float* data, std::int64_t n, const std::int32_t* table)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_bitrev_inplace)(data, n, table);
}

void VEC_FFT_COPY(vec_fft_bitrev_copy)(const float* src, float* dst, std::int64_t n,
                                       const std::int32_t* table)
{
    VEC_FFT_NS::VEC_FFT_COPY(vec_fft_bitrev_copy)(src, dst, n, table);
}

#endif
