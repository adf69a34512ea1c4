// Scaled integer divisions and divisions by a constant: worked cases, zero divisors at every
// position with the flag, and every length and alignment against the exact reference (with
// reads past the sources' ends trapped and writes outside dst caught by canaries).
#include "ScaledTestSupport.h"

namespace
{

using namespace scaled_test;
using scaled_ref::divScaled;

// Copies `values` into a guarded source that ends at an unreadable page.
template <typename T> class GuardedArray
{
public:
    // The buffer is sized in bytes for exactly the values given, so a kernel that reads even one
    // element past the last value runs into the guard described above; the offset defaults to
    // placing the data against that guard.
    explicit GuardedArray(const std::vector<T>& values, std::size_t offset = vec_test::GuardedSource::atGuard)
        : source(values.size() * sizeof(T), offset)
    {
        // GuardedSource hands out only a const pointer, so the values are written through a cast
        // once here, before any kernel reads them.
        std::memcpy(const_cast<std::uint8_t*>(source.data()), values.data(), values.size() * sizeof(T));
    }
    const T* data() const { return reinterpret_cast<const T*>(source.data()); }

private:
    // Owns the guarded memory; pointers returned by data() are valid only while this object lives.
    vec_test::GuardedSource source;
};

// Copies rather than casts because dst may start at an odd byte offset (1 or 17), where reading a
// T through a pointer could be misaligned.
template <typename T> std::vector<T> readBack(vec_test::CanaryBuffer& buf, std::size_t n)
{
    std::vector<T> v(n);
    std::memcpy(v.data(), buf.data(), n * sizeof(T));
    return v;
}

// Runs `call(src1, src2, dst, n)` for every n in 1..maxN and every destination offset, the
// sources guarded, and compares with `want` (the exact result per element); the flag must be
// nonzero exactly when `flagWanted(n)`.
template <typename S1, typename S2, typename D, typename Call, typename Want, typename FlagWanted>
void checkLayouts(const std::vector<S1>& a, const std::vector<S2>& b, int maxN, Call call, Want want,
                  FlagWanted flagWanted)
{
    // Both a and b must hold at least maxN elements; each length gets fresh guarded copies of just
    // its first n values, so the guard always sits right after element n-1. For int16 the offsets
    // are 0, 2, ..., 14 and 1 (nine layouts); for bytes 0..15 and 17; for four-byte units 0, 4, 8,
    // 12 and 1.
    for (int n = 1; n <= maxN; ++n)
        for (std::size_t offset : byteOffsets(sizeof(D)))
        {
            const std::vector<S1> aN(a.begin(), a.begin() + n);
            const std::vector<S2> bN(b.begin(), b.begin() + n);
            GuardedArray<S1> ga(aN);
            GuardedArray<S2> gb(bN);
            vec_test::CanaryBuffer dst(std::size_t(n) * sizeof(D), offset);
            const int flag = call(ga.data(), gb.data(), reinterpret_cast<D*>(dst.data()), n);
            // Checked before the values so an out-of-bounds store is reported as such, not as a
            // wrong result.
            ASSERT_TRUE(dst.canariesIntact()) << "n=" << n << " offset=" << offset;
            const auto got = readBack<D>(dst, std::size_t(n));
            // Both sides are widened to int64 so that want may return a different type than D, and
            // so byte results print as numbers rather than characters.
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(std::int64_t(got[std::size_t(i)]), std::int64_t(want(std::size_t(i))))
                    << "n=" << n << " offset=" << offset << " i=" << i;
            // An expectation, not an assertion, so a wrong flag still lets the remaining layouts
            // run.
            EXPECT_EQ(flag != 0, flagWanted(n)) << "n=" << n << " offset=" << offset;
        }
}

// Divisors mixing zeros, ones, twos (exact halves against odd dividends) and the edges.
std::vector<std::int16_t> mixedDivisors(int n)
{
    // Since 5 is coprime with 16, i = 0..15 visits each pool slot once: i=0 takes slot 3 (7), i=1
    // slot 8 (-32768), i=2 slot 13 (6). The pool holds no zero; callers plant zero divisors
    // themselves.
    const std::int16_t pool[] = {2, 3, -2, 7, 1, -1, 2, 32767, -32768, 4, 2, -3, 6, 10, 2, 5};
    std::vector<std::int16_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(pool[(i * 5 + 3) % 16]);
    return v;
}

std::vector<std::int16_t> mixedDividends(int n)
{
    // Same scheme with stride 3, also coprime with 16: i=0 takes slot 1 (7), i=1 slot 4 (-32768),
    // i=2 slot 7 (-9); slot 11 supplies a zero dividend.
    const std::int16_t pool[] = {5, 7, -5, 3, -32768, 32767, 9, -9, 1, -1, 15, 0, 11, -7, 25, 13};
    std::vector<std::int16_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(pool[(i * 3 + 1) % 16]);
    return v;
}

// Returns the index of the first zero among the first n entries, or n when there is none, so
// "firstZero(v, n) < n" means a zero divisor lies inside the length being tested.
int firstZero(const std::vector<std::int16_t>& v, int n)
{
    for (int i = 0; i < n; ++i)
        if (v[std::size_t(i)] == 0)
            return i;
    return n;
}

// ---- int16 division -------------------------------------------------------------------------

class VecDivS16Scaled : public testing::TestWithParam<Copy<DivS16Fn>>
{
};

// Fields are int32 so one table type serves both the int16 and the uint8 kernels; a want above 255
// in the byte table is clamped by the caller.
struct DivCase
{
    std::int32_t x, d;
    int s;
    std::int32_t want;
};

// The kernel takes the divisors first and the dividends second. The rows give x * 2^-s / d rounded
// half to even and saturated: 7/2 = 3.5 gives 4, 5/2 = 2.5 gives 2; 5 with s=1 is 2.5 and gives 2;
// 3 with s=-6 is 192; 1000 with s=-6 is 64000 and saturates to 32767; 7/3 with s=16 is near zero
// and gives 0.
TEST_P(VecDivS16Scaled, WorkedCases)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const DivCase cases[] = {{7, 2, 0, 4},
                             {5, 2, 0, 2},
                             {-5, 2, 0, -2},
                             {-32768, -1, 0, 32767},
                             {32767, -1, 0, -32767},
                             {5, 1, 1, 2},
                             {3, 2, -1, 3},
                             {-32768, -1, 16, 0},
                             {3, 1, -6, 192},
                             {1000, 1, -6, 32767},
                             {3, 1, 1, 2},
                             {7, 3, 16, 0},
                             {-32768, 1, -127, -32768},
                             {1, -32768, -127, -32768}};
    for (const auto& c : cases)
    {
        // At every position of a 24-element vector: head, main loop and tail.
        for (int pos = 0; pos < 24; ++pos)
        {
            // Every other slot divides 0 by 1, giving 0 and never raising the flag, so any flag
            // comes from the case under test.
            std::vector<std::int16_t> d(24, 1), x(24, 0), out(24);
            d[std::size_t(pos)] = std::int16_t(c.d);
            x[std::size_t(pos)] = std::int16_t(c.x);
            EXPECT_EQ(GetParam().fn(d.data(), x.data(), out.data(), 24, c.s), 0);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << "/" << c.d << " s=" << c.s << " pos=" << pos;
        }
    }
}

