// Fixed-size kernels of the real FFT (orders 0 to 5 real, complex orders 0 to 6), written once
// for every processor copy.
//
// Included inside a copy's anonymous namespace, after the copy's vector operations (fft_avx.cpp,
// fft_sse_ops.inl) and before fft_copy_impl.inl, whose split-complex routines run these kernels
// at their smallest orders; or inside the namespace of the baseline unit that builds the
// scalar kernels the SSE copies share (fft_small_shared.cpp, which defines
// VEC_FFT_SMALL_SCALAR_ONLY). The exported names are made by fft_small_entries.inl.
//
// Every kernel is float32 with each sum, difference and product rounded on its own, in the
// grouping written here: the copies give the same bits (but the scaled complex kernels of
// orders 4 and 5, whose scale sits where each copy's vector layout makes it cheapest).
// Multiplications by +-i are exchanges and negations, never products. Every kernel reads all of
// its input before it writes, so src may equal dst.

namespace small_fft
{

// Each kernel is one straight body: the recursive levels and the passes are folded into it.
#if defined(__GNUC__)
#define VEC_FFT_SMALL_INLINE __attribute__((always_inline)) inline
#else
#define VEC_FFT_SMALL_INLINE inline
#endif

// ---- Constants: the float32 nearest to cos(2 pi j / 64), j = 0..16 ----

constexpr float kCos64[17] = {1.0f,        0.99518472f, 0.98078525f, 0.95694035f, 0.92387950f, 0.88192129f,
                              0.83146960f, 0.77301043f, 0.70710677f, 0.63439327f, 0.55557024f, 0.47139674f,
                              0.38268343f, 0.29028466f, 0.19509032f, 0.09801714f, 0.0f};
constexpr float kC45 = 0.70710677f;   // cos(pi/4)
constexpr float kRoot2 = 1.41421354f; // 2 cos(pi/4), exactly

// cos and sin of 2 pi j / 64 for any j, from the quarter wave (an axis is exactly 0 or 1).
constexpr float cos64(int j)
{
    j &= 63;
    return j <= 16 ? kCos64[j] : j <= 32 ? -kCos64[32 - j] : j <= 48 ? -kCos64[j - 32] : kCos64[64 - j];
}

constexpr float sin64(int j)
{
    return cos64(j - 16);
}

// cos and sin of 2 pi e / n (n a power of two up to 64)
constexpr float cosOf(int e, int n)
{
    return cos64(e * (64 / n)) + 0.0f;
}

constexpr float sinOf(int e, int n)
{
    return sin64(e * (64 / n)) + 0.0f;
}

// ---- Scalar complex values (the real kernels and complex orders 0 to 3) ----

struct Cx
{
    float re;
    float im;
};

inline Cx add(Cx a, Cx b)
{
    return {a.re + b.re, a.im + b.im};
}

inline Cx sub(Cx a, Cx b)
{
    return {a.re - b.re, a.im - b.im};
}

inline Cx times(Cx a, float k)
{
    return {a.re * k, a.im * k};
}

inline Cx conj(Cx a)
{
    return {a.re, -a.im};
}

// times +i, or times -i when Inverse (the direction's "j" in the butterflies below)
template <bool Inverse> inline Cx rotJ(Cx a)
{
    return Inverse ? Cx{a.im, -a.re} : Cx{-a.im, a.re};
}

// Twiddle product with the stored pair (c, s) of theta: forward times e^(-i theta), inverse
// times e^(+i theta).
template <bool Inverse> inline Cx twiddle(Cx z, float c, float s)
{
    if (Inverse)
        return {z.re * c - z.im * s, z.im * c + z.re * s};
    return {z.re * c + z.im * s, z.im * c - z.re * s};
}

// The 45- and 135-degree forward rotations (times W8 and W8^3), in the sum form or the product
// form.
template <bool SumForm> inline Cx rot45(Cx z)
{
    if (SumForm)
        return {(z.re + z.im) * kC45, (z.im - z.re) * kC45};
    const float p = z.re * kC45;
    const float q = z.im * kC45;
    return {p + q, q - p};
}

template <bool SumForm> inline Cx rot135(Cx z)
{
    if (SumForm)
        return {(z.im - z.re) * kC45, -((z.re + z.im) * kC45)};
    const float p = z.re * kC45;
    const float q = z.im * kC45;
    return {q - p, -(p + q)};
}

inline Cx loadCx(const float* p, int k)
{
    return {p[2 * k], p[2 * k + 1]};
}

#ifndef VEC_FFT_SMALL_SCALAR_ONLY
// ---- Vectors of complex values (interleaved pairs) for complex orders 4 to 6 ----
#if defined(__AVX__)
static_assert(kLanes == 8, "the AVX unit holds four complex values per vector");
using CV = __m256;
constexpr int kCx = 4;

inline CV add(CV a, CV b)
{
    return _mm256_add_ps(a, b);
}

inline CV sub(CV a, CV b)
{
    return _mm256_sub_ps(a, b);
}

inline CV times(CV a, CV k)
{
    return _mm256_mul_ps(a, k);
}

inline CV cvSet1(float x)
{
    return _mm256_set1_ps(x);
}

inline CV cvSwap(CV a)
{
    return _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1));
}

