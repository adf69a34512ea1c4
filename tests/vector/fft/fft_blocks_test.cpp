// Tests of the pieces each FFT copy is built from (vec_fft_blocks.h), one by one, against a
// double-precision DFT or the exact permutation: the table builders, the real split, the large
// order's initialisation, transforms and levels, its column passes, gathers, pair swaps and
// copies, and the SSE copies' whole-array reversals.
#include "FftReference.h"
#include "FftTestSupport.h"
#include "VecTestSupport.h"
#include "vec_fft.h"
#include "vec_fft_blocks.h"
#include "vec_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr double kPi = 3.14159265358979323846;

using fft_ref::Complex;
using fft_test::noise;
using fft_test::reverseBits;
using fft_test::underEmulation;

using BitrevFn = void (*)(float*, std::int64_t, const std::int32_t*);
using BitrevCopyFn = void (*)(const float*, float*, std::int64_t, const std::int32_t*);
using ColumnFn = void (*)(float*, float*, int, int, const float*);
using LargeFn = void (*)(const FftRealSpec*, const float*, float*, int, void*);
using LevelFn = void (*)(const FftRealSpec*, float*, int, int, void*);
using SizesFn = void (*)(int, int*, int*, int*);

struct BlockCopy
{
    const char* name;
    VecCpuFeature needs;
    int lanes;           // values per split run
    int firstLargeOrder; // smallest real order on the large path
    int compressedFrom;  // first real order with compressed split tables
    int blockBitrevFrom; // first complex order with the block reversal
    bool planarSplit;    // split tables in blocks of 4 first values, then 4 second values
    VecStatus (*getSize)(int, int, int, int*, int*, int*);
    VecStatus (*init)(FftRealSpec**, int, int, int, void*, void*);
    void (*specClear)(void*, int);
    float* (*sineBuild)(int, float*);
    float* (*splitTwiddles[2])(int, const float*, int, float*); // forward, inverse
    void (*splitForward)(float*, int, const float*);
    void (*splitInverse)(const float*, float*, int, const float*);
    SizesFn largeSizes;
    SizesFn largeSizesLevel;
    void* (*largeInit)(FftRealSpec*, int, const float*, int, void*);
    void* (*largeLevelInit)(FftRealSpec*, int, const float*, int, int, void*);
    LargeFn large[2];
    LevelFn level[2];
    void (*gather)(const float*, float*, int, int, int);
    void (*scatter)(float*, const float*, int, int, int, int);
    void (*swapPairs)(float*, std::int64_t, const std::int32_t*);
    ColumnFn radix4[2];
    ColumnFn radix8[2];
    VecStatus (*copy)(const void*, void*, int);
    void* (*copyBytes)(const void*, void*, int);
    BitrevFn bitrevInPlace; // SSE copies only
    BitrevCopyFn bitrevCopy;
};

