// Logarithms of other element types: the double table method (table rule, special values,
// accuracy, denormals), the float out-of-place kernel against vec_ln, and the scaled integer
// kernels over every int16 input.
#include "IntReduceTestSupport.h"
#include "vec_math.h"

#include <cmath>
#include <limits>

using namespace intreduce_test;
using vec_test::CopyName;

namespace
{
// One copy's members as function pointers, so each parameterized test body runs against every
// instruction-set copy listed in lnCopies.
struct LnFns
{
    std::int64_t (*f64)(const double*, double*, std::int64_t);
    std::int64_t (*f64f32)(const double*, float*, std::int64_t);
    std::int64_t (*s32)(const std::int32_t*, std::int32_t*, std::int64_t, const float*, void*);
    std::int64_t (*s32Inplace)(std::int32_t*, std::int64_t, const float*, void*);
    std::int64_t (*s32s16)(const std::int32_t*, std::int16_t*, std::int64_t, int, void*);
    std::int64_t (*s16)(const std::int16_t*, std::int16_t*, std::int64_t, int, void*);
    std::int64_t (*s16Inplace)(std::int16_t*, std::int64_t, int, void*);
    void (*multiplier)(int, float*);
    // Pointer to rows of four doubles; the table test holds columns 0 and 1 to r, and columns 2
    // and 3 to a head and tail of -ln r.
    const double (*table)[4];
    // SSE copies only (null in the AVX copy).
    std::int64_t (*out)(const float*, float*, std::int64_t, void*);
    VecStatus (*ln)(float*, int);
};

// Pastes the copy suffix onto each member name; the table is named without &, so the array decays
// to a pointer to its rows.
#define LN_FNS(s, out, ln)                                                                                   \
    LnFns                                                                                                    \
    {                                                                                                        \
        &vec_ln_f64_##s, &vec_ln_f64_f32_##s, &vec_ln_s32_scaled_##s, &vec_ln_s32_scaled_inplace_##s,        \
            &vec_ln_s32_s16_scaled_##s, &vec_ln_s16_scaled_##s, &vec_ln_s16_scaled_inplace_##s,              \
            &vec_scale_multiplier_##s, vec_ln_f64_table_##s, out, ln                                         \
    }

// The order matters for SameBitsInEveryCopy: the first copy the processor supports becomes the
// reference for the rest.
const vec_test::Copy<LnFns> lnCopies[] = {
    {"avx", LN_FNS(avx, nullptr, nullptr), vec_test::needsAvx},
    {"sse42", LN_FNS(sse42, &vec_ln_kernel_out_sse42, &vec_ln_sse42), vec_test::needsSse42},
    {"sse3", LN_FNS(sse3, &vec_ln_kernel_out_sse3, &vec_ln_sse3), vec_test::needsSse3},
};

class LnOther : public testing::TestWithParam<vec_test::Copy<LnFns>>
{
};

// Bit patterns let the tests tell -0 from +0 and compare NaN payloads, which == cannot.
std::uint64_t bitsOf(double x)
{
    std::uint64_t v;
    std::memcpy(&v, &x, 8);
    return v;
}
std::uint32_t bitsOf(float x)
{
    std::uint32_t v;
    std::memcpy(&v, &x, 4);
    return v;
}
double doubleOf(std::uint64_t v)
{
    double x;
    std::memcpy(&x, &v, 8);
    return x;
}

TEST_P(LnOther, TableFollowsItsRule)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const double(*t)[4] = GetParam().fn.table;
    for (int j = 0; j <= 64; ++j)
    {
        // 262144 is 2^18, so r is 64/(64 + j) rounded to a multiple of 2^-12: j = 1 gives
        // 4033/4096 = 0.984619140625, and j = 64 gives 2048/4096 = 0.5.
        const double r = std::nearbyint(262144.0 / (64 + j)) / 4096.0;
        EXPECT_EQ(t[j][0], r) << j;
        EXPECT_EQ(t[j][1], r) << j;
        // head a multiple of 2^-42 (so head + e * ln2 head is exact), head + tail = -ln r.
        EXPECT_EQ(std::ldexp(t[j][2], 42), std::nearbyint(std::ldexp(t[j][2], 42))) << j;
        // -ln r is taken in long double so head plus tail is judged against a more precise value;
        // the 1e-300 keeps the bound positive for j = 0, where -ln 1 is zero.
        const long double exact = -std::log(static_cast<long double>(r));
        EXPECT_LE(std::fabs(static_cast<long double>(t[j][2]) + t[j][3] - exact), 1e-18L * (exact + 1e-300L))
            << j;
    }
    // Row 0 has r = 1, whose logarithm is exactly zero, so head and tail must both be zero.
    EXPECT_EQ(t[0][2], 0.0);
    EXPECT_EQ(t[0][3], 0.0);
    EXPECT_EQ(t[1][0], 0.984619140625);
    EXPECT_EQ(t[64][0], 0.5);
}

