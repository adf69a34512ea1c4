// The real FFT, written once for every processor copy.
//
// Each copy's translation unit includes this file inside its own anonymous namespace, after
// defining (see fft_avx.cpp):
//   - Vec, kLanes and the vector operations vload/vloada/vstore/vstorea/vset1/vzero/vadd/vsub/
//     vmul, vloadComplex/vstoreComplex (interleaved <-> split), their lane-reversed twins
//     vloadComplexReversed/vstoreComplexReversed, vreverse (lanes in reverse order),
//     vswapPairs, vloadPairsExchanged, vtranspose (a kLanes x kLanes block of rows, in place),
//     vclearBytes (the copy's byte clear) and vscaleInPlace (the copy's in-place constant
//     multiplication), VEC_FFT_COPY(vec_copy_bytes_nt) (the copy's copy of one piece of a large
//     array, streaming when the copy decides so);
//   - CopyTraits: the copy's kernel table type (KernelTable), its tag, its order thresholds
//     between the small-kernel, radix and large-order paths, where its split tables are
//     compressed and whether they are planar, and its large-order constants (split and column bits, leaf
//     limit, where the block bit reversal starts, up to which order an out-of-place reversal gathers
//     directly, and the piece size of the copies).
// Nothing here may be shared between copies: every function gets internal linkage through
// the including namespace, so each copy is compiled with its own instruction set only. A copy
// whose unit is built below its processor's level may raise the real split
// (VEC_FFT_SPLIT_TARGET) and the sine-table builder (VEC_FFT_SINE_TARGET) with a target
// attribute; both default to nothing.
//
// VEC_FFT_COPY(name) appends the copy's suffix (name_avx), so each copy's pieces carry their
// own names. After the namespace closes, the unit includes fft_copy_entries.inl for its exported
// entry points. Standard headers (<cstdint>, <cstddef>, <cmath>, <algorithm>, <type_traits>,
// <utility>) and vec_fft.h are included by the translation unit before it opens its namespace.

#ifndef VEC_FFT_SPLIT_TARGET
#define VEC_FFT_SPLIT_TARGET
#endif
#ifndef VEC_FFT_SINE_TARGET
#define VEC_FFT_SINE_TARGET
#endif

using std::int32_t;
using std::int64_t;
using std::uint32_t;
using std::uintptr_t;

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
    return powerOfTwo <= 1 ? 0 : 64 - __builtin_clzll(static_cast<uint64_t>(powerOfTwo - 1));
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

// Where the tables of a built set-up record lie, relative to its aligned start.
struct Layout
{
    int32_t* bitReverse = nullptr;
    float* twiddles = nullptr;
    float* levelTwiddles[2] = {nullptr, nullptr};
    float* splitForward = nullptr;
    float* splitInverse = nullptr;
    int32_t workBytes = 0;
};

unsigned char* largeLevelLayout(int m, int depth, unsigned char* position, float** leafTwiddles,
                                float** levelTables, int64_t& workBytes);

// The large order's tables from the bit-reverse table at position on: sets the leaf and level
// tables and the work bytes, returns the position after the last level table.
unsigned char* largeLayout(int m, unsigned char* position, float** leafTwiddles, float** levelTables,
                           int64_t& workBytes)
{
    const int64_t n = int64_t{1} << m;
    auto* bitReverse = reinterpret_cast<int32_t*>(position);
    if (m >= CopyTraits::blockBitrevFrom)
        position = reinterpret_cast<unsigned char*>(
            alignUp32<int32_t>(bitReverse + (n >> 12) + 1025)); // block table and pair list
    else
        position = reinterpret_cast<unsigned char*>(alignUp32<int32_t>(bitReverse + n / 4 + 1));
    workBytes = 0;
    unsigned char* next = largeLevelLayout(m, 0, position, leafTwiddles, levelTables, workBytes);
    if (m >= CopyTraits::blockBitrevFrom)
        workBytes = std::max<int64_t>(workBytes, 65536);
    return next;
}

Layout layoutFor(unsigned char* s, int order)
{
    Layout l;
    if (order <= 4)
        return l;
    const int64_t n = int64_t{1} << (order - 1);
    unsigned char* next = s + 160;
    if (order > CopyTraits::maxRadixOrder)
    {
        l.bitReverse = reinterpret_cast<int32_t*>(s + 136);
        int64_t work = 0;
        next = largeLayout(order - 1, s + 136, &l.twiddles, l.levelTwiddles, work);
        l.workBytes = static_cast<int32_t>(work);
    }
    else if (order > CopyTraits::maxKernelOrder)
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
    if (order < 0 || order > kMaxOrder || spec->check != checkWord(order))
        return false;
    auto* s = reinterpret_cast<unsigned char*>(const_cast<FftRealSpec*>(spec));
    const Layout l = layoutFor(s, order);
    return spec->bitReverse == l.bitReverse && spec->twiddles == l.twiddles &&
           spec->levelTwiddles[0] == l.levelTwiddles[0] && spec->levelTwiddles[1] == l.levelTwiddles[1] &&
           spec->levelTwiddles[2] == nullptr && spec->splitForward == l.splitForward &&
           spec->splitInverse == l.splitInverse && spec->workBytes == l.workBytes;
}

void VEC_FFT_COPY(vec_fft_spec_clear)(void* p, int64_t bytes)
{
    vclearBytes(p, bytes);
}

// ---------------------------------------------------------------------------------------
// Twiddle sources: quarter-wave sine tables (the static 1024-point one, or one generated
// at the transform's own resolution into the initialisation buffer).

VEC_FFT_SINE_TARGET float* VEC_FFT_COPY(vec_fft_sine_table_build)(int order, float* table)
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

// Split tables: the entry of bin k is entry (k - 1) with its lowest bit flipped (bins 2, 1,
// 4, 3, ...). Interleaved copies hold each entry as a pair (first, second value); the planar
// one (SSE3) holds blocks of 4 entries, their 4 first values, then their 4 second values.
// Uncompressed: bins 1..N/4; forward A = 0.5 cos, B = 0.5 - 0.5 sin; inverse cos, -sin.
// Compressed (both directions): fine factors f = 1..1024 as entries, then interleaved coarse
// factors of 1024 t from float 2048 on.
inline void putSplitEntry(float* dst, int64_t k, float first, float second)
{
    const int64_t j = (k - 1) ^ 1;
    if (CopyTraits::planarSplitTable)
    {
        dst[8 * (j / 4) + j % 4] = first;
        dst[8 * (j / 4) + 4 + j % 4] = second;
    }
    else
    {
        dst[2 * j] = first;
        dst[2 * j + 1] = second;
    }
}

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
            if (forward)
                putSplitEntry(dst, k, 0.5f * cs, static_cast<float>(0.5 - 0.5 * static_cast<double>(sn)));
            else
                putSplitEntry(dst, k, cs, 0.0f - sn);
        }
        return alignUp32<float>(dst + 2 * quarter);
    }
    for (int64_t f = 1; f <= 1024; ++f)
        putSplitEntry(dst, f, v[e * (quarter - f)], 0.0f - v[e * f]);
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

// Forward 8-point DFT of a[0..7] (a[k] the twiddled input of decimation index k) as the radix
// passes, leaf kernels, split-complex routines and phase functions form it, output r handed to
// out(r, value) as soon as it is formed, so that fewer values stay live (the radix-8 stages store
// each one straight away). a is not read after the first output. The 45-degree factor is one
// unit in the last place above the float nearest sqrt(1/2) (bits 0x3F3504F4), and each rotation
// multiplies both parts by it before adding: that fixes the result bits of every copy.
constexpr float kRadix8Factor = 0x1.6a09e8p-1f;

template <class Out> inline void dft8Out(const CVec* a, Out&& out)
{
    const Vec c = vset1(kRadix8Factor);
    const Vec nc = vset1(-kRadix8Factor);
    CVec e[4];
    CVec f[4];
    for (int d = 0; d < 4; ++d)
    {
        e[d] = cadd(a[d], a[d + 4]);
        f[d] = csub(a[d], a[d + 4]);
    }
    dft4(e[0], e[1], e[2], e[3]);
    out(0, e[0]);
    out(2, e[1]);
    out(4, e[2]);
    out(6, e[3]);
    // X1, X5 = (f0 - i f2) +- e^(-i pi/4) (f1 - i f3)
    const Vec p = vadd(f[1].re, f[3].im);
    const Vec q = vsub(f[1].im, f[3].re);
    const CVec r1 = {vadd(vmul(c, p), vmul(c, q)), vsub(vmul(c, q), vmul(c, p))};
    const CVec u0 = {vadd(f[0].re, f[2].im), vsub(f[0].im, f[2].re)};
    out(1, cadd(u0, r1));
    out(5, csub(u0, r1));
    // X3, X7 = (f0 + i f2) +- e^(-3i pi/4) (f1 + i f3)
    const Vec p3 = vsub(f[1].re, f[3].im);
    const Vec q3 = vadd(f[1].im, f[3].re);
    const CVec r3 = {vsub(vmul(nc, p3), vmul(nc, q3)), vadd(vmul(nc, q3), vmul(nc, p3))};
    const CVec u1 = {vsub(f[0].re, f[2].im), vadd(f[0].im, f[2].re)};
    out(3, cadd(u1, r3));
    out(7, csub(u1, r3));
}

// The same in place (natural order out).
inline void dft8(CVec* a)
{
    dft8Out(a, [a](int k, CVec v) { a[k] = v; });
}

