// Real FFT: every processor copy against a double-precision reference, its exact cases, its
// sizes and statuses, and the ways a caller may hand it buffers.
#include "FftReference.h"
#include "FftTestSupport.h"
#include "RadixReference.h"
#include "VecTestSupport.h"
#include "vec_fft.h"
#include "vec_test_seam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

struct FftCopy
{
    const char* name;
    VecStatus (*getSize)(int, int, int, int*, int*, int*);
    VecStatus (*init)(FftRealSpec**, int, int, int, void*, void*);
    VecStatus (*forward)(const float*, float*, const FftRealSpec*, void*);
    VecStatus (*inverse)(const float*, float*, const FftRealSpec*, void*);
    VecCpuFeature needs;
    const int (*sizes)[4]; // the size table of orders 0..29
};

// Every path of every copy starts at or below this order (the SSE3 copy's whole-array leaf at
// 17, the large-order paths at 18 to 20); the per-order loops of the buffer tests stop here.
constexpr int kAllPathsOrder = 20;

// order, set-up record, initialisation, work bytes of the AVX copy
const int kAvxSizes[30][4] = {
    {0, 168, 0, 0},
    {1, 168, 0, 0},
    {2, 168, 0, 0},
    {3, 168, 0, 0},
    {4, 168, 0, 0},
    {5, 320, 0, 0},
    {6, 448, 0, 0},
    {7, 704, 0, 0},
    {8, 2432, 0, 1056},
    {9, 4608, 0, 2080},
    {10, 8960, 0, 4128},
    {11, 17664, 2112, 8224},
    {12, 35072, 4160, 16416},
    {13, 69888, 8256, 32800},
    {14, 139520, 16448, 65568},
    {15, 278784, 32832, 131104},
    {16, 557312, 65600, 262176},
    {17, 1114368, 131136, 524320},
    {18, 2228480, 262208, 1048608},
    {19, 2377984, 524352, 2097184},
    {20, 2384640, 1048640, 262176},
    {21, 4748544, 2097216, 524320},
    {22, 9476352, 4194368, 1048608},
    {23, 18931968, 8388672, 2097184},
    {24, 33911040, 16777280, 262176},
    {25, 67801344, 33554496, 524320},
    {26, 135581952, 67108928, 1048608},
    {27, 271143168, 134217792, 2097184},
    {28, 540430592, 268435520, 262176},
    {29, 1080840448, 536870976, 524320},
};

// The SSE copies: orders 0 to 6 and 8 to 17 as the AVX copy; order 7 on the radix path; the
// large-order path from order 19 (SSE4.2) or 18 (SSE3) with each copy's own constants.
const int kSse42Sizes[30][4] = {
    {0, 168, 0, 0},
    {1, 168, 0, 0},
    {2, 168, 0, 0},
    {3, 168, 0, 0},
    {4, 168, 0, 0},
    {5, 320, 0, 0},
    {6, 448, 0, 0},
    {7, 1344, 0, 544},
    {8, 2432, 0, 1056},
    {9, 4608, 0, 2080},
    {10, 8960, 0, 4128},
    {11, 17664, 2112, 8224},
    {12, 35072, 4160, 16416},
    {13, 69888, 8256, 32800},
    {14, 139520, 16448, 65568},
    {15, 278784, 32832, 131104},
    {16, 557312, 65600, 262176},
    {17, 1114368, 131136, 524320},
    {18, 2228480, 262208, 1048608},
    {19, 3539200, 524352, 131104},
    {20, 6558464, 1048640, 262176},
    {21, 4257024, 2097216, 131104},
    {22, 8493312, 4194368, 131104},
    {23, 16965888, 8388672, 131104},
    {24, 33911040, 16777280, 262176},
    {25, 67801344, 33554496, 524320},
    {26, 135581952, 67108928, 1048608},
    {27, 270225664, 134217792, 131104},
    {28, 540430592, 268435520, 262176},
    {29, 1080348928, 536870976, 131104},
};

const int kSse3Sizes[30][4] = {
    {0, 168, 0, 0},
    {1, 168, 0, 0},
    {2, 168, 0, 0},
    {3, 168, 0, 0},
    {4, 168, 0, 0},
    {5, 320, 0, 0},
    {6, 448, 0, 0},
    {7, 1344, 0, 544},
    {8, 2432, 0, 1056},
    {9, 4608, 0, 2080},
    {10, 8960, 0, 4128},
    {11, 17664, 2112, 8224},
    {12, 35072, 4160, 16416},
    {13, 69888, 8256, 32800},
    {14, 139520, 16448, 65568},
    {15, 278784, 32832, 131104},
    {16, 557312, 65600, 262176},
    {17, 1114368, 131136, 524320},
    {18, 1769728, 262208, 65568},
    {19, 1460480, 524352, 131104},
    {20, 2904320, 1048640, 262176},
    {21, 4748544, 2097216, 524320},
    {22, 8689920, 4194368, 262176},
    {23, 16965888, 8388672, 262176},
    {24, 33911040, 16777280, 262176},
    {25, 67801344, 33554496, 524320},
    {26, 135123200, 67108928, 262176},
    {27, 270225664, 134217792, 262176},
    {28, 540430592, 268435520, 262176},
    {29, 1080840448, 536870976, 524320},
};

const FftCopy kCopies[] = {
    {"avx", vec_fft_get_size_avx, vec_fft_init_avx, vec_fft_forward_avx, vec_fft_inverse_avx,
     vec_test::needsAvx, kAvxSizes},
    {"sse42", vec_fft_get_size_sse42, vec_fft_init_sse42, vec_fft_forward_sse42, vec_fft_inverse_sse42,
     vec_test::needsSse42, kSse42Sizes},
    // built for the x86-64 baseline: the engine runs it on SSE2-only processors as well
    {"sse3", vec_fft_get_size_sse3, vec_fft_init_sse3, vec_fft_forward_sse3, vec_fft_inverse_sse3,
     vec_test::needsSse2, kSse3Sizes},
};

constexpr int kFlags[] = {1, 2, 4, 8};

using fft_test::expectNear;
using fft_test::noise;
using fft_test::underEmulation;

using SpecHolder = fft_test::SetUpRecord<FftCopy>;

bool sameBits(const float* a, const float* b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

double forwardScale(int flag, int order)
{
    const double n = std::ldexp(1.0, order);
    return flag == 1 ? 1.0 / n : flag == 4 ? 1.0 / std::sqrt(n) : 1.0;
}

double inverseScale(int flag, int order)
{
    const double n = std::ldexp(1.0, order);
    return flag == 2 ? 1.0 / n : flag == 4 ? 1.0 / std::sqrt(n) : 1.0;
}

} // namespace

// ---- The reference itself ------------------------------------------------------------------

TEST(FftReference, MatchesDirectDft)
{
    for (int order = 0; order <= 6; ++order)
    {
        const std::size_t n = std::size_t(1) << order;
        const auto x = noise(n, 99 + order);
        const auto packed = fft_ref::forwardPacked(x.data(), order);
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            fft_ref::Complex sum = 0.0;
            for (std::size_t j = 0; j < n; ++j)
                sum +=
                    double(x[j]) * std::polar(1.0, -2.0 * 3.14159265358979323846 * double(j * k) / double(n));
            const double re = k == 0 ? packed[0] : k == n / 2 ? packed[1] : packed[2 * k];
            const double im = (k == 0 || k == n / 2) ? 0.0 : packed[2 * k + 1];
            EXPECT_NEAR(re, sum.real(), 1e-12) << order << " " << k;
            EXPECT_NEAR(im, sum.imag(), 1e-12) << order << " " << k;
        }
    }
}

// ---- Pieces the copies share ---------------------------------------------------------------

