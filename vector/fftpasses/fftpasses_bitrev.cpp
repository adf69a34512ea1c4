// Bit-reverse permutations for 4-, 8- and 16-byte elements (the large-order path's
// permutations for other element sizes) and the gather/scatter of two planes into the 4-lane
// split layout. Elements are only moved, never computed with, so one build for the x86-64
// baseline serves every processor copy.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "vec_fft_passes.h"

namespace
{

using std::int32_t;
using std::int64_t;

template <int Bytes> struct Element
{
    unsigned char bytes[Bytes];
};

template <int Bytes> inline Element<Bytes> loadAt(const void* base, int64_t i)
{
    Element<Bytes> e;
    std::memcpy(&e, static_cast<const unsigned char*>(base) + Bytes * i, Bytes);
    return e;
}

template <int Bytes> inline void storeAt(void* base, int64_t i, const Element<Bytes>& e)
{
    std::memcpy(static_cast<unsigned char*>(base) + Bytes * i, &e, Bytes);
}

template <int Bytes> inline void exchange(void* data, int64_t a, int64_t b)
{
    const Element<Bytes> x = loadAt<Bytes>(data, a);
    storeAt<Bytes>(data, a, loadAt<Bytes>(data, b));
    storeAt<Bytes>(data, b, x);
}

inline int64_t reverseBits(int64_t j, int bits)
{
    int64_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((j >> b) & 1) << (bits - 1 - b);
    return r;
}

inline int log2Of(int64_t n)
{
    int bits = 0;
    while ((int64_t{1} << bits) < n)
        ++bits;
    return bits;
}

// Counts up to 8 (or when no table covers them): element by element.
template <int Bytes> void reverseDirect(const void* src, void* dst, int64_t count)
{
    const int bits = log2Of(count);
    if (src == dst)
    {
        for (int64_t j = 0; j < count; ++j)
        {
            const int64_t r = reverseBits(j, bits);
            if (j < r)
                exchange<Bytes>(dst, j, r);
        }
        return;
    }
    for (int64_t j = 0; j < count; ++j)
        storeAt<Bytes>(dst, reverseBits(j, bits), loadAt<Bytes>(src, j));
}

// ---- Pair list (vec_fft_bitrev_pairs of log2 count bits): entry 4k addresses element 2k ----
// For each pair (k, c): 2k <-> 2c, 2k+1 <-> 2c+half, 2k+half <-> 2c+1, 2k+half+1 <-> 2c+half+1;
// then 2k+1 <-> 2k+half for k = 0 and each self-reverse k.

template <int Bytes> void swapPairs(void* data, int64_t count, const int32_t* pairs)
{
    if (count < 4)
        return;
    const int64_t half = count / 2;
    const int32_t* p = pairs;
    for (; *p != 0; p += 2)
    {
        const int64_t k2 = p[0] / 2;
        const int64_t c2 = p[1] / 2;
        exchange<Bytes>(data, k2, c2);
        exchange<Bytes>(data, k2 + 1, c2 + half);
        exchange<Bytes>(data, k2 + half, c2 + 1);
        exchange<Bytes>(data, k2 + half + 1, c2 + half + 1);
    }
    exchange<Bytes>(data, 1, half);
    for (++p; *p != 0; ++p)
        exchange<Bytes>(data, p[0] / 2 + 1, p[0] / 2 + half);
}

template <int Bytes> void copyPairs(const void* src, void* dst, int64_t count, const int32_t* pairs)
{
    if (count < 8)
    {
        if (count < 1)
            return;
        storeAt<Bytes>(dst, 0, loadAt<Bytes>(src, 0));
        storeAt<Bytes>(dst, count - 1, loadAt<Bytes>(src, count - 1));
        if (count > 3)
        {
            storeAt<Bytes>(dst, 1, loadAt<Bytes>(src, 2));
            storeAt<Bytes>(dst, 2, loadAt<Bytes>(src, 1));
        }
        return;
    }
    const int64_t half = count / 2;
    auto both = [&](int64_t a, int64_t b)
    {
        const Element<Bytes> x = loadAt<Bytes>(src, a);
        storeAt<Bytes>(dst, a, loadAt<Bytes>(src, b));
        storeAt<Bytes>(dst, b, x);
    };
    const int32_t* p = pairs;
    for (; *p != 0; p += 2)
    {
        const int64_t k2 = p[0] / 2;
        const int64_t c2 = p[1] / 2;
        both(k2, c2);
        both(k2 + 1, c2 + half);
        both(k2 + half, c2 + 1);
        both(k2 + half + 1, c2 + half + 1);
    }
    // self-reverse blocks: 2k and 2k+half+1 stay, 2k+1 and 2k+half exchange
    auto self = [&](int64_t k2)
    {
        storeAt<Bytes>(dst, k2, loadAt<Bytes>(src, k2));
        storeAt<Bytes>(dst, k2 + half + 1, loadAt<Bytes>(src, k2 + half + 1));
        both(k2 + 1, k2 + half);
    };
    self(0);
    for (++p; *p != 0; ++p)
        self(p[0] / 2);
}

// ---- Block table (vec_fft_bitrev_table of order log2 count): the array as four quarters,
// block i the elements 4i..4i+3 of every quarter; quarter q, position 4i + l goes to quarter
// bitrev2(l), position 4t + bitrev2(q), t = bitrev_(m-4)(i) = table[i] / 8 ----

constexpr int kRev2[4] = {0, 2, 1, 3};

template <int Bytes> void blockReverseInPlace(void* data, int64_t count, const int32_t* table)
{
    if (count < 16)
    {
        reverseDirect<Bytes>(data, data, count);
        return;
    }
    const int64_t quarter = count / 4;
    for (int64_t i = count / 16 - 1; i >= 0; --i)
    {
        const int64_t t = table[i] / 8;
        if (t < i)
            continue; // exchanged at its partner
        Element<Bytes> bi[16];
        Element<Bytes> bt[16];
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
            {
                bi[4 * q + l] = loadAt<Bytes>(data, q * quarter + 4 * i + l);
                bt[4 * q + l] = loadAt<Bytes>(data, q * quarter + 4 * t + l);
            }
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
            {
                storeAt<Bytes>(data, kRev2[l] * quarter + 4 * t + kRev2[q], bi[4 * q + l]);
                if (t != i)
                    storeAt<Bytes>(data, kRev2[l] * quarter + 4 * i + kRev2[q], bt[4 * q + l]);
            }
    }
}

// Out of place: source order (reads sequential) up to sweepLimit elements, destination order
// (writes sequential) above, where the destination's lines would otherwise be written back
// partly filled.
template <int Bytes>
void blockReverseCopy(const void* src, void* dst, int64_t count, const int32_t* table, int64_t sweepLimit)
{
    if (count < 16)
    {
        reverseDirect<Bytes>(src, dst, count);
        return;
    }
    const int64_t quarter = count / 4;
    const bool sourceOrder = count <= sweepLimit;
    for (int64_t i = 0; i < count / 16; ++i)
    {
        const int64_t t = table[i] / 8;
        // source order: source block i to destination block t; else destination block i from t
        const int64_t from = sourceOrder ? i : t;
        const int64_t to = sourceOrder ? t : i;
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
                storeAt<Bytes>(dst, kRev2[l] * quarter + 4 * to + kRev2[q],
                               loadAt<Bytes>(src, q * quarter + 4 * from + l));
    }
}

inline bool aligned16(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

} // namespace

void vec_fft_bitrev_swap_pairs_4(float* data, std::int64_t count, const std::int32_t* pairs)
{
    swapPairs<4>(data, count, pairs);
}

void vec_fft_bitrev_swap_pairs_8_narrow(float* data, std::int64_t count, const std::int32_t* pairs)
{
    swapPairs<8>(data, count, pairs);
}

void vec_fft_bitrev_swap_pairs_8_wide(float* data, std::int64_t count, const std::int32_t* pairs)
{
    swapPairs<8>(data, count, pairs);
}

void vec_fft_bitrev_swap_pairs_16(double* data, std::int64_t count, const std::int32_t* pairs)
{
    swapPairs<16>(data, count, pairs);
}

void vec_fft_bitrev_copy_pairs_4(const float* src, float* dst, std::int64_t count, const std::int32_t* pairs)
{
    copyPairs<4>(src, dst, count, pairs);
}

void vec_fft_bitrev_copy_pairs_8(const float* src, float* dst, std::int64_t count, const std::int32_t* pairs)
{
    copyPairs<8>(src, dst, count, pairs);
}

void vec_fft_bitrev_inplace_4(float* data, std::int64_t count, const std::int32_t* table)
{
    blockReverseInPlace<4>(data, count, table);
}

void vec_fft_bitrev_copy_4(const float* src, float* dst, std::int64_t count, const std::int32_t* table)
{
    blockReverseCopy<4>(src, dst, count, table, 131072);
}

void vec_fft_bitrev_inplace_8d(double* data, std::int64_t count, const std::int32_t* table)
{
    blockReverseInPlace<8>(data, count, table);
}

void vec_fft_bitrev_copy_8d(const double* src, double* dst, std::int64_t count, const std::int32_t* table)
{
    blockReverseCopy<8>(src, dst, count, table, 65536);
}

void vec_fft_bitrev_inplace_16(double* data, std::int64_t count, const std::int32_t* table)
{
    blockReverseInPlace<16>(data, count, table);
}

void vec_fft_bitrev_copy_16(const double* src, double* dst, std::int64_t count, const std::int32_t* table)
{
    blockReverseCopy<16>(src, dst, count, table, 65536);
}

void vec_fft_gather_planes_sse(const float* re, const float* im, float* block, std::int64_t stride,
                               std::int64_t rows, std::int64_t cols)
{
    const bool alignedPlanes = aligned16(re) && aligned16(im) && stride % 4 == 0;
    for (std::int64_t r = 0; r < rows; ++r)
    {
        const float* rowRe = re + r * stride;
        const float* rowIm = im + r * stride;
        float* to = block + 2 * r * cols;
        for (std::int64_t c = 0; c < cols; c += 4, to += 8)
        {
            const __m128 a = alignedPlanes ? _mm_load_ps(rowRe + c) : _mm_loadu_ps(rowRe + c);
            const __m128 b = alignedPlanes ? _mm_load_ps(rowIm + c) : _mm_loadu_ps(rowIm + c);
            _mm_storeu_ps(to, a);
            _mm_storeu_ps(to + 4, b);
        }
    }
}

void vec_fft_scatter_planes_sse(float* re, float* im, const float* block, std::int64_t stride,
                                std::int64_t rows, std::int64_t cols)
{
    const bool alignedPlanes = aligned16(re) && aligned16(im) && stride % 4 == 0;
    for (std::int64_t r = 0; r < rows; ++r)
    {
        float* rowRe = re + r * stride;
        float* rowIm = im + r * stride;
        const float* from = block + 2 * r * cols;
        for (std::int64_t c = 0; c < cols; c += 4, from += 8)
        {
            const __m128 a = _mm_loadu_ps(from);
            const __m128 b = _mm_loadu_ps(from + 4);
            if (alignedPlanes)
            {
                _mm_store_ps(rowRe + c, a);
                _mm_store_ps(rowIm + c, b);
            }
            else
            {
                _mm_storeu_ps(rowRe + c, a);
                _mm_storeu_ps(rowIm + c, b);
            }
        }
    }
}