TEST_P(VecDivS16Scaled, ZeroDivisorsAnywhereGiveTheRuleAndTheFlag)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (int s : {-127, -7, -6, -5, -1, 0, 1, 16})
        for (int pos = 0; pos < 40; ++pos)
        {
            std::vector<std::int16_t> d(40, 3), x(40, 9), out(40);
            // The dividend at the zero-divisor slot cycles through 0, 9 and -9; the expected
            // results, whatever s is, are 0, 32767 and -32768: the sign of the dividend picks the
            // saturation limit, and 0/0 gives 0.
            x[std::size_t(pos)] = std::int16_t(pos % 3 == 0 ? 0 : (pos % 3 == 1 ? 9 : -9));
            d[std::size_t(pos)] = 0;
            EXPECT_NE(GetParam().fn(d.data(), x.data(), out.data(), 40, s), 0) << "s=" << s << " pos=" << pos;
            EXPECT_EQ(out[std::size_t(pos)], pos % 3 == 0 ? 0 : (pos % 3 == 1 ? 32767 : -32768))
                << "s=" << s << " pos=" << pos;
            // All other slots hold 9/3, so they must all equal the reference for that scale: 3 at
            // s=0, 1.5 rounded to 2 at s=1, 6 at s=-1, 0 at s=16.
            const std::int16_t neighbour = divScaled<std::int16_t>(9, 3, s);
            for (int i = 0; i < 40; ++i)
            {
                if (i == pos)
                    continue;
                ASSERT_EQ(out[std::size_t(i)], neighbour) << "s=" << s << " pos=" << pos << " i=" << i;
            }
        }
}

TEST_P(VecDivS16Scaled, EveryLengthAndAlignmentMatchesTheReference)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // d itself has no zero, so its flag is never expected; dz has one zero at index 21, so its
    // flag is expected only for n of 22 or more.
    const auto d = mixedDivisors(40);
    auto dz = d;
    dz[21] = 0;
    const auto x = mixedDividends(40);
    for (int s : {-8, -6, -5, 0, 1})
        for (const std::vector<std::int16_t>* divisors :
             std::vector<const std::vector<std::int16_t>*>{&d, &dz})
            checkLayouts<std::int16_t, std::int16_t, std::int16_t>(
                *divisors, x, 40,
                [&](const std::int16_t* a, const std::int16_t* b, std::int16_t* o, int n)
                { return GetParam().fn(a, b, o, n, s); },
                [&](std::size_t i) { return divScaled<std::int16_t>(x[i], (*divisors)[i], s); },
                [&](int n) { return firstZero(*divisors, n) < n; });
}

