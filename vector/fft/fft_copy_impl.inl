// The real FFT, written once for every processor copy.
//
// Each copy's translation unit includes this file inside its own anonymous namespace, after
// defining (see fft_avx.cpp):
//   - Vec, kLanes and the vector operations vload/vloada/vstore/vstorea/vset1/vzero/vadd/vsub/
//     vmul, vloadComplex/vstoreComplex (interleaved <-> split), vreverse and vtranspose
//     (a kLanes x kLanes block of rows, in place), vclearBytes (the copy's byte clear) and
//     vscaleInPlace (the copy's in-place constant multiplication);
//   - CopyTraits: the copy's tag, its order thresholds between the small-kernel, radix and
//     large-order paths, where its split tables are compressed, and its large-order constants.
// Nothing here may be shared between copies: every function gets internal linkage through
// the including namespace, so each copy is compiled with its own instruction set only.
//
// VEC_FFT_COPY(name) appends the copy's suffix (name_avx), so each copy's pieces carry their
// own names. Standard headers (<cstdint>, <cstddef>, <cmath>, <algorithm>) and vec_fft.h are
// included by the translation unit before it opens its namespace.

using std::int32_t;
using std::int64_t;
using std::uint32_t;
using std::uintptr_t;

static_assert(CopyTraits::maxBuiltOrder <= CopyTraits::maxRadixOrder,
              "orders above the radix path need the large-order path");

constexpr int32_t kSpecId = 6;
constexpr int kMaxOrder = 29;

// ---------------------------------------------------------------------------------------
// Alignment and sizes (64-bit throughout: order 29 reaches past 2^31 in intermediate terms)

inline int64_t roundUp32(int64_t x)
{
    return (x + 31) & ~int64_t{31};
}

template <class T> inline T* alignUp32(const void* p)
{
    const auto a = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((a + 31) & ~uintptr_t{31});
}

inline int log2Of(int64_t powerOfTwo)
{
    int bits = 0;
    while ((int64_t{1} << bits) < powerOfTwo)
        ++bits;
    return bits;
}

// Aligned for the copy's full-width vector accesses (what the pass buffer needs).
inline bool isVecAligned(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & (sizeof(Vec) - 1)) == 0;
}

inline bool splitIsCompressed(int order)
{
    return order >= CopyTraits::compressedSplitFrom;
}

// Bytes of one real-split table.
inline int64_t splitTableBytes(int order)
{
    if (splitIsCompressed(order))
        return (int64_t{1} << (order - 9)) + 8192; // 1024 fine + N/4096 coarse factors
    return int64_t{2} << order;                    // N/4 complex factors
}

void VEC_FFT_COPY(vec_fft_large_sizes_level)(int m, int64_t& tables, int64_t& work)
{
    const int r = m - CopyTraits::splitBits(m);
    if (r <= CopyTraits::largeInnerLimit)
    {
        tables = roundUp32(8 * (int64_t{1} << r) + 8);
        work = roundUp32(8 * (int64_t{1} << r));
    }
    else
    {
        VEC_FFT_COPY(vec_fft_large_sizes_level)(r, tables, work);
    }
    tables += int64_t{1} << (m + 2);
    work = std::max(work, int64_t{1} << (CopyTraits::columnBits(m) + 3));
}

// Large orders (complex order m): the bytes of their tables and of their work buffer.
void VEC_FFT_COPY(vec_fft_large_sizes)(int m, int64_t& tables, int64_t& work)
{
    VEC_FFT_COPY(vec_fft_large_sizes_level)(m, tables, work);
    if (m >= CopyTraits::blockBitrevFrom)
    {
        tables += (int64_t{1} << (m - 10)) + 4128;
        work = std::max<int64_t>(work, 65536);
    }
    else
    {
        tables += roundUp32((int64_t{1} << m) + 4);
    }
}

struct Sizes
{
    int64_t spec = 168;
    int64_t init = 0;
    int64_t work = 0;
};

Sizes sizesFor(int order)
{
    Sizes s;
    if (order <= 4)
        return s;
    const int64_t bigN = int64_t{1} << order;
    const int64_t n = bigN / 2;
    const int64_t p = splitTableBytes(order);
    s.init = order > 10 ? roundUp32(bigN + 4) + 32 : 0;
    if (order <= CopyTraits::maxKernelOrder)
    {
        s.spec = 192 + 2 * p;
    }
    else if (order <= CopyTraits::maxRadixOrder)
    {
        s.spec = 192 + roundUp32(n + 4) + roundUp32(8 * n + 8) + 2 * p;
        s.work = roundUp32(8 * n) + 32;
    }
    else
    {
        int64_t tables = 0;
        int64_t work = 0;
        VEC_FFT_COPY(vec_fft_large_sizes)(order - 1, tables, work);
        s.spec = 192 + tables + 2 * p;
        s.work = work + 32;
    }
    return s;
}

// Where the tables of a built specification lie, relative to its aligned start.
struct Layout
{
    int32_t* bitReverse = nullptr;
    float* twiddles = nullptr;
    float* splitForward = nullptr;
    float* splitInverse = nullptr;
    int32_t workBytes = 0;
};