// The column passes' 8-point DFT (their own grouping, with the float nearest sqrt(1/2)), in place.
inline void dft8Column(CVec* a)
{
    const Vec c = vset1(0.70710677f);
    const Vec nc = vset1(-0.70710677f);
    CVec e[4];
    CVec f[4];
    for (int d = 0; d < 4; ++d)
    {
        e[d] = cadd(a[d], a[d + 4]);
        f[d] = csub(a[d], a[d + 4]);
    }
    dft4(e[0], e[1], e[2], e[3]);
    a[0] = e[0];
    a[2] = e[1];
    a[4] = e[2];
    a[6] = e[3];
    // odd outputs: DFT4 of f_d W8^d
    const CVec g1 = {vmul(vadd(f[1].re, f[1].im), c), vmul(vsub(f[1].im, f[1].re), c)};
    const CVec g3 = {vmul(vsub(f[3].im, f[3].re), c), vmul(vadd(f[3].re, f[3].im), nc)};
    const CVec u0 = {vadd(f[0].re, f[2].im), vsub(f[0].im, f[2].re)}; // f0 - i f2
    const CVec u1 = {vsub(f[0].re, f[2].im), vadd(f[0].im, f[2].re)}; // f0 + i f2
    const CVec u2 = cadd(g1, g3);
    const CVec u3 = csub(g1, g3);
    a[1] = cadd(u0, u2);
    a[5] = csub(u0, u2);
    a[3] = CVec{vadd(u1.re, u3.im), vsub(u1.im, u3.re)};
    a[7] = CVec{vsub(u1.re, u3.im), vadd(u1.im, u3.re)};
}

// ---------------------------------------------------------------------------------------
// Radix passes: a decimation-in-time complex FFT of n = 2^M points. The first pass reads the
// input in bit-reversed order and forms the 4-point sub-transforms (radix 4, no twiddles); the
// radix-4 and radix-8 stages of the copy's stage plan then run in place in a pass buffer holding
// blocks of kLanes real parts followed by kLanes imaginary parts; the last stage writes to dst.
// The inverse is the forward with real and imaginary parts exchanged at both ends, which is the
// same arithmetic as conjugate factors and +i for -i.

// The stage plan of complex order m: the radices of the stages after the first pass, from
// sub-length 4 on, by the copy's rule. None up to 8 points.
struct StagePlan
{
    int count = 0;
    int radix[16] = {};
};

StagePlan stagePlanOf(int m)
{
    StagePlan plan;
    if (m <= 3)
        return plan;
    for (int off = 2; off < m;)
    {
        const int radix = CopyTraits::radix8Next(m, off) ? 8 : 4;
        plan.radix[plan.count++] = radix;
        off += radix == 8 ? 3 : 2;
    }
    return plan;
}

// Floats of a stage's table section.
inline int64_t stageFloats(int radix, int64_t subLength)
{
    return 2 * (radix - 1) * subLength;
}

// Per stage in plan order, per group of W butterflies (W = 4 for sub-length 4, kLanes after),
// per power q: W cosines, then W negated sines. n - 4 factors in the 8n bytes reserved.
float* VEC_FFT_COPY(vec_fft_radix_twiddles)(int m, const float* v, int a, float* dst)
{
    if (m <= 3)
        return dst;
    const StagePlan plan = stagePlanOf(m);
    float* t = dst;
    int64_t subLength = 4;
    for (int st = 0; st < plan.count; ++st)
    {
        const int radix = plan.radix[st];
        const int64_t length = radix * subLength;
        const int64_t unit = (int64_t{1} << a) / length;
        const int64_t w = subLength == 4 ? 4 : kLanes;
        for (int64_t jb = 0; jb < subLength; jb += w)
        {
            for (int q = 1; q < radix; ++q)
            {
                for (int64_t lane = 0; lane < w; ++lane)
                {
                    float c = 0.0f;
                    float s = 0.0f;
                    readTwiddle(v, a, q * (jb + lane) * unit, c, s);
                    t[lane] = c;
                    t[w + lane] = 0.0f - s;
                }
                t += 2 * w;
            }
        }
        subLength = length;
    }
    return alignUp32<float>(dst + 2 * (int64_t{1} << m));
}

// Where the first pass reads: natural order through the bit-reverse table, or (leaf) input
// already in bit-reversed order; either interleaved or from two arrays (src the real parts,
// srcIm the imaginary parts); or four decimation phases at once (4-lane copies): the source is
// rows of 8 points, lane s reads point s of each row, and lane s's results go to strip s (n
// points apart) of pass.
enum FirstPassInput
{
    kInGathered = 0,
    kInLeaf = 1,
    kInGatheredPlanes = 2,
    kInLeafPlanes = 3,
    kInPhases = 4,
    kInPhasesPlanes = 5
};

