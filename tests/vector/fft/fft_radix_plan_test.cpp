// The stage plans of the three copies' radix passes and the twiddle tables their builders lay out:
// the scalar model's plan rules against the plans tabulated for every order, and each copy's table
// float for float against the model's.
#include "FftTestSupport.h"
#include "RadixCopies.h"
#include "RadixReference.h"
#include "VecTestSupport.h"
#include "vec_fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

using radix_ref::Copy;
using radix_test::kRadixCopies;
using radix_test::RadixCopy;

// (radix, length reached) of each stage after the first pass.
using Plan = std::vector<std::pair<int, int>>;

Plan reached(Copy copy, int m)
{
    Plan out;
    for (const radix_ref::Stage& s : radix_ref::plan(copy, m))
        out.emplace_back(s.radix, s.radix * s.sub);
    return out;
}

// p followed by radix-4 stages up to 2^m.
Plan thenRadix4(Plan p, int m)
{
    int length = p.empty() ? 4 : p.back().second;
    while (length < (1 << m))
    {
        length *= 4;
        p.emplace_back(4, length);
    }
    return p;
}

struct PlanCase
{
    Copy copy;
    int m;
    Plan stages;
};

// The plans as tabulated for every order each copy runs.
const std::vector<PlanCase>& tabulatedPlans()
{
    static const std::vector<PlanCase> cases = {
        {Copy::Avx, 7, {{4, 16}, {8, 128}}},
        {Copy::Avx, 8, {{4, 16}, {4, 64}, {4, 256}}},
        {Copy::Avx, 9, {{4, 16}, {8, 128}, {4, 512}}},
        {Copy::Avx, 10, {{4, 16}, {8, 128}, {8, 1024}}},
        {Copy::Avx, 11, {{4, 16}, {8, 128}, {4, 512}, {4, 2048}}},
        {Copy::Avx, 12, {{4, 16}, {4, 64}, {4, 256}, {4, 1024}, {4, 4096}}},
        {Copy::Avx, 13, {{4, 16}, {8, 128}, {4, 512}, {4, 2048}, {4, 8192}}},
        {Copy::Avx, 14, {{4, 16}, {4, 64}, {4, 256}, {4, 1024}, {4, 4096}, {4, 16384}}},
        {Copy::Avx, 15, {{4, 16}, {8, 128}, {4, 512}, {4, 2048}, {4, 8192}, {4, 32768}}},
        {Copy::Avx, 16, thenRadix4({}, 16)},
        {Copy::Avx, 17, thenRadix4({{4, 16}, {8, 128}}, 17)},
        {Copy::Avx, 18, thenRadix4({}, 18)},

        {Copy::Sse42, 6, {{4, 16}, {4, 64}}},
        {Copy::Sse42, 7, {{4, 16}, {8, 128}}},
        {Copy::Sse42, 8, {{8, 32}, {8, 256}}},
        {Copy::Sse42, 9, {{4, 16}, {4, 64}, {8, 512}}},
        {Copy::Sse42, 10, {{4, 16}, {8, 128}, {8, 1024}}},
        {Copy::Sse42, 11, {{8, 32}, {8, 256}, {8, 2048}}},
        {Copy::Sse42, 12, {{4, 16}, {4, 64}, {8, 512}, {8, 4096}}},
        {Copy::Sse42, 13, {{4, 16}, {8, 128}, {8, 1024}, {8, 8192}}},
        {Copy::Sse42, 14, {{8, 32}, {8, 256}, {8, 2048}, {8, 16384}}},
        {Copy::Sse42, 15, {{4, 16}, {4, 64}, {8, 512}, {8, 4096}, {8, 32768}}},
        {Copy::Sse42, 16, {{4, 16}, {8, 128}, {8, 1024}, {8, 8192}, {8, 65536}}},
        {Copy::Sse42, 17, {{8, 32}, {8, 256}, {8, 2048}, {8, 16384}, {8, 131072}}},

        {Copy::Sse3, 6, {{4, 16}, {4, 64}}},
        {Copy::Sse3, 7, {{8, 32}, {4, 128}}},
        {Copy::Sse3, 8, {{4, 16}, {4, 64}, {4, 256}}},
        {Copy::Sse3, 9, {{4, 16}, {8, 128}, {4, 512}}},
        {Copy::Sse3, 10, {{8, 32}, {8, 256}, {4, 1024}}},
        {Copy::Sse3, 11, {{8, 32}, {8, 256}, {8, 2048}}},
        {Copy::Sse3, 12, {{4, 16}, {8, 128}, {8, 1024}, {4, 4096}}},
        {Copy::Sse3, 13, {{8, 32}, {8, 256}, {8, 2048}, {4, 8192}}},
        {Copy::Sse3, 14, {{8, 32}, {8, 256}, {8, 2048}, {8, 16384}}},
        {Copy::Sse3, 15, {{4, 16}, {8, 128}, {8, 1024}, {8, 8192}, {4, 32768}}},
        {Copy::Sse3, 16, {{4, 16}, {8, 128}, {8, 1024}, {8, 8192}, {8, 65536}}},
    };
    return cases;
}

} // namespace