Layout layoutFor(unsigned char* s, int order)
{
    Layout l;
    if (order <= 4)
        return l;
    const int64_t n = int64_t{1} << (order - 1);
    unsigned char* next = s + 160;
    if (order > CopyTraits::maxKernelOrder)
    {
        l.bitReverse = reinterpret_cast<int32_t*>(s + 136);
        l.twiddles = alignUp32<float>(s + 136 + 4 * (n / 4 + 1));
        l.workBytes = static_cast<int32_t>(roundUp32(8 * n));
        next = reinterpret_cast<unsigned char*>(l.twiddles) + 8 * n;
    }
    l.splitForward = reinterpret_cast<float*>(next);
    l.splitInverse = alignUp32<float>(next + splitTableBytes(order));
    return l;
}

// The header word that ties a record to this copy and its order.
inline int32_t checkWord(int order)
{
    return static_cast<int32_t>(static_cast<uint32_t>(CopyTraits::tag) * 2654435761u ^
                                (static_cast<uint32_t>(order) * 40503u + 0x5bd1e995u));
}

// A record is used only when this copy built it, at this address, for an order it builds.
bool specIsValid(const FftRealSpec* spec)
{
    if (spec->id != kSpecId || spec->copyTag != CopyTraits::tag)
        return false;
    const int order = spec->order;
    if (order < 0 || order > CopyTraits::maxBuiltOrder || spec->check != checkWord(order))
        return false;
    auto* s = reinterpret_cast<unsigned char*>(const_cast<FftRealSpec*>(spec));
    const Layout l = layoutFor(s, order);
    return spec->bitReverse == l.bitReverse && spec->twiddles == l.twiddles &&
           spec->splitForward == l.splitForward && spec->splitInverse == l.splitInverse &&
           spec->workBytes == l.workBytes;
}

void VEC_FFT_COPY(vec_fft_spec_clear)(void* p, int64_t bytes)
{
    vclearBytes(p, bytes);
}

// ---------------------------------------------------------------------------------------
// Twiddle sources: quarter-wave sine tables (the static 1024-point one, or one generated
// at the transform's own resolution into the initialisation buffer).

float* VEC_FFT_COPY(vec_fft_sine_table_build)(int order, float* table)
{
    const int64_t bigN = int64_t{1} << order;
    const double step = 6.283185307179586 / static_cast<double>(bigN);
    for (int64_t k = 0; k <= bigN / 8; ++k)
        table[k] = static_cast<float>(std::sin(static_cast<double>(k) * step));
    for (int64_t k = bigN / 8 + 1; k <= bigN / 4; ++k)
        table[k] = static_cast<float>(std::cos(static_cast<double>(bigN / 4 - k) * step));
    return alignUp32<float>(table + bigN / 4 + 1);
}

// sin and cos of 2 pi i / 2^a from a quarter-wave table of a 2^a-point circle.
inline void readTwiddle(const float* v, int a, int64_t i, float& c, float& s)
{
    const int64_t q = int64_t{1} << (a - 2);
    auto sinAt = [&](int64_t x) -> float
    {
        x &= 4 * q - 1;
        if (x <= q)
            return v[x];
        if (x <= 2 * q)
            return v[2 * q - x];
        if (x <= 3 * q)
            return 0.0f - v[x - 2 * q];
        return 0.0f - v[4 * q - x];
    };
    s = sinAt(i);
    c = sinAt(i + q);
}

// Split tables. Uncompressed: bins k = 1..N/4 in blocks of kLanes, each block kLanes first
// values then kLanes second values. Forward holds A = 0.5 cos, B = 0.5 - 0.5 sin; inverse
// holds cos, -sin. Compressed (both directions): fine factors f = 1..1024 in the same block
// form, then interleaved coarse factors of 1024 t from float 2048 on.
float* buildSplitTable(int order, const float* v, int a, float* dst, bool forward)
{
    const int64_t bigN = int64_t{1} << order;
    const int64_t quarter = bigN / 4;
    const int64_t e = int64_t{1} << (a - order);
    if (!splitIsCompressed(order))
    {
        for (int64_t k = 1; k <= quarter; ++k)
        {
            const float sn = v[e * k];
            const float cs = v[e * (quarter - k)];
            float* block = dst + 2 * kLanes * ((k - 1) / kLanes);
            const int64_t lane = (k - 1) % kLanes;
            if (forward)
            {
                block[lane] = 0.5f * cs;
                block[kLanes + lane] = static_cast<float>(0.5 - 0.5 * static_cast<double>(sn));
            }
            else
            {
                block[lane] = cs;
                block[kLanes + lane] = 0.0f - sn;
            }
        }
        return alignUp32<float>(dst + 2 * quarter);
    }
    for (int64_t f = 1; f <= 1024; ++f)
    {
        float* block = dst + 2 * kLanes * ((f - 1) / kLanes);
        const int64_t lane = (f - 1) % kLanes;
        block[lane] = v[e * (quarter - f)];
        block[kLanes + lane] = 0.0f - v[e * f];
    }
    const int64_t coarse = bigN / 4096;
    for (int64_t t = 0; t < coarse; ++t)
    {
        dst[2048 + 2 * t] = v[e * (quarter - 1024 * t)];
        dst[2048 + 2 * t + 1] = 0.0f - v[e * 1024 * t];
    }
    return alignUp32<float>(dst + 2048 + 2 * coarse);
}

float* VEC_FFT_COPY(vec_fft_split_twiddles_fwd)(int order, const float* v, int a, float* dst)
{
    return buildSplitTable(order, v, a, dst, true);
}

float* VEC_FFT_COPY(vec_fft_split_twiddles_inv)(int order, const float* v, int a, float* dst)
{
    return buildSplitTable(order, v, a, dst, false);
}

