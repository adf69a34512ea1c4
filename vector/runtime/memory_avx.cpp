// AVX copy of the zero, fill and copy kernels (AVX only: no AVX2, no FMA).
#include "vec_memory.h"

#include <cstring>
#include <immintrin.h>

namespace
{
// Zeroing switches to streaming stores only above this size, and vec_zero_bytes_nt_avx also
// requires the size to exceed the cache size reported by vec_cache_size.
constexpr std::int64_t zeroNonTemporalFloor = 2097152; // 2 MB
// Compared with the count left after the 32-byte alignment head: at or above it, storePlan stores
// from the end backwards in 16-byte aligned steps.
constexpr std::int64_t zeroBackwardFrom = 32768;
// Compared with the count left after the destination alignment head: at or above it, copyBytes
// hands the rest to copyBackward.
constexpr std::int64_t copyBackwardFrom = 16384;

using Byte = std::uint8_t;

std::uintptr_t address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// A 32-byte pattern and its low scalar parts, for zero (all 0) and the fills.
struct Pattern
{
    __m256i v32;
    // Source of the 8-, 4-, 2- and 1-byte tail stores, which take its low bytes; these stay in
    // phase with the pattern because the destination is aligned to the element size.
    std::uint64_t s64;
};

void store8(Byte* p, std::uint64_t v)
{
    std::memcpy(p, &v, 8);
}
void store4(Byte* p, std::uint64_t v)
{
    const auto x = std::uint32_t(v);
    std::memcpy(p, &x, 4);
}
void store2(Byte* p, std::uint64_t v)
{
    const auto x = std::uint16_t(v);
    std::memcpy(p, &x, 2);
}

// Power-of-two tail: r < 256 bytes, largest piece first, single byte last.
void storeTail(Byte* p, std::int64_t r, const Pattern& pat)
{
    // Each set bit of r writes one piece, so r = 45 (32+8+4+1) gives a 32-byte, an 8-byte, a
    // 4-byte and a 1-byte store; bits at 256 and above are ignored, so callers pass r < 256.
    if (r & 128)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pat.v32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), pat.v32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), pat.v32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 96), pat.v32);
        p += 128;
    }
    if (r & 64)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pat.v32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), pat.v32);
        p += 64;
    }
    if (r & 32)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pat.v32);
        p += 32;
    }
    if (r & 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(pat.v32));
        p += 16;
    }
    if (r & 8)
    {
        store8(p, pat.s64);
        p += 8;
    }
    if (r & 4)
    {
        store4(p, pat.s64);
        p += 4;
    }
    if (r & 2)
    {
        store2(p, pat.s64);
        p += 2;
    }
    if (r & 1)
        *p = Byte(pat.s64);
}

// The ordinary store plan of the zero kernel, also used by the fills. The destination must be
// aligned to the pattern's period, which b is a multiple of; every store then stays in phase.
void storePlan(Byte* p, std::int64_t b, const Pattern& pat)
{
    if (b < 256)
    {
        storeTail(p, b, pat);
        return;
    }
    // One unaligned 32-byte store covers the bytes up to the next 32-byte boundary, but p advances
    // only 32 - mis (mis = 12 advances 20); the overlap rewrites the same values, and b >= 256
    // keeps the store in range.
    if (const std::uintptr_t mis = address(p) & 31)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pat.v32);
        p += 32 - mis;
        b -= std::int64_t(32 - mis);
    }
    if (b >= zeroBackwardFrom)
    {
        // Unaligned last 64 first, then aligned 64-byte steps from the end towards the start.
        if (b & 63)
        {
            // b >= 32768 here, so these two stores stay inside the buffer; after rounding b down
            // to a multiple of 64, the loop's q lands exactly on p.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + b - 64), pat.v32);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + b - 32), pat.v32);
            b &= ~std::int64_t(63);
        }
        const __m128i v = _mm256_castsi256_si128(pat.v32);
        for (Byte* q = p + b; q != p;)
        {
            q -= 64;
            // Aligned 16-byte stores are valid because the head step left p 32-byte aligned and
            // every q is p plus a multiple of 64.
            _mm_store_si128(reinterpret_cast<__m128i*>(q + 48), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(q + 32), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(q + 16), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
        }
        return;
    }
    // Each 256-byte block is written with eight aligned 32-byte stores, highest offset first; the
    // remainder below 256 goes to storeTail.
    for (; b >= 256; b -= 256, p += 256)
    {
        for (int k = 7; k >= 0; --k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32 * k), pat.v32);
    }
    if (b > 0)
        storeTail(p, b, pat);
}

