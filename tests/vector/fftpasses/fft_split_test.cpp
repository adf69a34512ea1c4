// Tests of the split-complex transforms of every copy (vec_fft_passes.h): bit for bit their
// interleaved twins (the copy's radix passes, its leaf transform with interleaved output, or
// below the passes' smallest size its fixed-size complex kernel), the DFT in double precision,
// every float alignment of the arrays, in place, canaries around every buffer written; and the
// radix twiddle builder within its reserved bytes for every order it accepts.
#include "FftReference.h"
#include "FftTestSupport.h"
#include "RadixReference.h"
#include "VecTestSupport.h"
#include "vec_fft.h"
#include "vec_fft_passes.h"
#include "vec_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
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

using SplitRadixFn = void (*)(const float*, const float*, float*, float*, int, const float*, const int32_t*,
                              float*);
using SplitPermutedFn = void (*)(float*, float*, int64_t, const float*, float*);
using RadixFn = void (*)(const float*, float*, int, const float*, const int32_t*, float*);
using LeafFn = void (*)(float*, int64_t, const float*, float*, int);
using BuilderFn = float* (*)(int, const float*, int, float*);
using GetSizeFn = VecStatus (*)(int, int, int, int*, int*, int*);
using InitFn = VecStatus (*)(FftRealSpec**, int, int, int, void*, void*);

// A copy's fixed-size complex kernels by complex order, null above its largest.
template <std::size_t N> std::array<VecFftKernel, 7> kernelsOf(const VecFftKernel (&kernels)[N])
{
    std::array<VecFftKernel, 7> all{};
    for (std::size_t i = 0; i < N; ++i)
        all[i] = kernels[i];
    return all;
}

struct SplitCopy
{
    const char* name;
    radix_ref::Copy model; // the stage plan of the copy's tables
    VecCpuFeature needs;
    SplitRadixFn radix[2]; // forward, inverse
    SplitPermutedFn permuted[2];
    RadixFn twin[2];
    LeafFn leaf[2];
    BuilderFn builder;
    GetSizeFn getSize;
    InitFn init;
    std::array<VecFftKernel, 7> smallKernel[2]; // the fixed-size complex kernels by complex order
    int minPasses;                              // the radix passes' smallest order (16 points in
                                                // the 4-lane copies: first pass and one stage)
    int minPermuted;
    int maxOrder; // largest complex order a set-up record of the copy holds radix tables for
};

const SplitCopy kCopies[] = {
    {"avx",
     radix_ref::Copy::Avx,
     vec_test::needsAvx,
     {vec_fft_split_radix_fwd_avx, vec_fft_split_radix_inv_avx},
     {vec_fft_split_permuted_fwd_avx, vec_fft_split_permuted_inv_avx},
     {vec_fft_radix_forward_avx, vec_fft_radix_inverse_avx},
     {vec_fft_leaf_forward_avx, vec_fft_leaf_inverse_avx},
     vec_fft_radix_twiddles_avx,
     vec_fft_get_size_avx,
     vec_fft_init_avx,
     {kernelsOf(vec_fft_kernels_fwd_avx.complex), kernelsOf(vec_fft_kernels_inv_avx.complex)},
     7,
     12,
     18},
    {"sse42",
     radix_ref::Copy::Sse42,
     vec_test::needsSse42,
     {vec_fft_split_radix_fwd_sse42, vec_fft_split_radix_inv_sse42},
     {vec_fft_split_permuted_fwd_sse42, vec_fft_split_permuted_inv_sse42},
     {vec_fft_radix_forward_sse42, vec_fft_radix_inverse_sse42},
     {vec_fft_leaf_forward_sse42, vec_fft_leaf_inverse_sse42},
     vec_fft_radix_twiddles_sse42,
     vec_fft_get_size_sse42,
     vec_fft_init_sse42,
     {kernelsOf(vec_fft_kernels_fwd_sse42.complex), kernelsOf(vec_fft_kernels_inv_sse42.complex)},
     4,
     6,
     17},
    // The engine runs the SSE3 copy on SSE2 processors too.
    {"sse3",
     radix_ref::Copy::Sse3,
     vec_test::needsSse2,
     {vec_fft_split_radix_fwd_sse3, vec_fft_split_radix_inv_sse3},
     {vec_fft_split_permuted_fwd_sse3, vec_fft_split_permuted_inv_sse3},
     {vec_fft_radix_forward_sse3, vec_fft_radix_inverse_sse3},
     {vec_fft_leaf_forward_sse3, vec_fft_leaf_inverse_sse3},
     vec_fft_radix_twiddles_sse3,
     vec_fft_get_size_sse3,
     vec_fft_init_sse3,
     {kernelsOf(vec_fft_kernels_fwd_sse3.complex), kernelsOf(vec_fft_kernels_inv_sse3.complex)},
     4,
     6,
     16},
};