// ---------------------------------------------------------------------------------------
// Complex arithmetic on split vectors

struct CVec
{
    Vec re;
    Vec im;
};

inline CVec cadd(CVec a, CVec b)
{
    return {vadd(a.re, b.re), vadd(a.im, b.im)};
}

inline CVec csub(CVec a, CVec b)
{
    return {vsub(a.re, b.re), vsub(a.im, b.im)};
}

// a times (c + i s)
inline CVec cmul(CVec a, Vec c, Vec s)
{
    return {vsub(vmul(c, a.re), vmul(s, a.im)), vadd(vmul(c, a.im), vmul(s, a.re))};
}

inline CVec cloada(const float* p)
{
    return {vloada(p), vloada(p + kLanes)};
}

inline void cstorea(float* p, CVec a)
{
    vstorea(p, a.re);
    vstorea(p + kLanes, a.im);
}

// Forward 4-point DFT in place.
inline void dft4(CVec& a0, CVec& a1, CVec& a2, CVec& a3)
{
    const CVec t0 = cadd(a0, a2);
    const CVec t1 = csub(a0, a2);
    const CVec t2 = cadd(a1, a3);
    const CVec t3 = csub(a1, a3);
    a0 = cadd(t0, t2);
    a2 = csub(t0, t2);
    a1 = {vadd(t1.re, t3.im), vsub(t1.im, t3.re)}; // t1 - i t3
    a3 = {vsub(t1.re, t3.im), vadd(t1.im, t3.re)}; // t1 + i t3
}

// Forward 8-point DFT in place (a[0..7] in, natural order out).
inline void dft8(CVec* a)
{
    const Vec c = vset1(0.707106781f);
    const Vec nc = vset1(-0.707106781f);
    CVec e[4];
    CVec f[4];
    for (int d = 0; d < 4; ++d)
    {
        e[d] = cadd(a[d], a[d + 4]);
        f[d] = csub(a[d], a[d + 4]);
    }
    dft4(e[0], e[1], e[2], e[3]);
    // odd outputs: DFT4 of f_d W8^d
    const CVec g1 = {vmul(vadd(f[1].re, f[1].im), c), vmul(vsub(f[1].im, f[1].re), c)};
    const CVec g3 = {vmul(vsub(f[3].im, f[3].re), c), vmul(vadd(f[3].re, f[3].im), nc)};
    const CVec u0 = {vadd(f[0].re, f[2].im), vsub(f[0].im, f[2].re)}; // f0 - i f2
    const CVec u1 = {vsub(f[0].re, f[2].im), vadd(f[0].im, f[2].re)}; // f0 + i f2
    const CVec u2 = cadd(g1, g3);
    const CVec u3 = csub(g1, g3);
    a[0] = e[0];
    a[2] = e[1];
    a[4] = e[2];
    a[6] = e[3];
    a[1] = cadd(u0, u2);
    a[5] = csub(u0, u2);
    a[3] = {vadd(u1.re, u3.im), vsub(u1.im, u3.re)};
    a[7] = {vsub(u1.re, u3.im), vadd(u1.im, u3.re)};
}

// ---------------------------------------------------------------------------------------
// Radix passes: a decimation-in-time complex FFT of n = 2^M points (M >= 6 + log2 of the
// lane count over 4). The first pass reads the input in bit-reversed order and does the
// first 16-point sub-transforms with the lanes running across them; the later radix-4 and
// radix-8 stages run in place in a pass buffer holding blocks of kLanes real parts followed
// by kLanes imaginary parts; the last stage writes interleaved pairs to dst. The inverse is
// the forward with real and imaginary parts exchanged at both ends.

// Stages after the 16-point first pass: radix 8 wherever possible (fewer passes over the
// data), radix 4 first where the remaining order is not a multiple of 3. The twiddle builder
// and the passes follow the same plan.
int stagePlan(int m, int* radices)
{
    int count = 0;
    int rest = m - 4;
    while (rest % 3 != 0)
    {
        radices[count++] = 4;
        rest -= 2;
    }
    while (rest > 0)
    {
        radices[count++] = 8;
        rest -= 3;
    }
    return count;
}

float* VEC_FFT_COPY(vec_fft_radix_twiddles)(int m, const float* v, int a, float* dst)
{
    int radices[16];
    const int stages = stagePlan(m, radices);
    float* t = dst;
    int64_t subLength = 16;
    for (int st = 0; st < stages; ++st)
    {
        const int radix = radices[st];
        const int64_t length = radix * subLength;
        const int64_t unit = (int64_t{1} << a) / length;
        for (int64_t jb = 0; jb < subLength; jb += kLanes)
        {
            for (int q = 1; q < radix; ++q)
            {
                for (int lane = 0; lane < kLanes; ++lane)
                {
                    float c = 0.0f;
                    float s = 0.0f;
                    readTwiddle(v, a, q * (jb + lane) * unit, c, s);
                    t[lane] = c;
                    t[kLanes + lane] = 0.0f - s;
                }
                t += 2 * kLanes;
            }
        }
        subLength = length;
    }
    return alignUp32<float>(dst + 2 * (int64_t{1} << m));
}