void zeroNonTemporal(Byte* p, std::int64_t b)
{
    const __m256 z = _mm256_setzero_ps();
    // k is the distance to the next 64-byte boundary (an address ending in 0x28 gives 24) and 0
    // when already aligned; the two unaligned stores cover it, which relies on b >= 64, true since
    // callers pass more than 2 MB.
    if (const std::uintptr_t k = (64 - (address(p) & 63)) & 63)
    {
        _mm256_storeu_ps(reinterpret_cast<float*>(p), z);
        _mm256_storeu_ps(reinterpret_cast<float*>(p + 32), z);
        p += k;
        b -= std::int64_t(k);
    }
    // After the head p is 64-byte aligned, as the 32-byte streaming stores require.
    for (std::int64_t steps = b / 64; steps > 0; --steps, p += 64)
    {
        _mm256_stream_ps(reinterpret_cast<float*>(p), z);
        _mm256_stream_ps(reinterpret_cast<float*>(p + 32), z);
    }
    // The 32- and 16-byte pieces are still aligned, so they are streamed; pieces below 16 bytes
    // use ordinary stores.
    if (b & 32)
    {
        _mm256_stream_ps(reinterpret_cast<float*>(p), z);
        p += 32;
    }
    if (b & 16)
    {
        _mm_stream_ps(reinterpret_cast<float*>(p), _mm_setzero_ps());
        p += 16;
    }
    if (b & 8)
    {
        store8(p, 0);
        p += 8;
    }
    if (b & 4)
    {
        store4(p, 0);
        p += 4;
    }
    if (b & 2)
    {
        store2(p, 0);
        p += 2;
    }
    if (b & 1)
        *p = 0;
    _mm_sfence(); // the streamed zeros are visible before we return
}

// ---- Copy -----------------------------------------------------------------------------------

void copyTail(const Byte* s, Byte* d, std::int64_t r)
{
    // Same bit-by-bit split as storeTail, with unaligned loads and stores from the low end
    // upwards; r must be below 256.
    if (r & 128)
    {
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32 * k)));
        s += 128;
        d += 128;
    }
    if (r & 64)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
        s += 64;
        d += 64;
    }
    if (r & 32)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
        s += 32;
        d += 32;
    }
    if (r & 16)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
        s += 16;
        d += 16;
    }
    if (r & 8)
    {
        std::memcpy(d, s, 8);
        s += 8;
        d += 8;
    }
    if (r & 4)
    {
        std::memcpy(d, s, 4);
        s += 4;
        d += 4;
    }
    if (r & 2)
    {
        std::memcpy(d, s, 2);
        s += 2;
        d += 2;
    }
    if (r & 1)
        *d = *s;
}

// From the end towards the start, 64 bytes a step of 16-byte loads and aligned stores; d is
// 32-byte aligned. The unaligned last 64 bytes go first so the loop needs no bounds test.
template <bool alignedSource> void copyBackward(const Byte* s, Byte* d, std::int64_t b)
{
    if (b & 63)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + b - 64),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + b - 64)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + b - 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + b - 32)));
        b &= ~std::int64_t(63);
    }
    // b is now a multiple of 64, so i runs from b - 64 down to 0 and covers every block; d + i + k
    // is 16-byte aligned because d is 32-byte aligned.
    for (std::int64_t i = b - 64; i >= 0; i -= 64)
    {
        for (int k = 48; k >= 0; k -= 16)
        {
            const auto* from = reinterpret_cast<const __m128i*>(s + i + k);
            const __m128i v = alignedSource ? _mm_load_si128(from) : _mm_loadu_si128(from);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i + k), v);
        }
    }
}

void copyBytes(const Byte* s, Byte* d, std::int64_t b)
{
    if (b < 256)
    {
        copyTail(s, d, b);
        return;
    }
    // Same head trick as storePlan: after it d is 32-byte aligned, and s moves by the same k, so
    // s's remaining misalignment picks the path below.
    if (const std::uintptr_t mis = address(d) & 31)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
        const std::uintptr_t k = 32 - mis;
        s += k;
        d += k;
        b -= std::int64_t(k);
    }
    // A 32-byte aligned source uses aligned loads; otherwise large counts go backwards with
    // unaligned loads, a source off a 16-byte boundary uses 64-byte steps of unaligned 16-byte
    // loads, and a 16-byte aligned source uses 256-byte steps of unaligned 32-byte loads.
    if ((address(s) & 31) == 0)
    {
        if (b >= copyBackwardFrom)
        {
            copyBackward<true>(s, d, b);
            return;
        }
        for (; b >= 256; b -= 256, s += 256, d += 256)
            for (int k = 224; k >= 0; k -= 32)
                _mm256_store_si256(reinterpret_cast<__m256i*>(d + k),
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(s + k)));
    }
    else if (b >= copyBackwardFrom)
    {
        copyBackward<false>(s, d, b);
        return;
    }
    else if ((address(s) & 15) != 0)
    {
        for (; b >= 64; b -= 64, s += 64, d += 64)
            for (int k = 0; k < 64; k += 16)
                _mm_store_si128(reinterpret_cast<__m128i*>(d + k),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
    }
    else
    {
        for (; b >= 256; b -= 256, s += 256, d += 256)
            for (int k = 224; k >= 0; k -= 32)
                _mm256_store_si256(reinterpret_cast<__m256i*>(d + k),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)));
    }
    // What is left is below 256, or below 64 after the 64-byte loop, as copyTail requires.
    if (b > 0)
        copyTail(s, d, b);
}

