// AVX copy of the mean, standard deviation, extrema, element-wise maximum, dot product and norm
// (AVX only: no AVX2, no FMA). Sums run on 256-bit float and double accumulators, the index
// search on eight lanes that carry their own indices; the rest is the 128-bit code of every copy.
#include "vec_stats.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <utility>

#define VEC_CAT2(a, b) a##_##b
#define VEC_CAT(a, b) VEC_CAT2(a, b)
#define VEC_FN(name) VEC_CAT(name, avx)
#define VEC_EXIT() _mm256_zeroupper()
#define VEC_COPY_AVX 1
#define VEC_SHORT_ALIGNMENT 32
#define VEC_DOT_SHIFTED_A 1

#include "stats_body.inc"

namespace
{
constexpr int fastBlock = 8192;

__m256d widen(__m128 x)
{
    return _mm256_cvtps_pd(x);
}

// All ones in lanes 0..count-1.
__m256i firstLanes(int count)
{
    return _mm256_setr_epi32(count > 0 ? -1 : 0, count > 1 ? -1 : 0, count > 2 ? -1 : 0, count > 3 ? -1 : 0,
                             count > 4 ? -1 : 0, count > 5 ? -1 : 0, count > 6 ? -1 : 0, count > 7 ? -1 : 0);
}

// Lanes 0..count-1 of eight consecutive floats, the others zero (never read).
__m256 loadFirst(const float* p, int count)
{
    return _mm256_maskload_ps(p, firstLanes(count));
}

double sum4(__m256d d) // (d0 + d1) + (d2 + d3)
{
    alignas(32) double v[4];
    _mm256_store_pd(v, d);
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// D[k] += (double)G[k] + (double)G[k + 4]
__m256d foldBlock(__m256d d, __m256 g)
{
    return _mm256_add_pd(d,
                         _mm256_add_pd(widen(_mm256_castps256_ps128(g)), widen(_mm256_extractf128_ps(g, 1))));
}

// The tail of a fast block (r < 8192 elements): groups of 32, then 16, 8, 4, 2, 1.
template <typename Square> __m256 tailBlock(const float* x, int r, Square sq)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    int i = 0;
    for (; r - i >= 32; i += 32)
    {
        a0 = _mm256_add_ps(a0, sq(_mm256_load_ps(x + i)));
        a1 = _mm256_add_ps(a1, sq(_mm256_load_ps(x + i + 8)));
        a2 = _mm256_add_ps(a2, sq(_mm256_load_ps(x + i + 16)));
        a3 = _mm256_add_ps(a3, sq(_mm256_load_ps(x + i + 24)));
    }
    __m256 p = _mm256_add_ps(a0, a2);
    __m256 q = _mm256_add_ps(a1, a3);
    if (r & 16)
    {
        p = _mm256_add_ps(p, sq(_mm256_load_ps(x + i)));
        q = _mm256_add_ps(q, sq(_mm256_load_ps(x + i + 8)));
        i += 16;
    }
    __m256 g = _mm256_add_ps(p, q);
    if (r & 8)
    {
        g = _mm256_add_ps(g, sq(_mm256_load_ps(x + i)));
        i += 8;
    }
    if (r & 4)
    {
        g = _mm256_add_ps(g, sq(loadFirst(x + i, 4)));
        i += 4;
    }
    if (r & 2)
    {
        g = _mm256_add_ps(g, sq(loadFirst(x + i, 2)));
        i += 2;
    }
    if (r & 1)
        g = _mm256_add_ps(g, sq(loadFirst(x + i, 1)));
    return g;
}

template <typename Square> __m256 wholeBlock(const float* x, Square sq)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < fastBlock; i += 32)
    {
        a0 = _mm256_add_ps(a0, sq(_mm256_load_ps(x + i)));
        a1 = _mm256_add_ps(a1, sq(_mm256_load_ps(x + i + 8)));
        a2 = _mm256_add_ps(a2, sq(_mm256_load_ps(x + i + 16)));
        a3 = _mm256_add_ps(a3, sq(_mm256_load_ps(x + i + 24)));
    }
    return _mm256_add_ps(_mm256_add_ps(a0, a2), _mm256_add_ps(a1, a3));
}

int headTo32(const float* x, int n)
{
    const std::uintptr_t mis = addressOf(x) % 32;
    const int h = mis != 0 ? 8 - int(mis / 4) : 0;
    return h < n ? h : n;
}

const auto identity = [](__m256 v) { return v; };
const auto squared = [](__m256 v) { return _mm256_mul_ps(v, v); };

// Fast sums of x and x^2 (the latter only when wanted).
void fastSums(const float* x, int n, bool squares, double& s1, double& s2)
{
    const int h = headTo32(x, n);
    float f1 = 0.0f, f2 = 0.0f;
    for (int i = 0; i < h; ++i)
    {
        f1 += x[i];
        f2 += x[i] * x[i];
    }
    __m256d d1 = _mm256_setr_pd(double(f1), 0.0, 0.0, 0.0);
    __m256d d2 = _mm256_setr_pd(double(f2), 0.0, 0.0, 0.0);
    int i = h;
    for (; n - i >= fastBlock; i += fastBlock)
    {
        d1 = foldBlock(d1, wholeBlock(x + i, identity));
        if (squares)
            d2 = foldBlock(d2, wholeBlock(x + i, squared));
    }
    d1 = foldBlock(d1, tailBlock(x + i, n - i, identity));
    if (squares)
        d2 = foldBlock(d2, tailBlock(x + i, n - i, squared));
    s1 = sum4(d1);
    s2 = sum4(d2);
}
} // namespace