// First pass: for kLanes consecutive k the 16-point DFTs of z[k + j n/16] (j = 0..15), the
// lanes running across k, as 4 x 4 with the factors W16^(j1 k1) as constants; then each
// lane's 16 results are transposed into the sub-transform block of bitrev(k).
template <bool Swap> void firstPass16(const float* src, float* pass, int64_t n, const int32_t* bitReverse)
{
    const Vec c8 = vset1(0.923879533f);
    const Vec s8 = vset1(0.382683432f);
    const Vec h = vset1(0.707106781f);
    const Vec zero = vzero();
    const int64_t sixteenth = n / 16;
    alignas(32) float t[16 * 2 * kLanes]; // T(j1, k1) at 4 k1 + j1, then Y(k) as rows
    alignas(32) float rows[2 * 16 * kLanes];
    for (int64_t base = 0; base < sixteenth; base += kLanes)
    {
        // columns: DFT4 over j2 of z[(4 j2 + j1) n/16 + k], then the factor W16^(j1 k1)
        for (int j1 = 0; j1 < 4; ++j1)
        {
            CVec a[4];
            for (int j2 = 0; j2 < 4; ++j2)
            {
                const float* p = src + 2 * ((4 * j2 + j1) * sixteenth + base);
                if (Swap)
                    vloadComplex(p, a[j2].im, a[j2].re);
                else
                    vloadComplex(p, a[j2].re, a[j2].im);
            }
            dft4(a[0], a[1], a[2], a[3]);
            if (j1 == 1)
            {
                a[1] = cmul(a[1], c8, vsub(zero, s8));
                a[2] = cmul(a[2], h, vsub(zero, h));
                a[3] = cmul(a[3], s8, vsub(zero, c8));
            }
            else if (j1 == 2)
            {
                a[1] = cmul(a[1], h, vsub(zero, h));
                a[2] = {a[2].im, vsub(zero, a[2].re)}; // W16^4 = -i
                a[3] = cmul(a[3], vsub(zero, h), vsub(zero, h));
            }
            else if (j1 == 3)
            {
                a[1] = cmul(a[1], s8, vsub(zero, c8));
                a[2] = cmul(a[2], vsub(zero, h), vsub(zero, h));
                a[3] = cmul(a[3], vsub(zero, c8), s8);
            }
            for (int k1 = 0; k1 < 4; ++k1)
                cstorea(t + 2 * kLanes * (4 * k1 + j1), a[k1]);
        }
        // rows: DFT4 over j1 gives Y(k1 + 4 k2)
        for (int k1 = 0; k1 < 4; ++k1)
        {
            CVec a[4];
            for (int j1 = 0; j1 < 4; ++j1)
                a[j1] = cloada(t + 2 * kLanes * (4 * k1 + j1));
            dft4(a[0], a[1], a[2], a[3]);
            for (int k2 = 0; k2 < 4; ++k2)
            {
                vstorea(rows + kLanes * (k1 + 4 * k2), a[k2].re);
                vstorea(rows + kLanes * (16 + k1 + 4 * k2), a[k2].im);
            }
        }
        float* dest[kLanes];
        for (int lane = 0; lane < kLanes; ++lane)
            dest[lane] = pass + 16 * int64_t{bitReverse[4 * (base + lane)]};
        for (int c = 0; c < 16 / kLanes; ++c)
        {
            for (int part = 0; part < 2; ++part)
            {
                Vec r[kLanes];
                for (int i = 0; i < kLanes; ++i)
                    r[i] = vloada(rows + kLanes * (16 * part + c * kLanes + i));
                vtranspose(r);
                for (int lane = 0; lane < kLanes; ++lane)
                    vstorea(dest[lane] + 2 * kLanes * c + kLanes * part, r[lane]);
            }
        }
    }
}

template <bool Final, bool Swap> inline void storeOut(float* pass, float* dst, int64_t point, CVec v)
{
    if (Final)
    {
        if (Swap)
            vstoreComplex(dst + 2 * point, v.im, v.re);
        else
            vstoreComplex(dst + 2 * point, v.re, v.im);
    }
    else
    {
        cstorea(pass + 2 * point, v);
    }
}

template <bool Final, bool Swap>
void stage4(float* pass, float* dst, int64_t n, int64_t subLength, const float* tw)
{
    const int64_t length = 4 * subLength;
    for (int64_t g = 0; g < n; g += length)
    {
        const float* t = tw;
        for (int64_t j = g; j < g + subLength; j += kLanes, t += 6 * kLanes)
        {
            // positions 0..3 hold decimation indices 0, 2, 1, 3
            CVec a0 = cloada(pass + 2 * j);
            CVec a2 = cloada(pass + 2 * (j + subLength));
            CVec a1 = cloada(pass + 2 * (j + 2 * subLength));
            CVec a3 = cloada(pass + 2 * (j + 3 * subLength));
            a1 = cmul(a1, vloada(t), vloada(t + kLanes));
            a2 = cmul(a2, vloada(t + 2 * kLanes), vloada(t + 3 * kLanes));
            a3 = cmul(a3, vloada(t + 4 * kLanes), vloada(t + 5 * kLanes));
            dft4(a0, a1, a2, a3);
            storeOut<Final, Swap>(pass, dst, j, a0);
            storeOut<Final, Swap>(pass, dst, j + subLength, a1);
            storeOut<Final, Swap>(pass, dst, j + 2 * subLength, a2);
            storeOut<Final, Swap>(pass, dst, j + 3 * subLength, a3);
        }
    }
}