// The first pass with the plan's first stage (radix 4, 4 -> 16) in one sweep: for kLanes
// consecutive k the 4-point DFTs of z[k + (4 j2 + j1) n/16] over j2, each multiplied by the
// table's factor of power j1 for its output k1 (the stage's twiddle multiply, factors 1 and +0
// included), then the stage's radix-4 butterfly over j1; each lane's 16 results are transposed
// into the sub-transform block of bitrev(k). The same operations on every value as the two
// stages one after the other.
template <bool Swap, int Input>
void firstPass16(const float* src, float* pass, int64_t n, const int32_t* bitReverse, const float* tw,
                 const float* srcIm = nullptr)
{
    constexpr bool Leaf = Input == kInLeaf || Input == kInLeafPlanes;
    constexpr bool Phases = Input == kInPhases || Input == kInPhasesPlanes;
    constexpr bool Planes = Input == kInGatheredPlanes || Input == kInLeafPlanes || Input == kInPhasesPlanes;
    static_assert(!Phases || kLanes == 4, "four phases, one per lane");
    constexpr int64_t step = Phases ? 1 : kLanes;
    const int64_t sixteenth = n / 16;
    // the stage's factors, each broadcast: power j1 (1..3), output k1, cos then -sin
    // 8 lanes broadcast each factor straight from the table (one load); 4 lanes keep them ready
    Vec factors[kLanes == 8 ? 1 : 24];
    if constexpr (kLanes != 8)
        for (int f = 0; f < 24; ++f)
            factors[f] = vset1(tw[f]);
    alignas(32) float t[16 * 2 * kLanes]; // T(j1, k1) at 4 k1 + j1, then Y(k) as rows
    alignas(32) float rows[2 * 16 * kLanes];
    constexpr int bitrev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    alignas(32) float leafIn[Leaf ? 2 * 16 * kLanes : 1]; // value u of each block: re, then im
    for (int64_t base = 0; base < sixteenth; base += step)
    {
        if (Leaf)
        {
            for (int c = 0; c < 16 / kLanes; ++c)
            {
                Vec re[kLanes];
                Vec im[kLanes];
                for (int lane = 0; lane < kLanes; ++lane)
                {
                    if (Planes)
                    {
                        const int64_t at = 16 * (base + lane) + kLanes * c;
                        re[lane] = vload((Swap ? srcIm : src) + at);
                        im[lane] = vload((Swap ? src : srcIm) + at);
                        continue;
                    }
                    const float* p = src + 32 * (base + lane) + 2 * kLanes * c;
                    if (Swap)
                        vloadComplex(p, im[lane], re[lane]);
                    else
                        vloadComplex(p, re[lane], im[lane]);
                }
                vtranspose(re);
                vtranspose(im);
                for (int i = 0; i < kLanes; ++i)
                {
                    vstorea(leafIn + 2 * kLanes * (c * kLanes + i), re[i]);
                    vstorea(leafIn + 2 * kLanes * (c * kLanes + i) + kLanes, im[i]);
                }
            }
        }
        // columns: DFT4 over j2 of z[(4 j2 + j1) n/16 + k], then the factor of power j1. j1 is a
        // constant (one copy of the code each) for interleaved input, where that runs faster (GCC
        // keeps a loop over j1 rolled, testing j1 at run time); planes run faster with the loop.
        const auto column = [&](auto j1Value)
        {
            const int j1 = j1Value;
            CVec a[4];
            for (int j2 = 0; j2 < 4; ++j2)
            {
                if (Leaf)
                {
                    a[j2] = cloada(leafIn + 2 * kLanes * bitrev4[4 * j2 + j1]);
                    continue;
                }
                if (Phases)
                {
                    const int64_t row = (4 * j2 + j1) * sixteenth + base;
                    if (!Planes && Swap)
                        vloadComplex(src + 16 * row, a[j2].im, a[j2].re);
                    else if (!Planes)
                        vloadComplex(src + 16 * row, a[j2].re, a[j2].im);
                    else
                        a[j2] = {vload((Swap ? srcIm : src) + 8 * row),
                                 vload((Swap ? src : srcIm) + 8 * row)};
                    continue;
                }
                if (Planes)
                {
                    const int64_t at = (4 * j2 + j1) * sixteenth + base;
                    a[j2].re = vload((Swap ? srcIm : src) + at);
                    a[j2].im = vload((Swap ? src : srcIm) + at);
                    continue;
                }
                const float* p = src + 2 * ((4 * j2 + j1) * sixteenth + base);
                if (Swap)
                    vloadComplex(p, a[j2].im, a[j2].re);
                else
                    vloadComplex(p, a[j2].re, a[j2].im);
            }
            dft4(a[0], a[1], a[2], a[3]);
            if (j1 != 0)
            {
                for (int k1 = 0; k1 < 4; ++k1)
                {
                    const int at = 8 * (j1 - 1) + k1;
                    if constexpr (kLanes == 8)
                        a[k1] = cmul(a[k1], vset1(tw[at]), vset1(tw[at + 4]));
                    else
                        a[k1] = cmul(a[k1], factors[at], factors[at + 4]);
                }
            }
            for (int k1 = 0; k1 < 4; ++k1)
                cstorea(t + 2 * kLanes * (4 * k1 + j1), a[k1]);
        };
        if constexpr (Planes)
        {
            for (int j1 = 0; j1 < 4; ++j1)
                column(j1);
        }
        else
        {
            column(std::integral_constant<int, 0>{});
            column(std::integral_constant<int, 1>{});
            column(std::integral_constant<int, 2>{});
            column(std::integral_constant<int, 3>{});
        }
        // rows: the radix-4 butterfly over j1 gives Y(k1 + 4 k2)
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
            dest[lane] =
                Phases ? pass + 2 * n * lane + 16 * int64_t{bitReverse[4 * base]}
                       : pass + (Leaf ? 32 * (base + lane) : 16 * int64_t{bitReverse[4 * (base + lane)]});
#pragma GCC unroll 4 // GCC leaves this loop rolled otherwise (the AVX copy runs a few per cent slower)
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

// The first pass alone (4-lane copies, where the plan opens with radix 8 or the transform is
// too short for the pass above): for 4 consecutive k (or, for phases, the 4 phases of one k)
// the 4-point DFT of z[k + t n/4], t = 0..3, transposed into 4-lane block bitrev(k).
template <bool Swap, int Input>
void firstPass4(const float* src, float* pass, int64_t n, const int32_t* bitReverse,
                const float* srcIm = nullptr)
{
    if constexpr (kLanes == 4)
    {
        constexpr bool Leaf = Input == kInLeaf || Input == kInLeafPlanes;
        constexpr bool Phases = Input == kInPhases || Input == kInPhasesPlanes;
        constexpr bool Planes =
            Input == kInGatheredPlanes || Input == kInLeafPlanes || Input == kInPhasesPlanes;
        const float* re0 = Swap ? srcIm : src;
        const float* im0 = Swap ? src : srcIm;
        const int64_t quarter = n / 4;
        for (int64_t k = 0; k < quarter; k += Phases ? 1 : 4)
        {
            CVec x[4];
            if (Leaf)
            {
                // blocks k .. k+3 of 4 stored values (x0, x2, x1, x3 of each), as rows
                Vec re[4];
                Vec im[4];
                for (int l = 0; l < 4; ++l)
                {
                    if (Planes)
                    {
                        re[l] = vload(re0 + 4 * (k + l));
                        im[l] = vload(im0 + 4 * (k + l));
                    }
                    else if (Swap)
                    {
                        vloadComplex(src + 8 * (k + l), im[l], re[l]);
                    }
                    else
                    {
                        vloadComplex(src + 8 * (k + l), re[l], im[l]);
                    }
                }
                vtranspose(re);
                vtranspose(im);
                x[0] = {re[0], im[0]};
                x[2] = {re[1], im[1]};
                x[1] = {re[2], im[2]};
                x[3] = {re[3], im[3]};
            }
            else
            {
                for (int t = 0; t < 4; ++t)
                {
                    const int64_t at = Phases ? 8 * (k + t * quarter) : k + t * quarter;
                    if (Planes)
                        x[t] = {vload(re0 + at), vload(im0 + at)};
                    else if (Swap)
                        vloadComplex(src + 2 * at, x[t].im, x[t].re);
                    else
                        vloadComplex(src + 2 * at, x[t].re, x[t].im);
                }
            }
            dft4(x[0], x[1], x[2], x[3]);
            Vec re[4] = {x[0].re, x[1].re, x[2].re, x[3].re};
            Vec im[4] = {x[0].im, x[1].im, x[2].im, x[3].im};
            vtranspose(re);
            vtranspose(im);
            for (int l = 0; l < 4; ++l)
            {
                float* to = Phases ? pass + 2 * n * l + 4 * int64_t{bitReverse[k]}
                            : Leaf ? pass + 8 * (k + l)
                                   : pass + 4 * int64_t{bitReverse[k + l]};
                vstorea(to, re[l]);
                vstorea(to + 4, im[l]);
            }
        }
    }
}

// Where a stage writes: back into the pass buffer, interleaved into dst (the final stage of
// a transform), or in the split layout into dst at any alignment (the final stage of a leaf
// whose pass buffer is the work buffer).
enum StoreMode
{
    kToPass = 0,
    kInterleaved = 1,
    kSplitUnaligned = 2,
    kPlanes = 3 // real parts to dst, imaginary parts to dstIm
};

template <int Mode, bool Swap>
inline void storeOut(float* pass, float* dst, float* dstIm, int64_t point, CVec v)
{
    if (Mode == kPlanes)
    {
        vstore((Swap ? dstIm : dst) + point, v.re);
        vstore((Swap ? dst : dstIm) + point, v.im);
    }
    else if (Mode == kInterleaved)
    {
        if (Swap)
            vstoreComplex(dst + 2 * point, v.im, v.re);
        else
            vstoreComplex(dst + 2 * point, v.re, v.im);
    }
    else if (Mode == kSplitUnaligned)
    {
        vstore(dst + 2 * point, Swap ? v.im : v.re);
        vstore(dst + 2 * point + kLanes, Swap ? v.re : v.im);
    }
    else
    {
        cstorea(pass + 2 * point, Swap ? CVec{v.im, v.re} : v);
    }
}

// Radix-4 stage over the n points at pass: D = position 0, B, A, C = positions 1, 2, 3 times
// the factors of powers 2, 1, 3; the outputs in natural order.
template <int Mode, bool Swap>
void stage4(float* pass, float* dst, int64_t n, int64_t subLength, const float* tw, float* dstIm)
{
    const int64_t length = 4 * subLength;
    // butterflies outer, groups inner: each run of factors is loaded once per stage
    const float* t = tw;
    for (int64_t jb = 0; jb < subLength; jb += kLanes, t += 6 * kLanes)
    {
        const Vec c1 = vloada(t);
        const Vec s1 = vloada(t + kLanes);
        const Vec c2 = vloada(t + 2 * kLanes);
        const Vec s2 = vloada(t + 3 * kLanes);
        const Vec c3 = vloada(t + 4 * kLanes);
        const Vec s3 = vloada(t + 5 * kLanes);
        for (int64_t j = jb; j < n; j += length)
        {
            // positions 0..3 hold decimation indices 0, 2, 1, 3
            CVec a0 = cloada(pass + 2 * j);
            CVec a2 = cloada(pass + 2 * (j + subLength));
            CVec a1 = cloada(pass + 2 * (j + 2 * subLength));
            CVec a3 = cloada(pass + 2 * (j + 3 * subLength));
            a1 = cmul(a1, c1, s1);
            a2 = cmul(a2, c2, s2);
            a3 = cmul(a3, c3, s3);
            dft4(a0, a1, a2, a3);
            storeOut<Mode, Swap>(pass, dst, dstIm, j, a0);
            storeOut<Mode, Swap>(pass, dst, dstIm, j + subLength, a1);
            storeOut<Mode, Swap>(pass, dst, dstIm, j + 2 * subLength, a2);
            storeOut<Mode, Swap>(pass, dst, dstIm, j + 3 * subLength, a3);
        }
    }
}

template <int Mode, bool Swap>
void stage8(float* pass, float* dst, int64_t n, int64_t subLength, const float* tw, float* dstIm)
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
            dft8Out(a, [&](int s, CVec v) { storeOut<Mode, Swap>(pass, dst, dstIm, j + s * subLength, v); });
        }
    }
}

template <int Mode, bool Swap>
inline void runStage(int radix, float* pass, float* dst, int64_t n, int64_t subLength, const float* tw,
                     float* dstIm)
{
    if (radix == 8)
        stage8<Mode, Swap>(pass, dst, n, subLength, tw, dstIm);
    else
        stage4<Mode, Swap>(pass, dst, n, subLength, tw, dstIm);
}

// Points of the blocks in which the copies that block run their early stages (16 KB).
constexpr int64_t kBlockPoints = 2048;

// Whether the first pass takes the plan's first stage (radix 4 on sub-length 4) with it.
inline bool fusesFirstStage(int m, const StagePlan& plan)
{
    return plan.count > 0 && plan.radix[0] == 4 && (int64_t{1} << m) / 16 >= kLanes;
}

// The stages after the first pass (after the 4 -> 16 stage when fused); the last one stores with
// LastMode. Above 2048 points a blocking copy runs the stages whose length fits a block block by
// block, the table read from its start for every block, then the rest over the whole buffer;
// blockStart(b) runs first for the block from point b (a leaf's first pass).
template <int LastMode, bool Swap, class BlockStart>
void runStages(float* pass, float* dst, int m, const StagePlan& plan, const float* twiddles, bool fused,
               float* dstIm, BlockStart&& blockStart)
{
    const int64_t n = int64_t{1} << m;
    int st = fused ? 1 : 0;
    int64_t subLength = fused ? 16 : 4;
    const float* tw = twiddles + (fused ? stageFloats(4, 4) : 0);
    if (CopyTraits::blocked && n > kBlockPoints)
    {
        int end = st;
        int64_t endLength = subLength;
        const float* endTw = tw;
        while (end < plan.count && plan.radix[end] * endLength <= kBlockPoints)
        {
            endTw += stageFloats(plan.radix[end], endLength);
            endLength *= plan.radix[end];
            ++end;
        }
        for (int64_t b = 0; b < n; b += kBlockPoints)
        {
            blockStart(b);
            int64_t l = subLength;
            const float* t = tw;
            for (int i = st; i < end; ++i)
            {
                runStage<kToPass, false>(plan.radix[i], pass + 2 * b, nullptr, kBlockPoints, l, t, nullptr);
                t += stageFloats(plan.radix[i], l);
                l *= plan.radix[i];
            }
        }
        st = end;
        subLength = endLength;
        tw = endTw;
    }
    for (; st < plan.count; ++st)
    {
        const int radix = plan.radix[st];
        if (st == plan.count - 1)
            runStage<LastMode, Swap>(radix, pass, dst, n, subLength, tw, dstIm);
        else
            runStage<kToPass, false>(radix, pass, dst, n, subLength, tw, dstIm);
        tw += stageFloats(radix, subLength);
        subLength *= radix;
    }
}

template <int LastMode, bool Swap>
void runStages(float* pass, float* dst, int m, const float* twiddles, bool fused, float* dstIm = nullptr)
{
    runStages<LastMode, Swap>(pass, dst, m, stagePlanOf(m), twiddles, fused, dstIm, [](int64_t) {});
}

// The first pass from src (and srcIm) into pass, then the plan's stages, the last one storing
// with LastMode to dst (and dstIm). SwapOut (default Swap) exchanges the parts where they leave.
template <int LastMode, bool Swap, int Input, bool SwapOut = Swap>
void transformStages(const float* src, const float* srcIm, float* pass, float* dst, float* dstIm, int m,
                     const float* twiddles, const int32_t* bitReverse)
{
    const int64_t n = int64_t{1} << m;
    const StagePlan plan = stagePlanOf(m);
    const bool fused = fusesFirstStage(m, plan);
    constexpr bool Leaf = Input == kInLeaf || Input == kInLeafPlanes;
    if (Leaf && fused && CopyTraits::blocked && n > kBlockPoints)
    {
        // input in bit-reversed order: each block's first pass reads only that block
        constexpr int64_t perPoint = Input == kInLeaf ? 2 : 1;
        runStages<LastMode, SwapOut>(pass, dst, m, plan, twiddles, fused, dstIm,
                                     [&](int64_t b)
                                     {
                                         firstPass16<Swap, Input>(src + perPoint * b, pass + 2 * b,
                                                                  kBlockPoints, bitReverse, twiddles,
                                                                  srcIm == nullptr ? nullptr : srcIm + b);
                                     });
        return;
    }
    if (fused)
        firstPass16<Swap, Input>(src, pass, n, bitReverse, twiddles, srcIm);
    else
        firstPass4<Swap, Input>(src, pass, n, bitReverse, srcIm);
    runStages<LastMode, SwapOut>(pass, dst, m, plan, twiddles, fused, dstIm, [](int64_t) {});
}