namespace
{
double sumAccurateImpl(const float* x, int n)
{
    if (addressOf(x) % 4 != 0)
        return plainSum(x, n);
    const std::uintptr_t mis = addressOf(x) % 32;
    const int h = mis != 0 ? int(32 - mis) / 4 : 0;
    if (n < h + 8)
        return plainSum(x, n);
    double head = 0.0;
    for (int i = 0; i < h; ++i)
        head += double(x[i]);
    __m256d a = _mm256_setr_pd(head, 0.0, 0.0, 0.0);
    __m256d b = _mm256_setzero_pd();
    int i = h;
    for (; n - i >= 8; i += 8)
    {
        a = _mm256_add_pd(a, widen(_mm_load_ps(x + i)));
        b = _mm256_add_pd(b, widen(_mm_load_ps(x + i + 4)));
    }
    alignas(32) double t[4];
    _mm256_store_pd(t, _mm256_add_pd(a, b));
    double s = (t[0] + t[2]) + (t[1] + t[3]);
    for (; i < n; ++i)
        s += double(x[i]);
    return s;
}

double sumFastImpl(const float* x, int n)
{
    if (addressOf(x) % 4 != 0)
        return plainSum(x, n);
    double s1, s2;
    fastSums(x, n, false, s1, s2);
    return s1;
}

void accurateSums(const float* x, int n, double& s1, double& s2)
{
    __m256d a[4], b[4];
    for (int k = 0; k < 4; ++k)
        a[k] = b[k] = _mm256_setzero_pd();
    const std::uintptr_t mis = addressOf(x) % 16;
    int h = mis != 0 ? 4 - int(mis / 4) : 0;
    h = h < n ? h : n;
    double h1 = 0.0, h2 = 0.0;
    for (int i = 0; i < h; ++i)
    {
        const double d = x[i];
        h1 += d;
        h2 += d * d;
    }
    a[0] = _mm256_setr_pd(h1, 0.0, 0.0, 0.0);
    b[0] = _mm256_setr_pd(h2, 0.0, 0.0, 0.0);
    const int m = n - h;
    int i = h;
    for (int g = 0; g < m / 16; ++g, i += 16)
        for (int k = 0; k < 4; ++k)
        {
            const __m256d d = widen(_mm_load_ps(x + i + 4 * k));
            a[k] = _mm256_add_pd(a[k], d);
            b[k] = _mm256_add_pd(b[k], _mm256_mul_pd(d, d));
        }
    __m256d p = _mm256_add_pd(a[0], a[2]), q = _mm256_add_pd(a[1], a[3]);
    __m256d pp = _mm256_add_pd(b[0], b[2]), qq = _mm256_add_pd(b[1], b[3]);
    if (m & 8)
    {
        const __m256d u = widen(_mm_load_ps(x + i));
        const __m256d v = widen(_mm_load_ps(x + i + 4));
        p = _mm256_add_pd(p, u);
        pp = _mm256_add_pd(pp, _mm256_mul_pd(u, u));
        q = _mm256_add_pd(q, v);
        qq = _mm256_add_pd(qq, _mm256_mul_pd(v, v));
        i += 8;
    }
    __m256d t = _mm256_add_pd(p, q), tt = _mm256_add_pd(pp, qq);
    for (const int part : {4, 2, 1})
        if (m & part)
        {
            alignas(16) float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            std::memcpy(lanes, x + i, std::size_t(part) * 4);
            const __m256d d = widen(_mm_load_ps(lanes));
            t = _mm256_add_pd(t, d);
            tt = _mm256_add_pd(tt, _mm256_mul_pd(d, d));
            i += part;
        }
    alignas(32) double v[4], w[4];
    _mm256_store_pd(v, t);
    _mm256_store_pd(w, tt);
    s1 = (v[0] + v[1]) + (v[2] + v[3]);
    s2 = (w[0] + w[1]) + (w[2] + w[3]);
}

float stdDevImpl(const float* x, int n, int hint)
{
    double s1, s2;
    if (addressOf(x) % 4 != 0)
        plainSums(x, n, s1, s2);
    else if (hint == VEC_HINT_FAST)
        fastSums(x, n, true, s1, s2);
    else
        accurateSums(x, n, s1, s2);
    return stdDevFromSums(s1, s2, n);
}

// ---- Index search: eight lanes with float indices ------------------------------------------------

// Float lane indices are exact up to 2^24, so the search runs over chunks of 2^22 elements; a
// chunk's lanes start from the running extreme with index -1 ("from an earlier chunk").
constexpr int indexChunk = 1 << 22;

template <bool Max> __m256 betterMask8(__m256 x, __m256 m)
{
    return Max ? _mm256_cmp_ps(x, m, _CMP_GT_OQ) : _mm256_cmp_ps(x, m, _CMP_LT_OQ);
}

// Four independent sets of eight lanes (vectors taken in turn), so that the compare-and-blend
// chains overlap; each lane keeps its first best element, and the fold takes the lowest index
// among equal values, so the result is that of a single set.
template <bool Max>
void searchChunk(const float* x, int count, float start, float startIndex, float& m, float& at)
{
    __m256 lanes[4], ids[4];
    for (int s = 0; s < 4; ++s)
    {
        lanes[s] = _mm256_set1_ps(start);
        ids[s] = _mm256_set1_ps(startIndex);
    }
    __m256 j = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    // Bitwise selects: GCC rewrites VBLENDVPS as a select on "mask < 0" in 256-bit integers,
    // which AVX lacks, and then tests the lanes one by one.
    const auto take = [&](int s, __m256 v, __m256 where)
    {
        const __m256 t = betterMask8<Max>(v, lanes[s]);
        lanes[s] = _mm256_or_ps(_mm256_and_ps(t, v), _mm256_andnot_ps(t, lanes[s]));
        ids[s] = _mm256_or_ps(_mm256_and_ps(t, where), _mm256_andnot_ps(t, ids[s]));
    };
    // A partial vector: lanes past `c` hold the identity, which never wins.
    const __m256 identity = _mm256_set1_ps(Max ? -INFINITY : INFINITY);
    const auto partial = [&](const float* p, int c)
    {
        const __m256i first = firstLanes(c);
        return _mm256_or_ps(_mm256_maskload_ps(p, first),
                            _mm256_andnot_ps(_mm256_castsi256_ps(first), identity));
    };
    const __m256 eight = _mm256_set1_ps(8.0f);
    const __m256 sixteen = _mm256_set1_ps(16.0f);
    const __m256 twentyFour = _mm256_set1_ps(24.0f);
    int i = 0;
    const std::uintptr_t mis = addressOf(x) % 32;
    if (mis != 0)
    {
        int c = 8 - int(mis / 4);
        c = c < count ? c : count;
        take(0, partial(x, c), j);
        j = _mm256_add_ps(j, _mm256_set1_ps(float(c)));
        i = c;
    }
    for (; count - i >= 32; i += 32)
    {
        take(0, _mm256_load_ps(x + i), j);
        take(1, _mm256_load_ps(x + i + 8), _mm256_add_ps(j, eight));
        take(2, _mm256_load_ps(x + i + 16), _mm256_add_ps(j, sixteen));
        take(3, _mm256_load_ps(x + i + 24), _mm256_add_ps(j, twentyFour));
        j = _mm256_add_ps(j, _mm256_set1_ps(32.0f));
    }
    // The last 0..3 whole vectors, each into its own set (constant indices keep the sets in
    // registers).
    if (count - i >= 8)
    {
        take(0, _mm256_load_ps(x + i), j);
        j = _mm256_add_ps(j, eight);
        i += 8;
        if (count - i >= 8)
        {
            take(1, _mm256_load_ps(x + i), j);
            j = _mm256_add_ps(j, eight);
            i += 8;
            if (count - i >= 8)
            {
                take(2, _mm256_load_ps(x + i), j);
                j = _mm256_add_ps(j, eight);
                i += 8;
            }
        }
    }
    if (count - i > 0)
    {
        const int c = count - i;
        take(3, partial(x + i, c), j);
    }
    alignas(32) float values[32], indexF[32];
    for (int s = 0; s < 4; ++s)
    {
        _mm256_store_ps(values + 8 * s, lanes[s]);
        _mm256_store_ps(indexF + 8 * s, ids[s]);
    }
    int indices[32];
    for (int k = 0; k < 32; ++k)
        indices[k] = int(indexF[k]);
    int best;
    reduceLanes<Max>(values, indices, 32, m, best);
    at = float(best);
}
} // namespace

namespace
{
template <bool Max> void indexLong(const float* x, int n, float& m, int& index)
{
    m = x[0];
    index = 0;
    if (addressOf(x) % 4 != 0)
    {
        scalarSteps<Max>(x, 1, n, m, index);
        return;
    }
    float startIndex = 0.0f; // the first chunk's lanes start at element 0
    for (int start = 0; start < n; start += indexChunk)
    {
        const int count = n - start < indexChunk ? n - start : indexChunk;
        float value, at;
        searchChunk<Max>(x + start, count, m, startIndex, value, at);
        if (at >= 0.0f)
        {
            m = value;
            index = start + int(at);
        }
        startIndex = -1.0f;
    }
}
} // namespace

void vec_max_index_kernel_avx(const float* src, int n, float* value, int* index)
{
    float m;
    int at;
    indexLong<true>(src, n, m, at);
    *value = m;
    *index = at;
    _mm256_zeroupper();
}

void vec_min_index_kernel_avx(const float* src, int n, float* value, int* index)
{
    float m;
    int at;
    indexLong<false>(src, n, m, at);
    *value = m;
    *index = at;
    _mm256_zeroupper();
}