template <bool Final, bool Swap>
void stage8(float* pass, float* dst, int64_t n, int64_t subLength, const float* tw)
{
    constexpr int bitrev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int64_t length = 8 * subLength;
    for (int64_t g = 0; g < n; g += length)
    {
        const float* t = tw;
        for (int64_t j = g; j < g + subLength; j += kLanes, t += 14 * kLanes)
        {
            CVec a[8];
            a[0] = cloada(pass + 2 * j);
            for (int d = 1; d < 8; ++d)
            {
                const CVec x = cloada(pass + 2 * (j + bitrev3[d] * subLength));
                a[d] = cmul(x, vloada(t + 2 * (d - 1) * kLanes), vloada(t + (2 * d - 1) * kLanes));
            }
            dft8(a);
            for (int s = 0; s < 8; ++s)
                storeOut<Final, Swap>(pass, dst, j + s * subLength, a[s]);
        }
    }
}

template <bool Swap>
void radixTransform(const float* src, float* dst, int m, const float* twiddles, const int32_t* bitReverse,
                    float* work)
{
    const int64_t n = int64_t{1} << m;
    float* pass = (src != dst && isVecAligned(dst)) ? dst : work;
    firstPass16<Swap>(src, pass, n, bitReverse);
    int radices[16];
    const int stages = stagePlan(m, radices);
    const float* tw = twiddles;
    int64_t subLength = 16;
    for (int st = 0; st < stages; ++st)
    {
        const bool last = st == stages - 1;
        if (radices[st] == 8)
        {
            if (last)
                stage8<true, Swap>(pass, dst, n, subLength, tw);
            else
                stage8<false, Swap>(pass, dst, n, subLength, tw);
            tw += 14 * subLength;
            subLength *= 8;
        }
        else
        {
            if (last)
                stage4<true, Swap>(pass, dst, n, subLength, tw);
            else
                stage4<false, Swap>(pass, dst, n, subLength, tw);
            tw += 6 * subLength;
            subLength *= 4;
        }
    }
}

void VEC_FFT_COPY(vec_fft_radix_forward)(const float* src, float* dst, int64_t n, const float* twiddles,
                                         const int32_t* bitReverse, float* work)
{
    radixTransform<false>(src, dst, log2Of(n), twiddles, bitReverse, work);
}

void VEC_FFT_COPY(vec_fft_radix_inverse)(const float* src, float* dst, int64_t n, const float* twiddles,
                                         const int32_t* bitReverse, float* work)
{
    radixTransform<true>(src, dst, log2Of(n), twiddles, bitReverse, work);
}

// ---------------------------------------------------------------------------------------
// Real split: pairs of bins k and n - k for k = 1..n/2, the front cursor walking up and the
// back one down, kLanes bins per step. Bin n/2 is both the last front and the last back
// element; both results are equal and the back one is stored last.

inline void loadBack(const float* p, CVec& v)
{
    vloadComplex(p, v.re, v.im);
    v.re = vreverse(v.re);
    v.im = vreverse(v.im);
}

inline void storeBack(float* p, CVec v)
{
    vstoreComplex(p, vreverse(v.re), vreverse(v.im));
}

// Split factor W(k) = cos - i sin for the kLanes bins from kf, from a compressed table.
inline CVec compressedFactor(const float* table, int64_t kf)
{
    const float* fine = table + 2 * kLanes * (((kf - 1) & 1023) / kLanes);
    const float* coarse = table + 2048 + 2 * ((kf - 1) >> 10);
    const Vec cr = vset1(coarse[0]);
    const Vec ci = vset1(coarse[1]);
    const Vec gr = vloada(fine);
    const Vec gi = vloada(fine + kLanes);
    return {vsub(vmul(cr, gr), vmul(ci, gi)), vadd(vmul(cr, gi), vmul(ci, gr))};
}

// Forward real split in place on the n complex points at data (element 0 untouched).
void VEC_FFT_COPY(vec_fft_real_split_fwd)(float* data, int64_t n, const float* table)
{
    const bool compressed = splitIsCompressed(log2Of(n) + 1);
    const Vec half = vset1(0.5f);
    const int64_t steps = n / 2 / kLanes;
    for (int64_t i = 0; i < steps; ++i)
    {
        const int64_t kf = 1 + i * kLanes;
        const int64_t kb = n - kf - kLanes + 1;
        CVec f;
        CVec b;
        vloadComplex(data + 2 * kf, f.re, f.im);
        loadBack(data + 2 * kb, b);
        CVec front;
        CVec back;
        if (!compressed)
        {
            const Vec a = vloada(table + 2 * kLanes * i);
            const Vec bf = vloada(table + 2 * kLanes * i + kLanes);
            const Vec dr = vsub(f.re, b.re);
            const Vec di = vadd(f.im, b.im);
            const Vec tr = vadd(vmul(bf, dr), vmul(a, di));
            const Vec ti = vsub(vmul(bf, di), vmul(a, dr));
            front = {vadd(b.re, tr), vsub(ti, b.im)};
            back = {vsub(f.re, tr), vsub(ti, f.im)};
        }
        else
        {
            const CVec h = {vmul(half, f.re), vmul(half, f.im)};
            const CVec g = {vmul(half, b.re), vmul(half, b.im)};
            const Vec dr = vsub(h.re, g.re);
            const Vec di = vadd(h.im, g.im);
            const Vec er = vadd(h.re, g.re);
            const Vec ei = vsub(h.im, g.im);
            const CVec w = compressedFactor(table, kf);
            const Vec tr = vadd(vmul(w.im, dr), vmul(w.re, di));
            const Vec ti = vsub(vmul(w.im, di), vmul(w.re, dr));
            front = {vadd(er, tr), vadd(ei, ti)};
            back = {vsub(er, tr), vsub(ti, ei)};
        }
        vstoreComplex(data + 2 * kf, front.re, front.im);
        storeBack(data + 2 * kb, back);
    }
}

