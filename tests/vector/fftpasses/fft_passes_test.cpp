// Tests of the pieces beside the real FFT: the bit-reverse permutation variants (against the
// exact permutation), the plane gather/scatter and the radix-2 block passes; and, for the SSE4.2
// phase sub-transforms and radix-8 combine (vec_fft.h), the large sizes against the copy's own
// split-complex transform bit for bit and the DFT, and their placements.
#include "FftReference.h"
#include "FftTestSupport.h"
#include "VecTestSupport.h"
#include "vec_fft.h"
#include "vec_fft_passes.h"
#include "vec_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

using fft_test::deinterleave;
using fft_test::noise;
using fft_test::reverseBits;
using fft_test::sameBits;
using fft_test::underEmulation;

int log2Of(std::size_t n)
{
    int b = 0;
    while ((std::size_t(1) << b) < n)
        ++b;
    return b;
}

// 16-byte aligned floats (vec_malloc: 32-byte aligned), optionally offset by some floats.
struct Floats
{
    explicit Floats(std::size_t n, std::size_t offset = 0)
        : block(static_cast<float*>(vec_malloc(int((n + offset + 8) * sizeof(float))))), data(block + offset)
    {
    }
    ~Floats() { vec_free(block); }
    Floats(const Floats&) = delete;
    Floats& operator=(const Floats&) = delete;
    float* block;
    float* data;
};

// An SSE4.2 set-up record of one real order (its radix tables are those of complex order
// order - 1).
struct Sse42Spec
{
    explicit Sse42Spec(int order)
    {
        int specBytes = 0;
        int initBytes = 0;
        int workBytes = 0;
        EXPECT_EQ(vec_fft_get_size_sse42(order, 8, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
        specBuffer = vec_malloc(specBytes);
        void* initBuffer = initBytes > 0 ? vec_malloc(initBytes) : nullptr;
        status = vec_fft_init_sse42(&spec, order, 8, 1, specBuffer, initBuffer);
        vec_free(initBuffer);
    }
    ~Sse42Spec() { vec_free(specBuffer); }
    Sse42Spec(const Sse42Spec&) = delete;
    Sse42Spec& operator=(const Sse42Spec&) = delete;
    void* specBuffer = nullptr;
    FftRealSpec* spec = nullptr;
    VecStatus status = VEC_ERR_NULL;
};

// ---- Phase sub-transforms and radix-8 combine (SSE4.2) -----------------------------------

// The combine's factors in the radix twiddles t of n = 8c points: right after the c - 4
// factors of the c-point table, at byte n - 32.
const float* combineTwiddles(const float* t, std::size_t n)
{
    return reinterpret_cast<const float*>(reinterpret_cast<const unsigned char*>(t) + n - 32);
}

// What the copy's own transform of n points gives, through its split-complex form (equal bit
// for bit to its interleaved transform).
struct Twin
{
    explicit Twin(int m) : spec(m + 1), work(std::size_t(2) << m) {}
    void run(bool inverse, const float* re, const float* im, float* outRe, float* outIm) const
    {
        const int n = int(spec.spec->order > 0 ? 1 << (spec.spec->order - 1) : 1);
        (inverse ? vec_fft_split_radix_inv_sse42 : vec_fft_split_radix_fwd_sse42)(
            re, im, outRe, outIm, n, spec.spec->twiddles, spec.spec->bitReverse, work.data);
    }
    Sse42Spec spec;
    Floats work;
};

// The N = 8c points as interleaved floats and as two arrays.
struct Signal
{
    Signal(std::size_t points, unsigned seed)
        : re(noise(points, seed)), im(noise(points, seed + 1)), inter(2 * points)
    {
        for (std::size_t j = 0; j < points; ++j)
        {
            inter[2 * j] = re[j];
            inter[2 * j + 1] = im[j];
        }
    }
    std::vector<float> re;
    std::vector<float> im;
    std::vector<float> inter;
};

class FftPassesPhases : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!vec_test::processorHas(vec_test::needsSse42))
            GTEST_SKIP() << "no SSE4.2 copy on this processor";
    }
};