void PrintTo(const SplitCopy& copy, std::ostream* os)
{
    *os << copy.name;
}

// 32-byte aligned floats.
struct Floats
{
    explicit Floats(std::size_t n) : data(static_cast<float*>(vec_malloc(int((n + 8) * sizeof(float))))) {}
    ~Floats() { vec_free(data); }
    Floats(const Floats&) = delete;
    Floats& operator=(const Floats&) = delete;
    float* data;
};

// The radix tables of complex order m for one copy: from the copy's set-up record of real order
// m + 1 where it holds them, else from the builders (as a caller of the small sizes does).
struct Tables
{
    Tables(const SplitCopy& copy, int m)
    {
        int specBytes = 0;
        int initBytes = 0;
        int workBytes = 0;
        if (m + 1 <= 10 || copy.getSize(m + 1, 8, 1, &specBytes, &initBytes, &workBytes) != VEC_OK)
            specBytes = 0;
        if (specBytes > 0)
        {
            specBuffer = vec_malloc(specBytes);
            void* initBuffer = initBytes > 0 ? vec_malloc(initBytes) : nullptr;
            FftRealSpec* spec = nullptr;
            EXPECT_EQ(copy.init(&spec, m + 1, 8, 1, specBuffer, initBuffer), VEC_OK);
            vec_free(initBuffer);
            twiddles = spec->twiddles;
            bitReverse = spec->bitReverse;
            return;
        }
        // Orders up to 9 read the static sine table.
        own = static_cast<float*>(vec_malloc(int(sizeof(float) * ((std::size_t(4) << m) + 64))));
        int32_t* table = reinterpret_cast<int32_t*>(own);
        auto* built = reinterpret_cast<float*>(vec_fft_bitrev_table(m, table));
        copy.builder(m, vec_fft_sine_table, 10, built);
        bitReverse = table;
        twiddles = built;
    }
    ~Tables()
    {
        vec_free(specBuffer);
        vec_free(own);
    }
    Tables(const Tables&) = delete;
    Tables& operator=(const Tables&) = delete;
    void* specBuffer = nullptr;
    float* own = nullptr;
    const float* twiddles = nullptr;
    const int32_t* bitReverse = nullptr;
};

// The DFT of (re, im) in double precision against the result, relative to the signal's size.
void expectDft(const std::vector<float>& re, const std::vector<float>& im, const float* gotRe,
               const float* gotIm, bool inverse)
{
    const std::size_t n = re.size();
    std::vector<fft_ref::Complex> ref(n);
    for (std::size_t j = 0; j < n; ++j)
        ref[j] = fft_ref::Complex(re[j], im[j]);
    fft_ref::complexFft(ref, inverse ? +1 : -1);
    double worst = 0.0;
    for (std::size_t k = 0; k < n; ++k)
        worst = std::max(worst, std::abs(ref[k] - fft_ref::Complex(gotRe[k], gotIm[k])));
    const double m = std::log2(double(n));
    EXPECT_LT(worst, 2e-6 * std::sqrt(double(n)) * std::max(m, 1.0));
}

