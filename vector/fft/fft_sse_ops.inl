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

inline Vec vreverse(Vec v)
{
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

inline void vtranspose(Vec* r)
{
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}