// ---- Fill -----------------------------------------------------------------------------------

void* fill(void* dst, std::int64_t bytes, int elementSize, std::uint64_t element)
{
    // A non-positive count, as from n <= 0 in the fill entries, writes nothing.
    if (bytes <= 0)
        return dst;
    auto* p = static_cast<Byte*>(dst);
    // elementSize is 1, 2 or 4 from the entries below, so the mask is 0, 1 or 3; a byte fill never
    // takes this path.
    if ((address(p) & std::uintptr_t(elementSize - 1)) != 0)
    {
        // Not aligned to the element: element by element keeps every element whole.
        for (; bytes > 0; bytes -= elementSize, p += elementSize)
            std::memcpy(p, &element, std::size_t(elementSize));
        return dst;
    }
    std::uint64_t s64 = element;
    // Doubles the element until it fills 64 bits: elementSize 2 with element 0x1234 gives
    // 0x12341234 and then 0x1234123412341234.
    for (int width = elementSize * 8; width < 64; width *= 2)
        s64 |= s64 << width;
    // The 64-bit pattern is repeated in all four lanes, giving a 32-byte period that storePlan
    // keeps in phase.
    const Pattern pat = {_mm256_set1_epi64x(static_cast<long long>(s64)), s64};
    storePlan(p, bytes, pat);
    return dst;
}

} // namespace

void* vec_zero_bytes_avx(void* dst, std::int64_t bytes)
{
    if (bytes <= 0) // no caller passes it; one compare keeps a bad count from writing
        return dst;
    const Pattern zero = {_mm256_setzero_si256(), 0};
    storePlan(static_cast<Byte*>(dst), bytes, zero);
    // Clears the upper halves of the YMM registers after the 256-bit code, avoiding the AVX-to-SSE
    // transition penalty in SSE code the caller runs next.
    _mm256_zeroupper();
    return dst;
}

void* vec_zero_bytes_nt_avx(void* dst, std::int64_t bytes)
{
    // If the cache size cannot be read, or is 0, or is at least the count, the ordinary store plan
    // is used.
    if (bytes > zeroNonTemporalFloor)
    {
        std::int32_t cache = 0;
        if (vec_cache_size(&cache) == VEC_OK && cache > 0 && bytes > cache)
        {
            zeroNonTemporal(static_cast<Byte*>(dst), bytes);
            _mm256_zeroupper();
            return dst;
        }
    }
    return vec_zero_bytes_avx(dst, bytes);
}

VecStatus vec_zero_avx(float* dst, int n)
{
    if (dst == nullptr)
        return VEC_ERR_NULL;
    if (n <= 0)
        return VEC_ERR_LENGTH;
    // The product is formed in 64 bits; n = 600000 gives 2400000 bytes, above the 2 MB floor, so
    // the streaming path is tried.
    const std::int64_t bytes = std::int64_t(n) * 4;
    if (bytes <= zeroNonTemporalFloor)
        vec_zero_bytes_avx(dst, bytes);
    else
        vec_zero_bytes_nt_avx(dst, bytes);
    return VEC_OK;
}

void* vec_copy_bytes_avx(const void* src, void* dst, std::int64_t bytes)
{
    if (bytes <= 0)
        return dst;
    copyBytes(static_cast<const Byte*>(src), static_cast<Byte*>(dst), bytes);
    _mm256_zeroupper();
    return dst;
}

void* vec_fill_s32_avx(std::int32_t value, void* dst, int n)
{
    // The 64-bit multiply keeps large n from overflowing int; n <= 0 makes fill return dst without
    // writing.
    void* r = fill(dst, std::int64_t(n) * 4, 4, std::uint32_t(value));
    _mm256_zeroupper();
    return r;
}

void* vec_fill_s16_avx(std::int32_t value, void* dst, int n)
{
    void* r = fill(dst, std::int64_t(n) * 2, 2, std::uint16_t(value));
    _mm256_zeroupper();
    return r;
}

void* vec_fill_u8_avx(std::int32_t value, void* dst, int n)
{
    // Only the low 8 bits of value are stored; the s16 and s32 fills likewise keep the low 16 and
    // 32 bits.
    void* r = fill(dst, std::int64_t(n), 1, std::uint8_t(value));
    _mm256_zeroupper();
    return r;
}