// The three-call composition gives, float for float, the copy's own N-point transform, for the
// interleaved and the split forms, forward and inverse; and it is the DFT.
TEST_F(FftPassesPhases, CompositionEqualsTheCopysTransform)
{
    std::vector<int> orders = {9, 10, 11, 12, 13};
    if (!underEmulation())
        orders.insert(orders.end(), {14, 15, 16, 17});
    for (const int m : orders)
    {
        const std::size_t n = std::size_t(1) << m;
        const std::size_t c = n / 8;
        Twin twin(m);
        Sse42Spec small(m - 2); // bit-reverse table of order log2 c
        ASSERT_EQ(twin.spec.status, VEC_OK);
        ASSERT_EQ(small.status, VEC_OK);
        const float* t = twin.spec.spec->twiddles;
        const int32_t* b = small.spec->bitReverse;
        const Signal x(n, unsigned(m));
        Floats strips(16 * c); // both calls: 64c bytes
        Floats work(8 * c);
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE("N = " + std::to_string(n) + (inverse ? " inverse" : " forward"));
            std::vector<float> wantRe(n);
            std::vector<float> wantIm(n);
            twin.run(inverse, x.re.data(), x.im.data(), wantRe.data(), wantIm.data());

            auto phases = inverse ? vec_fft_phases4_inv_sse42 : vec_fft_phases4_fwd_sse42;
            auto combine = inverse ? vec_fft_combine8_inv_sse42 : vec_fft_combine8_fwd_sse42;
            phases(x.inter.data(), strips.data, std::int64_t(c), t, b, work.data);
            phases(x.inter.data() + 8, strips.data + 8 * c, std::int64_t(c), t, b, work.data);
            std::vector<float> out(2 * n);
            combine(strips.data, out.data(), std::int64_t(c), std::int64_t(c), combineTwiddles(t, n));
            const auto got = deinterleave(out.data(), n);
            EXPECT_TRUE(sameBits(got.re.data(), wantRe.data(), n));
            EXPECT_TRUE(sameBits(got.im.data(), wantIm.data(), n));

            auto splitPhases = inverse ? vec_fft_split_phases4_inv_sse42 : vec_fft_split_phases4_fwd_sse42;
            auto splitCombine = inverse ? vec_fft_split_combine8_inv_sse42 : vec_fft_split_combine8_fwd_sse42;
            splitPhases(x.re.data(), x.im.data(), strips.data, std::int64_t(c), t, b);
            splitPhases(x.re.data() + 4, x.im.data() + 4, strips.data + 8 * c, std::int64_t(c), t, b);
            std::vector<float> gotRe(n);
            std::vector<float> gotIm(n);
            splitCombine(strips.data, gotRe.data(), gotIm.data(), std::int64_t(c), std::int32_t(c),
                         combineTwiddles(t, n));
            EXPECT_TRUE(sameBits(gotRe.data(), wantRe.data(), n));
            EXPECT_TRUE(sameBits(gotIm.data(), wantIm.data(), n));

            if (m <= 12)
            {
                std::vector<fft_ref::Complex> ref(n);
                for (std::size_t j = 0; j < n; ++j)
                    ref[j] = fft_ref::Complex(x.re[j], x.im[j]);
                fft_ref::complexFft(ref, inverse ? +1 : -1);
                double worst = 0.0;
                for (std::size_t k = 0; k < n; ++k)
                    worst = std::max(worst, std::abs(ref[k] - fft_ref::Complex(gotRe[k], gotIm[k])));
                EXPECT_LT(worst, 2e-6 * std::sqrt(double(n)) * m);
            }
        }
    }
}