// Every dividend/divisor pair whose scaled quotient is exactly halfway between two integers, for
// the single-precision scale factors: where an estimate-based quotient is most likely to round
// the wrong way.
TEST_P(VecDivS16Scaled, EveryExactHalfRoundsToEven)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Only the scale range -7..16 is swept; for each nonzero divisor the dividends are the odd
    // multiples of step = d * 2^(s-1). With s=1 and d=3, step is 3: x=3 gives 0.5, rounding to 0,
    // and x=9 gives 1.5, rounding to 2. With s=-1 and d=8, step is 8/4 = 2, and x=2 gives 2*2/8 =
    // 0.5.
    for (int s = -7; s <= 16; ++s)
    {
        std::vector<std::int16_t> d, x;
        // x 2^-s / d = k + 1/2  <=>  x = (2k + 1) d 2^(s-1).
        for (std::int64_t dv = -32768; dv <= 32767; ++dv)
        {
            if (dv == 0)
                continue;
            // For s below 1 the step stays 0, and the divisor is skipped, unless d is divisible by
            // 2^(1-s).
            std::int64_t step = 0; // d 2^(s-1), when it is an integer
            if (s >= 1)
                step = dv * (std::int64_t(1) << (s - 1));
            else if (dv % (std::int64_t(1) << (1 - s)) == 0)
                step = dv / (std::int64_t(1) << (1 - s));
            // The smallest tie dividend is step itself, so a step beyond 16-bit range yields no
            // usable pair.
            if (step == 0 || step > 32768 || step < -32768)
                continue;
            const std::int64_t a = step < 0 ? -step : step;
            // The bound allows 32768 so that -32768 is kept; the range test then drops +32768.
            for (std::int64_t odd = 1; odd * a <= 32768; odd += 2)
                for (std::int64_t xv : {odd * a, -odd * a})
                    if (xv >= -32768 && xv <= 32767)
                    {
                        d.push_back(std::int16_t(dv));
                        x.push_back(std::int16_t(xv));
                    }
        }
        // All pairs for one scale go into a single call of thousands of elements, so most of them
        // pass through the main loop; no divisor is zero, so the flag must stay 0.
        std::vector<std::int16_t> out(x.size());
        EXPECT_EQ(GetParam().fn(d.data(), x.data(), out.data(), int(x.size()), s), 0);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(out[i], divScaled<std::int16_t>(x[i], d[i], s)) << x[i] << "/" << d[i] << " s=" << s;
    }
}

// Runs each TEST_P of the suite once per entry of divS16Copies, naming the runs through CopyName.
INSTANTIATE_TEST_SUITE_P(Copies, VecDivS16Scaled, testing::ValuesIn(divS16Copies), vec_test::CopyName());

// dst may be either source: every block is loaded before its results are stored.
TEST_P(VecDivS16Scaled, InPlaceOverEitherSource)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const auto d = mixedDivisors(37);
    const auto x = mixedDividends(37);
    for (int s : {-7, -1, 0, 2})
    {
        // The aliased runs are compared with a run into a separate buffer, not with the reference;
        // 37 elements leaves a tail.
        std::vector<std::int16_t> want(37), overDivisors = d, overDividends = x;
        GetParam().fn(d.data(), x.data(), want.data(), 37, s);
        GetParam().fn(overDivisors.data(), x.data(), overDivisors.data(), 37, s);
        GetParam().fn(d.data(), overDividends.data(), overDividends.data(), 37, s);
        EXPECT_EQ(overDivisors, want) << "s=" << s;
        EXPECT_EQ(overDividends, want) << "s=" << s;
    }
}

// The two int16 methods agree with each other wherever both run.
TEST(VecDivS16ScaledCopies, MethodsAgree)
{
    // Calls both copies directly, so the test runs only where the SSE4.2 copy can run.
    if (!vec_test::processorHas(vec_test::needsSse42))
        GTEST_SKIP() << "needs the SSE4.2 copy";
    // A fixed seed keeps the data the same on every run.
    std::mt19937 rng(16);
    std::vector<std::int16_t> d(4099), x(4099), a(4099), b(4099);
    // About one divisor in nine is zero, so zero divisors land in head, main loop and tail; 4099
    // elements leaves a tail.
    for (auto& v : d)
        v = std::int16_t(rng() % 9 == 0 ? 0 : rng());
    for (auto& v : x)
        v = std::int16_t(rng());
    for (int s = -127; s <= 16; ++s)
    {
        // The flags are compared only as zero or nonzero, so the two copies may return different
        // nonzero values.
        EXPECT_EQ(vec_div_s16_scaled_sse42(d.data(), x.data(), a.data(), 4099, s) != 0,
                  vec_div_s16_scaled_sse3(d.data(), x.data(), b.data(), 4099, s) != 0);
        ASSERT_EQ(a, b) << "s=" << s;
    }
}

// ---- unsigned 8-bit division ----------------------------------------------------------------

class VecDivU8Scaled : public testing::TestWithParam<Copy<DivU8Fn>>
{
};