// Eight interleaved points as the 4-lane copies' split pair takes them: the 4-point DFTs E of the
// even and O of the odd points, then E[k] +- w^k O[k] with w^k the (cos, -sin) of 2 pi k / 8 built
// on the radix-8 factor (1, r, 0, -r and 0, -r, -1, -r), each product rounded before its sum.
void eightPoints(const float* in, float* out, bool inverse)
{
    using radix_ref::Cx;
    const auto* x = reinterpret_cast<const Cx*>(in);
    const auto half = [&](int first, Cx* y)
    {
        const Cx a = radix_ref::add(x[first], x[first + 4]);
        const Cx b = radix_ref::sub(x[first], x[first + 4]);
        const Cx c = radix_ref::add(x[first + 2], x[first + 6]);
        const Cx d = radix_ref::sub(x[first + 2], x[first + 6]);
        y[0] = radix_ref::add(a, c);
        y[1] = radix_ref::addTurned(b, d, inverse);
        y[2] = radix_ref::sub(a, c);
        y[3] = radix_ref::subTurned(b, d, inverse);
    };
    Cx e[4];
    Cx o[4];
    half(0, e);
    half(1, o);
    const float r = radix_ref::eighthFactor();
    const radix_ref::Factor w[4] = {{1.0f, 0.0f}, {r, -r}, {0.0f, -1.0f}, {-r, -r}};
    auto* y = reinterpret_cast<Cx*>(out);
    for (int k = 0; k < 4; ++k)
    {
        const Cx t = radix_ref::twiddle(o[k], w[k], inverse);
        y[k] = radix_ref::add(e[k], t);
        y[k + 4] = radix_ref::sub(e[k], t);
    }
}

// What the copy's interleaved transform of the same size gives, as two arrays; below its radix
// passes, the fixed-size kernel, but the AVX copy's 64-point plan as the scalar model runs it and
// the 4-lane copies' eight points as above.
void runTwin(const SplitCopy& copy, bool inverse, int m, const Tables& t, const std::vector<float>& re,
             const std::vector<float>& im, std::vector<float>& outRe, std::vector<float>& outIm)
{
    const std::size_t n = re.size();
    Floats inter(2 * n);
    Floats out(2 * n);
    Floats work(2 * n);
    for (std::size_t j = 0; j < n; ++j)
    {
        inter.data[2 * j] = re[j];
        inter.data[2 * j + 1] = im[j];
    }
    if (m == 3 && std::string(copy.name) != "avx")
        eightPoints(inter.data, out.data, inverse);
    else if (m == 6 && std::string(copy.name) == "avx")
        radix_ref::transform(radix_ref::Copy::Avx, m, vec_fft_sine_table, 10, inter.data, out.data, inverse);
    else if (m < copy.minPasses)
        copy.smallKernel[inverse ? 1 : 0][m](inter.data, out.data);
    else
        copy.twin[inverse ? 1 : 0](inter.data, out.data, int(n), t.twiddles, t.bitReverse, work.data);
    outRe.resize(n);
    outIm.resize(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        outRe[k] = out.data[2 * k];
        outIm[k] = out.data[2 * k + 1];
    }
}

class FftSplit : public testing::TestWithParam<SplitCopy>
{
protected:
    void SetUp() override
    {
        if (!vec_test::processorHas(GetParam().needs))
            GTEST_SKIP() << GetParam().name << " needs features this processor lacks";
    }

    // Orders of a sweep: all of them natively; under an emulator up to 128 points and the last.
    std::vector<int> orders(int from, int to) const
    {
        std::vector<int> out;
        for (int m = from; m <= to; ++m)
            if (!underEmulation() || m <= 7 || m == to)
                out.push_back(m);
        return out;
    }
};

// Every order the radix pair takes: equal bit for bit to the copy's interleaved transform, and the
// DFT; the work buffer of exactly 8n bytes is not overrun and the source is left as it was.
TEST_P(FftSplit, RadixPairEqualsTwinAndDft)
{
    const SplitCopy& copy = GetParam();
    const int top = underEmulation() ? std::min(copy.maxOrder, 13) : copy.maxOrder;
    for (const int m : orders(0, top))
    {
        const std::size_t n = std::size_t(1) << m;
        const Tables t(copy, m);
        const std::vector<float> re = noise(n, unsigned(m));
        const std::vector<float> im = noise(n, unsigned(m + 100));
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE("m = " + std::to_string(m) + (inverse ? " inverse" : " forward"));
            std::vector<float> wantRe;
            std::vector<float> wantIm;
            runTwin(copy, inverse, m, t, re, im, wantRe, wantIm);
            vec_test::CanaryBuffer work(8 * n, 0);
            std::vector<float> gotRe(n);
            std::vector<float> gotIm(n);
            const std::vector<float> keepRe = re;
            const std::vector<float> keepIm = im;
            copy.radix[inverse ? 1 : 0](re.data(), im.data(), gotRe.data(), gotIm.data(), int(n), t.twiddles,
                                        t.bitReverse, work.floats());
            EXPECT_TRUE(sameBits(gotRe.data(), wantRe.data(), n));
            EXPECT_TRUE(sameBits(gotIm.data(), wantIm.data(), n));
            EXPECT_TRUE(work.canariesIntact());
            EXPECT_TRUE(sameBits(re.data(), keepRe.data(), n) && sameBits(im.data(), keepIm.data(), n));
            if (m <= 14 || !underEmulation())
                expectDft(re, im, gotRe.data(), gotIm.data(), inverse);
        }
    }
}