// Inverse pre-split of bins 1..n-1 of the packed spectrum at src into 2 Z at dst.
void VEC_FFT_COPY(vec_fft_real_split_inv)(const float* src, float* dst, int64_t n, const float* table)
{
    const bool compressed = splitIsCompressed(log2Of(n) + 1);
    const int64_t steps = n / 2 / kLanes;
    for (int64_t i = 0; i < steps; ++i)
    {
        const int64_t kf = 1 + i * kLanes;
        const int64_t kb = n - kf - kLanes + 1;
        CVec f;
        CVec b;
        vloadComplex(src + 2 * kf, f.re, f.im);
        loadBack(src + 2 * kb, b);
        const CVec w = compressed
                           ? compressedFactor(table, kf)
                           : CVec{vloada(table + 2 * kLanes * i), vloada(table + 2 * kLanes * i + kLanes)};
        const Vec dr = vsub(f.re, b.re);
        const Vec di = vadd(f.im, b.im);
        const Vec sr = vadd(f.re, b.re);
        const Vec si = vsub(f.im, b.im);
        const Vec tr = vsub(vmul(w.im, dr), vmul(w.re, di));
        const Vec ti = vadd(vmul(w.im, di), vmul(w.re, dr));
        vstoreComplex(dst + 2 * kf, vadd(sr, tr), vadd(si, ti));
        storeBack(dst + 2 * kb, CVec{vsub(sr, tr), vsub(ti, si)});
    }
}

// ---------------------------------------------------------------------------------------
// Small orders: fixed-size kernels with their factors as constants (no table, no work).

// cos(2 pi j / 64), j = 0..16
constexpr float kCos64[17] = {1.0f,        0.99518472f, 0.98078525f, 0.95694035f, 0.92387950f, 0.88192129f,
                              0.83146960f, 0.77301043f, 0.70710677f, 0.63439327f, 0.55557024f, 0.47139674f,
                              0.38268343f, 0.29028466f, 0.19509032f, 0.09801714f, 0.0f};

// cos and sin of 2 pi j / 64 for 0 <= j <= 32
inline void twiddle64(int j, float& c, float& s)
{
    if (j <= 16)
    {
        c = kCos64[j];
        s = kCos64[16 - j];
    }
    else
    {
        c = 0.0f - kCos64[32 - j];
        s = kCos64[j - 16];
    }
}

inline int bitReverseSmall(int j, int bits)
{
    int r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((j >> b) & 1) << (bits - 1 - b);
    return r;
}

// Complex DFT of 2^q points (q <= 6); the inverse exchanges real and imaginary parts at both
// ends. Reads all of src before writing dst, so src may equal dst.
template <bool Swap> void smallComplex(const float* src, float* dst, int q, bool scaled, float scale)
{
    const int count = 1 << q;
    float t[128];
    for (int j = 0; j < count; ++j)
    {
        const int r = bitReverseSmall(j, q);
        t[2 * r] = src[2 * j + (Swap ? 1 : 0)];
        t[2 * r + 1] = src[2 * j + (Swap ? 0 : 1)];
    }
    for (int half = 1; half < count; half *= 2)
    {
        for (int g = 0; g < count; g += 2 * half)
        {
            for (int j = 0; j < half; ++j)
            {
                float c = 0.0f;
                float s = 0.0f;
                twiddle64(j * (32 / half), c, s);
                float* a = t + 2 * (g + j);
                float* b = t + 2 * (g + j + half);
                const float br = b[0] * c + b[1] * s; // b times e^(-i theta)
                const float bi = b[1] * c - b[0] * s;
                const float ar = a[0];
                const float ai = a[1];
                a[0] = ar + br;
                a[1] = ai + bi;
                b[0] = ar - br;
                b[1] = ai - bi;
            }
        }
    }
    for (int k = 0; k < count; ++k)
    {
        float re = t[2 * k + (Swap ? 1 : 0)];
        float im = t[2 * k + (Swap ? 0 : 1)];
        if (scaled)
        {
            re *= scale;
            im *= scale;
        }
        dst[2 * k] = re;
        dst[2 * k + 1] = im;
    }
}

// Real forward DFT of 2^p points (1 <= p <= 5) into the packed spectrum.
void smallRealForward(const float* src, float* dst, int p, bool scaled, float scale)
{
    const int bigN = 1 << p;
    const int n = bigN / 2;
    float z[32];
    smallComplex<false>(src, z, p - 1, false, 1.0f);
    const float d0 = z[0];
    const float d1 = z[1];
    z[0] = d0 + d1;
    z[1] = d0 - d1;
    for (int k = 1; k <= n / 2; ++k)
    {
        float c = 0.0f;
        float s = 0.0f;
        twiddle64(k * (64 / bigN), c, s);
        const float a = 0.5f * c;
        const float bf = 0.5f - 0.5f * s;
        const float fr = z[2 * k];
        const float fi = z[2 * k + 1];
        const float br = z[2 * (n - k)];
        const float bi = z[2 * (n - k) + 1];
        const float dr = fr - br;
        const float di = fi + bi;
        const float tr = bf * dr + a * di;
        const float ti = bf * di - a * dr;
        z[2 * k] = br + tr;
        z[2 * k + 1] = ti - bi;
        z[2 * (n - k)] = fr - tr;
        z[2 * (n - k) + 1] = ti - fi;
    }
    for (int i = 0; i < bigN; ++i)
        dst[i] = scaled ? z[i] * scale : z[i];
}