TEST_P(VecDivU8Scaled, WorkedCases)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // 255/0 gives 255 and 0/0 gives 0; 3/2 = 1.5 rounds to 2; 200 with s=-1 is 400, saturating to
    // 255; 2^23/255 is about 32896.5, whose want of 32897 is clamped to 255 below; 128 with s=8 is
    // exactly 0.5 and rounds to 0.
    const DivCase cases[] = {{255, 0, 0, 255},     {0, 0, 0, 0},   {1, 2, 0, 0},   {3, 2, 0, 2},
                             {200, 1, -1, 255},    {255, 1, 8, 1}, {5, 2, 0, 2},   {255, 0, -23, 255},
                             {1, 255, -23, 32897}, {128, 1, 8, 0}, {7, 7, -7, 128}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 24; ++pos)
        {
            std::vector<std::uint8_t> d(24, 1), x(24, 0), out(24);
            d[std::size_t(pos)] = std::uint8_t(c.d);
            x[std::size_t(pos)] = std::uint8_t(c.x);
            const int flag = GetParam().fn(d.data(), x.data(), out.data(), 24, c.s);
            // Every other slot divides 0 by 1, so the flag must be set exactly when the case's own
            // divisor is zero.
            EXPECT_EQ(flag != 0, c.d == 0);
            ASSERT_EQ(out[std::size_t(pos)], std::min(c.want, 255))
                << c.x << "/" << c.d << " s=" << c.s << " pos=" << pos;
        }
}

TEST_P(VecDivU8Scaled, EveryLengthAndAlignmentMatchesTheReference)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::uint8_t> d, x;
    for (int i = 0; i < 40; ++i)
    {
        // The divisors are even values from 0 to 12, which give exact halves against odd
        // dividends: i=0 gives 4, i=1 gives 8, i=2 gives 12, and i=6 gives the first 0, so the
        // flag is expected from n=7 on.
        d.push_back(std::uint8_t((i * 37 + 2) % 7 * 2));
        // Wraps modulo 256, spreading dividends over the whole byte range.
        x.push_back(std::uint8_t(i * 29 + 1));
    }
    for (int s : {-23, -1, 0, 1, 8})
        checkLayouts<std::uint8_t, std::uint8_t, std::uint8_t>(
            d, x, 40,
            [&](const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* o, int n)
            { return GetParam().fn(a, b, o, n, s); },
            [&](std::size_t i) { return divScaled<std::uint8_t>(x[i], d[i], s); },
            [&](int n)
            {
                for (int i = 0; i < n; ++i)
                    if (d[std::size_t(i)] == 0)
                        return true;
                return false;
            });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivU8Scaled, testing::ValuesIn(divU8Copies), vec_test::CopyName());

// ---- complex int16 division -----------------------------------------------------------------

class VecDivCs16Scaled : public testing::TestWithParam<Copy<DivS16Fn>>
{
};

// Dividend x, divisor d, scale s and the expected real and imaginary parts.
struct ComplexDivCase
{
    std::int16_t xre, xim, dre, dim;
    int s;
    std::int16_t wre, wim;
};

// The last two are exact halves that a rounded factor 2^-s / |d|^2 pushes the wrong way.
const ComplexDivCase complexDivCases[] = {{3, 4, 1, 2, 0, 2, 0},
                                          {2, 100, 7, 7, 1, 4, 4},
                                          {5, 100, 7, 7, 0, 8, 7},
                                          {3, 4, 1, 2, -2, 9, -2},
                                          {1, 1, 2, 0, 0, 0, 0},
                                          {1, 1, 2, 0, -1, 1, 1},
                                          {-32768, -32768, -32768, -32768, 0, 1, 0},
                                          {100, 0, 0, -32768, 0, 0, 0},
                                          {32767, 0, 0, -1, 0, 0, 32767},
                                          {32767, 32767, 1, 0, -1, 32767, 32767},
                                          {-32768, -32768, 1, 0, 0, -32768, -32768},
                                          {-32768, 0, -32768, -32768, -16, 32767, -32768},
                                          {5, 5, 3, 4, 1022, 0, 0},
                                          {1, 0, 1, 0, -1023, 32767, 0}};

// Complex elements are stored as interleaved real/imaginary int16 pairs, so element pos occupies
// slots 2*pos and 2*pos+1. Other slots divide 0 by 1+1i. The first row traces (3+4i)(1-2i)/5 =
// (11-2i)/5 = 2.2-0.4i, which rounds to 2+0i.
TEST_P(VecDivCs16Scaled, WorkedCasesAtEveryPosition)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (const auto& c : complexDivCases)
        for (int pos = 0; pos < 11; ++pos)
        {
            std::vector<std::int16_t> d(22, 1), x(22, 0), out(22);
            d[2 * std::size_t(pos)] = c.dre;
            d[2 * std::size_t(pos) + 1] = c.dim;
            x[2 * std::size_t(pos)] = c.xre;
            x[2 * std::size_t(pos) + 1] = c.xim;
            EXPECT_EQ(GetParam().fn(d.data(), x.data(), out.data(), 11, c.s), 0);
            ASSERT_EQ(out[2 * std::size_t(pos)], c.wre) << "case re s=" << c.s << " pos=" << pos;
            ASSERT_EQ(out[2 * std::size_t(pos) + 1], c.wim) << "case im s=" << c.s << " pos=" << pos;
        }
    // s = -16: (-32768 + 0i) / (-1 + 0i) saturates to 32767.
    const std::int16_t d[2] = {-1, 0}, x[2] = {-32768, 0};
    std::int16_t out[2];
    GetParam().fn(d, x, out, 1, -16);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], 0);
}