// An impulse at 0 gives 1 everywhere; forward then inverse gives n times the signal.
TEST_P(FftSplit, ImpulseAndRoundTrip)
{
    const SplitCopy& copy = GetParam();
    for (const int m : {3, copy.minPasses, 11})
    {
        SCOPED_TRACE("m = " + std::to_string(m));
        const std::size_t n = std::size_t(1) << m;
        const Tables t(copy, m);
        Floats work(2 * n);
        std::vector<float> re(n, 0.0f);
        std::vector<float> im(n, 0.0f);
        re[0] = 1.0f;
        copy.radix[0](re.data(), im.data(), re.data(), im.data(), int(n), t.twiddles, t.bitReverse,
                      work.data);
        for (std::size_t k = 0; k < n; ++k)
            ASSERT_TRUE(re[k] == 1.0f && im[k] == 0.0f) << k;

        const std::vector<float> xr = noise(n, 7);
        const std::vector<float> xi = noise(n, 8);
        re = xr;
        im = xi;
        copy.radix[0](re.data(), im.data(), re.data(), im.data(), int(n), t.twiddles, t.bitReverse,
                      work.data);
        copy.radix[1](re.data(), im.data(), re.data(), im.data(), int(n), t.twiddles, t.bitReverse,
                      work.data);
        double worst = 0.0;
        for (std::size_t k = 0; k < n; ++k)
            worst =
                std::max({worst, std::abs(re[k] / double(n) - xr[k]), std::abs(im[k] / double(n) - xi[k])});
        EXPECT_LT(worst, 1e-6 * m);
    }
}

// In place and out of place with each of the four arrays at every float offset: the same bits,
// nothing written outside the destination arrays. Below the radix passes no table and no work
// buffer is read.
TEST_P(FftSplit, RadixPairPlacements)
{
    const SplitCopy& copy = GetParam();
    for (const int m : {3, 5, copy.minPasses, 10})
    {
        const std::size_t n = std::size_t(1) << m;
        const Tables tables(copy, m);
        Floats buffer(2 * n);
        const bool tableless = m < copy.minPasses;
        const float* tw = tableless ? nullptr : tables.twiddles;
        const int32_t* br = tableless ? nullptr : tables.bitReverse;
        float* work = tableless ? nullptr : buffer.data;
        const std::vector<float> re = noise(n, 3);
        const std::vector<float> im = noise(n, 4);
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE("m = " + std::to_string(m) + (inverse ? " inverse" : " forward"));
            const auto run = copy.radix[inverse ? 1 : 0];
            std::vector<float> wantRe(n);
            std::vector<float> wantIm(n);
            run(re.data(), im.data(), wantRe.data(), wantIm.data(), int(n), tw, br, work);
            for (std::size_t offset = 0; offset < 8; ++offset)
            {
                const std::size_t other = (offset * 3 + 1) % 8; // the arrays of a pair apart
                vec_test::CanaryBuffer srcRe(4 * n, 4 * offset);
                vec_test::CanaryBuffer srcIm(4 * n, 4 * other);
                vec_test::CanaryBuffer dstRe(4 * n, 4 * other);
                vec_test::CanaryBuffer dstIm(4 * n, 4 * offset);
                std::copy(re.begin(), re.end(), srcRe.floats());
                std::copy(im.begin(), im.end(), srcIm.floats());
                run(srcRe.floats(), srcIm.floats(), dstRe.floats(), dstIm.floats(), int(n), tw, br, work);
                EXPECT_TRUE(sameBits(dstRe.floats(), wantRe.data(), n)) << "offset " << offset;
                EXPECT_TRUE(sameBits(dstIm.floats(), wantIm.data(), n)) << "offset " << offset;
                EXPECT_TRUE(dstRe.canariesIntact() && dstIm.canariesIntact());

                run(srcRe.floats(), srcIm.floats(), srcRe.floats(), srcIm.floats(), int(n), tw, br, work);
                EXPECT_TRUE(sameBits(srcRe.floats(), wantRe.data(), n)) << "in place, offset " << offset;
                EXPECT_TRUE(sameBits(srcIm.floats(), wantIm.data(), n)) << "in place, offset " << offset;
                EXPECT_TRUE(srcRe.canariesIntact() && srcIm.canariesIntact());
            }
        }
    }
}