TEST(FftShared, SineTableAndBitReverseTable)
{
    for (int j = 0; j <= 256; ++j)
        ASSERT_EQ(vec_fft_sine_table[j], float(std::sin(2.0 * 3.14159265358979323846 * j / 1024.0))) << j;
    EXPECT_EQ(vec_fft_sine_table[256], 1.0f);

    alignas(32) int32_t table[16];
    std::fill(std::begin(table), std::end(table), -1);
    int32_t* end = vec_fft_bitrev_table(4, table);
    EXPECT_EQ(std::vector<int32_t>(table, table + 5), (std::vector<int32_t>{0, 4, 2, 6, 0}));
    EXPECT_EQ(end, table + 8); // the next 32-byte boundary after the terminator
    EXPECT_EQ(vec_fft_bitrev_table(1, table), table);

    // complex order 10: entry i is twice the 8-bit reverse of i
    std::vector<int32_t> big(256 + 1 + 16);
    vec_fft_bitrev_table(10, big.data());
    for (int i = 0; i < 256; ++i)
    {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            r |= ((i >> b) & 1) << (7 - b);
        ASSERT_EQ(big[std::size_t(i)], 2 * r) << i;
    }
    EXPECT_EQ(big[256], 0);

    EXPECT_EQ(vec_fft_buffer_alloc(0), nullptr);
    void* block = vec_fft_buffer_alloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 32, 0u);
    vec_fft_buffer_free(block);
    vec_fft_buffer_free(nullptr);
}

// The large orders' block table: 2^(m-12) entries bitrev(i) << shift, then the 12-bit pair
// list, whose exchanges (four per pair, one per self-reverse value and for 0) are the 12-bit
// reversal of a 64 x 64 block.
TEST(FftShared, BlockBitReverseTableAndPairList)
{
    std::vector<int32_t> table(16 + 1025 + 16, -1);
    int32_t* end = vec_fft_bitrev_block_table(16, 6, table.data());
    EXPECT_EQ(
        std::vector<int32_t>(table.begin(), table.begin() + 16),
        (std::vector<int32_t>{0, 512, 256, 768, 128, 640, 384, 896, 64, 576, 320, 832, 192, 704, 448, 960}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(end) % 32, 0u); // the next 32-byte boundary
    EXPECT_LE(end, table.data() + table.size());
    EXPECT_GE(end, table.data() + 16 + 1025);

    const int32_t* pairs = table.data() + 16;
    std::vector<int> block(4096);
    for (int i = 0; i < 4096; ++i)
        block[std::size_t(i)] = i;
    const std::size_t half = 2048;
    const int32_t* p = pairs;
    for (; *p != 0; p += 2)
    {
        const std::size_t k = std::size_t(p[0] / 4);
        const std::size_t c = std::size_t(p[1] / 4);
        ASSERT_LT(k, c);
        std::swap(block[2 * k], block[2 * c]);
        std::swap(block[2 * k + 1], block[2 * c + half]);
        std::swap(block[2 * k + half], block[2 * c + 1]);
        std::swap(block[2 * k + half + 1], block[2 * c + half + 1]);
    }
    std::swap(block[1], block[half]);
    int previous = 1 << 30;
    for (++p; *p != 0; ++p)
    {
        EXPECT_LT(*p, previous); // self-reverse values in decreasing order
        previous = *p;
        const std::size_t k = std::size_t(*p / 4);
        std::swap(block[2 * k + 1], block[2 * k + half]);
    }
    EXPECT_EQ(p - pairs + 1, 1025); // K + 1 values
    for (int i = 0; i < 4096; ++i)
    {
        int r = 0;
        for (int b = 0; b < 12; ++b)
            r |= ((i >> b) & 1) << (11 - b);
        ASSERT_EQ(block[std::size_t(i)], r) << i;
    }
    EXPECT_EQ(vec_fft_bitrev_pairs(1, table.data()), table.data());
}

// ---- Accuracy sweep ------------------------------------------------------------------------

class FftSweep : public testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P(FftSweep, MatchesReferenceAndRoundTrips)
{
    const auto [order, flag] = GetParam();
    if (underEmulation() && order >= 18 && (flag == 1 || flag == 2))
        GTEST_SKIP() << "under emulation the largest orders run flags 4 and 8";
    const std::size_t n = std::size_t(1) << order;
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        SpecHolder s(copy, order, flag);
        ASSERT_EQ(s.status, VEC_OK);

        const auto x = noise(n, unsigned(order * 16 + flag));
        std::vector<float> spectrum(n);
        ASSERT_EQ(copy.forward(x.data(), spectrum.data(), s.spec, s.work), VEC_OK);
        expectNear(fft_ref::forwardPacked(x.data(), order), spectrum.data(), forwardScale(flag, order), 1e-6,
                   1e-5, "forward");

        const auto packed = noise(n, unsigned(order * 16 + flag + 1000));
        std::vector<float> signal(n);
        ASSERT_EQ(copy.inverse(packed.data(), signal.data(), s.spec, s.work), VEC_OK);
        expectNear(fft_ref::inversePacked(packed.data(), order), signal.data(), inverseScale(flag, order),
                   1e-6, 1e-5, "inverse");

        std::vector<float> back(n);
        ASSERT_EQ(copy.inverse(spectrum.data(), back.data(), s.spec, s.work), VEC_OK);
        const double gain = flag == 8 ? double(n) : 1.0;
        std::vector<double> expected(x.begin(), x.end());
        expectNear(expected, back.data(), gain, 1e-6, 1e-5, "round trip");
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftSweep, testing::Combine(testing::Range(0, 20), testing::ValuesIn(kFlags)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info)
                         {
                             return "order" + std::to_string(std::get<0>(info.param)) + "_flag" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- Exact cases ---------------------------------------------------------------------------

TEST(FftExact, ImpulseAndConstantAtEveryOrder)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int order = 0; order <= kAllPathsOrder; ++order)
        {
            SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order));
            const std::size_t n = std::size_t(1) << order;
            SpecHolder s(copy, order, 8);
            ASSERT_EQ(s.status, VEC_OK);
            std::vector<float> x(n, 0.0f);
            std::vector<float> out(n, -7.0f);
            x[0] = 1.0f;
            ASSERT_EQ(copy.forward(x.data(), out.data(), s.spec, s.work), VEC_OK);
            // impulse: every real part (and X0, X(N/2)) 1, every imaginary part 0
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], (i >= 2 && i % 2 == 1) ? 0.0f : 1.0f) << i;

            std::fill(x.begin(), x.end(), 1.0f);
            ASSERT_EQ(copy.forward(x.data(), out.data(), s.spec, s.work), VEC_OK);
            ASSERT_EQ(out[0], float(n));
            for (std::size_t i = 1; i < n; ++i)
                ASSERT_EQ(out[i], 0.0f) << i;

            // and back: the constant spectrum of an impulse is N times the impulse
            std::vector<float> spec(n, 0.0f);
            spec[0] = float(n);
            ASSERT_EQ(copy.inverse(spec.data(), out.data(), s.spec, s.work), VEC_OK);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], float(n)) << i;
        }
    }
}