// In place, and into destinations at every float offset: the same strips, nothing written
// outside the 32c bytes; the split form from misaligned arrays gives them too.
TEST_F(FftPassesPhases, PlacementsGiveTheSameStrips)
{
    const int mc = 7;
    const std::size_t c = std::size_t(1) << mc;
    Twin twin(mc);
    ASSERT_EQ(twin.spec.status, VEC_OK);
    const float* t = twin.spec.spec->twiddles;
    const int32_t* b = twin.spec.spec->bitReverse;
    const Signal x(8 * c, 77);
    for (const bool inverse : {false, true})
    {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        auto phases = inverse ? vec_fft_phases4_inv_sse42 : vec_fft_phases4_fwd_sse42;
        Floats work(8 * c);
        Floats reference(8 * c);
        phases(x.inter.data(), reference.data, std::int64_t(c), t, b, work.data);

        for (const std::size_t offset : {0u, 4u, 8u, 12u})
        {
            vec_test::CanaryBuffer off(32 * c, offset);
            phases(x.inter.data(), off.floats(), std::int64_t(c), t, b, work.data);
            EXPECT_TRUE(sameBits(off.floats(), reference.data, 8 * c)) << "offset " << offset;
            EXPECT_TRUE(off.canariesIntact());
        }

        // in place: the source rows are the destination (16 floats per row; 32c bytes = 8c floats)
        Floats same(16 * c);
        std::copy(x.inter.begin(), x.inter.end(), same.data);
        phases(same.data, same.data, std::int64_t(c), t, b, work.data);
        EXPECT_TRUE(sameBits(same.data, reference.data, 8 * c));

        // the split form from misaligned arrays
        vec_test::CanaryBuffer re(4 * 8 * c, 4);
        vec_test::CanaryBuffer im(4 * 8 * c, 0);
        std::copy(x.re.begin(), x.re.end(), re.floats());
        std::copy(x.im.begin(), x.im.end(), im.floats());
        vec_test::CanaryBuffer out(32 * c, 0);
        (inverse ? vec_fft_split_phases4_inv_sse42 : vec_fft_split_phases4_fwd_sse42)(
            re.floats(), im.floats(), out.floats(), std::int64_t(c), t, b);
        EXPECT_TRUE(sameBits(out.floats(), reference.data, 8 * c));
        EXPECT_TRUE(out.canariesIntact());
    }
}

// The combine in two calls of c/2 butterflies equals one call at every destination offset,
// nothing is written outside the output; the split combine and the interleaved one into an
// aligned destination leave their source as it was.
TEST_F(FftPassesPhases, CombineInPiecesAndPlacements)
{
    const int m = 10;
    const std::size_t n = std::size_t(1) << m;
    const std::size_t c = n / 8;
    Twin twin(m);
    Sse42Spec small(m - 2);
    ASSERT_EQ(twin.spec.status, VEC_OK);
    const float* t = combineTwiddles(twin.spec.spec->twiddles, n);
    Floats strips(16 * c); // both calls: 64c bytes
    Floats work(8 * c);
    const Signal x(n, 5);
    vec_fft_phases4_fwd_sse42(x.inter.data(), strips.data, std::int64_t(c), twin.spec.spec->twiddles,
                              small.spec->bitReverse, work.data);
    vec_fft_phases4_fwd_sse42(x.inter.data() + 8, strips.data + 8 * c, std::int64_t(c),
                              twin.spec.spec->twiddles, small.spec->bitReverse, work.data);
    const std::vector<float> source(strips.data, strips.data + 16 * c);
    for (const bool inverse : {false, true})
    {
        SCOPED_TRACE(inverse ? "inverse" : "forward");
        auto combine = inverse ? vec_fft_combine8_inv_sse42 : vec_fft_combine8_fwd_sse42;
        auto splitCombine = inverse ? vec_fft_split_combine8_inv_sse42 : vec_fft_split_combine8_fwd_sse42;
        vec_test::CanaryBuffer whole(8 * n, 0);
        combine(strips.data, whole.floats(), std::int64_t(c), std::int64_t(c), t);
        EXPECT_TRUE(whole.canariesIntact());
        EXPECT_TRUE(sameBits(strips.data, source.data(), 16 * c));

        for (const std::size_t offset : {0u, 4u, 8u})
        {
            vec_test::CanaryBuffer halves(8 * n, offset);
            const std::size_t h = c / 2;
            combine(strips.data, halves.floats(), std::int64_t(c), std::int64_t(h), t);
            combine(strips.data + 2 * h, halves.floats() + 2 * h, std::int64_t(c), std::int64_t(h),
                    t + 14 * h);
            EXPECT_TRUE(sameBits(halves.floats(), whole.floats(), 2 * n)) << "offset " << offset;
            EXPECT_TRUE(halves.canariesIntact());
            // into an aligned destination the source stays; a misaligned one may use eighth 0
            if (offset == 0)
                EXPECT_TRUE(sameBits(strips.data, source.data(), 16 * c));
            std::copy(source.begin(), source.end(), strips.data);

            vec_test::CanaryBuffer re(4 * n, offset);
            vec_test::CanaryBuffer im(4 * n, 4);
            splitCombine(strips.data, re.floats(), im.floats(), std::int64_t(c), std::int32_t(h), t);
            splitCombine(strips.data + 2 * h, re.floats() + h, im.floats() + h, std::int64_t(c),
                         std::int32_t(h), t + 14 * h);
            for (std::size_t k = 0; k < n; ++k)
            {
                ASSERT_EQ(std::memcmp(re.floats() + k, whole.floats() + 2 * k, 4), 0) << k;
                ASSERT_EQ(std::memcmp(im.floats() + k, whole.floats() + 2 * k + 1, 4), 0) << k;
            }
            EXPECT_TRUE(re.canariesIntact());
            EXPECT_TRUE(im.canariesIntact());
            EXPECT_TRUE(sameBits(strips.data, source.data(), 16 * c));
        }
    }
}