inline CV cvXor(CV a, CV mask)
{
    return _mm256_xor_ps(a, mask);
}

inline CV cvSignMask(bool realLanes)
{
    return realLanes ? _mm256_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f)
                     : _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
}

inline bool cvAligned(const float* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 31) == 0;
}

inline CV cvLoadConst(const float* p)
{
    return _mm256_load_ps(p);
}

// Aligned: whole 32-byte vectors; otherwise two 16-byte halves (the same values).
template <bool Aligned> inline CV cvLoad(const float* p)
{
    if (Aligned)
        return _mm256_load_ps(p);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), _mm_loadu_ps(p + 4), 1);
}

template <bool Aligned> inline void cvStore(float* p, CV v)
{
    if (Aligned)
    {
        _mm256_store_ps(p, v);
        return;
    }
    _mm_storeu_ps(p, _mm256_castps256_ps128(v));
    _mm_storeu_ps(p + 4, _mm256_extractf128_ps(v, 1));
}
#else
static_assert(kLanes == 4, "the SSE units hold two complex values per vector");
using CV = __m128;
constexpr int kCx = 2;

inline CV add(CV a, CV b)
{
    return _mm_add_ps(a, b);
}

inline CV sub(CV a, CV b)
{
    return _mm_sub_ps(a, b);
}

inline CV times(CV a, CV k)
{
    return _mm_mul_ps(a, k);
}

inline CV cvSet1(float x)
{
    return _mm_set1_ps(x);
}

inline CV cvSwap(CV a)
{
    return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
}

inline CV cvXor(CV a, CV mask)
{
    return _mm_xor_ps(a, mask);
}

inline CV cvSignMask(bool realLanes)
{
    return realLanes ? _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f) : _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
}

inline bool cvAligned(const float* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

inline CV cvLoadConst(const float* p)
{
    return _mm_load_ps(p);
}

// Aligned: 16-byte accesses; otherwise unaligned loads and each result stored as two 8-byte
// halves.
template <bool Aligned> inline CV cvLoad(const float* p)
{
    return Aligned ? _mm_load_ps(p) : _mm_loadu_ps(p);
}

template <bool Aligned> inline void cvStore(float* p, CV v)
{
    if (Aligned)
    {
        _mm_store_ps(p, v);
        return;
    }
    _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 2), v);
}
#endif

// times +i (forward) or -i (inverse) in every lane: exchange, then negate one part
template <bool Inverse> inline CV rotJ(CV a)
{
    return cvXor(cvSwap(a), cvSignMask(!Inverse));
}

// Every lane times its twiddle: C holds (cos, cos) and S (sin, -sin) per complex lane.
template <bool Inverse> inline CV cvTwiddle(CV v, CV c, CV s)
{
    const CV a = times(v, c);
    const CV b = times(cvSwap(v), s);
    return Inverse ? sub(a, b) : add(a, b);
}

inline void cvTransposeBlock(CV* block)
{
    vtransposeComplex(block);
}
#endif

// ---- Butterflies, on scalar complex values or on vectors of them (the same operations) ----
// Forward: B4 gives Y1 = q - i t, Y3 = q + i t; the inverse exchanges the two (j = -i).

template <bool Inverse, class T> inline void butterfly4(T* a)
{
    const T p = add(a[0], a[2]);
    const T q = sub(a[0], a[2]);
    const T r = add(a[1], a[3]);
    const T jt = rotJ<Inverse>(sub(a[1], a[3]));
    a[0] = add(p, r);
    a[1] = sub(q, jt);
    a[2] = sub(p, r);
    a[3] = add(q, jt);
}