TEST(FftExact, SmallOrdersByHand)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        const float x[4] = {1, 2, 3, 4};
        float out[4] = {};
        {
            SpecHolder s(copy, 2, 8);
            ASSERT_EQ(copy.forward(x, out, s.spec, nullptr), VEC_OK);
            EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{10, -2, -2, 2}));
            // the sign of the exponent: [0, 0, 0, 1] back from its spectrum
            const float spec[4] = {1, -1, 0, 1};
            ASSERT_EQ(copy.inverse(spec, out, s.spec, nullptr), VEC_OK);
            EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{0, 0, 0, 4}));
        }
        {
            SpecHolder s(copy, 2, 1);
            ASSERT_EQ(copy.forward(x, out, s.spec, nullptr), VEC_OK);
            EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{2.5f, -0.5f, -0.5f, 0.5f}));
        }
        {
            SpecHolder s(copy, 1, 8);
            const float pair[2] = {3, 5};
            ASSERT_EQ(copy.forward(pair, out, s.spec, nullptr), VEC_OK);
            EXPECT_EQ(out[0], 8.0f);
            EXPECT_EQ(out[1], -2.0f);
            ASSERT_EQ(copy.inverse(out, out, s.spec, nullptr), VEC_OK);
            EXPECT_EQ(out[0], 6.0f);
            EXPECT_EQ(out[1], 10.0f);
        }
        {
            SpecHolder s(copy, 0, 2);
            const float one = 3.5f;
            ASSERT_EQ(copy.forward(&one, out, s.spec, nullptr), VEC_OK);
            EXPECT_EQ(out[0], 3.5f);
        }
    }
}

namespace
{

// Every slot of one kernel table, the ones the entry points never select included.
template <class Table> void checkKernelTable(const Table& table, int maxComplexOrder, bool inverse)
{
    for (int order = 0; order <= 5; ++order)
    {
        SCOPED_TRACE(std::string(inverse ? "inverse" : "forward") + " real order " + std::to_string(order));
        const std::size_t n = std::size_t(1) << order;
        const auto x = noise(n, unsigned(40 + order));
        const auto ref =
            inverse ? fft_ref::inversePacked(x.data(), order) : fft_ref::forwardPacked(x.data(), order);
        std::vector<float> out(n);
        table.real[order](x.data(), out.data());
        expectNear(ref, out.data(), 1.0, 1e-6, 1e-5, "plain");
        table.realScaled[order](x.data(), out.data(), 0.25f);
        expectNear(ref, out.data(), 0.25, 1e-6, 1e-5, "scaled");
    }
    for (int order = 0; order <= maxComplexOrder; ++order)
    {
        SCOPED_TRACE(std::string(inverse ? "inverse" : "forward") + " complex order " +
                     std::to_string(order));
        const std::size_t n = std::size_t(1) << order;
        const auto x = noise(2 * n, unsigned(60 + order));
        std::vector<fft_ref::Complex> a(n);
        for (std::size_t i = 0; i < n; ++i)
            a[i] = fft_ref::Complex(x[2 * i], x[2 * i + 1]);
        fft_ref::complexFft(a, inverse ? +1 : -1);
        std::vector<double> ref(2 * n);
        for (std::size_t i = 0; i < n; ++i)
        {
            ref[2 * i] = a[i].real();
            ref[2 * i + 1] = a[i].imag();
        }
        std::vector<float> out(2 * n);
        table.complex[order](x.data(), out.data());
        expectNear(ref, out.data(), 1.0, 1e-6, 1e-5, "plain");
        table.complexScaled[order](x.data(), out.data(), 0.25f);
        expectNear(ref, out.data(), 0.25, 1e-6, 1e-5, "scaled");
        // in place gives the same bits
        std::vector<float> inPlace(x);
        table.complex[order](inPlace.data(), inPlace.data());
        table.complex[order](x.data(), out.data());
        EXPECT_TRUE(sameBits(inPlace.data(), out.data(), 2 * n));
    }
}

} // namespace

TEST(FftKernels, EveryTableSlotComputesItsTransform)
{
    if (vec_test::processorHas(vec_test::needsAvx))
    {
        SCOPED_TRACE("avx");
        checkKernelTable(vec_fft_kernels_fwd_avx, 6, false);
        checkKernelTable(vec_fft_kernels_inv_avx, 6, true);
    }
    if (vec_test::processorHas(vec_test::needsSse42))
    {
        SCOPED_TRACE("sse42");
        checkKernelTable(vec_fft_kernels_fwd_sse42, 5, false);
        checkKernelTable(vec_fft_kernels_inv_sse42, 5, true);
    }
    SCOPED_TRACE("sse3");
    checkKernelTable(vec_fft_kernels_fwd_sse3, 5, false);
    checkKernelTable(vec_fft_kernels_inv_sse3, 5, true);
}

namespace
{

bool isPowerOfTwo(float x)
{
    int exponent = 0;
    return std::frexp(x, &exponent) == 0.5f;
}

} // namespace

namespace
{

// The complex order whose radix plan a real order runs in this copy (its radix passes, or the
// SSE3 copy's order-17 leaf transform, which runs the same plan), or -1 on the fixed-size kernels.
int radixOrderOf(const FftCopy& copy, int order)
{
    return order >= (std::string(copy.name) == "avx" ? 8 : 7) ? order - 1 : -1;
}

radix_ref::Copy modelOf(const FftCopy& copy)
{
    const std::string name = copy.name;
    return name == "avx"     ? radix_ref::Copy::Avx
           : name == "sse42" ? radix_ref::Copy::Sse42
                             : radix_ref::Copy::Sse3;
}

} // namespace

// The fixed-size kernels and the real split give the same bits in every copy; the radix passes
// exactly where two copies run the same stage plan for the order. Elsewhere (other plans, or the
// AVX 64-point kernel against the SSE radix passes at order 7) the copies agree within the bound.
TEST(FftCopies, SameBitsWhereThePathsAgree)
{
    std::vector<const FftCopy*> present;
    for (const auto& copy : kCopies)
        if (vec_test::processorHas(copy.needs))
            present.push_back(&copy);
    if (present.size() < 2)
        GTEST_SKIP() << "fewer than two copies run here";
    for (std::size_t i = 0; i < present.size(); ++i)
        for (std::size_t j = i + 1; j < present.size(); ++j)
        {
            const FftCopy& a = *present[i];
            const FftCopy& b = *present[j];
            const bool withAvx = std::string(a.name) == "avx" || std::string(b.name) == "avx";
            // to 17: above it the copies' large-order paths split differently
            for (int order = 0; order <= 17; ++order)
                for (const int flag : kFlags)
                {
                    SCOPED_TRACE(std::string(a.name) + " / " + b.name + " order " + std::to_string(order) +
                                 " flag " + std::to_string(flag));
                    const std::size_t n = std::size_t(1) << order;
                    SpecHolder sa(a, order, flag);
                    SpecHolder sb(b, order, flag);
                    const auto x = noise(n, unsigned(300 + order));
                    std::vector<float> ya(n);
                    std::vector<float> yb(n);
                    std::vector<float> za(n);
                    std::vector<float> zb(n);
                    ASSERT_EQ(a.forward(x.data(), ya.data(), sa.spec, sa.work), VEC_OK);
                    ASSERT_EQ(b.forward(x.data(), yb.data(), sb.spec, sb.work), VEC_OK);
                    ASSERT_EQ(a.inverse(x.data(), za.data(), sa.spec, sa.work), VEC_OK);
                    ASSERT_EQ(b.inverse(x.data(), zb.data(), sb.spec, sb.work), VEC_OK);
                    // Orders 5 and 6 with a scale that is no power of two: the scaled complex
                    // kernels of the AVX and the SSE copies apply it at different points. Order 7:
                    // the AVX 64-point kernel against the SSE radix passes. Above: the plans.
                    const bool scaleApart = (order == 5 || order == 6) && flag == VecFftDivBySqrtN &&
                                            !isPowerOfTwo(sa.spec->scale);
                    const int ma = radixOrderOf(a, order);
                    const int mb = radixOrderOf(b, order);
                    bool samePath = false;
                    if (ma < 0 && mb < 0)
                        samePath = !(withAvx && scaleApart);
                    else if (ma >= 0 && mb >= 0)
                        samePath = radix_ref::plan(modelOf(a), ma) == radix_ref::plan(modelOf(b), mb);
                    if (!samePath)
                    {
                        for (const auto* y : {&ya, &yb})
                            expectNear(fft_ref::forwardPacked(x.data(), order), y->data(),
                                       forwardScale(flag, order), 1e-6, 1e-5, "forward");
                        for (const auto* z : {&za, &zb})
                            expectNear(fft_ref::inversePacked(x.data(), order), z->data(),
                                       inverseScale(flag, order), 1e-6, 1e-5, "inverse");
                        // other plans round differently somewhere
                        if (ma >= 0 && mb >= 0)
                            EXPECT_FALSE(sameBits(ya.data(), yb.data(), n) &&
                                         sameBits(za.data(), zb.data(), n));
                        continue;
                    }
                    EXPECT_TRUE(sameBits(ya.data(), yb.data(), n)) << "forward";
                    EXPECT_TRUE(sameBits(za.data(), zb.data(), n)) << "inverse";
                }
        }
}

