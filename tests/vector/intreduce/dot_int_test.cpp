// Integer dot products (SSE3 copy): exact 64-bit sums (pair sums at 2^31, every alignment, the
// two loop layouts), and the scaled members' rounding, saturation and handling of the caller's
// control register.
#include "IntReduceTestSupport.h"

#include <cmath>
#include <limits>

using namespace intreduce_test;

namespace
{
// Fixture for the SSE3 integer dot products; each test in it is skipped on a processor without
// SSE3, so results are only checked where the kernels can run.
class DotInt : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!vec_test::processorHas(vec_test::needsSse3))
            GTEST_SKIP() << "the integer dot products need SSE3";
    }
};

// Reference sum of the first n products, each widened to 64 bits before multiplying; an int16
// product is at most 2^30 in magnitude, so 70 of them stay far inside int64.
std::int64_t exactDot(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::size_t n)
{
    std::int64_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += std::int64_t(a[i]) * b[i];
    return s;
}

TEST_F(DotInt, ExactSumsAtEveryLengthAndAlignment)
{
    std::uint32_t seed = 40;
    // Lengths run 1 through 40 one by one, then 47, 54, 61 and 68; the byte offsets include odd
    // ones (1 and 3), which misalign the int16 elements themselves and not only the vectors.
    for (std::size_t n = 1; n <= 70; n += (n < 40 ? 1 : 7))
        for (const std::size_t offA : {0, 2, 4, 14, 1})
            for (const std::size_t offB : {0, 6, 3})
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " offsets " << offA << ", " << offB);
                // Each array holds 2n values so the complex members, which read n pairs, see real
                // data; the seed advances for every combination, so no two cases share inputs.
                const auto a = randomS16(2 * n, seed++), b = randomS16(2 * n, seed++);
                Placed<std::int16_t> pa(2 * n, offA), pb(2 * n, offB);
                pa.fill(a);
                pb.fill(b);
                // r is shared by all four members without being reset; only r[0] is checked after
                // the real members.
                std::int64_t r[2] = {0, 0};
                vec_dot_s16_s64_sse3(pa.data(), pb.data(), int(n), r);
                EXPECT_EQ(r[0], exactDot(a, b, n));
                vec_dot_s16_s64_direct_sse3(pa.data(), pb.data(), int(n), r);
                EXPECT_EQ(r[0], exactDot(a, b, n));

                // Complex references: re and im multiply a real a by the pairs of b, while cre and
                // cim form the plain, unconjugated product of a's pairs with b's pairs.
                std::int64_t re = 0, im = 0, cre = 0, cim = 0;
                for (std::size_t i = 0; i < n; ++i)
                {
                    re += std::int64_t(a[i]) * b[2 * i];
                    im += std::int64_t(a[i]) * b[2 * i + 1];
                    cre += std::int64_t(a[2 * i]) * b[2 * i] - std::int64_t(a[2 * i + 1]) * b[2 * i + 1];
                    cim += std::int64_t(a[2 * i + 1]) * b[2 * i] + std::int64_t(a[2 * i]) * b[2 * i + 1];
                }
                vec_dot_s16_cs16_cs64_sse3(pa.data(), pb.data(), int(n), r);
                EXPECT_EQ(r[0], re);
                EXPECT_EQ(r[1], im);
                vec_dot_cs16_cs64_sse3(pa.data(), pb.data(), int(n), r);
                EXPECT_EQ(r[0], cre);
                EXPECT_EQ(r[1], cim);
            }
}