// Real inverse DFT of 2^p points (1 <= p <= 5) from the packed spectrum.
void smallRealInverse(const float* src, float* dst, int p, bool scaled, float scale)
{
    const int bigN = 1 << p;
    const int n = bigN / 2;
    float y[32];
    y[0] = src[0] + src[1];
    y[1] = src[0] - src[1];
    for (int k = 1; k <= n / 2; ++k)
    {
        float c = 0.0f;
        float s = 0.0f;
        twiddle64(k * (64 / bigN), c, s);
        const float wr = c;
        const float wi = 0.0f - s;
        const float fr = src[2 * k];
        const float fi = src[2 * k + 1];
        const float br = src[2 * (n - k)];
        const float bi = src[2 * (n - k) + 1];
        const float dr = fr - br;
        const float di = fi + bi;
        const float sr = fr + br;
        const float si = fi - bi;
        const float tr = wi * dr - wr * di;
        const float ti = wi * di + wr * dr;
        y[2 * k] = sr + tr;
        y[2 * k + 1] = si + ti;
        y[2 * (n - k)] = sr - tr;
        y[2 * (n - k) + 1] = ti - si;
    }
    smallComplex<true>(y, dst, p - 1, scaled, scale);
}

template <int P> void kernelRealForward(const float* src, float* dst)
{
    smallRealForward(src, dst, P, false, 1.0f);
}

template <int P> void kernelRealForwardScaled(const float* src, float* dst, float scale)
{
    smallRealForward(src, dst, P, true, scale);
}

template <int P> void kernelRealInverse(const float* src, float* dst)
{
    smallRealInverse(src, dst, P, false, 1.0f);
}

template <int P> void kernelRealInverseScaled(const float* src, float* dst, float scale)
{
    smallRealInverse(src, dst, P, true, scale);
}

void kernelRealOrder0Scaled(const float* src, float* dst, float scale)
{
    dst[0] = src[0] * scale;
}

template <int Q, bool Inverse> void kernelComplex(const float* src, float* dst)
{
    smallComplex<Inverse>(src, dst, Q, false, 1.0f);
}

template <int Q, bool Inverse> void kernelComplexScaled(const float* src, float* dst, float scale)
{
    smallComplex<Inverse>(src, dst, Q, true, scale);
}

// ---------------------------------------------------------------------------------------
// Entry points

VecStatus getSize(int order, int flag, int /*hint*/, int* specBytes, int* initBytes, int* workBytes)
{
    if (order < 0 || order > kMaxOrder + 1)
        return VEC_ERR_FFT_ORDER;
    if (specBytes == nullptr || initBytes == nullptr || workBytes == nullptr)
        return VEC_ERR_NULL;
    if (flag != 1 && flag != 2 && flag != 4 && flag != 8)
        return VEC_ERR_FFT_FLAG;
    if (order > kMaxOrder)
        return VEC_ERR_FFT_ORDER;
    const Sizes s = sizesFor(order);
    *specBytes = static_cast<int>(s.spec);
    *initBytes = static_cast<int>(s.init);
    *workBytes = static_cast<int>(s.work);
    return VEC_OK;
}

// 1/sqrt(N) rounded once from an exact double value, then the one Newton step of the
// reference scaling, so the value does not depend on the processor's estimate instruction.
float inverseSqrtScale(int order)
{
    const double exact = std::ldexp(order % 2 == 0 ? 1.0 : 0.70710678118654752440, -(order / 2));
    const float r = static_cast<float>(exact);
    const float bigN = static_cast<float>(int64_t{1} << order);
    float t = bigN * r;
    t = t * r;
    t = t - 3.0f;
    t = r * t;
    return t * -0.5f;
}

VecStatus init(FftRealSpec** out, int order, int flag, int hint, void* specBuffer, void* initBuffer)
{
    if (out == nullptr)
        return VEC_ERR_NULL;
    if (order < 0 || order > kMaxOrder)
        return VEC_ERR_FFT_ORDER;
    if (specBuffer == nullptr)
        return VEC_ERR_NULL;
    auto* s = alignUp32<unsigned char>(specBuffer);
    VEC_FFT_COPY(vec_fft_spec_clear)(s, sizeof(FftRealSpec));
    auto* spec = reinterpret_cast<FftRealSpec*>(s);
    spec->order = order;
    spec->hint = hint;
    spec->reserved0 = 0.0f;
    const float bigN = static_cast<float>(int64_t{1} << order);
    switch (flag)
    {
        case 8:
            break;
        case 4:
            spec->scaleForward = 1;
            spec->scaleInverse = 1;
            spec->scale = inverseSqrtScale(order);
            break;
        case 1:
            spec->scaleForward = 1;
            spec->scale = 1.0f / bigN;
            break;
        case 2:
            spec->scaleInverse = 1;
            spec->scale = 1.0f / bigN;
            break;
        default:
            return VEC_ERR_FFT_FLAG;
    }
    if (order > 4)
    {
        if (order > 10 && initBuffer == nullptr)
            return VEC_ERR_NULL;
        if (order > CopyTraits::maxBuiltOrder)
            return VEC_ERR_FFT_ORDER; // the large-order path is not built yet
        const float* source = vec_fft_sine_table;
        int tableOrder = 10;
        if (order > 10)
        {
            float* generated = alignUp32<float>(initBuffer);
            VEC_FFT_COPY(vec_fft_sine_table_build)(order, generated);
            source = generated;
            tableOrder = order;
        }
        const Layout l = layoutFor(s, order);
        if (order > CopyTraits::maxKernelOrder)
        {
            vec_fft_bitrev_table(order - 1, l.bitReverse);
            VEC_FFT_COPY(vec_fft_radix_twiddles)(order - 1, source, tableOrder, l.twiddles);
            spec->bitReverse = l.bitReverse;
            spec->twiddles = l.twiddles;
        }
        VEC_FFT_COPY(vec_fft_split_twiddles_fwd)(order, source, tableOrder, l.splitForward);
        VEC_FFT_COPY(vec_fft_split_twiddles_inv)(order, source, tableOrder, l.splitInverse);
        spec->splitForward = l.splitForward;
        spec->splitInverse = l.splitInverse;
        spec->workBytes = l.workBytes;
    }
    spec->copyTag = CopyTraits::tag;
    spec->check = checkWord(order);
    spec->id = kSpecId;
    *out = spec;
    return VEC_OK;
}

