// 4-float vector operations of the SSE copies of the real FFT (see fft_copy_impl.inl for what
// a copy defines). SSE and SSE2 instructions only, so the SSE3 copy also runs on SSE2
// processors. Included by each SSE copy inside its own namespace, before fft_copy_impl.inl.

using Vec = __m128;
constexpr int kLanes = 4;

inline Vec vload(const float* p)
{
    return _mm_loadu_ps(p);
}

inline Vec vloada(const float* p)
{
    return _mm_load_ps(p);
}

inline void vstore(float* p, Vec v)
{
    _mm_storeu_ps(p, v);
}

inline void vstorea(float* p, Vec v)
{
    _mm_store_ps(p, v);
}

inline Vec vset1(float x)
{
    return _mm_set1_ps(x);
}

inline Vec vzero()
{
    return _mm_setzero_ps();
}

inline Vec vadd(Vec a, Vec b)
{
    return _mm_add_ps(a, b);
}

inline Vec vsub(Vec a, Vec b)
{
    return _mm_sub_ps(a, b);
}

inline Vec vmul(Vec a, Vec b)
{
    return _mm_mul_ps(a, b);
}

// 4 interleaved complex values (8 floats, any alignment) -> real and imaginary vectors.
inline void vloadComplex(const float* p, Vec& re, Vec& im)
{
    const Vec lo = _mm_loadu_ps(p);     // r0 i0 r1 i1
    const Vec hi = _mm_loadu_ps(p + 4); // r2 i2 r3 i3
    re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void vstoreComplex(float* p, Vec re, Vec im)
{
    _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));     // r0 i0 r1 i1
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im)); // r2 i2 r3 i3
}

// Lanes in reverse order.
inline Vec vreverse(Vec v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Lanes (1, 0, 3, 2): adjacent lanes exchanged.
inline Vec vswapPairs(Vec v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
}

// 4 pairs (16-byte aligned) held pairwise exchanged (pairs 1, 0, 3, 2) -> the first and the
// second values in pair order.
inline void vloadPairsExchanged(const float* p, Vec& first, Vec& second)
{
    const Vec lo = _mm_load_ps(p);     // p1 p0
    const Vec hi = _mm_load_ps(p + 4); // p3 p2
    first = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(0, 2, 0, 2));
    second = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 3, 1, 3));
}

// 4 interleaved complex values (any alignment) -> real and imaginary vectors in reverse order.
inline void vloadComplexReversed(const float* p, Vec& re, Vec& im)
{
    const Vec lo = _mm_loadu_ps(p);     // r0 i0 r1 i1
    const Vec hi = _mm_loadu_ps(p + 4); // r2 i2 r3 i3
    re = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(0, 2, 0, 2));
    im = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(1, 3, 1, 3));
}

// The reverse: lane i of re and im to complex value 3 - i.
inline void vstoreComplexReversed(float* p, Vec re, Vec im)
{
    const Vec lo = _mm_unpacklo_ps(re, im); // r0 i0 r1 i1
    const Vec hi = _mm_unpackhi_ps(re, im); // r2 i2 r3 i3
    _mm_storeu_ps(p, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(p + 4, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
}

inline void vtranspose(Vec* r)
{
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}

// The transpose of a square of complex values, one row per vector (row i, value j to row j,
// value i): the complex kernels' regrouping between their passes.

inline void vtransposeComplex(Vec* r)
{
    const Vec a = r[0];
    r[0] = _mm_movelh_ps(a, r[1]);
    r[1] = _mm_movehl_ps(r[1], a);
}

// ---- Copies of large pieces (the out-of-place bit reversal copies before it permutes) ----

inline void copySmall(const unsigned char* s, unsigned char* d, std::int64_t bytes)
{
    std::int64_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_ps(reinterpret_cast<float*>(d + i), _mm_loadu_ps(reinterpret_cast<const float*>(s + i)));
    for (; i < bytes; ++i)
        d[i] = s[i];
}

// The cache size the streaming decision uses: the leaf-2 descriptors of a GenuineIntel
// processor, asked on every call (0 when unknown); PerCore divides it by the core identifiers
// per package (leaf 4).
template <bool PerCore> std::int64_t streamingCacheBytes()
{
    if (vec_cpu_is_genuine_intel() == 0)
        return 0;
    const std::int32_t found = vec_cache_descriptor_codes_lookup(vec_cache_descriptor_codes);
    if (found <= 0)
        return 0;
    std::int64_t bytes = found;
    if (PerCore && vec_cpuid_max_leaf() >= 4)
    {
        VecCpuidRegs r{};
        vec_cpuid(&r, 4, 0);
        bytes /= static_cast<std::int64_t>((r.eax >> 26) & 63u) + 1;
    }
    return bytes;
}

// Copies bytes (no overlap). From Threshold bytes on, when the copy is at least half the cache
// size, in 256 KB pieces: each piece is touched once per TouchStride bytes (its lines are read
// ahead together), then written with non-temporal stores; a store fence ends it.
template <std::int64_t Threshold, int TouchStride, bool PerCore>
void* copyBytesStreaming(const void* src, void* dst, std::int64_t bytes)
{
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    if (bytes < 64)
    {
        copySmall(s, d, bytes);
        return dst;
    }
    const auto mis = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(d) & 15);
    if (mis != 0)
    {
        copySmall(s, d, 16);
        d += 16 - mis;
        s += 16 - mis;
        bytes -= 16 - mis;
    }
    std::int64_t cache = 0;
    if (bytes >= Threshold)
        cache = streamingCacheBytes<PerCore>();
    if (cache > 0 && bytes >= cache / 2)
    {
        constexpr std::int64_t kPiece = 262144;
        volatile unsigned char sink = 0;
        while (bytes >= 16)
        {
            const std::int64_t piece = std::min(kPiece, bytes);
            unsigned char touched = 0;
            for (std::int64_t i = 0; i < piece; i += TouchStride)
                touched = static_cast<unsigned char>(touched ^ s[i]);
            sink = touched;
            const std::int64_t whole = piece & ~std::int64_t{15};
            for (std::int64_t i = 0; i < whole; i += 16)
                _mm_stream_ps(reinterpret_cast<float*>(d + i),
                              _mm_loadu_ps(reinterpret_cast<const float*>(s + i)));
            d += whole;
            s += whole;
            bytes -= whole;
        }
        (void)sink;
        _mm_sfence();
        copySmall(s, d, bytes);
        return dst;
    }
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64)
    {
        const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s));
        const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(s + 16));
        const __m128 c = _mm_loadu_ps(reinterpret_cast<const float*>(s + 32));
        const __m128 e = _mm_loadu_ps(reinterpret_cast<const float*>(s + 48));
        _mm_store_ps(reinterpret_cast<float*>(d), a);
        _mm_store_ps(reinterpret_cast<float*>(d + 16), b);
        _mm_store_ps(reinterpret_cast<float*>(d + 32), c);
        _mm_store_ps(reinterpret_cast<float*>(d + 48), e);
    }
    copySmall(s, d, bytes);
    return dst;
}