#define TLS_BLOCK_COPY(copy)                                                                                 \
    vec_fft_spec_clear_##copy, vec_fft_sine_table_build_##copy,                                              \
        {vec_fft_split_twiddles_fwd_##copy, vec_fft_split_twiddles_inv_##copy},                              \
        vec_fft_real_split_fwd_##copy, vec_fft_real_split_inv_##copy, vec_fft_large_sizes_##copy,            \
        vec_fft_large_sizes_level_##copy, vec_fft_large_init_##copy, vec_fft_large_level_init_##copy,        \
        {vec_fft_large_forward_##copy, vec_fft_large_inverse_##copy},                                        \
        {vec_fft_large_level_forward_##copy, vec_fft_large_level_inverse_##copy},                            \
        vec_fft_gather_rows_##copy, vec_fft_scatter_rows_##copy, vec_fft_bitrev_swap_pairs_##copy,           \
        {vec_fft_column_radix4_fwd_##copy, vec_fft_column_radix4_inv_##copy},                                \
        {vec_fft_column_radix8_fwd_##copy, vec_fft_column_radix8_inv_##copy}, vec_fft_copy_##copy,           \
        vec_copy_bytes_nt_##copy

const BlockCopy kCopies[] = {
    {"avx", vec_test::needsAvx, 8, 20, 19, 19, false, vec_fft_get_size_avx, vec_fft_init_avx,
     TLS_BLOCK_COPY(avx), nullptr, nullptr},
    {"sse42", vec_test::needsSse42, 4, 19, 21, 19, false, vec_fft_get_size_sse42, vec_fft_init_sse42,
     TLS_BLOCK_COPY(sse42), vec_fft_bitrev_inplace_sse42, vec_fft_bitrev_copy_sse42},
    {"sse3", vec_test::needsSse2, 4, 18, 19, 20, true, vec_fft_get_size_sse3, vec_fft_init_sse3,
     TLS_BLOCK_COPY(sse3), vec_fft_bitrev_inplace_sse3, vec_fft_bitrev_copy_sse3},
};

#undef TLS_BLOCK_COPY

// 32-byte aligned bytes that free themselves.
struct Aligned
{
    explicit Aligned(std::size_t bytes) : p(vec_malloc(int(bytes))) {}
    ~Aligned() { vec_free(p); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    float* floats() const { return static_cast<float*>(p); }
    void* p;
};

unsigned char* alignUp32(void* p)
{
    return reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(p) + 31) & ~std::uintptr_t{31});
}

// sqrt(sum |got - want|^2 / sum |want|^2)
double relativeRms(const std::vector<Complex>& got, const std::vector<Complex>& want)
{
    double error = 0.0;
    double norm = 0.0;
    for (std::size_t k = 0; k < want.size(); ++k)
    {
        error += std::norm(got[k] - want[k]);
        norm += std::norm(want[k]);
    }
    return std::sqrt(error / norm);
}

// The transforms' float rounding: well inside this at every order tried (about 2e-7).
constexpr double kRelativeRms = 2e-6;

std::vector<Complex> complexNoise(std::size_t n, unsigned seed)
{
    const std::vector<float> v = noise(2 * n, seed);
    std::vector<Complex> z(n);
    for (std::size_t j = 0; j < n; ++j)
        z[j] = Complex(v[2 * j], v[2 * j + 1]);
    return z;
}

void toFloats(const std::vector<Complex>& z, float* out)
{
    for (std::size_t j = 0; j < z.size(); ++j)
    {
        out[2 * j] = float(z[j].real());
        out[2 * j + 1] = float(z[j].imag());
    }
}

std::vector<Complex> fromFloats(const float* in, std::size_t n)
{
    std::vector<Complex> z(n);
    for (std::size_t j = 0; j < n; ++j)
        z[j] = Complex(in[2 * j], in[2 * j + 1]);
    return z;
}

// n values in the split layout of runs of `lanes` values, as complex numbers.
std::vector<Complex> fromSplit(const float* in, std::size_t n, int lanes)
{
    std::vector<Complex> z(n);
    for (std::size_t j = 0; j < n; ++j)
    {
        const float* run = in + 2 * lanes * (j / lanes);
        z[j] = Complex(run[j % lanes], run[lanes + j % lanes]);
    }
    return z;
}

std::vector<Complex> dft(std::vector<Complex> z, bool inverse)
{
    fft_ref::complexFft(z, inverse ? +1 : -1);
    return z;
}

class FftBlocks : public testing::TestWithParam<BlockCopy>
{
protected:
    void SetUp() override
    {
        if (!vec_test::processorHas(GetParam().needs))
            GTEST_SKIP() << "the processor lacks this copy's instructions";
    }
};

using Record = fft_test::SetUpRecord<BlockCopy>;

// The generated sine table holds sin(2 pi k / N) for k = 0..N/4 with the quarter exactly 1, and
// the builder returns the first 32-byte boundary after it; the header clear zeroes exactly its
// bytes.
TEST_P(FftBlocks, SineTableAndHeaderClear)
{
    const BlockCopy& copy = GetParam();
    for (const int order : {11, 14})
    {
        const std::size_t bigN = std::size_t(1) << order;
        Aligned table(bigN + 64);
        float* end = copy.sineBuild(order, table.floats());
        EXPECT_EQ(reinterpret_cast<unsigned char*>(end), alignUp32(table.floats() + bigN / 4 + 1));
        for (std::size_t k = 0; k <= bigN / 4; ++k)
            ASSERT_NEAR(table.floats()[k], std::sin(2.0 * kPi * double(k) / double(bigN)), 6e-8) << k;
        EXPECT_EQ(table.floats()[bigN / 4], 1.0f);
    }

    vec_test::CanaryBuffer header(200, 4);
    copy.specClear(header.data(), 136);
    for (std::size_t i = 0; i < 200; ++i)
        ASSERT_EQ(header.data()[i], i < 136 ? 0 : vec_test::CanaryBuffer::canary) << i;
    EXPECT_TRUE(header.canariesIntact());
}

// The split tables hold bin k at entry (k - 1) with its lowest bit flipped (bins 2, 1, 4, 3,
// ...): interleaved pairs, or (SSE3) blocks of 4 first values then 4 second values. At order 5
// the forward entries are A = 0.5 cos, B = 0.5 - 0.5 sin, bin 8 exactly (0, 0); the inverse
// entries are (cos, -sin).
TEST_P(FftBlocks, SplitTablesHoldBinsPairwiseExchanged)
{
    const BlockCopy& copy = GetParam();
    Aligned forward(64 + 64);
    Aligned inverse(64 + 64);
    copy.splitTwiddles[0](5, vec_fft_sine_table, 10, forward.floats());
    copy.splitTwiddles[1](5, vec_fft_sine_table, 10, inverse.floats());
    const int binOfEntry[8] = {2, 1, 4, 3, 6, 5, 8, 7};
    for (int j = 0; j < 8; ++j)
    {
        const int k = binOfEntry[j];
        const float sine = vec_fft_sine_table[32 * k];
        const float cosine = vec_fft_sine_table[32 * (8 - k)];
        const int first = copy.planarSplit ? 8 * (j / 4) + j % 4 : 2 * j;
        const int second = copy.planarSplit ? first + 4 : first + 1;
        EXPECT_EQ(forward.floats()[first], 0.5f * cosine) << "bin " << k;
        EXPECT_EQ(forward.floats()[second], float(0.5 - 0.5 * double(sine))) << "bin " << k;
        EXPECT_EQ(inverse.floats()[first], cosine) << "bin " << k;
        EXPECT_EQ(inverse.floats()[second], 0.0f - sine) << "bin " << k;
    }
    const int eight = copy.planarSplit ? 8 + 2 : 12; // bin 8: entry 6
    EXPECT_EQ(forward.floats()[eight], 0.0f);
    EXPECT_EQ(forward.floats()[copy.planarSplit ? eight + 4 : eight + 1], 0.0f);
}

// The split tables and the real split turn the half-length spectrum Z of the complex view into
// the packed real spectrum (after the caller's fold of bin 0), and the packed spectrum back into
// 2 Z; uncompressed and compressed tables alike. Element 0 is not touched.
TEST_P(FftBlocks, RealSplitIsTheRealDft)
{
    const BlockCopy& copy = GetParam();
    std::vector<int> orders = {5, 8, 12};
    if (!underEmulation())
        orders.push_back(copy.compressedFrom);
    for (const int order : orders)
    {
        SCOPED_TRACE("order " + std::to_string(order));
        const std::size_t bigN = std::size_t(1) << order;
        const std::size_t n = bigN / 2;
        const float* source = vec_fft_sine_table;
        int sourceOrder = 10;
        Aligned generated(bigN + 64);
        if (order > 10)
        {
            copy.sineBuild(order, generated.floats());
            source = generated.floats();
            sourceOrder = order;
        }
        const std::size_t tableBytes = 2 * bigN + 16384 + 64;
        Aligned forwardTable(tableBytes);
        Aligned inverseTable(tableBytes);
        float* after = copy.splitTwiddles[0](order, source, sourceOrder, forwardTable.floats());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(after) % 32, 0u);
        copy.splitTwiddles[1](order, source, sourceOrder, inverseTable.floats());

        const std::vector<float> x = noise(bigN, unsigned(order));
        std::vector<Complex> view(n);
        for (std::size_t j = 0; j < n; ++j)
            view[j] = Complex(x[2 * j], x[2 * j + 1]);
        const std::vector<Complex> z = dft(view, false);

        // forward: fold bin 0, split in place
        std::vector<float> data(bigN);
        toFloats(z, data.data());
        const float d0 = data[0];
        const float d1 = data[1];
        data[0] = d0 + d1;
        data[1] = d0 - d1;
        copy.splitForward(data.data(), int(n), forwardTable.floats());
        EXPECT_EQ(data[0], d0 + d1);
        EXPECT_EQ(data[1], d0 - d1);
        const std::vector<double> packed = fft_ref::forwardPacked(x.data(), order);
        std::vector<Complex> got(n - 1);
        std::vector<Complex> want(n - 1);
        for (std::size_t k = 1; k < n; ++k)
        {
            got[k - 1] = Complex(data[2 * k], data[2 * k + 1]);
            want[k - 1] = Complex(packed[2 * k], packed[2 * k + 1]);
        }
        EXPECT_LT(relativeRms(got, want), kRelativeRms);

        // inverse: from the exact packed spectrum to 2 Z, out of place and in place
        std::vector<float> spectrum(bigN);
        for (std::size_t i = 0; i < bigN; ++i)
            spectrum[i] = float(packed[i]);
        for (const bool inPlace : {false, true})
        {
            std::vector<float> out(bigN, 7.0f);
            if (inPlace)
                out = spectrum;
            copy.splitInverse(inPlace ? out.data() : spectrum.data(), out.data(), int(n),
                              inverseTable.floats());
            if (!inPlace)
                EXPECT_TRUE(out[0] == 7.0f && out[1] == 7.0f) << "element 0 written";
            for (std::size_t k = 1; k < n; ++k)
            {
                got[k - 1] = Complex(out[2 * k], out[2 * k + 1]);
                want[k - 1] = 2.0 * z[k];
            }
            EXPECT_LT(relativeRms(got, want), kRelativeRms) << (inPlace ? "in place" : "out of place");
        }
    }
}

// The large sizes are the share of the size query beyond the header and the split tables: every
// large order's record is 192 + L + 2P bytes and its work Lw + 32, the level sizes the same
// without the block bit-reverse table, and the large orders ask nothing of the set-up buffer.
TEST_P(FftBlocks, LargeSizesAreTheSizeQuerysShare)
{
    const BlockCopy& copy = GetParam();
    for (int order = copy.firstLargeOrder; order <= 29; ++order)
    {
        SCOPED_TRACE("order " + std::to_string(order));
        const int m = order - 1;
        int specBytes = 0;
        int initBytes = 0;
        int workBytes = 0;
        ASSERT_EQ(copy.getSize(order, 8, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
        int tables = -1;
        int init = -1;
        int work = -1;
        copy.largeSizes(m, &tables, &init, &work);
        const std::int64_t split =
            order >= copy.compressedFrom ? (std::int64_t{1} << (order - 9)) + 8192 : std::int64_t{2} << order;
        EXPECT_EQ(specBytes, 192 + tables + 2 * split);
        EXPECT_EQ(workBytes, work + 32);
        EXPECT_EQ(init, 0);

        int levelTables = -1;
        int levelWork = -1;
        copy.largeSizesLevel(m, &levelTables, &init, &levelWork);
        if (m >= copy.blockBitrevFrom)
        {
            EXPECT_EQ(tables, levelTables + (1 << (m - 10)) + 4128);
            EXPECT_EQ(work, std::max(levelWork, 65536));
        }
        else
        {
            EXPECT_EQ(tables, levelTables + (((1 << m) + 4 + 31) & ~31));
            EXPECT_EQ(work, levelWork);
        }
    }
}

// The large initialisation lays the tables out from the given position, sets the record's
// pointers and work bytes and returns where the split tables begin: the same record as the
// initialisation's. The large transforms and one level at depth 0 (on bit-reversed input,
// ending in the split layout) are the DFT, forward and inverse, in place and out of place.
TEST_P(FftBlocks, LargeOrderPiecesAreTheDft)
{
    const BlockCopy& copy = GetParam();
    const int order = copy.firstLargeOrder;
    const int m = order - 1;
    const std::size_t n = std::size_t(1) << m;
    Record record(copy, order);
    ASSERT_EQ(record.status, VEC_OK);
    const FftRealSpec* spec = record.spec;

    {
        int specBytes = 0;
        int initBytes = 0;
        int workBytes = 0;
        ASSERT_EQ(copy.getSize(order, 8, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
        Aligned buffer{std::size_t(specBytes)};
        std::memset(buffer.p, 0, std::size_t(specBytes));
        Aligned sine{std::size_t(initBytes)};
        copy.sineBuild(order, reinterpret_cast<float*>(alignUp32(sine.p)));
        auto* own = reinterpret_cast<FftRealSpec*>(alignUp32(buffer.p));
        copy.specClear(own, 136);
        auto* position = reinterpret_cast<unsigned char*>(own) + 136;
        void* after = copy.largeInit(own, m, reinterpret_cast<float*>(alignUp32(sine.p)), order, position);
        const auto offset = [](const void* base, const void* p)
        { return static_cast<const unsigned char*>(p) - static_cast<const unsigned char*>(base); };
        EXPECT_EQ(offset(own, after), offset(spec, spec->splitForward));
        EXPECT_EQ(offset(own, own->bitReverse), 136);
        EXPECT_EQ(offset(own, own->twiddles), offset(spec, spec->twiddles));
        EXPECT_EQ(offset(own, own->levelTwiddles[0]), offset(spec, spec->levelTwiddles[0]));
        EXPECT_EQ(own->levelTwiddles[1], nullptr);
        EXPECT_EQ(own->workBytes, spec->workBytes);
        EXPECT_EQ(std::memcmp(position, reinterpret_cast<const unsigned char*>(spec) + 136,
                              std::size_t(offset(own, after) - 136)),
                  0);

        // The level's own set-up from where the leaf twiddles begin: the same tables and
        // pointers, and the level's work bytes (the block reversal raises them to 64 KB).
        Aligned levelBuffer{std::size_t(specBytes)};
        std::memset(levelBuffer.p, 0, std::size_t(specBytes));
        auto* level = reinterpret_cast<FftRealSpec*>(alignUp32(levelBuffer.p));
        copy.specClear(level, 136);
        auto* levelAt = reinterpret_cast<unsigned char*>(level) + offset(own, own->twiddles);
        void* levelEnd =
            copy.largeLevelInit(level, m, reinterpret_cast<float*>(alignUp32(sine.p)), order, 0, levelAt);
        EXPECT_EQ(offset(level, levelEnd), offset(own, after));
        EXPECT_EQ(reinterpret_cast<unsigned char*>(level->twiddles), levelAt);
        EXPECT_EQ(offset(level, level->levelTwiddles[0]), offset(own, own->levelTwiddles[0]));
        EXPECT_EQ(level->levelTwiddles[1], nullptr);
        EXPECT_EQ(m >= copy.blockBitrevFrom ? std::max(level->workBytes, 65536) : level->workBytes,
                  own->workBytes);
        EXPECT_EQ(std::memcmp(levelAt, reinterpret_cast<unsigned char*>(own) + offset(level, levelAt),
                              std::size_t(offset(level, levelEnd) - offset(level, levelAt))),
                  0);
    }

    const std::vector<Complex> x = complexNoise(n, 41);
    std::vector<float> src(2 * n);
    toFloats(x, src.data());
    for (const bool inverse : {false, true})
    {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        const std::vector<Complex> want = dft(x, inverse);
        std::vector<float> out(2 * n);
        copy.large[inverse](spec, src.data(), out.data(), m, record.work);
        EXPECT_LT(relativeRms(fromFloats(out.data(), n), want), kRelativeRms) << "out of place";
        std::vector<float> same = src;
        copy.large[inverse](spec, same.data(), same.data(), m, record.work);
        EXPECT_LT(relativeRms(fromFloats(same.data(), n), want), kRelativeRms) << "in place";

        std::vector<float> reversed(2 * n);
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::size_t r = reverseBits(j, m);
            reversed[2 * r] = src[2 * j];
            reversed[2 * r + 1] = src[2 * j + 1];
        }
        copy.level[inverse](spec, reversed.data(), m, 0, record.work);
        EXPECT_LT(relativeRms(fromSplit(reversed.data(), n, copy.lanes), want), kRelativeRms) << "level";
    }
}

// A column pass is, at every position p of every group, the R-point DFT of the legs p + j h
// (holding the residues bitrev(j)) times the factors stored for p; the inverse with conjugate
// factors and the opposite sign. The last pass (radix 4, one group) derives the factors of the
// second half of its positions, which a true factor sequence e^(-2 pi i r p / 4h) must match.
// Out of place gives the same as in place.
TEST_P(FftBlocks, ColumnPassesAreDftsOfTwiddledLegs)
{
    const BlockCopy& copy = GetParam();
    const int lanes = copy.lanes;
    const int h = 64;
    struct Case
    {
        int radix;
        int groups;
    };
    for (const Case c : {Case{4, 3}, Case{8, 2}, Case{4, 1}})
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE("radix " + std::to_string(c.radix) + " groups " + std::to_string(c.groups) +
                         (inverse ? " inverse" : " forward"));
            const int radix = c.radix;
            const bool last = radix == 4 && c.groups == 1;
            const int rbits = radix == 4 ? 2 : 3;
            const std::size_t values = std::size_t(radix) * h * c.groups;
            // factor of power r at position p
            std::vector<Complex> factor(std::size_t(h) * radix);
            const std::vector<float> angles = noise(std::size_t(h) * radix, 3);
            for (int p = 0; p < h; ++p)
                for (int r = 1; r < radix; ++r)
                {
                    const double a = last ? -2.0 * kPi * r * p / (4.0 * h) : 3.2 * angles[p * radix + r];
                    factor[std::size_t(p) * radix + r] = std::polar(1.0, a);
                }
            const int stored = last ? 2 : radix - 1;
            const int storedPositions = last ? h / 2 : h;
            Aligned twiddles(std::size_t(storedPositions) * stored * 8 + 64);
            for (int p = 0; p < storedPositions; ++p)
                for (int r = 1; r <= stored; ++r)
                {
                    float* run = twiddles.floats() + std::size_t(p / lanes) * lanes * 2 * stored;
                    const Complex f = factor[std::size_t(p) * radix + r];
                    run[2 * lanes * (r - 1) + p % lanes] = float(f.real());
                    run[2 * lanes * (r - 1) + lanes + p % lanes] = float(f.imag());
                }

            const std::vector<Complex> input = complexNoise(values, 9);
            std::vector<float> block(2 * values);
            for (std::size_t j = 0; j < values; ++j)
            {
                float* run = block.data() + 2 * lanes * (j / lanes);
                run[j % lanes] = float(input[j].real());
                run[lanes + j % lanes] = float(input[j].imag());
            }
            std::vector<float> outOfPlace(2 * values, 0.0f);
            std::vector<float> source = block;
            ColumnFn pass = radix == 4 ? copy.radix4[inverse] : copy.radix8[inverse];
            pass(source.data(), outOfPlace.data(), h, c.groups, twiddles.floats());
            pass(block.data(), block.data(), h, c.groups, twiddles.floats());
            EXPECT_TRUE(fft_test::sameBits(block.data(), outOfPlace.data(), 2 * values));

            const std::vector<Complex> got = fromSplit(block.data(), values, lanes);
            std::vector<Complex> want(values);
            const double sign = inverse ? +1.0 : -1.0;
            for (int g = 0; g < c.groups; ++g)
                for (int p = 0; p < h; ++p)
                {
                    const std::size_t base = std::size_t(g) * radix * h + p;
                    std::vector<Complex> a(radix);
                    for (int j = 0; j < radix; ++j)
                    {
                        const int residue = int(reverseBits(std::size_t(j), rbits));
                        Complex f =
                            residue == 0 ? Complex(1.0, 0.0) : factor[std::size_t(p) * radix + residue];
                        if (inverse)
                            f = std::conj(f);
                        a[residue] = f * input[base + std::size_t(j) * h];
                    }
                    for (int k = 0; k < radix; ++k)
                    {
                        Complex sum = 0.0;
                        for (int r = 0; r < radix; ++r)
                            sum += a[r] * std::polar(1.0, sign * 2.0 * kPi * r * k / radix);
                        want[base + std::size_t(k) * h] = sum;
                    }
                }
            EXPECT_LT(relativeRms(got, want), kRelativeRms);
        }
}

// Gather copies rows x cols values from strided rows into one block and the scatter puts them
// back, at any alignment; with interleave 1 each split run leaves as interleaved values.
TEST_P(FftBlocks, GatherAndScatterMoveRows)
{
    const BlockCopy& copy = GetParam();
    const int rows = 5;
    const int cols = 16;
    const int stride = 40;
    const std::vector<float> source = noise(2 * std::size_t(rows) * stride, 12);
    vec_test::CanaryBuffer block(8 * std::size_t(rows) * cols, 4);
    copy.gather(source.data() + 2, block.floats(), stride, rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < 2 * cols; ++k)
            ASSERT_EQ(block.floats()[2 * r * cols + k], source[2 * std::size_t(r) * stride + 2 + k])
                << r << " " << k;
    EXPECT_TRUE(block.canariesIntact());

    std::vector<float> back(source.size(), 0.0f);
    copy.scatter(back.data() + 2, block.floats(), stride, rows, cols, 0);
    std::vector<float> interleaved(source.size(), 0.0f);
    copy.scatter(interleaved.data() + 2, block.floats(), stride, rows, cols, 1);
    const int lanes = copy.lanes;
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < cols; ++k)
        {
            const std::size_t row = 2 * std::size_t(r) * stride + 2;
            ASSERT_EQ(back[row + 2 * k], source[row + 2 * k]);
            ASSERT_EQ(back[row + 2 * k + 1], source[row + 2 * k + 1]);
            const float* run = block.floats() + 2 * r * cols + 2 * lanes * (k / lanes);
            ASSERT_EQ(interleaved[row + 2 * k], run[k % lanes]);
            ASSERT_EQ(interleaved[row + 2 * k + 1], run[lanes + k % lanes]);
        }
    EXPECT_EQ(back[0], 0.0f);
    EXPECT_EQ(back[2 * std::size_t(rows - 1) * stride + 2 + 2 * cols], 0.0f);
}

// The pair list reverses 12 bits of 4096 values in place; the whole-array reversals of the SSE
// copies reverse all bits of n values, in place and into another array.
TEST_P(FftBlocks, PermutationsAreBitReversals)
{
    const BlockCopy& copy = GetParam();
    // The pair list reverses the bits of every index, moving two values per access on a block
    // aligned to 16 bytes, one on 8 bytes, single floats otherwise; the values beside the block
    // stay as they are.
    for (const int bits : {2, 3, 4, 12})
        for (const std::size_t offset : {0, 2, 1})
        {
            SCOPED_TRACE(std::to_string(bits) + " bits, float offset " + std::to_string(offset));
            const std::size_t count = std::size_t(1) << bits;
            std::vector<std::int32_t> pairs(count + 8);
            vec_fft_bitrev_pairs(bits, pairs.data());
            const std::vector<float> x = noise(2 * count, unsigned(21 + bits));
            Aligned room{4 * (2 * count + 8)};
            float* y = room.floats() + offset;
            std::fill(room.floats(), room.floats() + 2 * count + 8, -7.0f);
            std::copy(x.begin(), x.end(), y);
            copy.swapPairs(y, std::int64_t(count), pairs.data());
            for (std::size_t j = 0; j < count; ++j)
            {
                const std::size_t r = reverseBits(j, bits);
                ASSERT_EQ(y[2 * r], x[2 * j]) << j;
                ASSERT_EQ(y[2 * r + 1], x[2 * j + 1]) << j;
            }
            for (std::size_t i = 0; i < offset; ++i)
                EXPECT_EQ(room.floats()[i], -7.0f);
            for (std::size_t i = offset + 2 * count; i < 2 * count + 8; ++i)
                EXPECT_EQ(room.floats()[i], -7.0f);
        }
    if (copy.bitrevInPlace == nullptr)
        return;
    for (const int m : {3, 6, 12, 17})
    {
        SCOPED_TRACE("m = " + std::to_string(m));
        const std::size_t n = std::size_t(1) << m;
        std::vector<std::int32_t> table(n / 4 + 16);
        vec_fft_bitrev_table(m, table.data());
        const std::vector<float> x = noise(2 * n, unsigned(m));
        std::vector<float> inPlace = x;
        copy.bitrevInPlace(inPlace.data(), std::int64_t(n), table.data());
        std::vector<float> copied(2 * n);
        copy.bitrevCopy(x.data(), copied.data(), std::int64_t(n), table.data());
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::size_t r = reverseBits(j, m);
            ASSERT_EQ(inPlace[2 * r], x[2 * j]) << j;
            ASSERT_EQ(inPlace[2 * r + 1], x[2 * j + 1]) << j;
            ASSERT_EQ(copied[2 * r], x[2 * j]) << j;
            ASSERT_EQ(copied[2 * r + 1], x[2 * j + 1]) << j;
        }
    }
}

// The copy helper reports null pointers and non-positive lengths and copies every byte.
TEST_P(FftBlocks, CopyChecksAndCopies)
{
    const BlockCopy& copy = GetParam();
    std::vector<unsigned char> from(1000);
    for (std::size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<unsigned char>(i * 7 + 1);
    vec_test::CanaryBuffer to(999, 3);
    EXPECT_EQ(copy.copy(nullptr, to.data(), 10), VEC_ERR_NULL);
    EXPECT_EQ(copy.copy(from.data(), nullptr, 10), VEC_ERR_NULL);
    EXPECT_EQ(copy.copy(from.data(), to.data(), 0), VEC_ERR_LENGTH);
    EXPECT_EQ(copy.copy(from.data(), to.data(), -4), VEC_ERR_LENGTH);
    EXPECT_TRUE(to.untouched());
    EXPECT_EQ(copy.copy(from.data() + 1, to.data(), 999), VEC_OK);
    EXPECT_EQ(std::memcmp(to.data(), from.data() + 1, 999), 0);
    EXPECT_TRUE(to.canariesIntact());

    // the streaming copy under it: every length across its small-piece, alignment and 64-byte
    // steps, from and to any byte offset; returns dst
    for (const int bytes : {0, 1, 15, 63, 64, 65, 200, 999})
        for (const std::size_t dstOffset : {0, 1, 8, 17})
        {
            vec_test::CanaryBuffer into(std::size_t(bytes), dstOffset);
            unsigned char* dst = into.data();
            EXPECT_EQ(copy.copyBytes(from.data() + 1, dst, bytes), dst);
            EXPECT_EQ(std::memcmp(dst, from.data() + 1, std::size_t(bytes)), 0) << bytes << " bytes";
            EXPECT_TRUE(into.canariesIntact()) << bytes << " bytes";
        }
}

INSTANTIATE_TEST_SUITE_P(Copies, FftBlocks, testing::ValuesIn(kCopies),
                         [](const testing::TestParamInfo<BlockCopy>& info)
                         { return std::string(info.param.name); });

} // namespace