// The permuted pair on bit-reversed input: bit for bit the copy's leaf transform with interleaved
// output (and with split output, the same values) and the radix pair on the natural input, at
// every float offset, within its arrays and its 8n-byte work buffer.
TEST_P(FftSplit, PermutedPairEqualsLeafAndRadixPair)
{
    const SplitCopy& copy = GetParam();
    const int top = underEmulation() ? copy.minPermuted + 1 : copy.maxOrder;
    for (int m = copy.minPermuted; m <= top; ++m)
    {
        if (!underEmulation() && m > copy.minPermuted + 2 && m < top && m % 2 == 1)
            continue; // natively: the smallest three, then even orders and the largest
        const std::size_t n = std::size_t(1) << m;
        const Tables t(copy, m);
        const std::vector<float> re = noise(n, unsigned(m + 30));
        const std::vector<float> im = noise(n, unsigned(m + 31));
        Floats inter(2 * n);
        for (std::size_t p = 0; p < n; ++p)
        {
            inter.data[2 * p] = re[reverseBits(p, m)];
            inter.data[2 * p + 1] = im[reverseBits(p, m)];
        }
        Floats twinWork(2 * n);
        for (const bool inverse : {false, true})
        {
            SCOPED_TRACE("m = " + std::to_string(m) + (inverse ? " inverse" : " forward"));
            Floats leaf(2 * n);
            std::copy(inter.data, inter.data + 2 * n, leaf.data);
            copy.leaf[inverse ? 1 : 0](leaf.data, std::int64_t(n), t.twiddles, twinWork.data, 1);
            // interleave 0: the same values, in both directions, in the copy's split layout (8 lanes
            // AVX, 4 SSE), in place on aligned data and through the work buffer 4 bytes off
            const std::size_t lanes = std::string(copy.name) == "avx" ? 8 : 4;
            for (const std::size_t offset : {0u, 4u})
            {
                vec_test::CanaryBuffer split(8 * n, offset);
                std::copy(inter.data, inter.data + 2 * n, split.floats());
                copy.leaf[inverse ? 1 : 0](split.floats(), std::int64_t(n), t.twiddles, twinWork.data, 0);
                for (std::size_t k = 0; k < n; ++k)
                {
                    const float* at = split.floats() + 2 * lanes * (k / lanes) + k % lanes;
                    ASSERT_EQ(std::memcmp(at, leaf.data + 2 * k, 4), 0)
                        << "split, offset " << offset << ", " << k;
                    ASSERT_EQ(std::memcmp(at + lanes, leaf.data + 2 * k + 1, 4), 0)
                        << "split, offset " << offset << ", " << k;
                }
                EXPECT_TRUE(split.canariesIntact());
            }
            std::vector<float> radixRe(n);
            std::vector<float> radixIm(n);
            copy.radix[inverse ? 1 : 0](re.data(), im.data(), radixRe.data(), radixIm.data(), int(n),
                                        t.twiddles, t.bitReverse, twinWork.data);

            for (const std::size_t offset : {0u, 1u, 4u, 7u})
            {
                vec_test::CanaryBuffer pr(4 * n, 4 * offset);
                vec_test::CanaryBuffer pi(4 * n, 4 * ((offset + 3) % 8));
                vec_test::CanaryBuffer work(8 * n, 0);
                for (std::size_t p = 0; p < n; ++p)
                {
                    pr.floats()[p] = inter.data[2 * p];
                    pi.floats()[p] = inter.data[2 * p + 1];
                }
                copy.permuted[inverse ? 1 : 0](pr.floats(), pi.floats(), std::int64_t(n), t.twiddles,
                                               work.floats());
                for (std::size_t k = 0; k < n; ++k)
                {
                    ASSERT_EQ(std::memcmp(pr.floats() + k, leaf.data + 2 * k, 4), 0)
                        << "offset " << offset << ", " << k;
                    ASSERT_EQ(std::memcmp(pi.floats() + k, leaf.data + 2 * k + 1, 4), 0)
                        << "offset " << offset << ", " << k;
                }
                EXPECT_TRUE(sameBits(pr.floats(), radixRe.data(), n));
                EXPECT_TRUE(sameBits(pi.floats(), radixIm.data(), n));
                EXPECT_TRUE(pr.canariesIntact() && pi.canariesIntact() && work.canariesIntact());
            }
            if (m <= 12)
                expectDft(re, im, radixRe.data(), radixIm.data(), inverse);
        }
    }
}