// B4 with its four first-level values scaled before the outputs are formed.
template <bool Inverse, class T, class K> inline void butterfly4Scaled(T* a, K scale)
{
    const T p = times(add(a[0], a[2]), scale);
    const T q = times(sub(a[0], a[2]), scale);
    const T r = times(add(a[1], a[3]), scale);
    const T jt = rotJ<Inverse>(times(sub(a[1], a[3]), scale));
    a[0] = add(p, r);
    a[1] = sub(q, jt);
    a[2] = sub(p, r);
    a[3] = add(q, jt);
}

template <bool Inverse, class T, class K> inline void butterfly8(T* a, K c)
{
    const T e0 = add(a[0], a[4]);
    const T d0 = sub(a[0], a[4]);
    const T e1 = add(a[1], a[5]);
    const T d1 = sub(a[1], a[5]);
    const T e2 = add(a[2], a[6]);
    const T d2 = sub(a[6], a[2]);
    const T e3 = add(a[3], a[7]);
    const T d3 = sub(a[7], a[3]);
    const T f0 = add(e0, e2);
    const T f1 = sub(e0, e2);
    const T g0 = add(e1, e3);
    const T g1 = sub(e3, e1);
    const T p = times(d1, c);
    const T q = times(d3, c);
    const T u = add(q, p);
    const T v = sub(q, p);
    const T h0 = add(d0, u);
    const T h1 = sub(d0, u);
    const T k0 = add(d2, v);
    const T k1 = sub(v, d2);
    const T jg = rotJ<Inverse>(g1);
    const T jk0 = rotJ<Inverse>(k0);
    const T jk1 = rotJ<Inverse>(k1);
    a[0] = add(f0, g0);
    a[4] = sub(f0, g0);
    a[2] = add(f1, jg);
    a[6] = sub(f1, jg);
    a[1] = add(h0, jk0);
    a[7] = sub(h0, jk0);
    a[3] = add(h1, jk1);
    a[5] = sub(h1, jk1);
}

// ---- Complex kernel of order 1 (scalar) ----

template <bool Scaled> void complexOrder1(const float* src, float* dst, float scale)
{
    const Cx z0 = loadCx(src, 0);
    const Cx z1 = loadCx(src, 1);
    Cx a = add(z0, z1);
    Cx b = sub(z0, z1);
    if (Scaled)
    {
        a = times(a, scale);
        b = times(b, scale);
    }
    dst[0] = a.re;
    dst[1] = a.im;
    dst[2] = b.re;
    dst[3] = b.im;
}

// The 4 x 2 scheme: B4 over the even and the odd points, then the odd results turned by
// W8^k (forward) or its conjugate (inverse); SumForm chooses the forward rotation form.
template <bool Inverse, bool SumForm> VEC_FFT_SMALL_INLINE void eightPoint(const Cx* z, Cx* out)
{
    Cx ev[4] = {z[0], z[2], z[4], z[6]};
    Cx od[4] = {z[1], z[3], z[5], z[7]};
    butterfly4<Inverse>(ev);
    butterfly4<Inverse>(od);
    Cx b[4];
    b[0] = od[0];
    if (Inverse)
    {
        b[1] = {(od[1].re - od[1].im) * kC45, (od[1].im + od[1].re) * kC45};
        b[2] = rotJ<false>(od[2]);
        b[3] = {(od[3].re + od[3].im) * -kC45, (od[3].im - od[3].re) * -kC45};
    }
    else
    {
        b[1] = rot45<SumForm>(od[1]);
        b[2] = rotJ<true>(od[2]);
        b[3] = rot135<SumForm>(od[3]);
    }
    for (int k = 0; k < 4; ++k)
    {
        out[k] = add(ev[k], b[k]);
        out[k + 4] = sub(ev[k], b[k]);
    }
}

// ---- Real forward kernels: the recursive even/odd split ----
// N = 2^P values x to the packed spectrum X. At the outermost level (Outer) the first-stage
// values are scaled when Scaled, and the 45-degree rotation takes the sum form; inner levels
// (the even halves) take the product form.