template <bool Swap> void splitEight(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm);

template <bool Swap>
void radixTransform(const float* src, float* dst, int m, const float* twiddles, const int32_t* bitReverse,
                    float* work)
{
    if (kLanes == 4 && m == 3)
    {
        // the split pair's direct step on the parts: the same bits, no table, no work buffer
        float re[8];
        float im[8];
        for (int k = 0; k < 8; ++k)
        {
            re[k] = src[2 * k];
            im[k] = src[2 * k + 1];
        }
        splitEight<Swap>(re, im, re, im);
        for (int k = 0; k < 8; ++k)
        {
            dst[2 * k] = re[k];
            dst[2 * k + 1] = im[k];
        }
        return;
    }
    float* pass = (src != dst && isVecAligned(dst)) ? dst : work;
    transformStages<kInterleaved, Swap, kInGathered>(src, nullptr, pass, dst, nullptr, m, twiddles,
                                                     bitReverse);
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
// Real split: pairs of bins k and n - k for k = 1..n/2, kLanes bins per step, the front cursor
// walking up and the back one down (the inverse walks both the other way). Bin n/2 is both the
// front and the back element of the step nearest the middle; both results are equal and the
// back one is stored last.

// The table's first and second values of the kLanes bins k = 1 + kLanes block .. in bin order
// (the entries hold them pairwise exchanged).
inline CVec splitEntries(const float* table, int64_t block)
{
    CVec w;
    if (CopyTraits::planarSplitTable)
        return {vswapPairs(vloada(table + 2 * kLanes * block)),
                vswapPairs(vloada(table + 2 * kLanes * block + kLanes))};
    vloadPairsExchanged(table + 2 * kLanes * block, w.re, w.im);
    return w;
}

// Split factor W(k) = cos - i sin for the kLanes bins from kf, from a compressed table.
inline CVec compressedFactor(const float* table, int64_t kf)
{
    const CVec g = splitEntries(table, ((kf - 1) & 1023) / kLanes);
    const float* coarse = table + 2048 + 2 * ((kf - 1) >> 10);
    const Vec cr = vset1(coarse[0]);
    const Vec ci = vset1(coarse[1]);
    return {vsub(vmul(cr, g.re), vmul(ci, g.im)), vadd(vmul(cr, g.im), vmul(ci, g.re))};
}

// The half-length spectrum Z between the split and the radix passes: interleaved, or as two
// planes (real parts at re, imaginary parts at im, 32-byte aligned) that the passes' last store
// and first load take without interleaving.
template <bool Planes>
inline void loadFront(const float* p, const float* re, const float* im, int64_t k, CVec& v)
{
    if (Planes)
        v = {vload(re + k), vload(im + k)};
    else
        vloadComplex(p + 2 * k, v.re, v.im);
}

template <bool Planes>
inline void loadBack(const float* p, const float* re, const float* im, int64_t k, CVec& v)
{
    if (Planes)
        v = {vreverse(vloada(re + k)), vreverse(vloada(im + k))};
    else
        vloadComplexReversed(p + 2 * k, v.re, v.im);
}

template <bool Planes> inline void storeFront(float* p, float* re, float* im, int64_t k, CVec v)
{
    if (Planes)
    {
        vstore(re + k, v.re);
        vstore(im + k, v.im);
    }
    else
    {
        vstoreComplex(p + 2 * k, v.re, v.im);
    }
}

template <bool Planes> inline void storeBack(float* p, float* re, float* im, int64_t k, CVec v)
{
    if (Planes)
    {
        vstorea(re + k, vreverse(v.re));
        vstorea(im + k, vreverse(v.im));
    }
    else
    {
        vstoreComplexReversed(p + 2 * k, v.re, v.im);
    }
}

// Forward real split of the n complex points of Z (at dst, or in the planes) into dst (element 0
// untouched).
template <bool FromPlanes>
void realSplitForward(const float* re, const float* im, float* dst, int64_t n, const float* table)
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
        loadFront<FromPlanes>(dst, re, im, kf, f);
        loadBack<FromPlanes>(dst, re, im, kb, b);
        CVec front;
        CVec back;
        if (!compressed)
        {
            const CVec entries = splitEntries(table, i);
            const Vec a = entries.re;
            const Vec bf = entries.im;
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
        storeFront<false>(dst, nullptr, nullptr, kf, front);
        storeBack<false>(dst, nullptr, nullptr, kb, back);
    }
}

// Inverse pre-split of bins 1..n-1 of the packed spectrum at src into 2 Z at dst, or into the
// planes.
template <bool ToPlanes>
void realSplitInverse(const float* src, float* dst, float* re, float* im, int64_t n, const float* table)
{
    const bool compressed = splitIsCompressed(log2Of(n) + 1);
    const int64_t steps = n / 2 / kLanes;
    // from the middle outwards: a caller has often just written the spectrum, front to back,
    // and its last lines may not have reached the cache yet
    for (int64_t i = steps - 1; i >= 0; --i)
    {
        const int64_t kf = 1 + i * kLanes;
        const int64_t kb = n - kf - kLanes + 1;
        CVec f;
        CVec b;
        loadFront<false>(src, nullptr, nullptr, kf, f);
        loadBack<false>(src, nullptr, nullptr, kb, b);
        const CVec w = compressed ? compressedFactor(table, kf) : splitEntries(table, i);
        const Vec dr = vsub(f.re, b.re);
        const Vec di = vadd(f.im, b.im);
        const Vec sr = vadd(f.re, b.re);
        const Vec si = vsub(f.im, b.im);
        const Vec tr = vsub(vmul(w.im, dr), vmul(w.re, di));
        const Vec ti = vadd(vmul(w.im, di), vmul(w.re, dr));
        storeFront<ToPlanes>(dst, re, im, kf, CVec{vadd(sr, tr), vadd(si, ti)});
        storeBack<ToPlanes>(dst, re, im, kb, CVec{vsub(sr, tr), vsub(ti, si)});
    }
}

// Forward real split in place on the n complex points at data (element 0 untouched).
VEC_FFT_SPLIT_TARGET void VEC_FFT_COPY(vec_fft_real_split_fwd)(float* data, int64_t n, const float* table)
{
    realSplitForward<false>(nullptr, nullptr, data, n, table);
}

// Inverse pre-split of bins 1..n-1 of the packed spectrum at src into 2 Z at dst.
VEC_FFT_SPLIT_TARGET void VEC_FFT_COPY(vec_fft_real_split_inv)(const float* src, float* dst, int64_t n,
                                                               const float* table)
{
    realSplitInverse<false>(src, dst, nullptr, nullptr, n, table);
}

// ---------------------------------------------------------------------------------------
// Large orders: a cache-blocked decimation-in-time FFT of n = 2^m points. The whole array is
// bit-reversed first; it is then 2^s contiguous leaves (each the bit-reversed sub-sequence of
// one residue), each transformed in place, or split once more when longer than the copy's
// leaf limit; the leaves' spectra are combined by radix-8 and radix-4 passes over groups of
// W columns gathered into the work buffer. Leaves and column passes keep the split layout
// (kLanes real parts, then kLanes imaginary parts); the last scatter interleaves again. The
// inverse is the forward with real and imaginary parts exchanged where the data enters (the
// first pass of each leaf) and where it leaves (the last scatter).

inline int splitBitsOf(int m)
{
    return CopyTraits::splitBits(m);
}

inline int64_t columnWidthOf(int m)
{
    return int64_t{1} << (CopyTraits::columnBits(m) - CopyTraits::splitBits(m));
}

// Passes of a level with s split bits: radix 4 while 2, 4 or 6 bits remain, else radix 8.
int levelPlan(int s, int* radices)
{
    int count = 0;
    for (int done = 0; done < s;)
    {
        const int rest = s - done;
        const int radix = (rest == 2 || rest == 4 || rest == 6) ? 4 : 8;
        radices[count++] = radix;
        done += radix == 4 ? 2 : 3;
    }
    return count;
}

// Floats of one column group's share of a level table.
int64_t levelGroupFloats(int m)
{
    const int s = splitBitsOf(m);
    const int64_t w = columnWidthOf(m);
    int radices[8];
    const int passes = levelPlan(s, radices);
    int64_t q = 1;
    int64_t floats = 0;
    for (int p = 0; p < passes; ++p)
    {
        const bool last = p == passes - 1;
        floats += (last ? q / 2 * 2 : q * (radices[p] - 1)) * 2 * w;
        q *= radices[p];
    }
    return floats;
}

// Column-pass twiddles of one level (complex order m), per column group g, per pass, per
// sub-transform row t, per kLanes-column block, per leg j: kLanes cos then kLanes -sin of
// 2 pi j (k + t d) / L for the block's columns k. The last pass (radix 4) keeps only the first
// half of its rows and legs 1 and 2: the rest follows from them by eighth and quarter turns.
void VEC_FFT_COPY(vec_fft_large_level_table)(int m, const float* v, int a, float* t)
{
    const int s = splitBitsOf(m);
    const int64_t d = int64_t{1} << (m - s);
    const int64_t w = columnWidthOf(m);
    int radices[8];
    const int passes = levelPlan(s, radices);
    for (int64_t g = 0; g < d / w; ++g)
    {
        int64_t q = 1;
        for (int p = 0; p < passes; ++p)
        {
            const bool last = p == passes - 1;
            const int64_t length = d * q * radices[p];
            const int64_t unit = (int64_t{1} << a) / length;
            const int64_t rows = last ? q / 2 : q;
            const int legs = last ? 2 : radices[p] - 1;
            for (int64_t row = 0; row < rows; ++row)
                for (int64_t b = 0; b < w; b += kLanes)
                    for (int j = 1; j <= legs; ++j)
                    {
                        for (int lane = 0; lane < kLanes; ++lane)
                        {
                            const int64_t k = g * w + b + lane + row * d;
                            float c = 0.0f;
                            float sn = 0.0f;
                            readTwiddle(v, a, j * k * unit, c, sn);
                            t[lane] = c;
                            t[kLanes + lane] = 0.0f - sn;
                        }
                        t += 2 * kLanes;
                    }
            q *= radices[p];
        }
    }
}