TEST_P(VecDivCs16Scaled, ZeroDivisorGivesZeroAndTheFlag)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (int pos = 0; pos < 9; ++pos)
    {
        std::vector<std::int16_t> d(18, 1), x(18, 5), out(18);
        d[2 * std::size_t(pos)] = 0;
        d[2 * std::size_t(pos) + 1] = 0;
        x[2 * std::size_t(pos)] = 5;
        x[2 * std::size_t(pos) + 1] = 7;
        // Unlike the real int16 kernel, a zero complex divisor gives 0+0i even for a nonzero
        // dividend, and sets the flag.
        EXPECT_NE(GetParam().fn(d.data(), x.data(), out.data(), 9, 0), 0);
        EXPECT_EQ(out[2 * std::size_t(pos)], 0);
        EXPECT_EQ(out[2 * std::size_t(pos) + 1], 0);
        for (int i = 0; i < 9; ++i)
        {
            if (i == pos)
                continue;
            // (5 + 5i) / (1 + 1i) = 5
            ASSERT_TRUE(out[2 * std::size_t(i)] == 5 && out[2 * std::size_t(i) + 1] == 0) << pos << " " << i;
        }
    }
}

TEST_P(VecDivCs16Scaled, EveryLengthAndAlignmentMatchesTheReference)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Each complex element becomes one four-byte unit, so checkLayouts tries whole-element offsets
    // plus the odd offset 1.
    std::vector<std::int32_t> d, x; // complex pairs packed into one word for checkLayouts
    for (int i = 0; i < 12; ++i)
    {
        const auto& c = complexDivCases[std::size_t(i) % std::size(complexDivCases)];
        d.push_back(std::int32_t(packComplex(c.dre, c.dim)));
        x.push_back(std::int32_t(packComplex(c.xre, c.xim)));
    }
    // Makes the eighth divisor 0+0i, so the flag is expected from n=8 on.
    d[7] = 0;
    for (int s : {-16, -1, 0, 2})
        checkLayouts<std::int32_t, std::int32_t, std::int32_t>(
            d, x, 12,
            [&](const std::int32_t* a, const std::int32_t* b, std::int32_t* o, int n)
            {
                return GetParam().fn(reinterpret_cast<const std::int16_t*>(a),
                                     reinterpret_cast<const std::int16_t*>(b),
                                     reinterpret_cast<std::int16_t*>(o), n, s);
            },
            [&](std::size_t i)
            {
                // Unpacks the low and high halves the way packComplex stored them; on x86 the low
                // half sits at the lower address and is the real part.
                const std::int64_t dre = std::int16_t(d[i] & 0xFFFF),
                                   dim = std::int16_t(std::uint32_t(d[i]) >> 16);
                const std::int64_t xre = std::int16_t(x[i] & 0xFFFF),
                                   xim = std::int16_t(std::uint32_t(x[i]) >> 16);
                if (dre == 0 && dim == 0)
                    return std::int32_t(0);
                // Multiplies x by the conjugate of d: the real numerator is xre*dre + xim*dim, the
                // imaginary one xim*dre - xre*dim, each over |d|^2 and scaled by 2^-s, then
                // rounded and saturated.
                const std::int64_t mag = dre * dre + dim * dim;
                const auto re = scaled_ref::saturate<std::int16_t>(
                    scaled_ref::roundScaledQuotient(xre * dre + xim * dim, mag, s));
                const auto im = scaled_ref::saturate<std::int16_t>(
                    scaled_ref::roundScaledQuotient(xim * dre - xre * dim, mag, s));
                return std::int32_t(packComplex(re, im));
            },
            [&](int n) { return n > 7; });
}

TEST_P(VecDivCs16Scaled, InPlaceOverEitherSource)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::int16_t> d, x;
    for (const auto& c : complexDivCases)
    {
        d.insert(d.end(), {c.dre, c.dim});
        x.insert(x.end(), {c.xre, c.xim});
    }
    // One element per table row: 14 complex elements at scale -1.
    const int n = int(d.size() / 2);
    std::vector<std::int16_t> want(d.size()), overDivisors = d, overDividends = x;
    GetParam().fn(d.data(), x.data(), want.data(), n, -1);
    GetParam().fn(overDivisors.data(), x.data(), overDivisors.data(), n, -1);
    GetParam().fn(d.data(), overDividends.data(), overDividends.data(), n, -1);
    EXPECT_EQ(overDivisors, want);
    EXPECT_EQ(overDividends, want);
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivCs16Scaled, testing::ValuesIn(divCs16Copies), vec_test::CopyName());

class VecDivConstCs16Scaled : public testing::TestWithParam<Copy<ConstCs16Fn>>
{
};