// Order 7 leaves the fixed-size kernels for the radix passes in the SSE copies: their record
// carries the bit-reverse and radix tables and asks for a work buffer (4N bytes).
TEST(FftCopies, OrderSevenTakesTheRadixPathInTheSseCopies)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        const bool avx = std::string(copy.name) == "avx";
        SpecHolder s(copy, 7, 8);
        ASSERT_EQ(s.status, VEC_OK);
        const auto* start = reinterpret_cast<const unsigned char*>(s.spec);
        EXPECT_EQ(s.spec->workBytes, avx ? 0 : 512);
        EXPECT_EQ(s.spec->bitReverse == nullptr, avx);
        EXPECT_EQ(s.spec->twiddles == nullptr, avx);
        if (!avx)
        {
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(s.spec->bitReverse), start + 136);
            // 16 bit-reverse entries and the terminator, then the radix twiddles (512 bytes)
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(s.spec->twiddles), start + 224);
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(s.spec->splitForward), start + 736);
        }
    }
}

// A set-up record belongs to the copy that built it: every other copy refuses it with -17 and
// writes nothing, whatever the order.
TEST(FftCopies, SetUpRecordOfAnotherCopyIsRefused)
{
    for (const auto& builder : kCopies)
    {
        if (!vec_test::processorHas(builder.needs))
            continue;
        for (const auto& user : kCopies)
        {
            if (&user == &builder || !vec_test::processorHas(user.needs))
                continue;
            for (const int order : {0, 4, 6, 7, 10, 16})
            {
                SCOPED_TRACE(std::string(builder.name) + " -> " + user.name + " order " +
                             std::to_string(order));
                const std::size_t n = std::size_t(1) << order;
                SpecHolder s(builder, order, 8);
                ASSERT_EQ(s.status, VEC_OK);
                const std::vector<float> x(n, 1.0f);
                std::vector<float> out(n, 5.0f);
                EXPECT_EQ(user.forward(x.data(), out.data(), s.spec, s.work), VEC_ERR_SPEC);
                EXPECT_EQ(user.inverse(x.data(), out.data(), s.spec, s.work), VEC_ERR_SPEC);
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 5.0f; }));
            }
        }
    }
}

// The radix passes run in dst when it is aligned for the copy's vectors (16 bytes suffice for
// the SSE copies, the AVX copy needs 32): the half-length spectrum Z then waits in the work
// buffer as two planes (its real parts, then its imaginary parts) for the real split. Otherwise
// the passes run in the work buffer, which then holds no such planes.
TEST(FftCopies, PassBufferAlignmentFollowsTheVectorWidth)
{
    using Radix = void (*)(const float*, float*, int, const float*, const int32_t*, float*);
    const std::map<std::string, Radix> radix = {{"avx", vec_fft_radix_forward_avx},
                                                {"sse42", vec_fft_radix_forward_sse42},
                                                {"sse3", vec_fft_radix_forward_sse3}};
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        const bool avx = std::string(copy.name) == "avx";
        const int order = 10;
        const std::size_t n = std::size_t(1) << order;
        const std::size_t h = n / 2;
        SpecHolder s(copy, order, 8);
        const auto x = noise(n, 17);
        auto* work = static_cast<float*>(s.work);
        std::vector<float> z(n);
        radix.at(copy.name)(x.data(), z.data(), int(h), s.spec->twiddles, s.spec->bitReverse, work);
        const auto holdsPlanes = [&]
        {
            for (std::size_t k = 0; k < h; ++k)
                if (!sameBits(work + k, &z[2 * k], 1) || !sameBits(work + h + k, &z[2 * k + 1], 1))
                    return false;
            return true;
        };

        auto* block = static_cast<float*>(vec_malloc(int(n * sizeof(float)) + 64));
        std::fill(work, work + s.workBytes / 4, -123.25f);
        ASSERT_EQ(copy.forward(x.data(), block, s.spec, s.work), VEC_OK);
        EXPECT_TRUE(holdsPlanes()) << "aligned";
        const std::vector<float> expected(block, block + n);

        float* dst = block + 4; // 16 bytes past a 32-byte boundary
        std::fill(work, work + s.workBytes / 4, -123.25f);
        ASSERT_EQ(copy.forward(x.data(), dst, s.spec, s.work), VEC_OK);
        EXPECT_TRUE(sameBits(dst, expected.data(), n));
        EXPECT_EQ(holdsPlanes(), !avx) << "16 bytes past";
        vec_free(block);
    }
}

// ---- Sizes and statuses --------------------------------------------------------------------

TEST(FftSizes, EveryOrder)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        for (int order = 0; order < 30; ++order)
            for (const int flag : kFlags)
            {
                int spec = -1;
                int init = -1;
                int work = -1;
                const int* row = copy.sizes[order];
                ASSERT_EQ(copy.getSize(row[0], flag, 77, &spec, &init, &work), VEC_OK);
                EXPECT_EQ(spec, row[1]) << "order " << row[0];
                EXPECT_EQ(init, row[2]) << "order " << row[0];
                EXPECT_EQ(work, row[3]) << "order " << row[0];
            }
    }
}

TEST(FftSizes, StatusesInTheirOrder)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        int a = -1;
        int b = -1;
        int c = -1;
        EXPECT_EQ(copy.getSize(-1, 8, 1, &a, &b, &c), VEC_ERR_FFT_ORDER);
        EXPECT_EQ(copy.getSize(31, 8, 1, nullptr, &b, &c), VEC_ERR_FFT_ORDER);
        EXPECT_EQ(copy.getSize(30, 8, 1, nullptr, &b, &c), VEC_ERR_NULL);
        EXPECT_EQ(copy.getSize(8, 8, 1, &a, &b, nullptr), VEC_ERR_NULL);
        EXPECT_EQ(copy.getSize(30, 3, 1, &a, &b, &c), VEC_ERR_FFT_FLAG);
        EXPECT_EQ(copy.getSize(8, 0, 1, &a, &b, &c), VEC_ERR_FFT_FLAG);
        EXPECT_EQ(copy.getSize(30, 8, 1, &a, &b, &c), VEC_ERR_FFT_ORDER);
        EXPECT_EQ(a, -1); // nothing written on an error
        EXPECT_EQ(b, -1);
        EXPECT_EQ(c, -1);
    }
}