// Where the large-order tables of complex order m lie from position on, the leaf twiddles
// and the level tables (deepest level first); returns the position after them.
unsigned char* largeLevelLayout(int m, int depth, unsigned char* position, float** leafTwiddles,
                                float** levelTables, int64_t& workBytes)
{
    const int sub = m - splitBitsOf(m);
    if (sub > CopyTraits::largeInnerLimit)
    {
        position = largeLevelLayout(sub, depth + 1, position, leafTwiddles, levelTables, workBytes);
    }
    else
    {
        *leafTwiddles = reinterpret_cast<float*>(position);
        position += roundUp32(8 * (int64_t{1} << sub));
        workBytes = roundUp32(8 * (int64_t{1} << sub));
    }
    levelTables[depth == 0 ? 0 : 1] = reinterpret_cast<float*>(position); // two levels at most
    workBytes = std::max(workBytes, int64_t{8} << CopyTraits::columnBits(m));
    return position + (int64_t{4} << m);
}

// The tables of one level (complex order m; depth 0 is the whole transform, 1 its chunks) and
// of those below it from position on: the deeper level's tables or the leaf twiddles first,
// then the level's column-pass table. Sets the record's twiddles and levelTwiddles and its
// workBytes (the leaf's, raised to each level's column block); returns the position after the
// level table.
void* VEC_FFT_COPY(vec_fft_large_level_init)(FftRealSpec* spec, int m, const float* v, int a, int depth,
                                             void* position)
{
    auto* at = static_cast<unsigned char*>(position);
    const int sub = m - splitBitsOf(m);
    if (sub > CopyTraits::largeInnerLimit)
    {
        at = static_cast<unsigned char*>(
            (VEC_FFT_COPY(vec_fft_large_level_init))(spec, sub, v, a, depth + 1, at));
    }
    else
    {
        spec->twiddles = reinterpret_cast<float*>(at);
        at =
            reinterpret_cast<unsigned char*>(VEC_FFT_COPY(vec_fft_radix_twiddles)(sub, v, a, spec->twiddles));
        spec->workBytes = static_cast<int32_t>(roundUp32(8 * (int64_t{1} << sub)));
    }
    auto* level = reinterpret_cast<float*>(at);
    spec->levelTwiddles[depth == 0 ? 0 : 1] = level; // two levels at most
    VEC_FFT_COPY(vec_fft_large_level_table)(m, v, a, level);
    spec->workBytes =
        static_cast<int32_t>(std::max<int64_t>(spec->workBytes, int64_t{8} << CopyTraits::columnBits(m)));
    return at + (int64_t{4} << m); // room for 2^(m-1) complex values
}

// The bit-reverse table and every level's tables of a large order from position on; sets the
// record's bitReverse, twiddles, levelTwiddles and workBytes; returns the position after the
// last level table.
void* VEC_FFT_COPY(vec_fft_large_init)(FftRealSpec* spec, int m, const float* v, int a, void* position)
{
    auto* table = static_cast<int32_t*>(position);
    spec->bitReverse = table;
    const bool blockWise = m >= CopyTraits::blockBitrevFrom;
    int32_t* at = blockWise ? vec_fft_bitrev_block_table(m, 6, table) : vec_fft_bitrev_table(m, table);
    void* next = (VEC_FFT_COPY(vec_fft_large_level_init))(spec, m, v, a, 0, at);
    if (blockWise)
        spec->workBytes = std::max<int32_t>(spec->workBytes, 65536); // the two blocks of the reversal
    return next;
}

// ---- Bit reversal ----

using Pair = uint64_t; // one complex value, moved as a unit

inline Pair loadPair(const float* p)
{
    Pair x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

inline void storePair(float* p, Pair x)
{
    std::memcpy(p, &x, sizeof x);
}

// Whole-array reversal in place: the array as four quarters, block i the values 4i..4i+3 of
// every quarter; the value at quarter q, position 4i + l goes to quarter bitrev2(l),
// position 4t + bitrev2(q), with t = bitrev_(m-4)(i) read from the radix bit-reverse table.
void VEC_FFT_COPY(vec_fft_bitrev_inplace)(float* data, int64_t n, const int32_t* table)
{
    constexpr int rev2[4] = {0, 2, 1, 3};
    if (n == 8)
    {
        const Pair x1 = loadPair(data + 2);
        const Pair x3 = loadPair(data + 6);
        storePair(data + 2, loadPair(data + 8));
        storePair(data + 8, x1);
        storePair(data + 6, loadPair(data + 12));
        storePair(data + 12, x3);
        return;
    }
    const int64_t quarter = n / 4;
    for (int64_t i = n / 16 - 1; i >= 0; --i)
    {
        const int64_t t = table[i] / 8;
        if (t < i)
            continue;
        Pair bi[16];
        Pair bt[16];
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
            {
                bi[4 * q + l] = loadPair(data + 2 * (q * quarter + 4 * i + l));
                bt[4 * q + l] = loadPair(data + 2 * (q * quarter + 4 * t + l));
            }
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
            {
                storePair(data + 2 * (rev2[l] * quarter + 4 * t + rev2[q]), bi[4 * q + l]);
                if (t != i)
                    storePair(data + 2 * (rev2[l] * quarter + 4 * i + rev2[q]), bt[4 * q + l]);
            }
    }
}

// The same out of place: dst[bitrev_m(j)] = src[j].
void VEC_FFT_COPY(vec_fft_bitrev_copy)(const float* src, float* dst, int64_t n, const int32_t* table)
{
    constexpr int rev2[4] = {0, 2, 1, 3};
    if (n == 8)
    {
        constexpr int order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        for (int j = 0; j < 8; ++j)
            storePair(dst + 2 * j, loadPair(src + 2 * order[j]));
        return;
    }
    const int64_t quarter = n / 4;
    for (int64_t i = 0; i < n / 16; ++i)
    {
        const int64_t t = table[i] / 8; // destination block i takes source block t
        for (int q = 0; q < 4; ++q)
            for (int l = 0; l < 4; ++l)
                storePair(dst + 2 * (rev2[l] * quarter + 4 * i + rev2[q]),
                          loadPair(src + 2 * (q * quarter + 4 * t + l)));
    }
}

// rows x cols values (cols a multiple of kLanes), row r at src + r * stride values, into the
// contiguous block, and back (any alignment); the column passes' gather and scatter. The scatter
// interleaves each run of kLanes real and kLanes imaginary parts when asked (exchanging them
// for the inverse), else copies the split layout unchanged.
void VEC_FFT_COPY(vec_fft_gather_rows)(const float* src, float* block, int64_t stride, int64_t rows,
                                       int64_t cols)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const float* from = src + 2 * r * stride;
        float* to = block + 2 * r * cols;
        for (int64_t c = 0; c < 2 * cols; c += kLanes)
            vstore(to + c, vload(from + c));
    }
}

template <bool Swap>
void scatterRows(float* dst, const float* block, int64_t stride, int64_t rows, int64_t cols, int interleave)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const float* from = block + 2 * r * cols;
        float* to = dst + 2 * r * stride;
        for (int64_t c = 0; c < 2 * cols; c += 2 * kLanes)
        {
            const CVec v = {vload(from + c), vload(from + c + kLanes)};
            if (interleave != 1)
            {
                vstore(to + c, v.re);
                vstore(to + c + kLanes, v.im);
            }
            else if (Swap)
            {
                vstoreComplex(to + c, v.im, v.re);
            }
            else
            {
                vstoreComplex(to + c, v.re, v.im);
            }
        }
    }
}

void VEC_FFT_COPY(vec_fft_scatter_rows)(float* dst, const float* block, int64_t stride, int64_t rows,
                                        int64_t cols, int interleave)
{
    scatterRows<false>(dst, block, stride, rows, cols, interleave);
}

// One piece-wise copy of a whole array (the out-of-place reversals that permute in place).
VecStatus VEC_FFT_COPY(vec_fft_copy)(const void* src, void* dst, int64_t bytes)
{
    if (src == nullptr || dst == nullptr)
        return VEC_ERR_NULL;
    if (bytes <= 0)
        return VEC_ERR_LENGTH;
    VEC_FFT_COPY(vec_copy_bytes_nt)(src, dst, bytes);
    return VEC_OK;
}

void copyInPieces(const float* src, float* dst, int64_t floats)
{
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    auto* d = reinterpret_cast<unsigned char*>(dst);
    for (int64_t left = 4 * floats; left > 0;)
    {
        const int64_t piece = std::min(left, CopyTraits::copyPieceBytes);
        VEC_FFT_COPY(vec_fft_copy)(s, d, piece);
        s += piece;
        d += piece;
        left -= piece;
    }
}

// The pair-list permutation of count values in place (pairs of vec_fft_bitrev_pairs for
// log2(count) bits; entry 4k names value 2k): for each pair (k, c) the values 2k, 2k+1,
// 2k+half, 2k+half+1 trade places with 2c, 2c+half, 2c+1, 2c+half+1; then 2k+1 and 2k+half
// trade for k = 0 and every listed self-reverse k. A block aligned to 16 bytes moves two values
// per access (each exchange is a 2 x 2 transpose of value pairs), one aligned to 8 bytes one
// value, any other single floats; the result is the same.
template <int Bytes> inline void swapTwo(float* x, int64_t a, int64_t b)
{
    float t[Bytes / 4];
    std::memcpy(t, x + 2 * a, Bytes);
    std::memmove(x + 2 * a, x + 2 * b, Bytes);
    std::memcpy(x + 2 * b, t, Bytes);
}