TEST_P(VecDivConstCs16Scaled, WorkedCasesAtEveryPosition)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (const auto& c : complexDivCases)
    {
        // Rows with scales below -15 (-16 and -1023 in the table) are skipped for the by-constant
        // kernel.
        if (c.s < -15)
            continue;
        for (int pos = 0; pos < 11; ++pos)
        {
            std::vector<std::int16_t> x(22, 0), out(22);
            x[2 * std::size_t(pos)] = c.xre;
            x[2 * std::size_t(pos) + 1] = c.xim;
            // The constant divisor is passed packed; this kernel returns no flag.
            GetParam().fn(x.data(), packComplex(c.dre, c.dim), out.data(), 11, c.s);
            ASSERT_EQ(out[2 * std::size_t(pos)], c.wre) << "s=" << c.s << " pos=" << pos;
            ASSERT_EQ(out[2 * std::size_t(pos) + 1], c.wim) << "s=" << c.s << " pos=" << pos;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivConstCs16Scaled, testing::ValuesIn(constCs16Copies),
                         vec_test::CopyName());

// ---- int32 divisions ------------------------------------------------------------------------

class VecDivS32Scaled : public testing::TestWithParam<Copy<DivS32Fn>>
{
};

TEST_P(VecDivS32Scaled, WorkedCasesZeroDivisorsAndLayouts)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The last: 2^61 / (2^31 - 1) = 2^30 + 0.5000000002, which one double division rounds to
    // the half itself.
    const std::int32_t x[] = {INT32_MIN, 7, -7, 0, INT32_MIN, 5, 7, 3, 4194304};
    // The zero divisors in the second to fourth cases follow the saturation rule: a positive
    // dividend gives INT32_MAX, a negative one INT32_MIN, and 0 gives 0.
    const std::int32_t d[] = {-1, 0, 0, 0, 1, 2, 2, 5, INT32_MAX};
    const int s[] = {0, 0, 0, 0, 1, 0, 0, 0, -39};
    // INT32_MIN/-1 saturates to INT32_MAX; INT32_MIN with s=1 is -2^30; 5/2 and 7/2 round to 2 and
    // 4; 3/5 = 0.6 gives 1.
    const std::int32_t want[] = {INT32_MAX, INT32_MAX, INT32_MIN, 0, -1073741824, 2, 4, 1, 1073741825};
    for (int c = 0; c < 9; ++c)
        for (int pos = 0; pos < 7; ++pos)
        {
            std::vector<std::int32_t> dv(7, 1), xv(7, 0), out(7);
            dv[std::size_t(pos)] = d[c];
            xv[std::size_t(pos)] = x[c];
            const int flag = GetParam().fn(dv.data(), xv.data(), out.data(), 7, s[c]);
            EXPECT_EQ(flag != 0, d[c] == 0);
            ASSERT_EQ(out[std::size_t(pos)], want[c]) << "case " << c << " pos " << pos;
        }
    // Zeros at indices 2 and 7, so the flag is expected for every n of 3 or more.
    std::vector<std::int32_t> dd = {3, -2, 0, 7, 2, 1, -1, 0, 5},
                              xx = {10, 9, -4, INT32_MAX, -3, INT32_MIN, INT32_MIN, 0, 12};
    // The scales reach -1023 and 1022, far past any shift that fits in 32 bits.
    for (int sf : {-1023, -31, -1, 0, 1, 31, 1022})
        checkLayouts<std::int32_t, std::int32_t, std::int32_t>(
            dd, xx, 9,
            [&](const std::int32_t* a, const std::int32_t* b, std::int32_t* o, int n)
            { return GetParam().fn(a, b, o, n, sf); },
            [&](std::size_t i) { return divScaled<std::int32_t>(xx[i], dd[i], sf); },
            [&](int n) { return n > 2; });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivS32Scaled, testing::ValuesIn(divS32Copies), vec_test::CopyName());

class VecDivS32ByS16Scaled : public testing::TestWithParam<Copy<DivS32S16Fn>>
{
};

TEST_P(VecDivS32ByS16Scaled, WorkedCasesZeroDivisorsAndLayouts)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const std::int32_t x[] = {100000, -100000, 1, INT32_MAX, 65535, -7, 0};
    const std::int16_t d[] = {2, 3, 0, 1, 2, 0, 0};
    const int s[] = {0, 0, 0, -1, 1, 5, -5};
    // 100000/2 saturates to 32767 and -100000/3 to -32768; 1/0 and -7/0 saturate by sign;
    // INT32_MAX with s=-1 saturates; 65535/2 with s=1 is 16383.75, giving 16384.
    const std::int16_t want[] = {32767, -32768, 32767, 32767, 16384, -32768, 0};
    for (int c = 0; c < 7; ++c)
        for (int pos = 0; pos < 11; ++pos)
        {
            std::vector<std::int16_t> dv(11, 1);
            std::vector<std::int32_t> xv(11, 0);
            std::vector<std::int16_t> out(11);
            dv[std::size_t(pos)] = d[c];
            xv[std::size_t(pos)] = x[c];
            const int flag = GetParam().fn(dv.data(), xv.data(), out.data(), 11, s[c]);
            EXPECT_EQ(flag != 0, d[c] == 0);
            ASSERT_EQ(out[std::size_t(pos)], want[c]) << "case " << c << " pos " << pos;
        }
    // No exact halves here, so grouped and single elements agree with the reference.
    std::vector<std::int16_t> dd = {3, -7, 0, 9, 11, 1, -1, 0, 5, 13, -32768, 32767};
    std::vector<std::int32_t> xx = {10,        9, -4, INT32_MAX, -3, INT32_MIN,
                                    INT32_MIN, 0, 12, 1000001,   77, -65536};
    for (int sf : {-1023, -16, -1, 0, 1, 16, 1022})
        checkLayouts<std::int16_t, std::int32_t, std::int16_t>(
            dd, xx, 12,
            [&](const std::int16_t* a, const std::int32_t* b, std::int16_t* o, int n)
            { return GetParam().fn(a, b, o, n, sf); },
            [&](std::size_t i) { return divScaled<std::int16_t>(xx[i], dd[i], sf); },
            [&](int n) { return n > 2; });
}