TEST(FftInit, StatusesInTheirOrder)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        std::vector<unsigned char> specBuffer(20000, 0xCD);
        FftRealSpec* spec = nullptr;
        FftRealSpec* const untouched = reinterpret_cast<FftRealSpec*>(std::uintptr_t{0x1234});
        EXPECT_EQ(copy.init(nullptr, 8, 8, 1, specBuffer.data(), nullptr), VEC_ERR_NULL);
        spec = untouched;
        EXPECT_EQ(copy.init(&spec, 30, 8, 1, specBuffer.data(), nullptr), VEC_ERR_FFT_ORDER);
        EXPECT_EQ(copy.init(&spec, -1, 8, 1, specBuffer.data(), nullptr), VEC_ERR_FFT_ORDER);
        EXPECT_EQ(copy.init(&spec, 8, 8, 1, nullptr, nullptr), VEC_ERR_NULL);
        EXPECT_EQ(copy.init(&spec, 11, 8, 1, specBuffer.data(), nullptr), VEC_ERR_NULL);
        EXPECT_EQ(spec, untouched);

        // a bad flag leaves a cleared header that every transform rejects
        EXPECT_EQ(copy.init(&spec, 8, 3, 1, specBuffer.data(), nullptr), VEC_ERR_FFT_FLAG);
        EXPECT_EQ(spec, untouched);
        auto* header = reinterpret_cast<FftRealSpec*>(
            (reinterpret_cast<std::uintptr_t>(specBuffer.data()) + 31) & ~std::uintptr_t{31});
        EXPECT_EQ(header->id, 0);
        float in[256] = {};
        float out[256] = {};
        EXPECT_EQ(copy.forward(in, out, header, nullptr), VEC_ERR_SPEC);
        EXPECT_EQ(copy.inverse(in, out, header, nullptr), VEC_ERR_SPEC);

        EXPECT_EQ(copy.init(&spec, 10, 8, 1, specBuffer.data(), nullptr), VEC_OK);
        EXPECT_EQ(static_cast<void*>(spec), static_cast<void*>(header));
        EXPECT_EQ(spec->workBytes, 4096);
        EXPECT_EQ(copy.forward(in, out, nullptr, nullptr), VEC_ERR_NULL);
    }
}

// The large orders build their tables in the reported room: the bit-reverse table right
// after the header, the leaf twiddles, the level tables (a second one only where a chunk is
// split again), then the split tables, all inside the buffer; the record asks for the
// reported work size.
TEST(FftInit, LargeOrdersLayTheirTablesOutInTheReportedRoom)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        const std::string name = copy.name;
        const int firstLarge = name == "avx" ? 20 : name == "sse42" ? 19 : 18;
        for (int order = firstLarge - 1; order <= 22; ++order)
        {
            SCOPED_TRACE(name + " order " + std::to_string(order));
            SpecHolder s(copy, order, 8);
            ASSERT_EQ(s.status, VEC_OK);
            int specBytes = 0;
            int initBytes = 0;
            int workBytes = 0;
            ASSERT_EQ(copy.getSize(order, 8, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
            EXPECT_EQ(s.spec->workBytes, workBytes - 32);
            const auto* start = reinterpret_cast<const unsigned char*>(s.spec);
            const auto* end = static_cast<const unsigned char*>(s.specBuffer) + specBytes;
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(s.spec->bitReverse), start + 136);
            const bool large = order >= firstLarge;
            EXPECT_EQ(s.spec->levelTwiddles[0] != nullptr, large);
            EXPECT_EQ(s.spec->levelTwiddles[1], nullptr); // a second level starts at order 26
            EXPECT_EQ(s.spec->levelTwiddles[2], nullptr);
            const std::size_t half = (std::size_t(1) << order) / 2;
            const auto* splitEnd = reinterpret_cast<const unsigned char*>(s.spec->splitInverse) +
                                   (order >= (name == "sse42" ? 21 : 19) ? 8 * 1024 + half / 512 : 2 * half);
            EXPECT_LE(splitEnd, end);
            if (large)
            {
                EXPECT_LT(reinterpret_cast<const unsigned char*>(s.spec->twiddles),
                          reinterpret_cast<const unsigned char*>(s.spec->levelTwiddles[0]));
                EXPECT_LT(reinterpret_cast<const unsigned char*>(s.spec->levelTwiddles[0]),
                          reinterpret_cast<const unsigned char*>(s.spec->splitForward));
            }
        }
    }
}

// ---- Set-up records that must not be used --------------------------------------------------

TEST(FftSpec, ForeignOrCorruptRecordsAreRejected)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        SCOPED_TRACE(copy.name);
        for (const int order : {3, 6, 9, 12})
        {
            const std::size_t n = std::size_t(1) << order;
            SpecHolder s(copy, order, 8);
            ASSERT_EQ(s.status, VEC_OK);
            std::vector<float> in(n, 1.0f);
            std::vector<float> out(n, 5.0f);
            const FftRealSpec good = *s.spec;

            auto expectRejected = [&](const char* what)
            {
                EXPECT_EQ(copy.forward(in.data(), out.data(), s.spec, s.work), VEC_ERR_SPEC) << what;
                EXPECT_EQ(copy.inverse(in.data(), out.data(), s.spec, s.work), VEC_ERR_SPEC) << what;
                // the record is checked before the data pointers
                EXPECT_EQ(copy.forward(nullptr, nullptr, s.spec, nullptr), VEC_ERR_SPEC) << what;
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 5.0f; })) << what;
                *s.spec = good;
            };
            s.spec->id = 5;
            expectRejected("id 5");
            s.spec->copyTag ^= 0x01000000;
            expectRejected("built by another copy");
            s.spec->order = order + 1;
            expectRejected("order changed");
            s.spec->order = 31;
            expectRejected("order out of range");
            s.spec->check += 1;
            expectRejected("check word");
            s.spec->splitForward += 8;
            expectRejected("table pointer");
            std::memset(s.spec, 0, sizeof(FftRealSpec));
            expectRejected("cleared");

            // a byte copy of a good record points into the original buffer: refused
            std::vector<unsigned char> moved(4096 + 64 + std::size_t(8) * n * 4);
            auto* copyAt = reinterpret_cast<FftRealSpec*>(
                (reinterpret_cast<std::uintptr_t>(moved.data()) + 31) & ~std::uintptr_t{31});
            std::memcpy(copyAt, s.spec, sizeof(FftRealSpec));
            if (order > 4)
                EXPECT_EQ(copy.forward(in.data(), out.data(), copyAt, s.work), VEC_ERR_SPEC);

            EXPECT_EQ(copy.forward(in.data(), out.data(), s.spec, s.work), VEC_OK);
        }
    }
}

// ---- Buffers the caller may hand over ------------------------------------------------------

namespace
{

// Counts the runtime's allocations; can be told to fail them.
struct CountingHooks
{
    static inline int allocations = 0;
    static inline int releases = 0;
    static inline bool fail = false;
    static void* allocate(std::size_t bytes)
    {
        ++allocations;
        return fail ? nullptr : std::malloc(bytes);
    }
    static void* allocateZeroed(std::size_t count, std::size_t size) { return std::calloc(count, size); }
    static void* reallocate(void* block, std::size_t bytes) { return std::realloc(block, bytes); }
    static void release(void* block)
    {
        ++releases;
        std::free(block);
    }
};

class ScopedCountingHooks
{
public:
    explicit ScopedCountingHooks(bool fail)
    {
        CountingHooks::allocations = 0;
        CountingHooks::releases = 0;
        CountingHooks::fail = fail;
        vec_test_set_memory_hooks(&hooks);
    }
    ~ScopedCountingHooks() { vec_test_set_memory_hooks(nullptr); }

private:
    VecMemoryHooks hooks{CountingHooks::allocate, CountingHooks::allocateZeroed, CountingHooks::reallocate,
                         CountingHooks::release};
};

using Transform = VecStatus (*)(const float*, float*, const FftRealSpec*, void*);

} // namespace