template <int Bytes> void swapPairsBy(float* x, int64_t count, const int32_t* pairs)
{
    const int64_t half = count / 2;
    const int32_t* p = pairs;
    for (; *p != 0; p += 2)
    {
        const int64_t k = p[0] / 2;
        const int64_t c = p[1] / 2;
        if constexpr (Bytes == 16)
        {
            float* pk = x + 2 * k;
            float* pc = x + 2 * c;
            const __m128 a = _mm_load_ps(pk);
            const __m128 b = _mm_load_ps(pk + 2 * half);
            const __m128 e = _mm_load_ps(pc);
            const __m128 f = _mm_load_ps(pc + 2 * half);
            _mm_store_ps(pk, _mm_movelh_ps(e, f));
            _mm_store_ps(pk + 2 * half, _mm_movehl_ps(f, e));
            _mm_store_ps(pc, _mm_movelh_ps(a, b));
            _mm_store_ps(pc + 2 * half, _mm_movehl_ps(b, a));
        }
        else
        {
            for (int part = 0; part < 8 / Bytes; ++part)
            {
                const int64_t o = part * (Bytes / 4);
                float* v = x + o; // one float of each value at a time when Bytes is 4
                swapTwo<Bytes>(v, k, c);
                swapTwo<Bytes>(v, k + 1, c + half);
                swapTwo<Bytes>(v, k + half, c + 1);
                swapTwo<Bytes>(v, k + half + 1, c + half + 1);
            }
        }
    }
    for (int64_t k = 0;;)
    {
        if constexpr (Bytes == 16)
        {
            float* pk = x + 2 * k;
            const __m128 a = _mm_load_ps(pk);
            const __m128 b = _mm_load_ps(pk + 2 * half);
            _mm_store_ps(pk, _mm_movelh_ps(a, b));
            _mm_store_ps(pk + 2 * half, _mm_movehl_ps(b, a));
        }
        else
        {
            for (int part = 0; part < 8 / Bytes; ++part)
                swapTwo<Bytes>(x + part * (Bytes / 4), k + 1, k + half);
        }
        ++p;
        if (*p == 0)
            break;
        k = *p / 2;
    }
}

void VEC_FFT_COPY(vec_fft_bitrev_swap_pairs)(float* block, int64_t count, const int32_t* pairs)
{
    if (count < 4)
        return;
    const auto at = reinterpret_cast<uintptr_t>(block);
    if ((at & 15) == 0)
        swapPairsBy<16>(block, count, pairs);
    else if ((at & 7) == 0)
        swapPairsBy<8>(block, count, pairs);
    else
        swapPairsBy<4>(block, count, pairs);
}

// Block-wise reversal (m >= 12): the array as 64 rows of n/64 values; block i (columns 64i ..
// 64i+63) is gathered from the columns table[i], 12-bit reversed by the pair list that follows
// the table, and scattered to columns 64i. src == dst swaps block pairs through two 32 KB
// halves of the work buffer.
void blockBitReverse(const float* src, float* dst, int m, const int32_t* table, float* work)
{
    const int64_t n = int64_t{1} << m;
    const int64_t stride = n / 64;
    const int64_t blocks = n / 4096;
    const int32_t* pairs = table + blocks;
    float* a = work;
    float* b = work + 8192;
    auto permuted = [&](const float* from, float* block)
    {
        VEC_FFT_COPY(vec_fft_gather_rows)(from, block, stride, 64, 64);
        VEC_FFT_COPY(vec_fft_bitrev_swap_pairs)(block, 4096, pairs);
    };
    for (int64_t i = 0; i < blocks; ++i)
    {
        const int64_t p = 64 * i;
        const int64_t t = table[i];
        if (src != dst)
        {
            permuted(src + 2 * t, a);
            VEC_FFT_COPY(vec_fft_scatter_rows)(dst + 2 * p, a, stride, 64, 64, 0);
            continue;
        }
        if (p > t)
            continue; // done with its partner
        permuted(dst + 2 * p, a);
        if (p == t)
        {
            VEC_FFT_COPY(vec_fft_scatter_rows)(dst + 2 * p, a, stride, 64, 64, 0);
            continue;
        }
        permuted(dst + 2 * t, b);
        VEC_FFT_COPY(vec_fft_scatter_rows)(dst + 2 * t, a, stride, 64, 64, 0);
        VEC_FFT_COPY(vec_fft_scatter_rows)(dst + 2 * p, b, stride, 64, 64, 0);
    }
}

// dst[bitrev_m(j)] = src[j], by the copy's rule for the order.
void largeBitReverse(const float* src, float* dst, int m, const int32_t* table, float* work)
{
    const int64_t n = int64_t{1} << m;
    if (src != dst && m >= CopyTraits::copyFirstFrom)
    {
        copyInPieces(src, dst, 2 * n);
        src = dst;
    }
    if (m < CopyTraits::blockBitrevFrom)
    {
        if (src == dst)
            VEC_FFT_COPY(vec_fft_bitrev_inplace)(dst, n, table);
        else
            VEC_FFT_COPY(vec_fft_bitrev_copy)(src, dst, n, table);
        return;
    }
    blockBitReverse(src, dst, m, table, work);
}

// ---- Leaves ----

// One leaf of count values in bit-reversed order, in place: the radix stages without the
// bit reversal. Interleaved output in natural order, or the split layout. SwapIn and SwapOut
// exchange real and imaginary parts where the data enters and where it leaves (the large-order
// inverse keeps its leaves' parts exchanged for its column passes).
template <bool SwapIn, bool Interleave, bool SwapOut = SwapIn&& Interleave>
void leafTransform(float* data, int64_t count, const float* twiddles, float* work)
{
    const int m = log2Of(count);
    float* pass = isVecAligned(data) ? data : work;
    if (Interleave)
        transformStages<kInterleaved, SwapIn, kInLeaf>(data, nullptr, pass, data, nullptr, m, twiddles,
                                                       nullptr);
    else if (pass == data)
        transformStages<kToPass, SwapIn, kInLeaf, SwapOut>(data, nullptr, pass, data, nullptr, m, twiddles,
                                                           nullptr);
    else
        transformStages<kSplitUnaligned, SwapIn, kInLeaf, SwapOut>(data, nullptr, pass, data, nullptr, m,
                                                                   twiddles, nullptr);
}

[[maybe_unused]] void VEC_FFT_COPY(vec_fft_leaf_forward)(float* data, int64_t count, const float* twiddles,
                                                         float* work, int interleave)
{
    if (interleave == 1)
        leafTransform<false, true>(data, count, twiddles, work);
    else
        leafTransform<false, false>(data, count, twiddles, work);
}

[[maybe_unused]] void VEC_FFT_COPY(vec_fft_leaf_inverse)(float* data, int64_t count, const float* twiddles,
                                                         float* work, int interleave)
{
    if (interleave == 1)
        leafTransform<true, true>(data, count, twiddles, work);
    else
        leafTransform<true, false, true>(data, count, twiddles, work);
}

// ---- Column passes ----

// Radix-R pass over a gathered block of rows of w values (row stride 2w floats): groups of R q
// rows; in each, sub-transform row t's legs at rows t + p q (p = 0..R-1, holding residues
// bitrev(p)) are combined, the twiddles of row t applying to every group.
// Column data at any alignment; Swap exchanges real and imaginary parts on load and store, which
// turns the forward pass into the inverse (conjugate factors, +i for -i).
template <bool Swap> inline CVec cloadColumn(const float* p)
{
    return Swap ? CVec{vload(p + kLanes), vload(p)} : CVec{vload(p), vload(p + kLanes)};
}

template <bool Swap> inline void cstoreColumn(float* p, CVec a)
{
    vstore(p, Swap ? a.im : a.re);
    vstore(p + kLanes, Swap ? a.re : a.im);
}

template <int R, bool Swap = false>
void columnPass(float* block, int64_t rows, int64_t w, int64_t q, const float* tw)
{
    constexpr int bitrev2[4] = {0, 2, 1, 3};
    constexpr int bitrev3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int64_t rowFloats = 2 * w;
    for (int64_t group = 0; group < rows; group += R * q)
        for (int64_t t = 0; t < q; ++t)
        {
            const float* twRow = tw + t * w * (R - 1) * 2;
            float* base = block + (group + t) * rowFloats;
            for (int64_t b = 0; b < w; b += kLanes)
            {
                const float* tb = twRow + b * (R - 1) * 2;
                CVec x[R];
                x[0] = cloadColumn<Swap>(base + 2 * b);
                for (int p = 1; p < R; ++p)
                {
                    const int power = R == 4 ? bitrev2[p] : bitrev3[p];
                    const CVec y = cloadColumn<Swap>(base + p * q * rowFloats + 2 * b);
                    x[power] = cmul(y, vload(tb + 2 * kLanes * (power - 1)),
                                    vload(tb + 2 * kLanes * (power - 1) + kLanes));
                }
                if (R == 4)
                    dft4(x[0], x[1], x[2], x[3]);
                else
                    dft8Column(x);
                for (int p = 0; p < R; ++p)
                    cstoreColumn<Swap>(base + p * q * rowFloats + 2 * b, x[p]);
            }
        }
}