// The model's rules give every tabulated plan, and each copy's rule closes exactly at every order
// it builds a table for.
TEST(FftRadixPlan, RulesGiveTheTabulatedPlans)
{
    for (const PlanCase& c : tabulatedPlans())
    {
        SCOPED_TRACE(std::string(radix_ref::copyName(c.copy)) + " m = " + std::to_string(c.m));
        EXPECT_TRUE(radix_ref::planIsWhole(c.copy, c.m));
        EXPECT_EQ(reached(c.copy, c.m), c.stages);
    }
    EXPECT_EQ(tabulatedPlans().size(), 12u + 12u + 11u);
}

// The edge cases of the rules: which orders open with a radix-8 stage on 4-point sub-transforms,
// and the AVX plans of the large leaves (the one radix-8 stage is 16 -> 128, exactly for odd m).
TEST(FftRadixPlan, OpeningStagesAndTheAvxLeafRule)
{
    for (const RadixCopy& copy : kRadixCopies)
    {
        std::vector<int> opensWithEight;
        for (int m = copy.minPasses; m <= copy.maxTable; ++m)
            if (radix_ref::plan(copy.copy, m).front().radix == 8)
                opensWithEight.push_back(m);
        const std::vector<int> want = copy.copy == Copy::Avx     ? std::vector<int>{}
                                      : copy.copy == Copy::Sse42 ? std::vector<int>{8, 11, 14, 17}
                                                                 : std::vector<int>{7, 10, 11, 13, 14};
        EXPECT_EQ(opensWithEight, want) << copy.name;
    }
    for (int m = 12; m <= 18; ++m)
    {
        SCOPED_TRACE("avx m = " + std::to_string(m));
        for (const radix_ref::Stage& s : radix_ref::plan(Copy::Avx, m))
            EXPECT_EQ(s.radix == 8, s.sub == 16 && m % 2 == 1) << "stage from " << s.sub;
        EXPECT_EQ(reached(Copy::Avx, m)[1], (m % 2 == 1 ? std::pair{8, 128} : std::pair{4, 64}));
    }
}

// The model's table holds n - 4 factors in every plan (248 floats at 128 points, 2040 at 1024):
// per stage, group and power, W cosines then W negated sines of 2 pi q j / S, read from the sine
// table by quadrant folding; j = 0 stores exactly 1 and +0.
TEST(FftRadixPlan, ModelTableLayoutAndValues)
{
    EXPECT_EQ(radix_ref::twiddleFloats(7), 248u);
    EXPECT_EQ(radix_ref::twiddleFloats(10), 2040u);
    const double pi = 3.14159265358979323846;
    for (const Copy copy : {Copy::Avx, Copy::Sse42, Copy::Sse3})
        for (int m = 4; m <= 14; ++m)
        {
            if (!radix_ref::planIsWhole(copy, m))
                continue;
            SCOPED_TRACE(std::string(radix_ref::copyName(copy)) + " m = " + std::to_string(m));
            const int a = radix_test::tableOrderOf(m);
            const std::vector<float> sine = radix_ref::sineTable(a);
            std::vector<float> table(std::size_t(2) << m, -7.0f);
            radix_ref::buildTwiddles(copy, m, sine.data(), a, table.data());
            const float* t = table.data();
            for (const radix_ref::Stage& s : radix_ref::plan(copy, m))
            {
                const int w = radix_ref::groupWidth(copy, s.sub);
                for (int g = 0; g < s.sub / w; ++g)
                    for (int q = 1; q < s.radix; ++q, t += 2 * w)
                        for (int lane = 0; lane < w; ++lane)
                        {
                            const int j = g * w + lane;
                            const double angle = 2.0 * pi * q * j / (s.radix * s.sub);
                            ASSERT_NEAR(t[lane], std::cos(angle), 1e-7) << s.sub << " " << q << " " << j;
                            ASSERT_NEAR(t[w + lane], -std::sin(angle), 1e-7) << s.sub << " " << q << " " << j;
                            if (j == 0)
                            {
                                EXPECT_EQ(t[lane], 1.0f);
                                EXPECT_EQ(std::bit_cast<std::uint32_t>(t[w + lane]), 0u) << "-sin 0 is +0";
                            }
                        }
            }
            EXPECT_EQ(std::size_t(t - table.data()), radix_ref::twiddleFloats(m));
            EXPECT_EQ(table[radix_ref::twiddleFloats(m)], -7.0f);
        }
}