// Single elements at the ends round exact halves to even.
// Exact halves round to even at every position, in the four-element groups (which share one
// division and round twice more) as in the single elements at the ends.
TEST_P(VecDivS32ByS16Scaled, ExactHalvesRoundToEvenAtEveryPosition)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct
    {
        std::int32_t x;
        std::int16_t d;
        int s;
        std::int16_t want;
    } cases[] = {{5, 2, 0, 2},  {7, 2, 0, 4},        {-5, 2, 0, -2},      {3, 1, 1, 2},
                 {3, 8, -2, 2}, {-24576, -6, 13, 0}, {65535, 2, 1, 16384}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 11; ++pos)
        {
            // Neighbours compute 1000/3, so whichever group holds pos also has other nonzero work.
            std::vector<std::int16_t> d(11, 3), out(11);
            std::vector<std::int32_t> x(11, 1000);
            d[std::size_t(pos)] = c.d;
            x[std::size_t(pos)] = c.x;
            GetParam().fn(d.data(), x.data(), out.data(), 11, c.s);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << "/" << c.d << " s=" << c.s << " pos=" << pos;
        }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivS32ByS16Scaled, testing::ValuesIn(divS32S16Copies),
                         vec_test::CopyName());

// ---- division by a constant -----------------------------------------------------------------

class VecDivConstS16Scaled : public testing::TestWithParam<Copy<ConstS16Fn>>
{
};

TEST_P(VecDivConstS16Scaled, WorkedCasesAtEveryPosition)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // 100/3 = 33.3 gives 33; -32768/-1 at s=-16 is 2^31, saturating to 32767; 5 at s=-20
    // saturates; -32768 at s=20 is -1/32, giving 0; 7/2 and 5/2 round half to even.
    const DivCase cases[] = {
        {100, 3, 0, 33},      {-100, 3, 0, -33},        {32767, -1, 0, -32767}, {-32768, -1, 0, 32767},
        {1000, 1, -6, 32767}, {-32768, -1, -16, 32767}, {1, -1, -16, -32768},   {0, -1, -16, 0},
        {5, 1, -20, 32767},   {-5, 1, -20, -32768},     {32767, 7, 20, 0},      {-32768, 1, 20, 0},
        {1, 1, -127, 32767},  {-1, 1, -127, -32768},    {7, 2, 0, 4},           {5, 2, 0, 2}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 27; ++pos)
        {
            std::vector<std::int16_t> x(27, 0), out(27);
            x[std::size_t(pos)] = std::int16_t(c.x);
            GetParam().fn(x.data(), std::int16_t(c.d), out.data(), 27, c.s);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << "/" << c.d << " s=" << c.s << " pos=" << pos;
        }
}

TEST_P(VecDivConstS16Scaled, EveryLengthAndAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::int16_t> x;
    for (int i = 0; i < 27; ++i)
        x.push_back(std::int16_t(i * 2459 - 32768));
    for (int s : {-20, -1, 0, 3})
        checkLayouts<std::int16_t, std::int16_t, std::int16_t>(
            x, x, 27,
            [&](const std::int16_t* a, const std::int16_t*, std::int16_t* o, int n)
            {
                GetParam().fn(a, 7, o, n, s);
                return 0;
            },
            [&](std::size_t i) { return divScaled<std::int16_t>(x[i], 7, s); }, [](int) { return false; });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivConstS16Scaled, testing::ValuesIn(constS16Copies),
                         vec_test::CopyName());

class VecDivConstU8Scaled : public testing::TestWithParam<Copy<ConstU8Fn>>
{
};