TEST_P(LnOther, DoubleSpecialValuesAndReports)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const LnFns& f = GetParam().fn;
    const double inf = std::numeric_limits<double>::infinity();
    // Row 64 has r = 0.5, so head plus tail is -ln 0.5 = ln 2, the exact result expected for x =
    // 2.
    const double t64 = GetParam().fn.table[64][2] + GetParam().fn.table[64][3];
    const struct
    {
        double x;
        std::uint64_t expected;
        // Report codes as the cases show them: 0 when nothing is special, 2 for +0 (result -inf),
        // and 4 for any negative input, -0, -inf and negative NaNs included, which all give the
        // same NaN whatever their payload.
        std::int64_t report;
    } cases[] = {
        {1.0, bitsOf(0.0), 0},
        {2.0, bitsOf(t64), 0},
        {inf, bitsOf(inf), 0},
        {0.0, bitsOf(-inf), 2},
        {-0.0, 0xFFF8000000000000ull, 4},
        {-1.0, 0xFFF8000000000000ull, 4},
        {-inf, 0xFFF8000000000000ull, 4},
        {doubleOf(0xFFF8000000000123ull), 0xFFF8000000000000ull, 4},
        // Positive NaNs stay NaN (quiet, payload kept).
        {doubleOf(0x7FF8000000000000ull), 0x7FF8000000000000ull, 0},
        {doubleOf(0x7FF0000000000123ull), 0x7FF8000000000123ull, 0},
    };
    for (const auto& c : cases)
    {
        // 42 is a sentinel in each output, so a member that skips the write fails.
        double out = 42;
        EXPECT_EQ(f.f64(&c.x, &out, 1), c.report) << c.x;
        EXPECT_EQ(bitsOf(out), c.expected) << c.x;
        float outF = 42;
        EXPECT_EQ(f.f64f32(&c.x, &outF, 1), c.report) << c.x;
        // For NaNs the float member is held only to the sign; otherwise its result must be the
        // double result rounded to float.
        if (std::isnan(out))
            EXPECT_TRUE(std::isnan(outF) && std::signbit(outF) == std::signbit(out));
        else
            EXPECT_EQ(outF, float(out));
    }
    EXPECT_NEAR(t64, std::log(2.0), 4e-16);

    // The first special element decides; odd n writes exactly n results.
    const double zeroThenNeg[] = {0.0, -1.0, 5.0}, negThenZero[] = {-1.0, 0.0, 5.0};
    // The output sits 8 bytes past a 64-byte boundary with canaries around it, so a write past the
    // third element is caught.
    Placed<double> out(3, 8);
    EXPECT_EQ(f.f64(zeroThenNeg, out.data(), 3), 2);
    EXPECT_EQ(f.f64(negThenZero, out.data(), 3), 4);
    EXPECT_EQ(out.get(2), std::log(5.0));
    EXPECT_TRUE(out.canariesIntact());
}