TEST_F(DotInt, PairSumsAtTwoToThe31)
{
    // (-32768)(-32768) twice in one pair sum is 2^31: one beyond the signed 32-bit range.
    const std::int16_t two[] = {-32768, -32768};
    std::int64_t r[2] = {0, 0};
    vec_dot_s16_s64_sse3(two, two, 2, r);
    EXPECT_EQ(r[0], 2147483648LL);
    // 16 and 24 are multiples of 8, while 17 and 100003 are odd; at 100003 the sum, about 1.07e14,
    // needs far more than 32 bits.
    for (const std::size_t n : {16, 17, 24, 100003})
    {
        const std::vector<std::int16_t> mins(2 * n, -32768);
        // Each term is (-32768)^2 = 2^30, so n terms give n times 2^30; the real-by-complex member
        // gets this in both parts because b's real and imaginary entries are equal.
        const std::int64_t expected = 1073741824LL * std::int64_t(n);
        vec_dot_s16_s64_sse3(mins.data(), mins.data(), int(n), r);
        EXPECT_EQ(r[0], expected) << n;
        vec_dot_s16_s64_direct_sse3(mins.data(), mins.data(), int(n), r);
        EXPECT_EQ(r[0], expected) << n;
        vec_dot_s16_cs16_cs64_sse3(mins.data(), mins.data(), int(n), r);
        EXPECT_EQ(r[0], expected) << n;
        EXPECT_EQ(r[1], expected) << n;
        // Real parts cancel, imaginary parts add: 2n products of 2^30.
        vec_dot_cs16_cs64_sse3(mins.data(), mins.data(), int(n), r);
        EXPECT_EQ(r[0], 0) << n;
        EXPECT_EQ(r[1], 2 * expected) << n;
    }
    // One complex element: (1 + 2i)(3 + 4i) = (3 - 8) + (6 + 4)i = -5 + 10i.
    const std::int16_t a[] = {1, 2}, b[] = {3, 4};
    vec_dot_cs16_cs64_sse3(a, b, 1, r);
    EXPECT_EQ(r[0], -5);
    EXPECT_EQ(r[1], 10);
}

TEST_F(DotInt, ScaledRoundingAndSaturation)
{
    // Each member computes 3 times 5 = 15 and multiplies by the scale: 0.5 gives 7.5, rounded half
    // to even to 8; 0.3 gives 4.5, to 4; -0.5 gives -8; 0.1 gives about 1.5, to 2; plus or minus
    // 1e10 saturate to the int32 limits, and a NaN scale gives INT32_MIN.
    const std::int32_t three[] = {3}, five[] = {5};
    const struct
    {
        double scale;
        std::int32_t expected;
    } cases[] = {{0.5, 8},           {0.1, 2},  {1e10, INT32_MAX},
                 {-1e10, INT32_MIN}, {1.0, 15}, {std::numeric_limits<double>::quiet_NaN(), INT32_MIN},
                 {-0.5, -8},         {0.3, 4}};
    for (const auto& c : cases)
    {
        // Starting at 7 keeps a stale value from passing, since 7 is none of the expected results.
        std::int32_t r[2] = {7, 7};
        vec_dot_s32_scaled_sse3(three, five, 1, r, &c.scale);
        EXPECT_EQ(r[0], c.expected) << c.scale;
        const std::int16_t three16[] = {3};
        vec_dot_s16_s32_scaled_sse3(three16, five, 1, r, &c.scale);
        EXPECT_EQ(r[0], c.expected) << c.scale;
        // The complex operand {5, 0} is 5 + 0i, so the real part repeats the real case and the
        // imaginary part is 0 times the scale.
        const std::int32_t fiveZero[] = {5, 0};
        vec_dot_s32_cs32_scaled_sse3(three, fiveZero, 1, r, &c.scale);
        EXPECT_EQ(r[0], c.expected) << c.scale;
        EXPECT_EQ(r[1], std::isnan(c.scale) ? INT32_MIN : 0) << c.scale; // 0 times NaN is NaN
        const std::int32_t threeZero[] = {3, 0};
        vec_dot_cs32_scaled_sse3(threeZero, fiveZero, 1, r, &c.scale);
        EXPECT_EQ(r[0], c.expected) << c.scale;
    }
    // Complex products never conjugate: (1 + 2i)(3 + 4i) = -5 + 10i.
    const std::int32_t a[] = {1, 2}, b[] = {3, 4};
    const double one = 1.0;
    std::int32_t r[2] = {0, 0};
    vec_dot_cs32_scaled_sse3(a, b, 1, r, &one);
    EXPECT_EQ(r[0], -5);
    EXPECT_EQ(r[1], 10);
}