// ---- Bit-reverse permutations (shared; also run on an SSE2-only processor) ----------------

// Elements as opaque byte groups of Bytes bytes; want[bitrev(j)] = src[j].
template <std::size_t Bytes> std::vector<unsigned char> reversed(const unsigned char* src, std::size_t count)
{
    const int bits = log2Of(count);
    std::vector<unsigned char> want(count * Bytes);
    for (std::size_t j = 0; j < count; ++j)
        std::memcpy(want.data() + Bytes * reverseBits(j, bits), src + Bytes * j, Bytes);
    return want;
}

struct PermutationCase
{
    const char* name;
    std::size_t bytes; // element size
    bool pairList;     // else the block table
    void (*inPlace)(void* data, std::int64_t count, const std::int32_t* table);
    void (*outOfPlace)(const void* src, void* dst, std::int64_t count, const std::int32_t* table);
    std::size_t minCount; // smallest count the member permutes
};

// Adapters from the typed members to byte pointers.
#define VEC_PERM_IN(fn, T)                                                                                   \
    [](void* d, std::int64_t n, const std::int32_t* t) { fn(static_cast<T*>(d), n, t); }
#define VEC_PERM_OUT(fn, T)                                                                                  \
    [](const void* s, void* d, std::int64_t n, const std::int32_t* t)                                        \
    { fn(static_cast<const T*>(s), static_cast<T*>(d), n, t); }

const PermutationCase kPermutations[] = {
    {"pairs4", 4, true, VEC_PERM_IN(vec_fft_bitrev_swap_pairs_4, float),
     VEC_PERM_OUT(vec_fft_bitrev_copy_pairs_4, float), 4},
    {"pairs8narrow", 8, true, VEC_PERM_IN(vec_fft_bitrev_swap_pairs_8_narrow, float),
     VEC_PERM_OUT(vec_fft_bitrev_copy_pairs_8, float), 4},
    {"pairs8wide", 8, true, VEC_PERM_IN(vec_fft_bitrev_swap_pairs_8_wide, float), nullptr, 4},
    {"pairs16", 16, true, VEC_PERM_IN(vec_fft_bitrev_swap_pairs_16, double), nullptr, 4},
    {"block4", 4, false, VEC_PERM_IN(vec_fft_bitrev_inplace_4, float),
     VEC_PERM_OUT(vec_fft_bitrev_copy_4, float), 1},
    {"block8d", 8, false, VEC_PERM_IN(vec_fft_bitrev_inplace_8d, double),
     VEC_PERM_OUT(vec_fft_bitrev_copy_8d, double), 1},
    {"block16", 16, false, VEC_PERM_IN(vec_fft_bitrev_inplace_16, double),
     VEC_PERM_OUT(vec_fft_bitrev_copy_16, double), 1},
};