TEST_P(LnOther, DoubleAccuracyIncludingDenormals)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const LnFns& f = GetParam().fn;
    std::mt19937_64 rng(7);
    std::vector<double> x;
    for (int i = 0; i < 20000; ++i)
    {
        // Every exponent, denormals included (their true logarithm).
        const std::uint64_t bits = rng() & 0x7FEFFFFFFFFFFFFFull;
        x.push_back(doubleOf(bits == 0 ? 1 : bits));
    }
    for (const double v :
         {std::numeric_limits<double>::denorm_min(), 1e-320, std::numeric_limits<double>::min(),
          std::numeric_limits<double>::max(), 1.0 + 1e-15, 1.0 - 1e-16, 0.75, 1.5})
        x.push_back(v);
    std::vector<double> out(x.size());
    std::vector<float> outF(x.size());
    EXPECT_EQ(f.f64(x.data(), out.data(), std::int64_t(x.size())), 0);
    EXPECT_EQ(f.f64f32(x.data(), outF.data(), std::int64_t(x.size())), 0);
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const long double exact = std::log(static_cast<long double>(x[i]));
        // The ulp is the gap from the rounded exact value toward zero; at x = 1 the exact result
        // is 0, that gap is 0, and the divisor falls back to 1e-320 so any nonzero output shows as
        // a huge error.
        const double ulp = std::fabs(std::nextafter(double(exact), 0.0) - double(exact));
        const double err =
            double(std::fabs(static_cast<long double>(out[i]) - exact) / (ulp > 0 ? ulp : 1e-320));
        worst = std::max(worst, err);
        ASSERT_LE(err, 2.0) << std::hexfloat << x[i] << " gave " << out[i];
        // The float member must equal the double member's result rounded once to float.
        ASSERT_EQ(outF[i], float(out[i])) << x[i];
    }
    // worst is only recorded as a test property; the assertion above is what fails the test.
    RecordProperty("worst_ulp", std::to_string(worst));
}

TEST_P(LnOther, ScaleMultiplier)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    float m = 0;
    // The multiplier is 2^-s: 3 gives 0.125 and -3 gives 8, and the extremes 126 and -127 give
    // 2^-126 and 2^127.
    GetParam().fn.multiplier(3, &m);
    EXPECT_EQ(m, 0.125f);
    GetParam().fn.multiplier(-3, &m);
    EXPECT_EQ(m, 8.0f);
    GetParam().fn.multiplier(126, &m);
    EXPECT_EQ(m, std::ldexp(1.0f, -126));
    GetParam().fn.multiplier(-127, &m);
    EXPECT_EQ(m, std::ldexp(1.0f, 127));
}

TEST_P(LnOther, ScaledInt32SpotValues)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const LnFns& f = GetParam().fn;
    // A 32-byte header followed by element space, 16-byte aligned.
    alignas(16) std::uint8_t scratch[32 + 8 * 8];
    float one = 0;
    f.multiplier(0, &one);
    const std::int32_t in[] = {1, 3, 0, -5, 2147483647};
    std::int32_t out[5];
    // The 0 at index 2 comes before -5, so the report is 2; both give INT32_MIN.
    EXPECT_EQ(f.s32(in, out, 5, &one, scratch), 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], INT32_MIN);
    EXPECT_EQ(out[3], INT32_MIN);
    EXPECT_EQ(out[4], 21); // ln 2^31 = 21.49 (the input rounds to 2^31 as a float)
    // The kernel leaves the multiplier and the multiplier times ln 2 in the scratch header.
    float header[8];
    std::memcpy(header, scratch, 32);
    EXPECT_EQ(header[0], 1.0f);
    EXPECT_EQ(header[7], 0.6931471824645996f);

    const std::int32_t negFirst[] = {-5, 0};
    EXPECT_EQ(f.s32(negFirst, out, 2, &one, scratch), 4);
    // Large factors stop at the largest float below 2^31.
    float big = 0;
    // 2^40 times ln 2 is about 7.6e11, far beyond int32, so the result clamps to 2^31 - 128, the
    // largest float below 2^31.
    f.multiplier(-40, &big);
    const std::int32_t two[] = {2};
    EXPECT_EQ(f.s32(two, out, 1, &big, scratch), 0);
    EXPECT_EQ(out[0], 2147483520);

    std::int16_t out16[2];
    const std::int16_t maxOnly[] = {32767, 32767};
    // The int16 members take the scale factor itself rather than a multiplier: ln 32767 is about
    // 10.397, times 2^10 is 10646.7, rounded to 10647; times 2^15 is about 340700, which saturates
    // at 32767.
    EXPECT_EQ(f.s16(maxOnly, out16, 1, -10, scratch), 0);
    EXPECT_EQ(out16[0], 10647);
    EXPECT_EQ(f.s16(maxOnly, out16, 1, -15, scratch), 0);
    EXPECT_EQ(out16[0], 32767);
}

