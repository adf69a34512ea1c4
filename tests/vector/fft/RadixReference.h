// Scalar model of the radix passes of the real FFT's three copies, written from their stage rules:
// each copy's stage plan, its twiddle table as the builder lays it out, and the forward and inverse
// complex transforms with the exact operation order of the vector code (so their results must
// equal it bit for bit). Reused by the tests of everything that reads a radix table.
//
// The float arithmetic here is exact only without contraction: the project compiles everything
// with -ffp-contract=off and no fast-math, and FftRadixReference.ProductsAreRoundedBeforeTheirSum
// checks that the compiled model keeps them apart.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace radix_ref
{

enum class Copy
{
    Avx,
    Sse42,
    Sse3
};

inline const char* copyName(Copy copy)
{
    return copy == Copy::Avx ? "avx" : copy == Copy::Sse42 ? "sse42" : "sse3";
}

// One stage after the untwiddled first pass: radix R turns R sub-transforms of length sub into
// one of length R * sub.
struct Stage
{
    int radix;
    int sub;
    bool operator==(const Stage& o) const { return radix == o.radix && sub == o.sub; }
};

// The stages after the first pass (1 -> 4) for complex order m, by the copy's rule. The rule is
// only meaningful where the stages end exactly at m (planIsWhole).
inline std::vector<Stage> plan(Copy copy, int m)
{
    std::vector<Stage> stages;
    int off = 2;
    while (off < m)
    {
        const int left = m - off;
        bool eight = false;
        switch (copy)
        {
            case Copy::Avx:
                eight = left == 3 || (left > 4 && off >= 3 && m <= 11) || (off == 4 && m % 2 == 1);
                break;
            case Copy::Sse42:
                eight = left % 3 == 0;
                break;
            case Copy::Sse3:
                eight = left == 3 || (left > 4 && off > 2) ||
                        (off == 2 && (m == 7 || m == 10 || m == 11 || m == 13 || m == 14));
                break;
        }
        stages.push_back({eight ? 8 : 4, 1 << off});
        off += eight ? 3 : 2;
    }
    return stages;
}

inline bool planIsWhole(Copy copy, int m)
{
    int off = 2;
    for (const Stage& s : plan(copy, m))
        off += s.radix == 8 ? 3 : 2;
    return off == m;
}

// Twiddle group width: the AVX copy takes 4 lanes at sub-length 4 and 8 after, the SSE copies 4.
inline int groupWidth(Copy copy, int sub)
{
    return copy == Copy::Avx && sub > 4 ? 8 : 4;
}

// Quarter-wave sine table of a 2^a-point circle as the library builds it above order 10
// (2^(a-2) + 1 entries, the sine up to an eighth, the cosine after it, in double).
inline std::vector<float> sineTable(int a)
{
    const std::size_t count = std::size_t(1) << a;
    const double step = 6.283185307179586 / double(count);
    std::vector<float> t(count / 4 + 1);
    for (std::size_t k = 0; k <= count / 8; ++k)
        t[k] = float(std::sin(double(k) * step));
    for (std::size_t k = count / 8 + 1; k <= count / 4; ++k)
        t[k] = float(std::cos(double(count / 4 - k) * step));
    return t;
}

// sin(2 pi i / 2^a) from the quarter wave v by quadrant folding, Q = 2^(a-2); a negative is
// 0 - v so a zero stays +0. Indices of a full turn and more (the cosines of the last eighth of
// a radix-8 stage) wrap around.
inline float foldedSine(const float* v, int a, std::int64_t i)
{
    const std::int64_t q = std::int64_t(1) << (a - 2);
    i %= 4 * q;
    if (i <= q)
        return v[i];
    if (i <= 2 * q)
        return v[2 * q - i];
    if (i <= 3 * q)
        return 0.0f - v[i - 2 * q];
    return 0.0f - v[4 * q - i];
}

// The stored factor (cos, -sin) of angle 2 pi t / length, length a power of two <= 2^a.
struct Factor
{
    float c;
    float s;
};

inline Factor factor(const float* v, int a, std::int64_t t, std::int64_t length)
{
    int lengthBits = 0;
    while ((std::int64_t(1) << lengthBits) < length)
        ++lengthBits;
    const std::int64_t i = t << (a - lengthBits);
    const std::int64_t q = std::int64_t(1) << (a - 2);
    return {foldedSine(v, a, i + q), 0.0f - foldedSine(v, a, i)};
}

// The copy's radix twiddle table of complex order m read from the sine table v of order a:
// per stage, per group of W butterflies, per power 1..R-1, W cosines then W negated sines. Returns
// the end of the 8 * 2^m reserved bytes rounded up to 32 (dst itself up to 8 points).
inline float* buildTwiddles(Copy copy, int m, const float* v, int a, float* dst)
{
    const std::int64_t n = std::int64_t(1) << m;
    if (n <= 8)
        return dst;
    float* out = dst;
    for (const Stage& st : plan(copy, m))
    {
        const int w = groupWidth(copy, st.sub);
        const std::int64_t length = std::int64_t(st.radix) * st.sub;
        for (std::int64_t g = 0; g < st.sub / w; ++g)
            for (int q = 1; q < st.radix; ++q)
            {
                for (int lane = 0; lane < w; ++lane)
                    *out++ = factor(v, a, q * (g * w + lane), length).c;
                for (int lane = 0; lane < w; ++lane)
                    *out++ = factor(v, a, q * (g * w + lane), length).s;
            }
    }
    const auto end = reinterpret_cast<std::uintptr_t>(dst) + std::uintptr_t(8 * n);
    return reinterpret_cast<float*>((end + 31) & ~std::uintptr_t{31});
}

// Floats the table holds: 2 (n - 4), nothing up to 8 points.
inline std::size_t twiddleFloats(int m)
{
    return m <= 3 ? 0 : 2 * ((std::size_t(1) << m) - 4);
}

// ---- The transform ----

struct Cx
{
    float re;
    float im;
};

inline Cx add(Cx x, Cx y)
{
    return {x.re + y.re, x.im + y.im};
}

inline Cx sub(Cx x, Cx y)
{
    return {x.re - y.re, x.im - y.im};
}

// x - i y (forward) or x + i y (inverse), and the other sign.
inline Cx addTurned(Cx x, Cx y, bool inverse)
{
    return inverse ? Cx{x.re - y.im, x.im + y.re} : Cx{x.re + y.im, x.im - y.re};
}

inline Cx subTurned(Cx x, Cx y, bool inverse)
{
    return addTurned(x, y, !inverse);
}

// By the stored factor (forward) or its conjugate (inverse): each product rounded, then one sum.
inline Cx twiddle(Cx z, Factor w, bool inverse)
{
    const float cr = w.c * z.re;
    const float si = w.s * z.im;
    const float ci = w.c * z.im;
    const float sr = w.s * z.re;
    return inverse ? Cx{cr + si, ci - sr} : Cx{cr - si, ci + sr};
}

inline int reverseBits(std::int64_t j, int bits)
{
    std::int64_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((j >> b) & 1) << (bits - 1 - b);
    return int(r);
}

// The 45-degree factor of the radix-8 butterfly: one unit in the last place above the float
// nearest sqrt(1/2).
inline float eighthFactor()
{
    return std::bit_cast<float>(std::uint32_t{0x3F3504F4});
}

// Radix-8 butterfly on the twiddled inputs a[k] of decimation index k; out[r] is output r.
inline void radix8(const Cx* a, Cx* out, bool inverse)
{
    const float c = eighthFactor();
    const float nc = -c;
    Cx e[4];
    Cx f[4];
    for (int k = 0; k < 4; ++k)
    {
        e[k] = add(a[k], a[k + 4]);
        f[k] = sub(a[k], a[k + 4]);
    }
    const Cx e02 = add(e[0], e[2]);
    const Cx e13 = add(e[1], e[3]);
    out[0] = add(e02, e13);
    out[4] = sub(e02, e13);
    const Cx d02 = sub(e[0], e[2]);
    const Cx d13 = sub(e[1], e[3]);
    out[2] = addTurned(d02, d13, inverse);
    out[6] = subTurned(d02, d13, inverse);

    // odd outputs 1 and 5: (f0 -+ i f2) +- t1 (f1 -+ i f3), t1 = e^(-+ i pi / 4)
    const Cx g1 = addTurned(f[0], f[2], inverse);
    const Cx o1 = addTurned(f[1], f[3], inverse);
    const float cp = c * o1.re;
    const float cq = c * o1.im;
    const Cx r1 = inverse ? Cx{cp - cq, cq + cp} : Cx{cp + cq, cq - cp};
    out[1] = add(g1, r1);
    out[5] = sub(g1, r1);

    // odd outputs 3 and 7: (f0 +- i f2) +- t3 (f1 +- i f3), t3 = e^(-+ 3 i pi / 4)
    const Cx g3 = subTurned(f[0], f[2], inverse);
    const Cx o3 = subTurned(f[1], f[3], inverse);
    const float np = nc * o3.re;
    const float nq = nc * o3.im;
    const Cx r3 = inverse ? Cx{np + nq, nq - np} : Cx{np - nq, nq + np};
    out[3] = add(g3, r3);
    out[7] = sub(g3, r3);
}

// The unscaled DFT of n = 2^m interleaved complex values (m >= 4), forward e^(-2 pi i jk/n) or
// inverse, as the copy's radix passes compute it with the factors of its twiddle table (read from
// the sine table v of order tableOrder). src and dst may be the same array.
inline void transform(Copy copy, int m, const float* v, int tableOrder, const float* src, float* dst,
                      bool inverse)
{
    const std::int64_t n = std::int64_t(1) << m;
    std::vector<Cx> y(std::size_t(n), Cx{0.0f, 0.0f});

    // First pass: the 4-point DFT of z[k + t n/4] into block bitrev_(m-2)(k), no twiddles.
    const std::int64_t quarter = n / 4;
    for (std::int64_t k = 0; k < quarter; ++k)
    {
        Cx x[4];
        for (int t = 0; t < 4; ++t)
            x[t] = {src[2 * (k + t * quarter)], src[2 * (k + t * quarter) + 1]};
        const Cx sa = add(x[0], x[2]);
        const Cx db = sub(x[0], x[2]);
        const Cx sc = add(x[1], x[3]);
        const Cx dd = sub(x[1], x[3]);
        const std::int64_t s = reverseBits(k, m - 2);
        y[std::size_t(4 * s)] = add(sa, sc);
        y[std::size_t(4 * s + 1)] = addTurned(db, dd, inverse);
        y[std::size_t(4 * s + 2)] = sub(sa, sc);
        y[std::size_t(4 * s + 3)] = subTurned(db, dd, inverse);
    }

    // Each stage: position p of a group holds the sub-transform of decimation index bitrev(p) and
    // takes the factor of that power; output r goes back to position r (natural order).
    for (const Stage& st : plan(copy, m))
    {
        const std::int64_t span = st.sub;
        const std::int64_t length = st.radix * span;
        const int bits = st.radix == 8 ? 3 : 2;
        for (std::int64_t base = 0; base < n; base += length)
            for (std::int64_t j = 0; j < span; ++j)
            {
                Cx a[8];
                for (int k = 0; k < st.radix; ++k)
                {
                    const Cx z = y[std::size_t(base + reverseBits(k, bits) * span + j)];
                    a[k] = k == 0 ? z : twiddle(z, factor(v, tableOrder, k * j, length), inverse);
                }
                Cx out[8];
                if (st.radix == 8)
                    radix8(a, out, inverse);
                else
                {
                    // D position 0, B power 2, A power 1, C power 3
                    const Cx t0 = add(a[1], a[3]);
                    const Cx t1 = sub(a[1], a[3]);
                    const Cx s0 = add(a[0], a[2]);
                    const Cx s1 = sub(a[0], a[2]);
                    out[0] = add(s0, t0);
                    out[1] = addTurned(s1, t1, inverse);
                    out[2] = sub(s0, t0);
                    out[3] = subTurned(s1, t1, inverse);
                }
                for (int r = 0; r < st.radix; ++r)
                    y[std::size_t(base + r * span + j)] = out[r];
            }
    }
    for (std::int64_t k = 0; k < n; ++k)
    {
        dst[2 * k] = y[std::size_t(k)].re;
        dst[2 * k + 1] = y[std::size_t(k)].im;
    }
}

} // namespace radix_ref