// Exact-in-double data (products below 2^31, short sums): every order gives the exact sum.
struct ScaledData
{
    // a32, b32 and a16 feed the real members; ac and bc hold n interleaved complex values each, so
    // they are twice as long.
    std::vector<std::int32_t> a32, b32, bc, ac;
    std::vector<std::int16_t> a16;
    std::int64_t dot = 0, dotS16 = 0, re = 0, im = 0, cre = 0, cim = 0;
};

ScaledData scaledData(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-40000, 40000);
    ScaledData s;
    for (std::size_t i = 0; i < n; ++i)
    {
        s.a32.push_back(d(rng));
        s.b32.push_back(d(rng));
        s.a16.push_back(std::int16_t(d(rng) / 2));
        s.ac.push_back(d(rng));
        s.ac.push_back(d(rng));
        s.bc.push_back(d(rng));
        s.bc.push_back(d(rng));
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        s.dot += std::int64_t(s.a32[i]) * s.b32[i];
        s.dotS16 += std::int64_t(s.a16[i]) * s.b32[i];
        s.re += std::int64_t(s.a32[i]) * s.bc[2 * i];
        s.im += std::int64_t(s.a32[i]) * s.bc[2 * i + 1];
        s.cre += std::int64_t(s.ac[2 * i]) * s.bc[2 * i] - std::int64_t(s.ac[2 * i + 1]) * s.bc[2 * i + 1];
        s.cim += std::int64_t(s.ac[2 * i + 1]) * s.bc[2 * i] + std::int64_t(s.ac[2 * i]) * s.bc[2 * i + 1];
    }
    return s;
}

std::int32_t roundHalfEven(double v)
{
    // nearbyint follows the current rounding mode, which by default rounds ties to even, the
    // rounding the scaled members are expected to match.
    return std::int32_t(std::nearbyint(v)); // the test runs under the default rounding
}

TEST_F(DotInt, ScaledExactDataAtEveryLength)
{
    for (std::size_t n = 1; n <= 40; ++n)
    {
        const ScaledData s = scaledData(n, std::uint32_t(n));
        // Dividing by 1024 is exact in double, so the expected value's only rounding is the final
        // one to int32.
        const double scale = 1.0 / 1024; // exact: a power of two
        std::int32_t r[2];
        vec_dot_s32_scaled_sse3(s.a32.data(), s.b32.data(), int(n), r, &scale);
        EXPECT_EQ(r[0], roundHalfEven(double(s.dot) / 1024)) << n;
        vec_dot_s16_s32_scaled_sse3(s.a16.data(), s.b32.data(), int(n), r, &scale);
        EXPECT_EQ(r[0], roundHalfEven(double(s.dotS16) / 1024)) << n;
        vec_dot_s32_cs32_scaled_sse3(s.a32.data(), s.bc.data(), int(n), r, &scale);
        EXPECT_EQ(r[0], roundHalfEven(double(s.re) / 1024)) << n;
        EXPECT_EQ(r[1], roundHalfEven(double(s.im) / 1024)) << n;
        vec_dot_cs32_scaled_sse3(s.ac.data(), s.bc.data(), int(n), r, &scale);
        EXPECT_EQ(r[0], roundHalfEven(double(s.cre) / 1024)) << n;
        EXPECT_EQ(r[1], roundHalfEven(double(s.cim) / 1024)) << n;
    }
    // The int16 member at every alignment of a (head until a is 16-byte aligned).
    const ScaledData s = scaledData(37, 9);
    const double scale = 1.0 / 1024;
    // Only the int16 operand is moved, by byte offsets that include an odd one; b stays where its
    // vector put it.
    for (const std::size_t offset : {0, 2, 4, 10, 14, 1})
    {
        Placed<std::int16_t> a(37, offset);
        a.fill(s.a16);
        std::int32_t r = 0;
        vec_dot_s16_s32_scaled_sse3(a.data(), s.b32.data(), 37, &r, &scale);
        EXPECT_EQ(r, roundHalfEven(double(s.dotS16) / 1024)) << offset;
    }
}