// The int16 logarithm of every input at scale factor s, by each member: results within the
// float method's error of ln(x) 2^-s (which only matters right at a rounding boundary),
// saturated, zeros and negatives at the minimum.
void expectEveryInt16(const LnFns& f, int s)
{
    const std::size_t n = 65536;
    std::vector<std::int16_t> in(n), out(n), inplace(n), via32(n);
    std::vector<std::int32_t> in32(n), out32(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        in[i] = std::int16_t(int(i) - 32768);
        in32[i] = in[i];
    }
    inplace = in;
    // Scratch sized by the library for n elements plus 16 bytes of slack, so the area can be moved
    // up to the next 16-byte boundary.
    std::vector<std::uint8_t> scratch(std::size_t(vec_ln_scaled_scratch_bytes(std::int64_t(n), true)) + 16);
    void* area = scratch.data() + (16 - reinterpret_cast<std::uintptr_t>(scratch.data()) % 16) % 16;
    float m = 0;
    f.multiplier(s, &m);
    // The input starts at -32768, a negative, so every member reports 4.
    EXPECT_EQ(f.s16(in.data(), out.data(), std::int64_t(n), s, area), 4); // -32768 comes first
    EXPECT_EQ(f.s16Inplace(inplace.data(), std::int64_t(n), s, area), 4);
    EXPECT_EQ(f.s32s16(in32.data(), via32.data(), std::int64_t(n), s, area), 4);
    EXPECT_EQ(f.s32(in32.data(), out32.data(), std::int64_t(n), &m, area), 4);
    // Each member's result approximates ln x times 2^-s.
    const double scale = std::ldexp(1.0, -s);
    for (std::size_t i = 0; i < n; ++i)
    {
        const int x = in[i];
        if (x <= 0)
        {
            ASSERT_EQ(out[i], -32768) << x;
            ASSERT_EQ(out32[i], INT32_MIN) << x;
            continue;
        }
        const double exact = std::log(double(x)) * scale;
        // The float evaluation is within about 2^-20 relative (plus 2^-24 of ln 2 e) of exact.
        const double tol = std::fabs(exact) * 4e-7 + 1e-6;
        const double lo = std::nearbyint(exact - tol), hi = std::nearbyint(exact + tol);
        auto check16 = [&](std::int16_t got, const char* member)
        {
            const double sLo = std::min(std::max(lo, -32768.0), 32767.0),
                         sHi = std::min(std::max(hi, -32768.0), 32767.0);
            ASSERT_TRUE(got == sLo || got == sHi)
                << member << " ln " << x << " s " << s << ": " << got << " not " << exact;
        };
        check16(out[i], "s16");
        check16(inplace[i], "s16 in place");
        check16(via32[i], "s32 to s16");
        // x is at least 1 here and the scale is positive, so the int32 result can only reach the
        // upper clamp.
        const double cLo = std::min(lo, 2147483520.0), cHi = std::min(hi, 2147483520.0);
        ASSERT_TRUE(out32[i] == cLo || out32[i] == cHi) << "s32 ln " << x << " s " << s << ": " << out32[i];
        // Same data, same address pattern: the members agree bit for bit.
        ASSERT_EQ(out[i], via32[i]) << x;
    }
}

TEST_P(LnOther, ScaledInt16OverEveryInput)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // At -15 most results saturate (ln 32767 times 2^15 is about 340700), while -11 and the
    // smaller factors stay within range; the disabled test below covers every factor.
    for (const int s : {-15, -11, -4, 0, 2})
        expectEveryInt16(GetParam().fn, s);
}

// googletest runs DISABLED_ tests only on request, such as with --gtest_also_run_disabled_tests;
// this one walks all 33 factors from -16 to 16.
TEST_P(LnOther, DISABLED_ScaledInt16OverEveryInputAndScale)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (int s = -16; s <= 16; ++s)
        expectEveryInt16(GetParam().fn, s);
}