template <int P, bool Outer, bool Scaled>
VEC_FFT_SMALL_INLINE void realForward(const float* x, float* out, float scale)
{
    constexpr int n = 1 << P;
    if constexpr (P == 0)
    {
        out[0] = Scaled ? x[0] * scale : x[0];
    }
    else if constexpr (P == 1)
    {
        float a = x[0] + x[1];
        float b = x[0] - x[1];
        if (Scaled)
        {
            a *= scale;
            b *= scale;
        }
        out[0] = a;
        out[1] = b;
    }
    else
    {
        constexpr int h = n / 2;
        float s[h];
        float d[h];
        for (int i = 0; i < h; ++i)
        {
            s[i] = x[i] + x[i + h];
            d[i] = x[i] - x[i + h];
            if (Scaled)
            {
                s[i] *= scale;
                d[i] *= scale;
            }
        }
        if constexpr (P == 2)
        {
            out[0] = s[0] + s[1];
            out[1] = s[0] - s[1];
            out[2] = d[0];
            out[3] = -d[1];
        }
        else
        {
            constexpr int q = n / 4;
            float even[h];
            realForward<P - 1, false, false>(s, even, scale);
            // rotated differences y_k = (d_k - i d_(k+N/4)) W_N^k
            Cx y[q];
            y[0] = {d[0], -d[q]};
            for (int k = 1; k < q; ++k)
            {
                const Cx v = {d[k], -d[k + q]};
                if (k == n / 8)
                    y[k] = rot45<Outer>(v);
                else
                    y[k] = twiddle<false>(v, cosOf(k, n), sinOf(k, n));
            }
            Cx big[q];
            if constexpr (q == 2)
            {
                big[0] = add(y[0], y[1]);
                big[1] = sub(y[0], y[1]);
            }
            else if constexpr (q == 4)
            {
                for (int k = 0; k < 4; ++k)
                    big[k] = y[k];
                butterfly4<false>(big);
            }
            else
            {
                eightPoint<false, false>(y, big);
            }
            // even bins from the half-length spectrum, odd bins 4j+1 and 4j+3 from big
            float spectrum[n];
            spectrum[0] = even[0];
            spectrum[1] = even[1];
            for (int m = 1; m < q; ++m)
            {
                spectrum[4 * m] = even[2 * m];
                spectrum[4 * m + 1] = even[2 * m + 1];
            }
            for (int j = 0; 4 * j + 1 < h; ++j)
            {
                spectrum[2 * (4 * j + 1)] = big[j].re;
                spectrum[2 * (4 * j + 1) + 1] = big[j].im;
            }
            for (int j = 0; 4 * j + 3 < h; ++j)
            {
                const Cx v = conj(big[q - 1 - j]);
                spectrum[2 * (4 * j + 3)] = v.re;
                spectrum[2 * (4 * j + 3) + 1] = v.im;
            }
            for (int i = 0; i < n; ++i)
                out[i] = spectrum[i];
        }
    }
}

// ---- Real inverse kernels: output index split, recursively ----
// The packed spectrum of N = 2^M values to the N samples (unnormalised). Scaled scales the
// first-level values (the outermost level only). Order5Half marks the order-4 evaluation inside
// the even half of the 32-point kernel, which forms V1 and W1 from its two differences apart.