// The twiddle builder reserves 8n bytes and writes n - 4 factors there (248 floats at 128
// points, 2040 at 1024; nothing up to 8 points), opening with the 4 -> 16 stage's 24 floats or
// the 4 -> 32 stage's 56 where the copy's plan opens with radix 8 (always at n = 32); it returns
// the address after the 8n bytes (the table itself up to 8 points). Where a set-up record holds
// the table, it is the same table.
TEST_P(FftSplit, TwiddleBuilderWritesTheTableOfItsStages)
{
    const SplitCopy& copy = GetParam();
    for (int m = 0; m <= 10; ++m)
    {
        SCOPED_TRACE("m = " + std::to_string(m));
        const std::size_t n = std::size_t(1) << m;
        const std::size_t bytes = m <= 3 ? 0 : 8 * n;
        vec_test::CanaryBuffer table(bytes, 0);
        float* end = copy.builder(m, vec_fft_sine_table, 10, table.floats());
        EXPECT_EQ(reinterpret_cast<unsigned char*>(end), table.data() + bytes);
        EXPECT_TRUE(table.canariesIntact());
        // bytes written: everything up to the last one that lost the canary
        std::size_t written = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            if (table.data()[i] != vec_test::CanaryBuffer::canary)
                written = i + 1;
        const std::size_t wantFloats = m <= 3 ? 0 : m == 4 ? 24 : m == 5 ? 56 : 2 * (n - 4);
        EXPECT_EQ(written, 4 * wantFloats);
        if (m == 7)
            EXPECT_EQ(written / 4, 248u);
        if (m == 10)
            EXPECT_EQ(written / 4, 2040u);

        // the first stage: one group of 4 butterflies j, per power q 4 cos then 4 -sin of
        // 2 pi q j / L with L = 16, or 32 where the copy's plan opens with radix 8
        if (m >= 4)
        {
            const int radix = radix_ref::plan(copy.model, m).front().radix;
            for (int q = 1; q < radix; ++q)
                for (int j = 0; j < 4; ++j)
                {
                    const double angle = 2.0 * 3.14159265358979323846 * q * j / (4.0 * radix);
                    EXPECT_NEAR(table.floats()[8 * (q - 1) + j], std::cos(angle), 1e-7) << q << " " << j;
                    EXPECT_NEAR(table.floats()[8 * (q - 1) + 4 + j], -std::sin(angle), 1e-7) << q << " " << j;
                }
        }

        if (m + 1 > 10)
            continue; // a set-up record of a higher order reads its own sine table
        int specBytes = 0;
        int initBytes = 0;
        int workBytes = 0;
        ASSERT_EQ(copy.getSize(m + 1, 8, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
        std::vector<unsigned char> specBuffer(static_cast<std::size_t>(specBytes));
        FftRealSpec* spec = nullptr;
        ASSERT_EQ(copy.init(&spec, m + 1, 8, 1, specBuffer.data(), nullptr), VEC_OK);
        if (spec->twiddles != nullptr)
            EXPECT_TRUE(sameBits(spec->twiddles, table.floats(), wantFloats));
    }
}

// A heap block of exactly `count` floats, `lead` floats past a 16-byte boundary, that ends where
// its allocation ends, so that AddressSanitizer reports any access past it; natively, canary
// floats follow it instead and show a write past it.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kTailCanaries = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kTailCanaries = 0;
#else
constexpr std::size_t kTailCanaries = 16;
#endif
#else
constexpr std::size_t kTailCanaries = 16;
#endif

struct ExactBlock
{
    ExactBlock(std::size_t count, std::size_t lead)
        : storage(static_cast<float*>(
              ::operator new ((lead + count + kTailCanaries) * sizeof(float), std::align_val_t{16}))),
          data(storage + lead), size(count)
    {
        std::fill(storage, data + size + kTailCanaries, kCanary);
    }
    ~ExactBlock() { ::operator delete (storage, std::align_val_t{16}); }
    ExactBlock(const ExactBlock&) = delete;
    ExactBlock& operator=(const ExactBlock&) = delete;
    bool tailIntact() const
    {
        return std::all_of(data + size, data + size + kTailCanaries, [](float v) { return v == kCanary; });
    }
    static constexpr float kCanary = -1234.5f;
    float* storage;
    float* data;
    std::size_t size;
};

// The SSE copies' interleaved radix passes at 8, 16 and 32 points: float for float what the
// split-complex pair gives on the same values, and the DFT, in both directions; with the destination
// as the pass buffer, 4 bytes off (the work buffer then) and in place. Every block holds exactly
// its 2n floats (8n bytes for the work buffer); 8 points run with no table and no work buffer.
TEST(FftSplitSse, InterleavedPassesOfSmallOrdersEqualTheSplitPair)
{
    struct Placement
    {
        const char* name;
        std::size_t dstLead; // floats past a 16-byte boundary
        bool inPlace;
    };
    const Placement placements[] = {{"destination as pass buffer", 0, false},
                                    {"destination 4 bytes off", 1, false},
                                    {"in place", 0, true}};
    for (const SplitCopy& copy : kCopies)
    {
        if (std::string(copy.name) == "avx" || !vec_test::processorHas(copy.needs))
            continue;
        for (const int m : {3, 4, 5})
        {
            const std::size_t n = std::size_t(1) << m;
            const Tables tables(copy, m);
            const float* tw = m == 3 ? nullptr : tables.twiddles;
            const int32_t* br = m == 3 ? nullptr : tables.bitReverse;
            const std::vector<float> re = noise(n, unsigned(m + 40));
            const std::vector<float> im = noise(n, unsigned(m + 41));
            for (const bool inverse : {false, true})
            {
                std::vector<float> wantRe(n);
                std::vector<float> wantIm(n);
                ExactBlock splitWork(2 * n, 0);
                copy.radix[inverse ? 1 : 0](re.data(), im.data(), wantRe.data(), wantIm.data(), int(n), tw,
                                            br, m == 3 ? nullptr : splitWork.data);
                for (const Placement& placement : placements)
                {
                    SCOPED_TRACE(std::string(copy.name) + ", m = " + std::to_string(m) +
                                 (inverse ? ", inverse, " : ", forward, ") + placement.name);
                    ExactBlock src(2 * n, 0);
                    ExactBlock dst(2 * n, placement.dstLead);
                    ExactBlock work(2 * n, 0);
                    for (std::size_t j = 0; j < n; ++j)
                    {
                        src.data[2 * j] = re[j];
                        src.data[2 * j + 1] = im[j];
                    }
                    float* out = placement.inPlace ? src.data : dst.data;
                    copy.twin[inverse ? 1 : 0](src.data, out, int(n), tw, br, m == 3 ? nullptr : work.data);
                    const auto got = deinterleave(out, n);
                    EXPECT_TRUE(sameBits(got.re.data(), wantRe.data(), n));
                    EXPECT_TRUE(sameBits(got.im.data(), wantIm.data(), n));
                    expectDft(re, im, got.re.data(), got.im.data(), inverse);
                    EXPECT_TRUE(src.tailIntact() && dst.tailIntact() && work.tailIntact());
                    if (!placement.inPlace)
                        for (std::size_t j = 0; j < n; ++j)
                            ASSERT_TRUE(src.data[2 * j] == re[j] && src.data[2 * j + 1] == im[j]) << j;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, FftSplit, testing::ValuesIn(kCopies),
                         [](const testing::TestParamInfo<SplitCopy>& info)
                         { return std::string(info.param.name); });

} // namespace