TEST_P(LnOther, OutOfPlaceFloatMatchesTheInPlaceKernel)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const LnFns& f = GetParam().fn;
    // Only the SSE copies have the out-of-place kernel; the AVX entry holds null here.
    if (f.out == nullptr)
        GTEST_SKIP() << "no out-of-place float kernel in this copy";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(1e-3f, 1e3f);
    const float specials[] = {0.0f,
                              -0.0f,
                              -1.0f,
                              std::numeric_limits<float>::infinity(),
                              1.0f,
                              2.0f,
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (const std::size_t n : {1, 3, 31, 32, 33, 100, 256})
        for (const std::size_t dstOffset : {0, 4, 8, 12})
            for (const bool sameOffset : {true, false})
            {
                SCOPED_TRACE(testing::Message()
                             << "n " << n << " dst " << dstOffset << " same " << sameOffset);
                std::vector<float> x(n);
                for (std::size_t i = 0; i < n; ++i)
                    x[i] = (i % 17 == 5) ? specials[(i / 17) % 8] : d(rng);
                // With sameOffset the source and destination share their alignment; otherwise the
                // source sits 4 bytes further, so its 16-byte phase differs from the
                // destination's.
                Placed<float> src(n, sameOffset ? dstOffset : dstOffset + 4), dst(n, dstOffset);
                src.fill(x);
                std::vector<std::uint8_t> scratch(std::size_t(vec_ln_out_scratch_bytes(std::int64_t(n))) +
                                                  16);
                void* area =
                    scratch.data() + (16 - reinterpret_cast<std::uintptr_t>(scratch.data()) % 16) % 16;
                const std::int64_t report = f.out(src.data(), dst.data(), std::int64_t(n), area);
                // vec_ln on a copy placed like dst (main path) or at a byte offset (four-lane only).
                Placed<float> ref(n, sameOffset ? dstOffset : 1);
                ref.fill(x);
                const VecStatus status = f.ln(ref.data(), int(n));
                // Maps the kernel's report to vec_ln's status: 0 to OK, 2 to the zero warning,
                // anything else to the negative warning.
                EXPECT_EQ(status, report == 0   ? VEC_OK
                                  : report == 2 ? VEC_WARN_LN_ZERO
                                                : VEC_WARN_LN_NEGATIVE);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(bitsOf(dst.get(i)), bitsOf(ref.get(i))) << i << " of " << x[i];
                EXPECT_TRUE(dst.canariesIntact());
            }
}

TEST(LnOtherCopies, SameBitsInEveryCopy)
{
    std::mt19937_64 rng(17);
    std::vector<double> x(301);
    std::vector<std::int32_t> ints(301);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        x[i] = doubleOf(rng() & 0x7FEFFFFFFFFFFFFFull);
        ints[i] = std::int32_t(rng());
    }
    std::vector<double> first(x.size()), out(x.size());
    std::vector<std::int32_t> firstInts(x.size()), outInts(x.size());
    // 32 header bytes, 4 bytes for each of the 301 elements, and 16 bytes of slack to align the
    // area.
    std::vector<std::uint8_t> scratch(32 + 4 * 301 + 16);
    void* area = scratch.data() + (16 - reinterpret_cast<std::uintptr_t>(scratch.data()) % 16) % 16;
    bool haveFirst = false;
    for (const auto& c : lnCopies)
    {
        // Unsupported copies are skipped, so on a processor with a single supported copy nothing
        // is compared.
        if (!vec_test::processorHas(c.needs))
            continue;
        // The multiplier 1024 is passed directly; the random ints include zeros and negatives, and
        // only the output values are compared, not the reports.
        const float m = 1024.0f;
        c.fn.f64(x.data(), out.data(), std::int64_t(x.size()));
        c.fn.s32(ints.data(), outInts.data(), std::int64_t(ints.size()), &m, area);
        if (!haveFirst)
        {
            first = out;
            firstInts = outInts;
            haveFirst = true;
            continue;
        }
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            ASSERT_EQ(bitsOf(out[i]), bitsOf(first[i])) << c.name << " " << x[i];
            ASSERT_EQ(outInts[i], firstInts[i]) << c.name << " " << ints[i];
        }
    }
}

// One instance per entry of lnCopies, each named through CopyName.
INSTANTIATE_TEST_SUITE_P(Copies, LnOther, testing::ValuesIn(lnCopies), CopyName());
} // namespace