// Every member against the exact permutation, in place and out of place (canaries around the
// destination, at misaligned addresses), over counts that cross the small-count paths and the
// out-of-place sweep switches (above 65536 and 131072 elements).
TEST(FftPassesPermute, MembersGiveTheExactReversal)
{
    std::vector<std::size_t> counts = {1, 2, 4, 8, 16, 32, 64, 256, 4096};
    if (!underEmulation())
        counts.insert(counts.end(), {65536, 131072, 262144});
    for (const auto& pc : kPermutations)
    {
        for (const std::size_t count : counts)
        {
            SCOPED_TRACE(std::string(pc.name) + " count " + std::to_string(count));
            const int bits = log2Of(count);
            std::vector<std::int32_t> table(count + 64, -1);
            if (pc.pairList && bits >= 2)
                vec_fft_bitrev_pairs(bits, table.data());
            if (!pc.pairList && bits >= 4)
                vec_fft_bitrev_table(bits, table.data());
            const std::size_t total = count * pc.bytes;
            std::vector<unsigned char> src(total);
            for (std::size_t i = 0; i < total; ++i)
                src[i] = static_cast<unsigned char>(i * 13 + (i >> 8) * 7 + (i >> 16) + 1);
            const bool permutes = count >= pc.minCount;
            const std::vector<unsigned char> want = permutes
                                                        ? (pc.bytes == 4   ? reversed<4>(src.data(), count)
                                                           : pc.bytes == 8 ? reversed<8>(src.data(), count)
                                                                           : reversed<16>(src.data(), count))
                                                        : src;

            vec_test::CanaryBuffer inPlace(total, 4);
            std::memcpy(inPlace.data(), src.data(), total);
            pc.inPlace(inPlace.data(), std::int64_t(count), table.data());
            EXPECT_EQ(std::memcmp(inPlace.data(), want.data(), total), 0) << "in place";
            EXPECT_TRUE(inPlace.canariesIntact());

            if (pc.outOfPlace != nullptr)
            {
                vec_test::CanaryBuffer out(total, 8);
                pc.outOfPlace(src.data(), out.data(), std::int64_t(count), table.data());
                EXPECT_EQ(std::memcmp(out.data(), want.data(), total), 0) << "out of place";
                EXPECT_TRUE(out.canariesIntact());
            }
        }
    }
}

// Gather and scatter between two planes and the 4-lane split layout: the exact layout, and the
// scatter restores the planes; aligned and misaligned planes, row strides wider than a row.
TEST(FftPassesPlanes, GatherAndScatterAreExactReverses)
{
    const std::size_t rows = 3;
    const std::size_t cols = 12;
    const std::size_t stride = 20;
    for (const std::size_t offset : {0u, 4u, 12u})
    {
        SCOPED_TRACE("offset " + std::to_string(offset));
        Floats re(rows * stride, offset / 4);
        Floats im(rows * stride);
        const auto a = noise(rows * stride, 1);
        const auto b = noise(rows * stride, 2);
        std::copy(a.begin(), a.end(), re.data);
        std::copy(b.begin(), b.end(), im.data);
        vec_test::CanaryBuffer block(rows * cols * 8, offset);
        vec_fft_gather_planes_sse(re.data, im.data, block.floats(), std::int64_t(stride), std::int64_t(rows),
                                  std::int64_t(cols));
        EXPECT_TRUE(block.canariesIntact());
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c)
            {
                const float* row = block.floats() + 2 * r * cols;
                ASSERT_EQ(row[8 * (c / 4) + c % 4], a[r * stride + c]);
                ASSERT_EQ(row[8 * (c / 4) + 4 + c % 4], b[r * stride + c]);
            }
        vec_test::CanaryBuffer re2(rows * stride * 4, offset);
        vec_test::CanaryBuffer im2(rows * stride * 4, 0);
        vec_fft_scatter_planes_sse(re2.floats(), im2.floats(), block.floats(), std::int64_t(stride),
                                   std::int64_t(rows), std::int64_t(cols));
        for (std::size_t r = 0; r < rows; ++r)
        {
            EXPECT_EQ(std::memcmp(re2.floats() + r * stride, a.data() + r * stride, cols * 4), 0);
            EXPECT_EQ(std::memcmp(im2.floats() + r * stride, b.data() + r * stride, cols * 4), 0);
            // the gaps between rows are not written
            for (std::size_t g = cols; g < stride && r + 1 < rows; ++g)
                EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(re2.floats() + r * stride + g)[0],
                          vec_test::CanaryBuffer::canary);
        }
        EXPECT_TRUE(re2.canariesIntact());
        EXPECT_TRUE(im2.canariesIntact());
    }
}