namespace
{

// The copy's builder at complex order m from the sine table of order a, into a canaried block of
// the 8n reserved bytes: float for float the model's table and the end of the reserved bytes.
void expectBuilderEqualsModel(const RadixCopy& copy, int m, int a)
{
    SCOPED_TRACE(std::string(copy.name) + " m = " + std::to_string(m) + " a = " + std::to_string(a));
    const std::size_t n = std::size_t(1) << m;
    const radix_test::SineSource sine(copy, a);
    std::vector<float> want(2 * n);
    radix_ref::buildTwiddles(copy.copy, m, sine.table, a, want.data());
    vec_test::CanaryBuffer got(8 * n, 0);
    const float* end = copy.builder(m, sine.table, a, got.floats());
    EXPECT_EQ(end, got.floats() + 2 * n);
    EXPECT_TRUE(got.canariesIntact());
    const std::size_t floats = radix_ref::twiddleFloats(m);
    for (std::size_t i = 0; i < floats; ++i)
        if (std::memcmp(got.floats() + i, want.data() + i, 4) != 0)
        {
            ADD_FAILURE() << "first difference at float " << i << " of " << floats << ": " << got.floats()[i]
                          << " instead of " << want[i];
            return;
        }
}

} // namespace

// Every copy's builder lays out the model's table for every order its set-up builds one for, read
// from the sine table its set-up passes (10 up to real order 10, the real order above).
TEST(FftRadixPlan, BuildersLayOutTheModelsTable)
{
    for (const RadixCopy& copy : kRadixCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (int m = copy.minPasses; m <= copy.maxTable; ++m)
        {
            if (fft_test::underEmulation() && m > 12 && m != copy.maxTable)
                continue;
            expectBuilderEqualsModel(copy, m, radix_test::tableOrderOf(m));
        }
        // the leaves of the large orders read the whole transform's sine table
        expectBuilderEqualsModel(copy, copy.leafOrder, copy.leafRecord);
    }
}

// The set-up records hold the same tables: those of the radix orders, and of the smallest large
// order's leaves.
TEST(FftRadixPlan, SetUpRecordsHoldTheModelsTable)
{
    for (const RadixCopy& copy : kRadixCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        std::vector<std::pair<int, int>> cases; // (real order, table's complex order)
        for (int m = copy.minPasses; m <= copy.maxTable; ++m)
            if (!fft_test::underEmulation() || m <= 12 || m == copy.maxTable)
                cases.emplace_back(m + 1, m);
        cases.emplace_back(copy.leafRecord, copy.leafOrder);
        for (const auto& [order, m] : cases)
        {
            SCOPED_TRACE(std::string(copy.name) + " order " + std::to_string(order));
            fft_test::SetUpRecord<RadixCopy> record(copy, order);
            ASSERT_EQ(record.status, VEC_OK);
            ASSERT_NE(record.spec->twiddles, nullptr);
            const int a = order <= 10 ? 10 : order;
            const radix_test::SineSource sine(copy, a);
            std::vector<float> want(std::size_t(2) << m);
            radix_ref::buildTwiddles(copy.copy, m, sine.table, a, want.data());
            EXPECT_TRUE(fft_test::sameBits(record.spec->twiddles, want.data(), radix_ref::twiddleFloats(m)));
        }
    }
}