TEST(FftBuffers, InPlaceUnalignedAndWithoutWorkGiveTheSameBits)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int order = 0; order <= (underEmulation() ? 17 : kAllPathsOrder); ++order)
            for (const int flag : {8, 4})
                for (const bool inverse : {false, true})
                {
                    SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order) + " flag " +
                                 std::to_string(flag) + (inverse ? " inverse" : " forward"));
                    const Transform run = inverse ? copy.inverse : copy.forward;
                    const std::size_t n = std::size_t(1) << order;
                    const std::size_t bytes = n * sizeof(float);
                    SpecHolder s(copy, order, flag);
                    ASSERT_EQ(s.status, VEC_OK);
                    const auto x = noise(n, unsigned(order + 7));

                    // reference: aligned, out of place, work supplied
                    auto* src = static_cast<float*>(vec_malloc(int(bytes)));
                    auto* dst = static_cast<float*>(vec_malloc(int(bytes)));
                    std::copy(x.begin(), x.end(), src);
                    ASSERT_EQ(run(src, dst, s.spec, s.work), VEC_OK);
                    const std::vector<float> expected(dst, dst + n);
                    EXPECT_TRUE(sameBits(src, x.data(), n)) << "source written";

                    // in place
                    std::copy(x.begin(), x.end(), dst);
                    ASSERT_EQ(run(dst, dst, s.spec, s.work), VEC_OK);
                    EXPECT_TRUE(sameBits(dst, expected.data(), n)) << "in place";

                    // no work buffer: allocated and released by the call
                    {
                        ScopedCountingHooks hooks(false);
                        ASSERT_EQ(run(src, dst, s.spec, nullptr), VEC_OK);
                        EXPECT_EQ(CountingHooks::allocations, s.spec->workBytes > 0 ? 1 : 0);
                        EXPECT_EQ(CountingHooks::releases, CountingHooks::allocations);
                    }
                    EXPECT_TRUE(sameBits(dst, expected.data(), n)) << "null work";

                    // source ending at an unreadable page, destination between canaries,
                    // both at every float offset from a 32-byte boundary, work misaligned
                    std::vector<unsigned char> misalignedWork(std::size_t(s.workBytes) + 64);
                    for (std::size_t offset = 0; offset < 32; offset += 4)
                    {
                        vec_test::GuardedPages srcPages(bytes + 64);
                        float* guardedSrc = reinterpret_cast<float*>(srcPages.end() - bytes - offset);
                        std::copy(x.begin(), x.end(), guardedSrc);
                        vec_test::CanaryBuffer out(bytes, offset);
                        ASSERT_EQ(run(guardedSrc, out.floats(), s.spec, misalignedWork.data() + offset),
                                  VEC_OK);
                        EXPECT_TRUE(out.canariesIntact()) << offset;
                        EXPECT_TRUE(sameBits(out.floats(), expected.data(), n)) << "offset " << offset;

                        vec_test::CanaryBuffer shifted(bytes, offset);
                        std::copy(x.begin(), x.end(), shifted.floats());
                        ASSERT_EQ(run(shifted.floats(), shifted.floats(), s.spec, nullptr), VEC_OK);
                        EXPECT_TRUE(shifted.canariesIntact()) << offset;
                        EXPECT_TRUE(sameBits(shifted.floats(), expected.data(), n))
                            << "in place, offset " << offset;
                    }
                    vec_free(src);
                    vec_free(dst);
                }
    }
}

TEST(FftBuffers, FailedWorkAllocationWritesNothing)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int order = 0; order <= 21; ++order)
        {
            SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order));
            const std::size_t n = std::size_t(1) << order;
            SpecHolder s(copy, order, 8);
            const auto x = noise(n, 5);
            for (const bool inverse : {false, true})
            {
                vec_test::CanaryBuffer out(n * sizeof(float), 0);
                ScopedCountingHooks hooks(true);
                const VecStatus status =
                    (inverse ? copy.inverse : copy.forward)(x.data(), out.floats(), s.spec, nullptr);
                if (s.spec->workBytes > 0)
                {
                    EXPECT_EQ(status, VEC_ERR_MEMORY);
                    EXPECT_TRUE(out.untouched());
                }
                else
                {
                    EXPECT_EQ(status, VEC_OK); // these orders never need a work buffer
                    EXPECT_EQ(CountingHooks::allocations, 0);
                }
            }
        }
    }
}

// Buffers of exactly the reported sizes, each placed so that the entry's rounding up to
// 32 bytes uses all of the slack and the buffer's end lies at an unreadable page. Run under
// AddressSanitizer too (a build with -fsanitize=address).
TEST(FftBuffers, ExactlyTheReportedSizesSuffice)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int order = 0; order <= (underEmulation() ? 19 : 21); ++order)
        {
            SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order));
            const std::size_t n = std::size_t(1) << order;
            int specBytes = 0;
            int initBytes = 0;
            int workBytes = 0;
            ASSERT_EQ(copy.getSize(order, 4, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
            // 4 bytes past a 32-byte boundary: the rounding skips 28 bytes
            auto place = [](vec_test::GuardedPages& pages, int bytes) -> unsigned char*
            {
                if (bytes == 0)
                    return nullptr;
                unsigned char* start = pages.end() - bytes;
                const auto mis = reinterpret_cast<std::uintptr_t>(start) & 31;
                return start - ((mis + 32 - 4) % 32); // end moves below the page by < 32 bytes
            };
            vec_test::GuardedPages specPages(std::size_t(specBytes) + 64);
            vec_test::GuardedPages initPages(std::size_t(initBytes) + 64);
            vec_test::GuardedPages workPages(std::size_t(workBytes) + 64);
            unsigned char* specAt = place(specPages, specBytes);
            unsigned char* initAt = place(initPages, initBytes);
            unsigned char* workAt = place(workPages, workBytes);
            // everything after the buffer's own bytes up to the guard page is poisoned with a
            // marker that must survive
            std::memset(specAt + specBytes, 0x5A, std::size_t(specPages.end() - (specAt + specBytes)));
            if (workAt != nullptr)
                std::memset(workAt + workBytes, 0x5A, std::size_t(workPages.end() - (workAt + workBytes)));
            FftRealSpec* spec = nullptr;
            ASSERT_EQ(copy.init(&spec, order, 4, 1, specAt, initAt), VEC_OK);
            const auto x = noise(n, 11);
            std::vector<float> y(n);
            std::vector<float> z(n);
            ASSERT_EQ(copy.forward(x.data(), y.data(), spec, workAt), VEC_OK);
            ASSERT_EQ(copy.inverse(y.data(), z.data(), spec, workAt), VEC_OK);
            std::vector<double> expected(x.begin(), x.end());
            expectNear(expected, z.data(), 1.0, 1e-6, 1e-5, "round trip");
            for (unsigned char* p = specAt + specBytes; p < specPages.end(); ++p)
                ASSERT_EQ(*p, 0x5A) << "written past the set-up buffer";
            if (workAt != nullptr)
                for (unsigned char* p = workAt + workBytes; p < workPages.end(); ++p)
                    ASSERT_EQ(*p, 0x5A) << "written past the work buffer";

            // the same from the heap, each block ending exactly where the buffer ends (what
            // AddressSanitizer watches)
            auto heapSpec = std::make_unique<unsigned char[]>(std::size_t(specBytes) + 4);
            auto heapWork = std::make_unique<unsigned char[]>(std::size_t(workBytes) + 4);
            {
                auto heapInit = std::make_unique<unsigned char[]>(std::size_t(initBytes) + 4);
                ASSERT_EQ(copy.init(&spec, order, 4, 1, heapSpec.get() + 4, heapInit.get() + 4), VEC_OK);
            }
            std::vector<float> w(n);
            ASSERT_EQ(copy.forward(x.data(), w.data(), spec, heapWork.get() + 4), VEC_OK);
            EXPECT_TRUE(sameBits(w.data(), y.data(), n));
            ASSERT_EQ(copy.inverse(y.data(), w.data(), spec, heapWork.get() + 4), VEC_OK);
            EXPECT_TRUE(sameBits(w.data(), z.data(), n));
        }
    }
}