template <int M, bool Scaled, bool Order5Half>
VEC_FFT_SMALL_INLINE void realInverse(const float* spec, float* x, float scale)
{
    constexpr int n = 1 << M;
    if constexpr (M == 1)
    {
        float a = spec[0] + spec[1];
        float b = spec[0] - spec[1];
        if (Scaled)
        {
            a *= scale;
            b *= scale;
        }
        x[0] = a;
        x[1] = b;
    }
    else if constexpr (M == 2)
    {
        float p = spec[0] + spec[1];
        float d = spec[0] - spec[1];
        float u = spec[2] + spec[2];
        float v = spec[3] + spec[3];
        if (Scaled)
        {
            p *= scale;
            d *= scale;
            u *= scale;
            v *= scale;
        }
        x[0] = p + u;
        x[1] = d - v;
        x[2] = p - u;
        x[3] = d + v;
    }
    else
    {
        constexpr int h = n / 2;
        constexpr int q = n / 4;
        constexpr int e = n / 8;
        const auto re = [&](int k) { return spec[2 * k]; };
        const auto im = [&](int k) { return spec[2 * k + 1]; };
        float a = spec[0] + spec[1];      // X0 + X(h)
        float b = spec[0] - spec[1];      // X0 - X(h)
        float rq2 = re(q) + re(q);        // 2 R_q
        float iq2 = im(q) + im(q);        // 2 I_q
        float sR[q], dR[q], sI[q], dI[q]; // index 1 .. q-1
        for (int k = 1; k < q; ++k)
        {
            sR[k] = re(k) + re(h - k);
            dR[k] = re(k) - re(h - k);
            sI[k] = im(k) + im(h - k);
            dI[k] = im(k) - im(h - k);
        }
        if (Scaled)
        {
            a *= scale;
            b *= scale;
            rq2 *= scale;
            iq2 *= scale;
            for (int k = 1; k < q; ++k)
            {
                sR[k] *= scale;
                dR[k] *= scale;
                sI[k] *= scale;
                dI[k] *= scale;
            }
        }
        // even outputs: U = X_k + conj X_(h-k), of order M-1
        float u[h];
        u[0] = a;
        u[1] = rq2;
        for (int k = 1; k < q; ++k)
        {
            u[2 * k] = sR[k];
            u[2 * k + 1] = dI[k];
        }
        float evenOut[h];
        realInverse<M - 1, false, M == 5>(u, evenOut, scale);
        // odd outputs: V (x[4n+1]) and W (x[4n+3]), of order M-2
        float v[q];
        float w[q];
        v[0] = b - iq2;
        w[0] = b + iq2;
        Cx f[e + 1];
        Cx g[e + 1];
        for (int k = 1; k <= e; ++k)
        {
            const Cx dk = {dR[k], sI[k]};          // X_k - conj X_(h-k)
            const Cx ek = {-dR[q - k], sI[q - k]}; // X_(q+k) - conj X_(q-k)
            f[k] = {dk.re - ek.im, dk.im + ek.re}; // D + iE
            g[k] = {dk.re + ek.im, dk.im - ek.re}; // D - iE
        }
        v[1] = f[e].re * kRoot2;
        w[1] = g[e].re * -kRoot2;
        if (Order5Half)
        {
            static_assert(M == 4 || !Order5Half);
            const Cx dd = {dR[1], sI[1]}; // U1 - conj U7
            const Cx dp = {dR[3], sI[3]}; // U3 - conj U5
            const Cx ta = twiddle<true>(dd, cosOf(1, 16), sinOf(1, 16));
            const Cx tb = twiddle<true>(dp, cosOf(3, 16), sinOf(3, 16));
            v[2] = ta.re + tb.re;
            v[3] = ta.im - tb.im;
            const float gg = ta.re - tb.re;
            const float tt = ta.im + tb.im;
            w[2] = (gg - tt) * kC45;
            w[3] = (gg + tt) * kC45;
        }
        else
        {
            for (int k = 1; k < e; ++k)
            {
                const Cx vk = twiddle<true>(f[k], cosOf(k, n), sinOf(k, n));
                const Cx wk = twiddle<true>(g[k], cosOf(3 * k, n), sinOf(3 * k, n));
                v[2 * k] = vk.re;
                v[2 * k + 1] = vk.im;
                w[2 * k] = wk.re;
                w[2 * k + 1] = wk.im;
            }
        }
        float vOut[q];
        float wOut[q];
        realInverse<M - 2, false, false>(v, vOut, scale);
        realInverse<M - 2, false, false>(w, wOut, scale);
        for (int i = 0; i < h; ++i)
            x[2 * i] = evenOut[i];
        for (int i = 0; i < q; ++i)
        {
            x[4 * i + 1] = vOut[i];
            x[4 * i + 3] = wOut[i];
        }
    }
}

#ifndef VEC_FFT_SMALL_SCALAR_ONLY

// ---- Complex kernels of orders 4 to 6: two passes over whole vectors ----
// M = R1 x R2 points, R2 per row: pass 1 runs the radix-R1 butterfly down the columns (lane by
// lane, input point j + R2 k), the rows n1 >= 1 are multiplied by their twiddles (a C vector of
// (cos, cos) pairs and an S vector of (sin, -sin) pairs per row and column vector), blocks of
// kCx x kCx complex values are transposed, and pass 2 runs the radix-R2 butterfly along the rows,
// so that vector (n2, row group) holds the outputs R1 n2 + its lanes, in natural order.

enum class ScaleAt
{
    None,
    Input,  // every input value as it is loaded
    Output, // every output value before it is stored
    Pass2   // the first-level values of the pass-2 radix-4 butterflies
};

template <int R1, int R2, bool Inverse> struct TwiddleVectors
{
    static constexpr int kCols = R2 / kCx;
    alignas(32) float c[R1][kCols][2 * kCx];
    alignas(32) float s[R1][kCols][2 * kCx];
    constexpr TwiddleVectors() : c(), s()
    {
        for (int n1 = 0; n1 < R1; ++n1)
            for (int col = 0; col < kCols; ++col)
                for (int l = 0; l < kCx; ++l)
                {
                    const int e = n1 * (col * kCx + l);
                    c[n1][col][2 * l] = cosOf(e, R1 * R2);
                    c[n1][col][2 * l + 1] = cosOf(e, R1 * R2);
                    s[n1][col][2 * l] = sinOf(e, R1 * R2);
                    s[n1][col][2 * l + 1] = -sinOf(e, R1 * R2);
                }
    }
};