TEST_F(DotInt, ScaledMembersUnderEveryCallersState)
{
    // Products of large int32 values round in double, so the rounding mode in force would show in
    // the sums; ties of the final conversion show it too.
    std::vector<std::int32_t> a, b;
    std::vector<std::int16_t> a16;
    for (int i = 0; i < 29; ++i)
    {
        // Values near plus or minus 2^31 give products near 2^62, well beyond the 53 bits of a
        // double, so each product rounds and any mode other than round to nearest would change the
        // sums.
        a.push_back(i % 2 ? 2147483647 - 3 * i : -2147483647 + 5 * i);
        b.push_back(i % 3 ? 2147480000 + i : -2147000000 - 7 * i);
        a16.push_back(std::int16_t(i % 2 ? 32767 - i : -32768 + i));
    }
    // 1/3 is not exact in binary, so the scaling itself rounds as well.
    const double scales[] = {1.0 / 3.0, 0.5, 1e-9};
    struct Results
    {
        // v is indexed [member][scale][part]; the real members get a two-element slot, and
        // value-initialising with {} makes any part left unwritten zero in both the reference and
        // each run, so memcmp compares defined bytes.
        std::int32_t v[4][3][2];
        bool operator==(const Results& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
    };
    auto runAll = [&](Results& out)
    {
        for (int k = 0; k < 3; ++k)
        {
            vec_dot_s32_scaled_sse3(a.data(), b.data(), 29, out.v[0][k], &scales[k]);
            // The complex members take 14 elements, reading 28 of the 29 values with a and b taken
            // as interleaved pairs.
            vec_dot_s32_cs32_scaled_sse3(a.data(), b.data(), 14, out.v[1][k], &scales[k]);
            vec_dot_cs32_scaled_sse3(a.data(), b.data(), 14, out.v[2][k], &scales[k]);
            vec_dot_s16_s32_scaled_sse3(a16.data(), b.data(), 29, out.v[3][k], &scales[k]);
        }
    };
    Results reference{};
    // The reference is computed under the default register, whatever the test runner had loaded.
    underCsr(0x1F80, [&] { runAll(reference); });
    // A tie under round to nearest that truncation would settle otherwise.
    const std::int32_t three[] = {3}, five[] = {5};
    const double half = 0.5;
    for (const CsrState& state : csrStates)
    {
        SCOPED_TRACE(state.name);
        Results got{};
        // 3 times 5 times 0.5 is 7.5: round to nearest even gives 8, truncation would give 7, so
        // this catches a member that converts under the caller's rounding mode.
        std::int32_t tie[2] = {0, 0};
        const unsigned after = underCsr(state.csr,
                                        [&]
                                        {
                                            runAll(got);
                                            vec_dot_s32_scaled_sse3(three, five, 1, tie, &half);
                                        });
        EXPECT_TRUE(got == reference);
        EXPECT_EQ(tie[0], 8);
        // 0x6000 is the MXCSR rounding-control field; of the listed states only "toward zero" sets
        // it, so only that case expects the register reloaded exactly, with any flags the call
        // raised gone.
        if ((state.csr & 0x6000) != 0)
            EXPECT_EQ(after, state.csr); // the caller's register is loaded again
        else
        {
            // Untouched: control bits and the caller's flags as they were, new flags may be set.
            EXPECT_EQ(after & ~csrFlags, state.csr & ~csrFlags);
            // Every flag the caller had set must still be set; this checks inclusion, not
            // equality.
            EXPECT_EQ(after & state.csr & csrFlags, state.csr & csrFlags);
        }
    }
}
} // namespace