TEST(FftBuffers, InitialisationBufferMayBeReleasedAfterInit)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (const int order : {11, 14, 19, 21})
        {
            SCOPED_TRACE(order);
            const std::size_t n = std::size_t(1) << order;
            SpecHolder kept(copy, order, 8); // SpecHolder already releases its initialisation buffer
            int specBytes = 0;
            int initBytes = 0;
            int workBytes = 0;
            ASSERT_EQ(copy.getSize(order, 8, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
            std::vector<unsigned char> specBuffer(static_cast<std::size_t>(specBytes));
            std::vector<float> initBuffer(std::size_t(initBytes) / 4 + 1);
            FftRealSpec* spec = nullptr;
            ASSERT_EQ(copy.init(&spec, order, 8, 1, specBuffer.data(), initBuffer.data()), VEC_OK);
            std::fill(initBuffer.begin(), initBuffer.end(), std::numeric_limits<float>::quiet_NaN());
            initBuffer.clear();
            initBuffer.shrink_to_fit();
            const auto x = noise(n, 3);
            std::vector<float> a(n);
            std::vector<float> b(n);
            ASSERT_EQ(copy.forward(x.data(), a.data(), spec, nullptr), VEC_OK);
            ASSERT_EQ(copy.forward(x.data(), b.data(), kept.spec, kept.work), VEC_OK);
            EXPECT_TRUE(sameBits(a.data(), b.data(), n));
        }
    }
}

TEST(FftThreads, FourThreadsOnOneSetUpRecordGiveTheSameBits)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (const int order : {6, 12, 16})
        {
            SCOPED_TRACE(order);
            const std::size_t n = std::size_t(1) << order;
            SpecHolder s(copy, order, 4);
            const auto x = noise(n, 21);
            std::vector<float> spectrum(n);
            std::vector<float> signal(n);
            ASSERT_EQ(copy.forward(x.data(), spectrum.data(), s.spec, s.work), VEC_OK);
            ASSERT_EQ(copy.inverse(spectrum.data(), signal.data(), s.spec, s.work), VEC_OK);

            std::vector<int> mismatches(4, 0);
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back(
                    [&, t]
                    {
                        std::vector<float> a(n);
                        std::vector<float> b(n);
                        // half the threads bring a work buffer, half let the call allocate one
                        std::vector<unsigned char> work(std::size_t(s.workBytes) + 32);
                        void* w = t % 2 == 0 ? static_cast<void*>(work.data()) : nullptr;
                        for (int round = 0; round < 20; ++round)
                        {
                            if (copy.forward(x.data(), a.data(), s.spec, w) != VEC_OK ||
                                copy.inverse(a.data(), b.data(), s.spec, w) != VEC_OK ||
                                !sameBits(a.data(), spectrum.data(), n) ||
                                !sameBits(b.data(), signal.data(), n))
                                ++mismatches[std::size_t(t)];
                        }
                    });
            for (auto& th : threads)
                th.join();
            EXPECT_EQ(mismatches, std::vector<int>(4, 0));
        }
    }
}

TEST(FftScale, SqrtScaleIsTheRefinedExactValue)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int order = 0; order <= 21; ++order)
        {
            SpecHolder s(copy, order, 4);
            const double exact = 1.0 / std::sqrt(std::ldexp(1.0, order));
            EXPECT_NEAR(s.spec->scale, exact, exact * 2e-7) << order;
            SpecHolder again(copy, order, 4);
            EXPECT_EQ(s.spec->scale, again.spec->scale);
            SpecHolder byN(copy, order, 1);
            EXPECT_EQ(byN.spec->scale, float(1.0 / std::ldexp(1.0, order)));
        }
    }
}

// ---- Large orders --------------------------------------------------------------------------

namespace
{

// Under emulation: two flags at order 20, one at order 22, none at order 21 (the alignment
// test covers it).
std::vector<int> largeOrderFlags(int order)
{
    if (!underEmulation())
        return {8, 1, 2, 4};
    return order == 20 ? std::vector<int>{8, 4} : order == 22 ? std::vector<int>{8} : std::vector<int>{};
}

// O(N) checks of one copy at a large order with flag 8: round trip, an impulse at a random
// place against its analytic spectrum, and two tones against their known spectrum; and the
// in-place transforms against the out-of-place ones, bit for bit.
void checkLargeOrderByKnownSpectra(const FftCopy& copy, int order)
{
    SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order));
    const std::size_t n = std::size_t(1) << order;
    const double pi = 3.14159265358979323846;
    SpecHolder s(copy, order, 8);
    ASSERT_EQ(s.status, VEC_OK);
    std::vector<float> x = noise(n, unsigned(order));
    std::vector<float> y(n);
    std::vector<float> z(n);

    // round trip, and in place against out of place (both directions); three arrays of N
    // floats at most, as order 29 takes 2 GB each
    ASSERT_EQ(copy.forward(x.data(), y.data(), s.spec, s.work), VEC_OK);
    ASSERT_EQ(copy.inverse(y.data(), z.data(), s.spec, s.work), VEC_OK);
    double errSq = 0.0;
    double refSq = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double r = double(x[i]) * double(n);
        errSq += (double(z[i]) - r) * (double(z[i]) - r);
        refSq += r * r;
    }
    EXPECT_LE(std::sqrt(errSq / refSq), 2e-6) << "round trip";
    x = y;
    ASSERT_EQ(copy.inverse(x.data(), x.data(), s.spec, s.work), VEC_OK);
    EXPECT_TRUE(sameBits(x.data(), z.data(), n)) << "inverse in place";
    {
        std::mt19937 again{unsigned(order)}; // randomSignal's sequence, in the same array
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (auto& v : x)
            v = dist(again);
    }
    ASSERT_EQ(copy.forward(x.data(), x.data(), s.spec, s.work), VEC_OK);
    EXPECT_TRUE(sameBits(x.data(), y.data(), n)) << "forward in place";

    // an impulse at a random place p: X[k] = e^(-2 pi i p k / N)
    std::mt19937_64 rng(std::uint64_t(order) * 7919u);
    const std::size_t p = std::size_t(rng() % n);
    std::fill(x.begin(), x.end(), 0.0f);
    x[p] = 1.0f;
    ASSERT_EQ(copy.forward(x.data(), y.data(), s.spec, s.work), VEC_OK);
    double worst = 0.0;
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        const double angle = -2.0 * pi * double((p * k) % n) / double(n);
        worst = std::max(worst, std::abs(double(y[2 * k]) - std::cos(angle)));
        worst = std::max(worst, std::abs(double(y[2 * k + 1]) - std::sin(angle)));
    }
    worst = std::max(worst, std::abs(double(y[0]) - 1.0));
    worst = std::max(worst, std::abs(double(y[1]) - (p % 2 == 0 ? 1.0 : -1.0)));
    EXPECT_LE(worst, 2e-5) << "impulse at " << p;

    // two tones: cos at bin f1 (N/2 there), half a sine at bin f2 (-i N/4 there), zero elsewhere
    const std::size_t f1 = 1 + std::size_t(rng() % (n / 2 - 2));
    std::size_t f2 = 1 + std::size_t(rng() % (n / 2 - 2));
    if (f2 == f1)
        f2 = f1 + 1;
    for (std::size_t j = 0; j < n; ++j)
        x[j] = float(std::cos(2.0 * pi * double((f1 * j) % n) / double(n)) +
                     0.5 * std::sin(2.0 * pi * double((f2 * j) % n) / double(n)));
    ASSERT_EQ(copy.forward(x.data(), y.data(), s.spec, s.work), VEC_OK);
    worst = std::max(std::abs(double(y[0])), std::abs(double(y[1])));
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        const double re = k == f1 ? double(n) / 2 : 0.0;
        const double im = k == f2 ? -double(n) / 4 : 0.0;
        worst = std::max(worst, std::abs(double(y[2 * k]) - re));
        worst = std::max(worst, std::abs(double(y[2 * k + 1]) - im));
    }
    EXPECT_LE(worst / double(n), 1e-6) << "tones at " << f1 << " and " << f2;
}

} // namespace