template <int R1, int R2, bool Inverse> constexpr TwiddleVectors<R1, R2, Inverse> kTwiddles{};

template <bool Inverse, int R, class K> inline void butterflyOf(CV* a, K c45)
{
    if constexpr (R == 4)
        butterfly4<Inverse>(a);
    else
        butterfly8<Inverse>(a, c45);
}

template <int R1, int R2, bool Inverse, ScaleAt Where, bool Aligned>
VEC_FFT_SMALL_INLINE void complexTwoPass(const float* src, float* dst, float scale)
{
    constexpr int cols = R2 / kCx;   // vectors per row
    constexpr int groups = R1 / kCx; // row groups after the transpose
    const CV c45 = cvSet1(kC45);
    const CV scaleV = cvSet1(scale);
    // pass 1: rows of the input, column vectors side by side
    CV a[cols][R1];
    for (int k = 0; k < R1; ++k)
        for (int col = 0; col < cols; ++col)
        {
            CV v = cvLoad<Aligned>(src + 2 * (R2 * k + kCx * col));
            if (Where == ScaleAt::Input)
                v = times(v, scaleV);
            a[col][k] = v;
        }
    for (int col = 0; col < cols; ++col)
        butterflyOf<Inverse, R1>(a[col], c45);
    // twiddles of the rows n1 >= 1
    constexpr const auto& tw = kTwiddles<R1, R2, Inverse>;
    for (int n1 = 1; n1 < R1; ++n1)
        for (int col = 0; col < cols; ++col)
            a[col][n1] =
                cvTwiddle<Inverse>(a[col][n1], cvLoadConst(tw.c[n1][col]), cvLoadConst(tw.s[n1][col]));
    // transpose blocks: b[g][j] holds Z(g kCx + lane, j)
    CV b[groups][R2];
    for (int g = 0; g < groups; ++g)
        for (int col = 0; col < cols; ++col)
        {
            CV block[kCx];
            for (int t = 0; t < kCx; ++t)
                block[t] = a[col][g * kCx + t];
            cvTransposeBlock(block);
            for (int t = 0; t < kCx; ++t)
                b[g][col * kCx + t] = block[t];
        }
    // pass 2 along the rows; output n2 of group g is y[R1 n2 + g kCx + lane]
    for (int g = 0; g < groups; ++g)
    {
        if constexpr (Where == ScaleAt::Pass2)
        {
            static_assert(R2 == 4);
            butterfly4Scaled<Inverse>(b[g], scaleV);
        }
        else
        {
            butterflyOf<Inverse, R2>(b[g], c45);
        }
    }
    for (int g = 0; g < groups; ++g)
        for (int n2 = 0; n2 < R2; ++n2)
        {
            CV v = b[g][n2];
            if (Where == ScaleAt::Output)
                v = times(v, scaleV);
            cvStore<Aligned>(dst + 2 * (R1 * n2 + g * kCx), v);
        }
}

// Where this copy's scaled kernel of complex order Q applies the scale: the AVX copy (four
// values per vector) on the output up to order 4 and on the input from order 5; the SSE copies
// inside pass 2 at order 4 and on the output at order 5.
template <int Q> constexpr ScaleAt scaleAtOf()
{
    if constexpr (kCx == 4)
        return Q >= 5 ? ScaleAt::Input : ScaleAt::Output;
    else
        return Q == 4 ? ScaleAt::Pass2 : ScaleAt::Output;
}

template <int Q, bool Inverse, bool Scaled> void complexVector(const float* src, float* dst, float scale)
{
    constexpr int r1 = Q == 6 ? 8 : 4;
    constexpr int r2 = Q == 4 ? 4 : 8;
    constexpr ScaleAt where = Scaled ? scaleAtOf<Q>() : ScaleAt::None;
    if (cvAligned(src) && cvAligned(dst))
        complexTwoPass<r1, r2, Inverse, where, true>(src, dst, scale);
    else
        complexTwoPass<r1, r2, Inverse, where, false>(src, dst, scale);
}