// ---- Radix-2 block passes ------------------------------------------------------------------

struct Radix2Copy
{
    const char* name;
    void (*fwd)(float*, std::int64_t, std::int64_t, const float*, int, std::int64_t);
    void (*inv)(float*, std::int64_t, std::int64_t, const float*, int, std::int64_t);
    VecCpuFeature needs;
};

const Radix2Copy kRadix2Copies[] = {
    {"avx", vec_fft_radix2_blocks_fwd_avx, vec_fft_radix2_blocks_inv_avx, vec_test::needsAvx},
    {"sse42", vec_fft_radix2_blocks_fwd_sse42, vec_fft_radix2_blocks_inv_sse42, vec_test::needsSse42},
};

// Blocks of block points, each the (float) transform of its decimation phase, in bit-reversed
// phase order, are combined into the transform of all points; AVX and SSE4.2 give the same
// bits; one block (R = 1) is left as it is.
TEST(FftPassesRadix2, BlocksCombineIntoTheWholeTransform)
{
    struct Case
    {
        std::size_t length;
        std::size_t block;
    };
    const Case cases[] = {{4, 1}, {8, 1}, {64, 16}, {256, 16}, {1024, 64}, {4096, 256}, {256, 256}};
    for (const Case& cs : cases)
    {
        const std::size_t length = cs.length;
        const std::size_t r = length / cs.block;
        std::vector<float> twiddles(length / 2);
        for (std::size_t k = 0; k < length / 4; ++k)
        {
            const double angle = 2.0 * 3.14159265358979323846 * double(k) / double(length);
            twiddles[2 * k] = float(std::cos(angle));
            twiddles[2 * k + 1] = float(-std::sin(angle));
        }
        const auto x = noise(2 * length, unsigned(length + cs.block));
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE("length " + std::to_string(length) + " block " + std::to_string(cs.block) +
                         (inverse ? " inverse" : " forward"));
            const int sign = inverse ? +1 : -1;
            std::vector<float> blocks(2 * length);
            for (std::size_t pos = 0; pos < r; ++pos)
            {
                const std::size_t phase = reverseBits(pos, log2Of(r));
                std::vector<fft_ref::Complex> sub(cs.block);
                for (std::size_t p = 0; p < cs.block; ++p)
                    sub[p] = fft_ref::Complex(x[2 * (p * r + phase)], x[2 * (p * r + phase) + 1]);
                fft_ref::complexFft(sub, sign);
                for (std::size_t k = 0; k < cs.block; ++k)
                {
                    blocks[2 * (pos * cs.block + k)] = float(sub[k].real());
                    blocks[2 * (pos * cs.block + k) + 1] = float(sub[k].imag());
                }
            }
            std::vector<fft_ref::Complex> ref(length);
            for (std::size_t j = 0; j < length; ++j)
                ref[j] = fft_ref::Complex(x[2 * j], x[2 * j + 1]);
            fft_ref::complexFft(ref, sign);

            std::vector<float> first;
            for (const auto& copy : kRadix2Copies)
            {
                if (!vec_test::processorHas(copy.needs))
                    continue;
                std::vector<float> data = blocks;
                (inverse ? copy.inv : copy.fwd)(data.data(), std::int64_t(length), std::int64_t(cs.block),
                                                twiddles.data(), inverse ? 1 : -1, 8);
                if (r == 1)
                {
                    EXPECT_TRUE(sameBits(data.data(), blocks.data(), 2 * length)) << copy.name;
                    continue;
                }
                double worst = 0.0;
                for (std::size_t k = 0; k < length; ++k)
                    worst =
                        std::max(worst, std::abs(ref[k] - fft_ref::Complex(data[2 * k], data[2 * k + 1])));
                EXPECT_LT(worst, 1e-5 * std::sqrt(double(length)) * log2Of(length)) << copy.name;
                if (first.empty())
                    first = data;
                else
                    EXPECT_TRUE(sameBits(first.data(), data.data(), 2 * length)) << copy.name;
            }
        }
    }
}

} // namespace