// Orders 20 to 22 against the double-precision reference, each direction computed once per
// order and shared by the copies and flags; the round trip; and the same bits in place as out
// of place. Under emulation (where the values are the native ones) fewer flags and no
// reference.
class FftLargeSweep : public testing::TestWithParam<int>
{
};

TEST_P(FftLargeSweep, MatchesReferenceAndRoundTrips)
{
    const int order = GetParam();
    const std::size_t n = std::size_t(1) << order;
    const auto x = noise(n, unsigned(order * 16));
    const auto packed = noise(n, unsigned(order * 16 + 1000));
    if (largeOrderFlags(order).empty())
        GTEST_SKIP() << "covered by FftLarge under emulation";
    const bool withReference = !underEmulation();
    const auto forwardRef = withReference ? fft_ref::forwardPacked(x.data(), order) : std::vector<double>{};
    const auto inverseRef =
        withReference ? fft_ref::inversePacked(packed.data(), order) : std::vector<double>{};
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (const int flag : largeOrderFlags(order))
        {
            SCOPED_TRACE(std::string(copy.name) + " flag " + std::to_string(flag));
            SpecHolder s(copy, order, flag);
            ASSERT_EQ(s.status, VEC_OK);
            std::vector<float> spectrum(n);
            ASSERT_EQ(copy.forward(x.data(), spectrum.data(), s.spec, s.work), VEC_OK);
            std::vector<float> signal(n);
            ASSERT_EQ(copy.inverse(packed.data(), signal.data(), s.spec, s.work), VEC_OK);
            if (withReference)
            {
                expectNear(forwardRef, spectrum.data(), forwardScale(flag, order), 1e-6, 1e-5, "forward");
                expectNear(inverseRef, signal.data(), inverseScale(flag, order), 1e-6, 1e-5, "inverse");
            }

            std::vector<float> inPlace(x);
            ASSERT_EQ(copy.forward(inPlace.data(), inPlace.data(), s.spec, s.work), VEC_OK);
            EXPECT_TRUE(sameBits(inPlace.data(), spectrum.data(), n)) << "forward in place";
            ASSERT_EQ(copy.inverse(inPlace.data(), inPlace.data(), s.spec, nullptr), VEC_OK);
            const double gain = flag == 8 ? double(n) : 1.0;
            expectNear(std::vector<double>(x.begin(), x.end()), inPlace.data(), gain, 1e-6, 1e-5,
                       "round trip");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, FftLargeSweep, testing::Range(20, 23),
                         [](const testing::TestParamInfo<int>& info)
                         { return "order" + std::to_string(info.param); });

// Every order where a copy's large-order path changes shape, up to 22 (the whole-array
// reversal, the block reversal, the 6- and 8-bit splits): out of place from and to misaligned
// arrays, and in place at a misaligned address, give the bits of the aligned out-of-place
// transform.
TEST(FftLarge, AlignmentAndAliasingGiveTheSameBits)
{
    for (const auto& copy : kCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int order = 17; order <= (underEmulation() ? 21 : 22); ++order)
            for (const bool inverse : {false, true})
            {
                SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order) +
                             (inverse ? " inverse" : " forward"));
                const Transform run = inverse ? copy.inverse : copy.forward;
                const std::size_t n = std::size_t(1) << order;
                SpecHolder s(copy, order, 4);
                ASSERT_EQ(s.status, VEC_OK);
                const auto x = noise(n, unsigned(order + 40));
                std::vector<float> expected(n);
                ASSERT_EQ(run(x.data(), expected.data(), s.spec, s.work), VEC_OK);

                const std::size_t offset = 4; // one float past a vector boundary
                vec_test::CanaryBuffer in(n * sizeof(float), offset);
                std::copy(x.begin(), x.end(), in.floats());
                vec_test::CanaryBuffer out(n * sizeof(float), 8);
                ASSERT_EQ(run(in.floats(), out.floats(), s.spec, s.work), VEC_OK);
                EXPECT_TRUE(out.canariesIntact());
                EXPECT_TRUE(sameBits(out.floats(), expected.data(), n)) << "misaligned";
                EXPECT_TRUE(sameBits(in.floats(), x.data(), n)) << "source written";
                ASSERT_EQ(run(in.floats(), in.floats(), s.spec, s.work), VEC_OK);
                EXPECT_TRUE(in.canariesIntact());
                EXPECT_TRUE(sameBits(in.floats(), expected.data(), n)) << "in place, misaligned";
            }
    }
}

// Orders 23 to 26 (label slow): the out-of-place reversal that copies first, and the first
// second levels (SSE3 26); checked in O(N) against known spectra.
TEST(FftLargeSlow, DISABLED_Orders23To26ByKnownSpectra)
{
    for (int order = 23; order <= 26; ++order)
        for (const auto& copy : kCopies)
            if (vec_test::processorHas(copy.needs))
                checkLargeOrderByKnownSpectra(copy, order);
}

// Orders 27 to 29 (label exhaustive; up to about 6 GB of memory at order 29): the second levels
// of every copy and the largest order.
TEST(FftLargeExhaustive, DISABLED_Orders27To29ByKnownSpectra)
{
    for (int order = 27; order <= 29; ++order)
        for (const auto& copy : kCopies)
            if (vec_test::processorHas(copy.needs))
                checkLargeOrderByKnownSpectra(copy, order);
}

// The out-of-place transforms that copy the input before reversing it in place stream the copy
// on a processor that reports a small enough cache (here a simulated GenuineIntel one: a 16 MB
// leaf-2 descriptor over 4 cores, a 1 MB leaf-4 cache): the same bits as in place.
TEST(FftLarge, StreamedCopiesGiveTheSameBits)
{
    struct Case
    {
        const char* copy;
        int order;
    };
    const Case cases[] = {{"sse3", 19}, {"sse3", 21}, {"sse42", 24}, {"avx", 24}};
    for (const Case& c : cases)
    {
        const FftCopy* copy = nullptr;
        for (const auto& candidate : kCopies)
            if (std::string(candidate.name) == c.copy)
                copy = &candidate;
        if (copy == nullptr || !vec_test::processorHas(copy->needs) || (underEmulation() && c.order > 21))
            continue;
        SCOPED_TRACE(std::string(c.copy) + " order " + std::to_string(c.order));
        const std::size_t n = std::size_t(1) << c.order;
        SpecHolder s(*copy, c.order, 8);
        ASSERT_EQ(s.status, VEC_OK);
        const auto x = noise(n, unsigned(c.order + 77));
        std::vector<float> inPlace(x);
        ASSERT_EQ(copy->forward(inPlace.data(), inPlace.data(), s.spec, s.work), VEC_OK);

        vec_test::FakeCpu cpu;
        cpu.setVendor("GenuineIntel", 4);
        cpu.set(2, 0, {0x00004D01u, 0, 0, 0}); // one round, descriptor 0x4D: 16 MB
        cpu.set(4, 0, {(3u << 26) | 0x123u, (15u << 22) | 63u, 1023u, 0}); // 4 cores; 16 x 64 x 1024
        std::vector<float> out(n);
        {
            vec_test::ScopedFakeCpu scope(cpu);
            ASSERT_EQ(copy->forward(x.data(), out.data(), s.spec, s.work), VEC_OK);
        }
        EXPECT_GT(cpu.callsOf(2) + cpu.callsOf(4), 0) << "the copy asked for the cache size";
        EXPECT_TRUE(sameBits(out.data(), inPlace.data(), n));
    }
}