// ---- Complex kernels of orders 2 and 3: two complex values per 128-bit vector ----
// The same operations as the scalar B4 and 4 x 2 scheme (sum form), lane for lane. SSE moves
// and shuffles only, so every copy runs them (the AVX copy in their VEX forms).

// The odd results of rows 1 and 3, (a1, b1, a3, b3), turned by W8 and W8^3 (forward, the sum
// forms of rot45 and rot135) or by their conjugates (inverse, as eightPoint writes them).
template <bool Inverse> inline __m128 turnOddPair(__m128 v)
{
    const __m128 sw = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); // (b1, a1, b3, a3)
    const __m128 sum = _mm_add_ps(v, sw);                            // a+b in every lane
    const __m128 dif = _mm_sub_ps(v, sw);                            // (a1-b1, b1-a1, a3-b3, b3-a3)
    if (Inverse)
    {
        // row 1: ((a-b) c, (b+a) c); row 3: ((a+b)(-c), (b-a)(-c))
        const __m128 u = _mm_shuffle_ps(dif, sum, _MM_SHUFFLE(2, 0, 3, 0)); // (d0, d3, s0, s2)
        const __m128 x = _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 3, 2, 0));     // (d0, s0, s2, d3)
        return _mm_mul_ps(x, _mm_setr_ps(kC45, kC45, -kC45, -kC45));
    }
    // row 1: ((a+b) c, (b-a) c); row 3: ((b-a) c, (a+b)(-c))
    const __m128 u = _mm_shuffle_ps(sum, dif, _MM_SHUFFLE(3, 1, 2, 0)); // (s0, s2, d1, d3)
    const __m128 x = _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 3, 2, 0));     // (s0, d1, d3, s2)
    return _mm_mul_ps(x, _mm_setr_ps(kC45, kC45, kC45, -kC45));
}

// The high complex lane times -i (forward) or +i (inverse); the low lane unchanged.
template <bool Inverse> inline __m128 turnHighQuarter(__m128 v)
{
    const __m128 sw = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 1, 0)); // (a0, b0, b2, a2)
    return _mm_xor_ps(sw,
                      Inverse ? _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f) : _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f));
}

// Vector B4 on (lane 0, lane 1) pairs of points, the scalar butterfly's operations.
template <bool Inverse> inline void butterfly4x2(__m128* a)
{
    const __m128 p = _mm_add_ps(a[0], a[2]);
    const __m128 q = _mm_sub_ps(a[0], a[2]);
    const __m128 r = _mm_add_ps(a[1], a[3]);
    const __m128 t = _mm_sub_ps(a[1], a[3]);
    // j t: times +i (forward) or -i (inverse), an exchange and a negation
    const __m128 jt =
        _mm_xor_ps(_mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1)),
                   Inverse ? _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f) : _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f));
    a[0] = _mm_add_ps(p, r);
    a[1] = _mm_sub_ps(q, jt);
    a[2] = _mm_sub_ps(p, r);
    a[3] = _mm_add_ps(q, jt);
}

inline __m128 loadTwo(const float* p, int k0, int k1)
{
    const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p + 2 * k0));
    return _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(p + 2 * k1));
}

// Stores the two complex lanes of v (times scale when Scaled) as points k0 and k1, 8 bytes each.
template <bool Scaled> inline void storeTwo(float* p, int k0, int k1, __m128 v, float scale)
{
    if (Scaled)
        v = _mm_mul_ps(v, _mm_set1_ps(scale));
    _mm_storel_pi(reinterpret_cast<__m64*>(p + 2 * k0), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(p + 2 * k1), v);
}

// M = 4: B4 with p, r in one vector and q, t in the other; one complex value per load and store.
template <bool Inverse, bool Scaled> void complexOrder2(const float* src, float* dst, float scale)
{
    const __m128 lo = loadTwo(src, 0, 1); // z0 z1
    const __m128 hi = loadTwo(src, 2, 3); // z2 z3
    const __m128 pr = _mm_add_ps(lo, hi); // p r
    const __m128 qt = _mm_sub_ps(lo, hi); // q t
    const __m128 pq = _mm_movelh_ps(pr, qt);
    // (r, j t): j = +i forward, -i inverse
    const __m128 rt =
        _mm_xor_ps(_mm_shuffle_ps(pr, qt, _MM_SHUFFLE(2, 3, 3, 2)),
                   Inverse ? _mm_setr_ps(0.0f, 0.0f, 0.0f, -0.0f) : _mm_setr_ps(0.0f, 0.0f, -0.0f, 0.0f));
    const __m128 y03 = _mm_add_ps(pq, rt); // Y0 = p + r, Y3 = q + j t
    const __m128 y21 = _mm_sub_ps(pq, rt); // Y2 = p - r, Y1 = q - j t
    storeTwo<Scaled>(dst, 0, 3, y03, scale);
    storeTwo<Scaled>(dst, 2, 1, y21, scale);
}