// The last pass of a level (radix 4 over all rows, q = rows / 4): rows t and t + q/2 share the
// stored W1 and W2 of row t, turned by an eighth and a quarter for the second.
template <bool Swap = false> void columnPassLast(float* block, int64_t rows, int64_t w, const float* tw)
{
    const int64_t q = rows / 4;
    const int64_t rowFloats = 2 * w;
    const Vec h = vset1(0.70710677f);
    const Vec zero = vzero();
    for (int64_t t = 0; t < q / 2; ++t)
    {
        const float* twRow = tw + t * w * 4;
        for (int64_t b = 0; b < w; b += kLanes)
        {
            const float* tb = twRow + b * 4;
            const CVec w1 = cloadColumn<false>(tb);
            const CVec w2 = cloadColumn<false>(tb + 2 * kLanes);
            // second half: W1 (1 - i) / sqrt 2 and -i W2
            const CVec w1b = {vmul(vadd(w1.re, w1.im), h), vmul(vsub(w1.im, w1.re), h)};
            const CVec w2b = {w2.im, vsub(zero, w2.re)};
            for (int half = 0; half < 2; ++half)
            {
                const CVec& u1 = half == 0 ? w1 : w1b;
                const CVec& u2 = half == 0 ? w2 : w2b;
                float* base = block + (t + half * (q / 2)) * rowFloats + 2 * b;
                CVec x0 = cloadColumn<Swap>(base);
                CVec x2 = cloadColumn<Swap>(base + q * rowFloats);
                CVec x1 = cloadColumn<Swap>(base + 2 * q * rowFloats);
                CVec x3 = cloadColumn<Swap>(base + 3 * q * rowFloats);
                x2 = cmul(x2, u2.re, u2.im);
                x3 = cmul(x3, u2.re, u2.im);
                // residues 1 and 3 both carry W1: W1 (x1 +- W2 x3) after the DFT's sums
                const CVec c = cmul(cadd(x1, x3), u1.re, u1.im);
                const CVec d = cmul(csub(x1, x3), u1.re, u1.im);
                const CVec s0 = cadd(x0, x2);
                const CVec s1 = csub(x0, x2);
                cstoreColumn<Swap>(base, cadd(s0, c));
                cstoreColumn<Swap>(base + 2 * q * rowFloats, csub(s0, c));
                cstoreColumn<Swap>(base + q * rowFloats,
                                   CVec{vadd(s1.re, d.im), vsub(s1.im, d.re)}); // s1 - i d
                cstoreColumn<Swap>(base + 3 * q * rowFloats,
                                   CVec{vsub(s1.re, d.im), vadd(s1.im, d.re)}); // s1 + i d
            }
        }
    }
}

// Combines the 2^s leaf spectra of one level (split layout in data) column group by column
// group; the last level's scatter interleaves (exchanging real and imaginary parts for the
// inverse), a deeper level's keeps the split layout.
template <bool Interleave, bool Swap> void columnPasses(float* data, int m, const float* table, float* work)
{
    const int s = splitBitsOf(m);
    const int64_t rows = int64_t{1} << s;
    const int64_t d = int64_t{1} << (m - s);
    const int64_t w = columnWidthOf(m);
    int radices[8];
    const int passes = levelPlan(s, radices);
    const int64_t groupFloats = levelGroupFloats(m);
    for (int64_t g = 0; g < d / w; ++g)
    {
        VEC_FFT_COPY(vec_fft_gather_rows)(data + 2 * g * w, work, d, rows, w);
        const float* tw = table + g * groupFloats;
        int64_t q = 1;
        for (int p = 0; p < passes; ++p)
        {
            if (p == passes - 1)
            {
                columnPassLast(work, rows, w, tw);
            }
            else if (radices[p] == 8)
            {
                columnPass<8>(work, rows, w, q, tw);
                tw += q * w * 14;
            }
            else
            {
                columnPass<4>(work, rows, w, q, tw);
                tw += q * w * 6;
            }
            q *= radices[p];
        }
        if (Swap)
            scatterRows<true>(data + 2 * g * w, work, d, rows, w, Interleave ? 1 : 0);
        else
            VEC_FFT_COPY(vec_fft_scatter_rows)(data + 2 * g * w, work, d, rows, w, Interleave ? 1 : 0);
    }
}

// One level on bit-reversed data in place: leaves (or a deeper level), scaling after each
// leaf, then the column passes, whose scatter interleaves (natural real and imaginary parts)
// or keeps the split layout (the inverse's parts then exchanged, as its deeper levels want).
template <bool Inverse>
void largeLevel(const FftRealSpec* spec, float* data, int m, int depth, float* work, bool scaled,
                bool interleave)
{
    const int s = splitBitsOf(m);
    const int sub = m - s;
    const int64_t d = int64_t{1} << sub;
    for (int64_t i = 0; i < (int64_t{1} << s); ++i)
    {
        float* chunk = data + 2 * i * d;
        if (sub > CopyTraits::largeInnerLimit)
        {
            largeLevel<Inverse>(spec, chunk, sub, depth + 1, work, scaled, false);
            continue;
        }
        leafTransform<Inverse, false>(chunk, d, spec->twiddles, work);
        if (scaled)
            vscaleInPlace(chunk, 2 * d, spec->scale);
    }
    const float* table = spec->levelTwiddles[depth == 0 ? 0 : 1];
    if (interleave)
        columnPasses<true, Inverse>(data, m, table, work);
    else
        columnPasses<false, Inverse>(data, m, table, work);
}

// Exchanges the real and imaginary parts of count values in the split layout.
void swapSplitParts(float* data, int64_t count)
{
    for (int64_t i = 0; i < 2 * count; i += 2 * kLanes)
    {
        const Vec re = vload(data + i);
        vstore(data + i, vload(data + i + kLanes));
        vstore(data + i + kLanes, re);
    }
}

void VEC_FFT_COPY(vec_fft_large_forward)(const FftRealSpec* spec, const float* src, float* dst, int m,
                                         float* work)
{
    largeBitReverse(src, dst, m, spec->bitReverse, work);
    largeLevel<false>(spec, dst, m, 0, work, spec->scaleForward != 0, true);
}

void VEC_FFT_COPY(vec_fft_large_inverse)(const FftRealSpec* spec, const float* src, float* dst, int m,
                                         float* work)
{
    largeBitReverse(src, dst, m, spec->bitReverse, work);
    largeLevel<true>(spec, dst, m, 0, work, spec->scaleInverse != 0, true);
}

// The whole-array leaf path (one order of the SSE3 copy): bit reversal, one leaf with
// interleaved output, the scaling.
template <bool Inverse>
void leafPathTransform(const FftRealSpec* spec, const float* src, float* dst, int m, float* work, bool scaled)
{
    const int64_t n = int64_t{1} << m;
    if (src == dst)
        VEC_FFT_COPY(vec_fft_bitrev_inplace)(dst, n, spec->bitReverse);
    else
        VEC_FFT_COPY(vec_fft_bitrev_copy)(src, dst, n, spec->bitReverse);
    leafTransform<Inverse, true>(dst, n, spec->twiddles, work);
    if (scaled)
        vscaleInPlace(dst, 2 * n, spec->scale);
}

// ---------------------------------------------------------------------------------------
// Split-complex transforms: the radix passes and the leaf transform on two arrays (real parts,
// imaginary parts). The same stages, twiddles and operations as their interleaved twins, so
// the same bits; the work buffer is always the pass buffer. Orders below the radix passes'
// smallest run the plan on single values (64 points, AVX), one direct step (8 points, 4-lane
// copies) or the fixed-size complex kernel (fft_small_kernels.inl) through a local interleaved
// copy. Templates only:
// each copy's unit exports them through fft_complex_entries.inl.

// the AVX first pass needs 8 16-point blocks; the 4-lane copies start from 4-point blocks
constexpr int kMinRadixOrder = kLanes == 8 ? 7 : 4;

template <bool Swap>
void splitSmall(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int m)
{
    const int count = 1 << m;
    float z[128];
    for (int j = 0; j < count; ++j)
    {
        z[2 * j] = srcRe[j];
        z[2 * j + 1] = srcIm[j];
    }
    small_fft::complexKernelOfOrder<Swap>(z, z, m);
    for (int j = 0; j < count; ++j)
    {
        dstRe[j] = z[2 * j];
        dstIm[j] = z[2 * j + 1];
    }
}

// The plan on single values, for the one split-complex size the copy's vectors cannot take in
// their first pass (64 points in the AVX copy, fewer than 8 16-point blocks), whose plan is radix 4
// twice: the same operations on every value as the vector stages, the work buffer holding the
// points in natural pairs.
template <bool Swap>
void splitRadixScalar(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int m,
                      const float* twiddles, const int32_t* bitReverse, float* work)
{
    struct Z
    {
        float re;
        float im;
    };
    const auto add = [](Z a, Z b) { return Z{a.re + b.re, a.im + b.im}; };
    const auto sub = [](Z a, Z b) { return Z{a.re - b.re, a.im - b.im}; };
    const auto minusI = [](Z b, Z d) { return Z{b.re + d.im, b.im - d.re}; }; // b - i d
    const auto plusI = [](Z b, Z d) { return Z{b.re - d.im, b.im + d.re}; };  // b + i d
    const int64_t n = int64_t{1} << m;
    auto* y = reinterpret_cast<Z*>(work);
    const float* re = Swap ? srcIm : srcRe;
    const float* im = Swap ? srcRe : srcIm;
    for (int64_t k = 0; k < n / 4; ++k)
    {
        Z x[4];
        for (int t = 0; t < 4; ++t)
            x[t] = {re[k + t * n / 4], im[k + t * n / 4]};
        const Z a = add(x[0], x[2]);
        const Z b = sub(x[0], x[2]);
        const Z c = add(x[1], x[3]);
        const Z d = sub(x[1], x[3]);
        Z* block = y + 2 * int64_t{bitReverse[k]};
        block[0] = add(a, c);
        block[1] = minusI(b, d);
        block[2] = sub(a, c);
        block[3] = plusI(b, d);
    }
    // positions 0..3 of a butterfly hold decimation indices 0, 2, 1, 3
    constexpr int power[4] = {0, 2, 1, 3};
    const float* tw = twiddles;
    for (int64_t subLength = 4; subLength < n; subLength *= 4)
    {
        const int64_t w = subLength == 4 ? 4 : kLanes;
        for (int64_t g = 0; g < n; g += 4 * subLength)
            for (int64_t j = 0; j < subLength; ++j)
            {
                const float* f = tw + (j / w) * 3 * 2 * w + j % w;
                Z a[4];
                for (int p = 0; p < 4; ++p)
                {
                    const int q = power[p];
                    const Z v = y[g + p * subLength + j];
                    const float c = q == 0 ? 1.0f : f[(q - 1) * 2 * w];
                    const float sn = q == 0 ? 0.0f : f[(q - 1) * 2 * w + w];
                    a[q] = q == 0 ? v : Z{c * v.re - sn * v.im, c * v.im + sn * v.re};
                }
                const Z t0 = add(a[1], a[3]);
                const Z t1 = sub(a[1], a[3]);
                const Z s0 = add(a[0], a[2]);
                const Z s1 = sub(a[0], a[2]);
                y[g + j] = add(s0, t0);
                y[g + subLength + j] = minusI(s1, t1);
                y[g + 2 * subLength + j] = sub(s0, t0);
                y[g + 3 * subLength + j] = plusI(s1, t1);
            }
        tw += stageFloats(4, subLength);
    }
    for (int64_t k = 0; k < n; ++k)
    {
        (Swap ? dstIm : dstRe)[k] = y[k].re;
        (Swap ? dstRe : dstIm)[k] = y[k].im;
    }
}