// Common checks of both directions; on success *workOut is the aligned work area (or null
// when the order needs none) and *owned the block to free afterwards.
VecStatus prepare(const float* src, float* dst, const FftRealSpec* spec, void* work, float** workOut,
                  void** owned)
{
    if (spec == nullptr)
        return VEC_ERR_NULL;
    if (!specIsValid(spec))
        return VEC_ERR_SPEC;
    if (src == nullptr || dst == nullptr)
        return VEC_ERR_NULL;
    *workOut = nullptr;
    *owned = nullptr;
    if (spec->order >= 5 && spec->workBytes > 0)
    {
        if (work != nullptr)
        {
            *workOut = alignUp32<float>(work);
        }
        else
        {
            *owned = vec_fft_buffer_alloc(spec->workBytes);
            if (*owned == nullptr)
                return VEC_ERR_MEMORY;
            *workOut = static_cast<float*>(*owned);
        }
    }
    return VEC_OK;
}

template <class KernelTable>
VecStatus forward(const KernelTable& kernels, const float* src, float* dst, const FftRealSpec* spec,
                  void* work)
{
    float* w = nullptr;
    void* owned = nullptr;
    const VecStatus status = prepare(src, dst, spec, work, &w, &owned);
    if (status != VEC_OK)
        return status;
    const int order = spec->order;
    const bool scaled = spec->scaleForward != 0;
    if (order <= 4)
    {
        if (scaled)
            kernels.realScaled[order](src, dst, spec->scale);
        else
            kernels.real[order](src, dst);
        return VEC_OK;
    }
    const int m = order - 1;
    const int64_t n = int64_t{1} << m;
    if (order <= CopyTraits::maxKernelOrder)
    {
        if (scaled)
            kernels.complexScaled[m](src, dst, spec->scale);
        else
            kernels.complex[m](src, dst);
    }
    else
    {
        VEC_FFT_COPY(vec_fft_radix_forward)(src, dst, n, spec->twiddles, spec->bitReverse, w);
        if (scaled)
            vscaleInPlace(dst, 2 * n, spec->scale);
    }
    const float d0 = dst[0];
    const float d1 = dst[1];
    dst[0] = d0 + d1;
    dst[1] = d0 - d1;
    VEC_FFT_COPY(vec_fft_real_split_fwd)(dst, n, spec->splitForward);
    vec_fft_buffer_free(owned);
    return VEC_OK;
}

template <class KernelTable>
VecStatus inverse(const KernelTable& kernels, const float* src, float* dst, const FftRealSpec* spec,
                  void* work)
{
    float* w = nullptr;
    void* owned = nullptr;
    const VecStatus status = prepare(src, dst, spec, work, &w, &owned);
    if (status != VEC_OK)
        return status;
    const int order = spec->order;
    const bool scaled = spec->scaleInverse != 0;
    if (order <= 4)
    {
        if (scaled)
            kernels.realScaled[order](src, dst, spec->scale);
        else
            kernels.real[order](src, dst);
        return VEC_OK;
    }
    const int m = order - 1;
    const int64_t n = int64_t{1} << m;
    // The half-length spectrum goes to the work buffer when dst can then serve as the pass
    // buffer (fewer buffers touched), else to dst with the work buffer as pass buffer.
    const bool viaWork = order > CopyTraits::maxKernelOrder && isVecAligned(dst);
    float* half = viaWork ? w : dst;
    const float s0 = src[0];
    const float s1 = src[1];
    VEC_FFT_COPY(vec_fft_real_split_inv)(src, half, n, spec->splitInverse);
    half[0] = s0 + s1;
    half[1] = s0 - s1;
    if (order <= CopyTraits::maxKernelOrder)
    {
        if (scaled)
            kernels.complexScaled[m](dst, dst, spec->scale);
        else
            kernels.complex[m](dst, dst);
    }
    else
    {
        VEC_FFT_COPY(vec_fft_radix_inverse)(half, dst, n, spec->twiddles, spec->bitReverse, w);
        if (scaled)
            vscaleInPlace(dst, 2 * n, spec->scale);
    }
    vec_fft_buffer_free(owned);
    return VEC_OK;
}