TEST_P(VecDivConstU8Scaled, WorkedCasesAndLayouts)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // 255/2 = 127.5 rounds to 128; 200 at s=-1 and 255 at s=-23 saturate to 255; 3*4/7 is about
    // 1.71, giving 2; 1/2 gives 0.
    const DivCase cases[] = {
        {255, 2, 0, 128}, {200, 1, -1, 255}, {255, 1, -23, 255}, {3, 7, -2, 2}, {1, 2, 0, 0}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 35; ++pos)
        {
            std::vector<std::uint8_t> x(35, 0), out(35);
            x[std::size_t(pos)] = std::uint8_t(c.x);
            GetParam().fn(x.data(), std::uint8_t(c.d), out.data(), 35, c.s);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << "/" << c.d << " s=" << c.s << " pos=" << pos;
        }
    std::vector<std::uint8_t> x;
    // Wraps modulo 256; the divisor below is fixed at 9.
    for (int i = 0; i < 40; ++i)
        x.push_back(std::uint8_t(i * 53 + 7));
    for (int s : {-23, 0, 2})
        checkLayouts<std::uint8_t, std::uint8_t, std::uint8_t>(
            x, x, 40,
            [&](const std::uint8_t* a, const std::uint8_t*, std::uint8_t* o, int n)
            {
                GetParam().fn(a, 9, o, n, s);
                return 0;
            },
            [&](std::size_t i) { return divScaled<std::uint8_t>(x[i], 9, s); }, [](int) { return false; });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivConstU8Scaled, testing::ValuesIn(constU8Copies), vec_test::CopyName());

class VecDivConstRevU16 : public testing::TestWithParam<Copy<RevU16Fn>>
{
};

// Here the constant is the dividend and each element of d is a divisor, with no scale. A zero
// divisor gives 65535 even for a dividend of 0, and sets the flag; 65535/2 = 32767.5 rounds to
// 32768, 65533/2 to 32766, 32769/2 to 16384, 3/6 to 0 and 9/6 to 2.
TEST_P(VecDivConstRevU16, WorkedCasesAtEveryPosition)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct
    {
        std::uint16_t value, d, want;
    } cases[] = {{100, 0, 65535},   {0, 0, 65535},  {0, 5, 0}, {65535, 1, 65535}, {65535, 2, 32768},
                 {65535, 3, 21845}, {1000, 3, 333}, {5, 2, 2}, {7, 2, 4},         {65533, 2, 32766},
                 {32769, 2, 16384}, {3, 6, 0},      {9, 6, 2}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 27; ++pos)
        {
            // Every other divisor is 1, so the neighbours must return the value itself.
            std::vector<std::uint16_t> d(27, 1), out(27);
            d[std::size_t(pos)] = c.d;
            const int flag = GetParam().fn(d.data(), c.value, out.data(), 27);
            EXPECT_EQ(flag != 0, c.d == 0);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.value << "/" << c.d << " pos=" << pos;
            ASSERT_EQ(out[std::size_t(pos == 0 ? 1 : 0)], c.value);
        }
}

TEST_P(VecDivConstRevU16, EveryLengthAndAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The zero at index 10 means the flag is expected from n=11 on; 65535 as a divisor gives a
    // quotient of 0 or 1.
    std::vector<std::uint16_t> d = {2, 1, 6, 3, 10, 65535, 2, 4, 14, 1, 0, 22, 2, 7, 18, 2, 3, 30, 1, 2};
    for (std::uint16_t value : {std::uint16_t(9), std::uint16_t(65535), std::uint16_t(32767)})
        checkLayouts<std::uint16_t, std::uint16_t, std::uint16_t>(
            d, d, 20,
            [&](const std::uint16_t* a, const std::uint16_t*, std::uint16_t* o, int n)
            { return GetParam().fn(a, value, o, n); },
            [&](std::size_t i)
            { return d[i] == 0 ? 65535 : std::int64_t(scaled_ref::roundDivHalfEven(value, d[i])); },
            [](int n) { return n > 10; });
}

// Every value/divisor pair whose quotient is exactly halfway between two integers.
TEST_P(VecDivConstRevU16, EveryExactHalfRoundsToEven)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // value / d = k + 1/2  <=>  value = odd * d / 2 with d even.
    std::vector<std::vector<std::uint16_t>> tieDivisors(65536);
    // For each even d, the values d/2, 3d/2, 5d/2, ... up to 65535 are exactly halfway, so each
    // value collects every even divisor that ties with it.
    for (std::uint32_t d = 2; d <= 65534; d += 2)
        for (std::uint32_t value = d / 2; value <= 65535; value += d)
            tieDivisors[value].push_back(std::uint16_t(d));
    std::vector<std::uint16_t> out;
    for (std::uint32_t value = 1; value <= 65535; ++value)
    {
        const auto& d = tieDivisors[value];
        if (d.empty()) // 32768: no even divisor up to 65534 leaves an odd cofactor
            continue;
        out.resize(d.size());
        // One call per value, with all its tie divisors as the vector; none is zero, so the flag
        // must be 0.
        EXPECT_EQ(GetParam().fn(d.data(), std::uint16_t(value), out.data(), int(d.size())), 0);
        for (std::size_t i = 0; i < d.size(); ++i)
            ASSERT_EQ(out[i], std::uint16_t(scaled_ref::roundDivHalfEven(value, d[i])))
                << value << "/" << d[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecDivConstRevU16, testing::ValuesIn(revU16Copies), vec_test::CopyName());

} // namespace