// Eight points straight from the two arrays to the two arrays (4-lane copies): the 4-point DFTs
// E of the even and O of the odd points, then X[k], X[k + 4] = E[k] +- w^k O[k], w^k the
// (cos, -sin) of 2 pi k / 8 from two constant vectors with the radix-8 factor. No table, no work.
template <bool Swap> void splitEight(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm)
{
    const float* re = Swap ? srcIm : srcRe;
    const float* im = Swap ? srcRe : srcIm;
    const auto dft4Of = [&](int first, float* outRe, float* outIm)
    {
        const float ar = re[first] + re[first + 4];
        const float ai = im[first] + im[first + 4];
        const float br = re[first] - re[first + 4];
        const float bi = im[first] - im[first + 4];
        const float cr = re[first + 2] + re[first + 6];
        const float ci = im[first + 2] + im[first + 6];
        const float dr = re[first + 2] - re[first + 6];
        const float di = im[first + 2] - im[first + 6];
        outRe[0] = ar + cr;
        outIm[0] = ai + ci;
        outRe[1] = br + di; // b - i d
        outIm[1] = bi - dr;
        outRe[2] = ar - cr;
        outIm[2] = ai - ci;
        outRe[3] = br - di; // b + i d
        outIm[3] = bi + dr;
    };
    float er[4];
    float ei[4];
    float orr[4];
    float oi[4];
    dft4Of(0, er, ei);
    dft4Of(1, orr, oi);
    constexpr float r = kRadix8Factor;
    constexpr float cosines[4] = {1.0f, r, 0.0f, -r};
    constexpr float negSines[4] = {0.0f, -r, -1.0f, -r};
    float* outRe = Swap ? dstIm : dstRe;
    float* outIm = Swap ? dstRe : dstIm;
    for (int k = 0; k < 4; ++k)
    {
        const float tr = cosines[k] * orr[k] - negSines[k] * oi[k];
        const float ti = cosines[k] * oi[k] + negSines[k] * orr[k];
        outRe[k] = er[k] + tr;
        outIm[k] = ei[k] + ti;
        outRe[k + 4] = er[k] - tr;
        outIm[k + 4] = ei[k] - ti;
    }
}

template <bool Swap>
void splitRadix(const float* srcRe, const float* srcIm, float* dstRe, float* dstIm, int n,
                const float* twiddles, const int32_t* bitReverse, float* work)
{
    const int m = log2Of(n);
    if (kLanes == 4 && m == 3)
    {
        splitEight<Swap>(srcRe, srcIm, dstRe, dstIm);
        return;
    }
    if (m >= 6 && m < kMinRadixOrder)
    {
        splitRadixScalar<Swap>(srcRe, srcIm, dstRe, dstIm, m, twiddles, bitReverse, work);
        return;
    }
    if (m < kMinRadixOrder)
    {
        splitSmall<Swap>(srcRe, srcIm, dstRe, dstIm, m);
        return;
    }
    transformStages<kPlanes, Swap, kInGatheredPlanes>(srcRe, srcIm, work, dstRe, dstIm, m, twiddles,
                                                      bitReverse);
}

template <bool Swap> void splitPermuted(float* re, float* im, int64_t n, const float* twiddles, float* work)
{
    transformStages<kPlanes, Swap, kInLeafPlanes>(re, im, work, re, im, log2Of(n), twiddles, nullptr);
}

// ---------------------------------------------------------------------------------------
// One decimation in 8 in three calls (4-lane copies): the c-point DFTs of phases 0 to 3 (and,
// with the source advanced by four points, 4 to 7), four at once, one phase per lane in the
// first pass; each strip holds the radix passes' result for its phase in 4-lane blocks. The
// combine is the radix passes' final radix-8 stage over the eight strips, in phase order, for
// count butterflies from where its pointers point.

template <bool Swap>
void phases4(const float* src, const float* srcIm, float* pass, float* out, int64_t c, const float* twiddles,
             const int32_t* bitReverse)
{
    const int m = log2Of(c);
    const bool fused = fusesFirstStage(m, stagePlanOf(m));
    if (srcIm == nullptr && fused)
        firstPass16<Swap, kInPhases>(src, pass, c, bitReverse, twiddles);
    else if (fused)
        firstPass16<Swap, kInPhasesPlanes>(src, pass, c, bitReverse, twiddles, srcIm);
    else if (srcIm == nullptr)
        firstPass4<Swap, kInPhases>(src, pass, c, bitReverse);
    else
        firstPass4<Swap, kInPhasesPlanes>(src, pass, c, bitReverse, srcIm);
    for (int strip = 0; strip < 4; ++strip)
        runStages<kSplitUnaligned, Swap>(pass + 2 * c * strip, out + 2 * c * strip, m, twiddles, fused);
}

// src: 8 strips of c points in 4-lane blocks; the output interleaved (dstIm null) or in two
// arrays, at butterfly j of each eighth.
template <bool Swap>
void combine8(const float* src, float* dst, float* dstIm, int64_t c, int64_t count, const float* twiddles)
{
    const float* t = twiddles;
    for (int64_t j = 0; j < count; j += kLanes, t += 14 * kLanes)
    {
        CVec a[8];
        for (int p = 0; p < 8; ++p)
        {
            const float* at = src + 2 * (p * c + j);
            CVec x = Swap ? CVec{vload(at + kLanes), vload(at)} : CVec{vload(at), vload(at + kLanes)};
            a[p] = p == 0 ? x : cmul(x, vloada(t + 2 * (p - 1) * kLanes), vloada(t + (2 * p - 1) * kLanes));
        }
        dft8(a);
        for (int q = 0; q < 8; ++q)
        {
            if (dstIm == nullptr)
                storeOut<kInterleaved, Swap>(nullptr, dst, nullptr, j + q * c, a[q]);
            else
                storeOut<kPlanes, Swap>(nullptr, dst, dstIm, j + q * c, a[q]);
        }
    }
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
        if (order > CopyTraits::maxRadixOrder)
        {
            (VEC_FFT_COPY(vec_fft_large_init))(spec, order - 1, source, tableOrder, l.bitReverse);
        }
        else if (order > CopyTraits::maxKernelOrder)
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

// The radix path of the real transforms when dst can be the pass buffer (aligned, and for the
// forward direction not the source): Z goes between the passes and the split as planes in the
// work buffer (2 n floats), sparing the interleaving on both sides. Same arithmetic, same bits.
// Only up to order 13: from 14 on, where dst and the work buffer no longer fit the first-level
// cache together, it measured slower than in place (the forward direction by 40 %).
constexpr int kPlanesUpToOrder = 13;

inline bool viaPlanes(int order, const float* src, const float* dst, bool inverse)
{
    return order > CopyTraits::maxKernelOrder && order <= kPlanesUpToOrder &&
           order <= CopyTraits::maxRadixOrder && order != CopyTraits::leafPathOrder &&
           (inverse || src != dst) && isVecAligned(dst);
}

void realRadixForward(const float* src, float* dst, int m, const FftRealSpec* spec, float* work, bool scaled)
{
    const int64_t n = int64_t{1} << m;
    float* re = work;
    float* im = work + n;
    transformStages<kPlanes, false, kInGathered>(src, nullptr, dst, re, im, m, spec->twiddles,
                                                 spec->bitReverse);
    if (scaled)
        vscaleInPlace(work, 2 * n, spec->scale);
    dst[0] = re[0] + im[0];
    dst[1] = re[0] - im[0];
    realSplitForward<true>(re, im, dst, n, spec->splitForward);
}

void realRadixInverse(const float* src, float* dst, int m, const FftRealSpec* spec, float* work, bool scaled)
{
    const int64_t n = int64_t{1} << m;
    float* re = work;
    float* im = work + n;
    const float s0 = src[0];
    const float s1 = src[1];
    realSplitInverse<true>(src, nullptr, re, im, n, spec->splitInverse);
    re[0] = s0 + s1;
    im[0] = s0 - s1;
    transformStages<kInterleaved, true, kInGatheredPlanes>(re, im, dst, dst, nullptr, m, spec->twiddles,
                                                           spec->bitReverse);
    if (scaled)
        vscaleInPlace(dst, 2 * n, spec->scale);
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
    else if (order > CopyTraits::maxRadixOrder)
    {
        (VEC_FFT_COPY(vec_fft_large_forward))(spec, src, dst, m, w);
    }
    else if (order == CopyTraits::leafPathOrder)
    {
        leafPathTransform<false>(spec, src, dst, m, w, scaled);
    }
    else if (viaPlanes(order, src, dst, false))
    {
        realRadixForward(src, dst, m, spec, w, scaled);
        vec_fft_buffer_free(owned);
        return VEC_OK;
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
    if (viaPlanes(order, src, dst, true))
    {
        realRadixInverse(src, dst, m, spec, w, scaled);
        vec_fft_buffer_free(owned);
        return VEC_OK;
    }
    // The half-length spectrum goes to the work buffer when dst can then serve as the pass
    // buffer (fewer buffers touched), else to dst with the work buffer as pass buffer.
    const bool viaWork = order > CopyTraits::maxKernelOrder && order <= CopyTraits::maxRadixOrder &&
                         order != CopyTraits::leafPathOrder && isVecAligned(dst);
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
    else if (order > CopyTraits::maxRadixOrder)
    {
        (VEC_FFT_COPY(vec_fft_large_inverse))(spec, dst, dst, m, w);
    }
    else if (order == CopyTraits::leafPathOrder)
    {
        leafPathTransform<true>(spec, dst, dst, m, w, scaled);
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