// M = 8, the 4 x 2 scheme: the even and odd points side by side in each vector (16-byte loads),
// one vector B4 gives both rows, the odd row is turned by W8^k, then the last additions.
template <bool Inverse, bool Scaled> void complexOrder3(const float* src, float* dst, float scale)
{
    __m128 y[4];
    for (int k = 0; k < 4; ++k)
        y[k] = _mm_loadu_ps(src + 4 * k); // (z_2k, z_2k+1)
    butterfly4x2<Inverse>(y);             // y[k] = (Y(0, k), Y(1, k))
    const __m128 even02 = _mm_movelh_ps(y[0], y[2]);
    const __m128 even13 = _mm_movelh_ps(y[1], y[3]);
    const __m128 odd02 = turnHighQuarter<Inverse>(_mm_movehl_ps(y[2], y[0]));
    const __m128 odd13 = turnOddPair<Inverse>(_mm_movehl_ps(y[3], y[1]));
    storeTwo<Scaled>(dst, 0, 2, _mm_add_ps(even02, odd02), scale);
    storeTwo<Scaled>(dst, 4, 6, _mm_sub_ps(even02, odd02), scale);
    storeTwo<Scaled>(dst, 1, 3, _mm_add_ps(even13, odd13), scale);
    storeTwo<Scaled>(dst, 5, 7, _mm_sub_ps(even13, odd13), scale);
}

#endif

// ---- The kernels by family, as the entry points call them ----

template <int P> void realForwardKernel(const float* src, float* dst)
{
    realForward<P, true, false>(src, dst, 1.0f);
}

template <int P> void realForwardScaledKernel(const float* src, float* dst, float scale)
{
    realForward<P, true, true>(src, dst, scale);
}

template <int P> void realInverseKernel(const float* src, float* dst)
{
    if constexpr (P <= 1)
        realForward<P, true, false>(src, dst, 1.0f);
    else
        realInverse<P, false, false>(src, dst, 1.0f);
}

template <int P> void realInverseScaledKernel(const float* src, float* dst, float scale)
{
    realInverse<P, true, false>(src, dst, scale);
}

template <int Q, bool Inverse, bool Scaled> void complexKernelOf(const float* src, float* dst, float scale)
{
    if constexpr (Q == 0)
    {
        dst[0] = src[0] * scale;
        dst[1] = src[1] * scale;
    }
    else if constexpr (Q == 1)
        complexOrder1<Scaled>(src, dst, scale);
#ifndef VEC_FFT_SMALL_SCALAR_ONLY
    else if constexpr (Q == 2)
        complexOrder2<Inverse, Scaled>(src, dst, scale);
    else if constexpr (Q == 3)
        complexOrder3<Inverse, Scaled>(src, dst, scale);
    else
        complexVector<Q, Inverse, Scaled>(src, dst, scale);
#endif
}

template <int Q, bool Inverse> void complexKernel(const float* src, float* dst)
{
    complexKernelOf<Q, Inverse, false>(src, dst, 1.0f);
}

template <int Q, bool Inverse> void complexScaledKernel(const float* src, float* dst, float scale)
{
    complexKernelOf<Q, Inverse, true>(src, dst, scale);
}

#ifndef VEC_FFT_SMALL_SCALAR_ONLY
// The plain complex kernel of order q (up to this copy's largest), chosen at run time.
template <bool Inverse> void complexKernelOfOrder(const float* src, float* dst, int q)
{
    switch (q)
    {
        case 0:
            dst[0] = src[0];
            dst[1] = src[1];
            return;
        case 1:
            return complexKernel<1, Inverse>(src, dst);
        case 2:
            return complexKernel<2, Inverse>(src, dst);
        case 3:
            return complexKernel<3, Inverse>(src, dst);
        case 4:
            return complexKernel<4, Inverse>(src, dst);
        case 5:
            return complexKernel<5, Inverse>(src, dst);
        default:
            if constexpr (kCx == 4)
                return complexKernel<6, Inverse>(src, dst);
    }
}
#endif

#undef VEC_FFT_SMALL_INLINE

} // namespace small_fft
