// Division and square roots of double and complex arrays: quotients and roots against double or
// long double references within the bounds stated per test, special values (signed zeros,
// infinities, NaN, subnormals, range extremes) at every position of short and long vectors, in
// place and out of place with canaries, the zero-divisor and negative flags, the MXCSR
// invalid flag, the copies' agreements and their documented differences, n < 1.
#include "ElementTestSupport.h"

#include "vec_divroot.h"

#include <complex>
#include <cstdlib>

#include <xmmintrin.h>

using namespace elem_test;

namespace
{
const double dinf = std::numeric_limits<double>::infinity();
const double dnan = std::numeric_limits<double>::quiet_NaN();

// Distance in ulps of a double result from a long double reference.
double ulpsDouble(double got, long double want)
{
    if (std::isnan((double)want))
        return std::isnan(got) ? 0 : INFINITY;
    if (std::isinf((double)want) || std::isinf(got))
        return got == (double)want ? 0 : INFINITY;
    const int e = want == 0 ? -1022 : std::max(std::ilogb((double)std::fabs(want)), -1022);
    return double(std::fabs((long double)got - want) / std::ldexp(1.0L, e - 52));
}

// Restores the MXCSR on scope exit.
struct SavedCsr
{
    unsigned saved = _mm_getcsr();
    ~SavedCsr() { _mm_setcsr(saved); }
};

// ---- Double division --------------------------------------------------------------------------

double zeroDivisorResult(double x)
{
    return x > 0 ? dinf : (x < 0 ? -dinf : dnan);
}

// What every directly divided element gives: the IEEE quotient, and for a zero divisor of either
// sign +-Inf by the dividend's sign, NaN for a zero or NaN dividend.
double directQuotient(double d, double x)
{
    return d == 0 ? zeroDivisorResult(x) : x / d;
}

bool sameQuotient(double got, double want)
{
    return std::isnan(want) ? std::isnan(got) : sameBits(got, want);
}

// A quotient from a block's shared reciprocal is corrected by its residual to within half an ulp
// and a vanishing part of one, then rounded to a multiple of four ulps (two more at most).
// Directly divided quotients are closer still.
constexpr double divisionBoundUlps = 2.5 + 1.0 / 1024;

// Random quotients within the bound; between them (so that every block's shared reciprocal
// varies) exactly representable quotients of up to 40 significant bits of varied divisors, which
// must come back exact; the same in place.
TEST(VecDivRootDivF64, QuotientsWithinBoundAndExactQuotientsExact)
{
    std::mt19937 rng(112);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    std::uniform_int_distribution<int> expo(-240, 240), shift(-40, 40), oddDivisor(0, 2047);
    std::uniform_int_distribution<std::int64_t> bits40(1, (std::int64_t(1) << 40) - 1);
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_f64)))
    {
        // A block whose shared reciprocal alone puts -121986 / 502 four ulps off -243.
        alignas(16) const double d[8] = {502, 243, 159, 764, 880, 111, 274, 204};
        alignas(16) const double want[8] = {-243, 17, -1, 0.75, 1e6, -3, 5, 4096};
        alignas(16) double x[8], q[8];
        for (int j = 0; j < 8; ++j)
            x[j] = want[j] * d[j];
        EXPECT_EQ(c.fn(d, x, q, 8), 0);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(q[j], want[j]) << c.name << " " << x[j] << " / " << d[j];

        for (int n : lengths())
            for (std::size_t off = 0; off < 16; off += 8)
            {
                const std::size_t count = static_cast<std::size_t>(n);
                std::vector<double> d(count), x(count), exact(count, dnan);
                for (std::size_t i = 0; i < count; ++i)
                {
                    const double sign = rng() & 1 ? -1 : 1;
                    if (rng() & 1)
                    {
                        d[i] = sign * std::ldexp(u(rng), expo(rng));
                        x[i] = std::ldexp(u(rng), expo(rng)) * (rng() & 1 ? -1 : 1);
                        continue;
                    }
                    d[i] = sign * std::ldexp(double(2 * oddDivisor(rng) + 1), shift(rng));
                    exact[i] = std::ldexp(double(bits40(rng)), shift(rng)) * (rng() & 1 ? -1 : 1);
                    x[i] = exact[i] * d[i]; // at most 52 significant bits: exact
                }
                EdgeSource<double> ds(d), xs(x);
                Buffer<double> out(count, off);
                ASSERT_EQ(c.fn(ds.data(), xs.data(), out.data(), n), 0);
                ASSERT_TRUE(out.canariesIntact());
                const auto q = out.get();
                for (std::size_t i = 0; i < count; ++i)
                {
                    if (std::isnan(exact[i]))
                        ASSERT_LE(ulpsDouble(q[i], (long double)x[i] / d[i]), divisionBoundUlps)
                            << c.name << " n=" << n << " i=" << i << ": " << x[i] << " / " << d[i];
                    else
                        ASSERT_EQ(q[i], exact[i])
                            << c.name << " n=" << n << " i=" << i << ": " << x[i] << " / " << d[i];
                }
                Buffer<double> inPlace(count, off);
                inPlace.set(x);
                ASSERT_EQ(c.fn(d.data(), inPlace.data(), inPlace.data(), n), 0); // on the dividends
                ASSERT_EQ(0, std::memcmp(inPlace.get().data(), q.data(), count * 8)) << c.name << " in place";
            }
    }
}

struct DivisionBlock
{
    const char* what;
    double d[8];
    double x[8];
    bool zeroFlag;
};

// Blocks the shared reciprocal cannot serve, and served blocks with special dividends: each
// element must be the direct quotient (signed zeros included), with the zero-divisor flag
// exactly when a divisor is zero, whatever the neighbours and partners are. Each block runs as a
// block of eight, after a head element, and as single tail elements.
TEST(VecDivRootDivF64, SpecialBlocksGiveTheDirectQuotients)
{
    const double nanOnes = fromBits<double>(0x7FFFFFFFFFFFFFFFull);
    const double negNanOnes = fromBits<double>(0xFFFFFFFFFFFFFFFFull);
    const double x0 = 1.1006560818725246e-05;
    const DivisionBlock blocks[] = {
        {"zero beside an infinite partner", {0, 3, 3, 3, dinf, 3, 3, 3}, {5, 6, 6, 6, 5, 6, 6, 6}, true},
        {"-0 beside an infinite partner", {-0.0, 3, 3, 3, dinf, 3, 3, 3}, {5, 6, -6, 6, -5, 6, 6, 6}, true},
        {"zeros beside NaN partners", {3, 0, 3, -0.0, 7, dnan, -2, dnan}, {6, -5, 6, 0, 6, 6, 6, 6}, true},
        {"NaN over zero beside a large partner",
         {1e300, 0.5, -0.0, 3, 1e10, 3, 1e-10, 3},
         {6, 6, dnan, 6, 6, 6, 6, 6},
         true},
        {"normal product, subnormal partial product",
         {2.2250738585072009e-308, 3, 1e300, 3, 1e-10, 3, 1, 3},
         {x0, x0, x0, x0, x0, x0, x0, x0},
         false},
        {"subnormal divisor, large partner",
         {1e-310, 3, 3, 3, 1e300, 3, 3, 3},
         {1e-300, 6, 6, 6, 6, 6, 6, 6},
         false},
        {"huge divisor, tiny partner",
         {1e308, 3, 3, 3, 1e-300, 3, 3, 3},
         {1e300, 6, 6, 6, 6, 6, 6, 6},
         false},
        {"partner product overflows", {1e200, 3, 3, 3, 1e200, 3, 3, 3}, {1e-300, 6, 6, 6, 6, 6, 6, 6}, false},
        {"infinite divisor, infinite dividend",
         {dinf, 3, -dinf, 3, 3, 3, 3, 3},
         {6, dinf, -5, 6, -dinf, 6, 6, 6},
         false},
        {"largest dividends over ones",
         {1, 1, 1, 1, 1, 1, 1, 1},
         {DBL_MAX, -DBL_MAX, 2, 3, 4, 5, 6, 7},
         false},
        {"NaN dividends with every payload bit set",
         {3, 3, 3, 3, 3, 3, 3, 3},
         {nanOnes, 6, negNanOnes, 6, 6, 6, 6, 6},
         false},
        {"signed zero dividends", {3, -3, 2, -2, 1, -1, 7, 7}, {0, 0, -0.0, -0.0, 6, 6, 0, 7}, false},
        {"subnormal quotients",
         {1e10, 3, -1e10, 3, 1e300, 3, 3, 3},
         {1e-300, 6, 3e-300, 6, 5e-9, 6, 6, 6},
         false},
    };
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_f64)))
        for (const auto& b : blocks)
            for (int layout = 0; layout < 3; ++layout)
            {
                // 0: one block of eight; 1: a head element (dst off a 16-byte boundary) first;
                // 2: the first seven alone, divided as single elements.
                const int lead = layout == 1 ? 1 : 0;
                const int n = layout == 2 ? 7 : 8 + lead;
                std::vector<double> d(std::size_t(n), 1.0), x(std::size_t(n), 1.0);
                bool anyZero = false;
                for (int j = 0; j + lead < n; ++j)
                {
                    d[std::size_t(j + lead)] = b.d[j];
                    x[std::size_t(j + lead)] = b.x[j];
                    anyZero = anyZero || b.d[j] == 0;
                }
                Buffer<double> out(d.size(), layout == 1 ? 8 : 0);
                const int flag = c.fn(d.data(), x.data(), out.data(), n);
                EXPECT_EQ(flag != 0, anyZero) << c.name << " " << b.what << " layout " << layout;
                if (layout == 0)
                    EXPECT_EQ(flag != 0, b.zeroFlag) << b.what;
                const auto q = out.get();
                for (int i = 0; i < n; ++i)
                    EXPECT_TRUE(
                        sameQuotient(q[std::size_t(i)], directQuotient(d[std::size_t(i)], x[std::size_t(i)])))
                        << c.name << " " << b.what << " layout " << layout << ": " << x[std::size_t(i)]
                        << " / " << d[std::size_t(i)] << " gave " << q[std::size_t(i)];
            }
}

// A zero divisor at every position (head, block, tail) among varied neighbours, special ones
// included: its element and the flag follow the zero rule, the neighbours stay within the bound;
// without the zero the flag stays clear (a NaN divisor sets none).
TEST(VecDivRootDivF64, ZeroDivisorsAmongVariedNeighbours)
{
    const std::vector<double> divisorPool = {3.0,  -7.25, 502.0, 0.1,   1e300, -1e-300, 1e-310,
                                             dinf, -dinf, dnan,  1e-10, 2.0,   1e200,   -1.0};
    const std::vector<double> dividends = {5.0, -5.0, 0.0, -0.0, dnan, dinf, -dinf, 1e-310};
    std::mt19937 rng(7);
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_f64)))
        for (int n : {1, 2, 7, 8, 9, 17, 40})
            for (std::size_t off = 0; off < 16; off += 8)
                for (int at = 0; at < n; ++at)
                {
                    const std::size_t count = static_cast<std::size_t>(n);
                    std::vector<double> d = mixedData<double>(count, divisorPool, rng() % 64),
                                        x = mixedData<double>(count, dividends, rng() % 64);
                    const double replaced = d[std::size_t(at)];
                    d[std::size_t(at)] = at % 2 ? -0.0 : 0.0;
                    x[std::size_t(at)] = dividends[std::size_t(at) % dividends.size()];
                    Buffer<double> out(count, off);
                    ASSERT_NE(c.fn(d.data(), x.data(), out.data(), n), 0)
                        << c.name << " n=" << n << " at=" << at << " off=" << off;
                    auto q = out.get();
                    ASSERT_TRUE(sameQuotient(q[std::size_t(at)], zeroDivisorResult(x[std::size_t(at)])))
                        << c.name << " n=" << n << " at=" << at << " got " << q[std::size_t(at)];
                    for (std::size_t i = 0; i < count; ++i)
                        if (i != std::size_t(at))
                            ASSERT_LE(ulpsDouble(q[i], (long double)x[i] / d[i]), divisionBoundUlps)
                                << c.name << " neighbour " << i << ": " << x[i] << " / " << d[i] << " gave "
                                << q[i];
                    d[std::size_t(at)] = replaced;
                    ASSERT_EQ(c.fn(d.data(), x.data(), out.data(), n), 0)
                        << c.name << " n=" << n << " at=" << at;
                }
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_f64)))
    {
        alignas(16) const double third[8] = {3, 3, 3, 3, 3, 3, 3, 3};
        alignas(16) const double one[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        alignas(16) double q[8];
        EXPECT_EQ(c.fn(third, one, q, 8), 0);
        EXPECT_EQ(bitsOf(q[0]) & 3u, 0u) << "shared-reciprocal quotients are multiples of four ulps";
    }
}

// ---- Complex divisions ------------------------------------------------------------------------

template <typename T>
void checkComplexDivision(int (*fn)(const T*, const T*, T*, int), const char* name, double bound)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int n : lengths())
        for (std::size_t off = 0; off < 16; off += 8)
        {
            std::vector<T> a(2 * static_cast<std::size_t>(n)), b(a.size());
            for (auto& v : a)
                v = T(u(rng));
            for (auto& v : b)
                v = T(u(rng));
            const int zeroAt = n > 3 ? n / 2 : -1;
            if (zeroAt >= 0)
                a[2 * zeroAt] = T(0), a[2 * zeroAt + 1] = T(-0.0);
            EdgeSource<T> as(a), bs(b);
            Buffer<T> out(a.size(), off);
            const int flag = fn(as.data(), bs.data(), out.data(), n);
            ASSERT_EQ(flag != 0, zeroAt >= 0) << name;
            ASSERT_TRUE(out.canariesIntact());
            const auto q = out.get();
            for (int i = 0; i < n; ++i)
            {
                if (i == zeroAt)
                {
                    ASSERT_TRUE(std::isnan(q[2 * i]) && std::isnan(q[2 * i + 1])) << name;
                    continue;
                }
                const std::complex<long double> ca(a[2 * i], a[2 * i + 1]), cb(b[2 * i], b[2 * i + 1]);
                const auto want = cb / ca;
                const long double scale = std::abs(cb) / std::abs(ca);
                ASSERT_LE(std::fabs(q[2 * i] - want.real()), bound * scale)
                    << name << " n=" << n << " i=" << i;
                ASSERT_LE(std::fabs(q[2 * i + 1] - want.imag()), bound * scale) << name;
            }
            std::vector<T> inPlace = b;
            fn(a.data(), inPlace.data(), inPlace.data(), n);
            for (std::size_t k = 0; k < inPlace.size(); ++k)
                ASSERT_TRUE(sameBits(inPlace[k], q[k]) || (std::isnan(inPlace[k]) && std::isnan(q[k])));
        }
}

TEST(VecDivRootDivComplex, QuotientsWithinBoundAndZeroDivisorsFlagged)
{
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_c32)))
        checkComplexDivision<float>(c.fn, c.name, 8 * FLT_EPSILON);
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_c64)))
        checkComplexDivision<double>(c.fn, c.name, 4 * DBL_EPSILON);
}

TEST(VecDivRootDivComplex, DocumentedCases)
{
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_c32)))
    {
        const float a[2] = {3, 4}, b[2] = {1, 2}, z[2] = {0, 0}, o[2] = {1, 1};
        float q[2];
        EXPECT_EQ(c.fn(a, b, q, 1), 0);
        EXPECT_NEAR(q[0], 0.44f, 1e-6f);
        EXPECT_NEAR(q[1], 0.08f, 1e-6f);
        EXPECT_NE(c.fn(z, o, q, 1), 0);
        EXPECT_TRUE(std::isnan(q[0]) && std::isnan(q[1]));
    }
    for (auto c : supported(ELEM_SSE_COPIES(vec_div_c64)))
    {
        const double a[2] = {3, 4}, b[2] = {1, 2}, z[2] = {0, 0}, f[2] = {5, 5};
        double q[4];
        EXPECT_EQ(c.fn(a, b, q, 1), 0);
        EXPECT_LE(ulpsDouble(q[0], 0.44L), 4);
        EXPECT_LE(ulpsDouble(q[1], 0.08L), 4);
        EXPECT_NE(c.fn(z, f, q, 1), 0);
        EXPECT_TRUE(std::isnan(q[0]) && std::isnan(q[1]));
        const double big[4] = {1e100, 0, 1e100, 0}, div[4] = {2, 4, 6, 8};
        EXPECT_EQ(c.fn(big, div, q, 2), 0);
        EXPECT_LE(ulpsDouble(q[0], 2e-100L), 1);
        EXPECT_LE(ulpsDouble(q[3], 8e-100L), 1);
        const double infBeside[4] = {dinf, 0, 1, 0}, num[4] = {1, 1, 3, 7};
        c.fn(infBeside, num, q, 2);
        EXPECT_EQ(q[2], 3.0);
        EXPECT_EQ(q[3], 7.0);
        const double nanDiv[2] = {dnan, 0};
        EXPECT_EQ(c.fn(nanDiv, num, q, 1), 0);
        EXPECT_TRUE(std::isnan(q[0]) && std::isnan(q[1]));
    }
}

// ---- Double square root -----------------------------------------------------------------------

bool emulated()
{
    return std::getenv("TLS_TEST_EMULATED") != nullptr;
}

// The bound of the refined root, whatever the processor's estimate (relative error up to
// 1.5 * 2^-12): the correctly rounded root, or its neighbour when the exact root lies within
// 2^-8 ulps of the midpoint between them (the corrected root is within half an ulp and about
// 2^-30 of one). The long double root locates the exact one to 2^-11 ulps.
bool roundedOrNearMidpoint(double got, double x)
{
    const double rounded = std::sqrt(x);
    if (sameBits(got, rounded))
        return true;
    if (std::llabs(std::int64_t(bitsOf(got) - bitsOf(rounded))) != 1)
        return false;
    const long double midpoint = ((long double)got + rounded) / 2; // exact in long double
    const long double ulp = std::fabs((long double)got - rounded);
    return std::fabs(sqrtl((long double)x) - midpoint) <= ulp / 256;
}

TEST(VecDivRootSqrtF64, RefinedRootsRoundedSpecialsExactAndFlag)
{
    const std::vector<double> pool = {0.0, -0.0, dinf, 1e-310, 5e-324, DBL_MIN, DBL_MAX,
                                      2.0, 4.0,  0.25, 3.0,    1e300,  7e-300};
    for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_f64)))
        for (int n : lengths())
            for (std::size_t off = 0; off < 16; off += 8)
            {
                const auto x =
                    mixedData<double>(static_cast<std::size_t>(n), pool, unsigned(n) + unsigned(off));
                std::vector<double> pos = x; // non-negative, signed zeros kept
                for (auto& v : pos)
                    v = v == 0 ? v : std::fabs(v);
                EdgeSource<double> src(pos);
                Buffer<double> out(pos.size(), off);
                ASSERT_EQ(c.fn(src.data(), out.data(), n), 0) << c.name;
                ASSERT_TRUE(out.canariesIntact());
                const auto r = out.get();
                for (int i = 0; i < n; ++i)
                {
                    if (!(pos[i] > DBL_MIN) || std::isinf(pos[i]))
                        ASSERT_TRUE(sameBits(r[i], std::sqrt(pos[i])))
                            << c.name << " exact root of " << pos[i] << " at " << i;
                    else
                        ASSERT_TRUE(roundedOrNearMidpoint(r[i], pos[i]))
                            << c.name << " root of " << pos[i] << " gave " << r[i];
                }
                Buffer<double> same(pos.size(), off);
                same.set(pos);
                c.fn(same.data(), same.data(), n);
                ASSERT_EQ(0, std::memcmp(same.get().data(), r.data(), r.size() * 8)) << "in place";
            }
}

// Values whose roots lie within about 2^-45 ulps of a midpoint between two doubles, the hardest
// to round: for c = 1 (mod 8) and an odd m in [2^53, 2^54) with m^2 = c (mod 2^54), found by
// lifting a square root of c bit by bit, X = (m^2 - c) / 2^54 has its root a hair (c / 4m ulps)
// from the midpoint m / 2^27; X is scaled by even powers of two.
std::vector<double> hardToRoundRoots(std::mt19937_64& rng)
{
    using U = unsigned __int128;
    const U mod = U(1) << 54, half = U(1) << 53;
    std::vector<double> v;
    for (int c = -1023; c <= 1023; c += 8)
    {
        const U target = c < 0 ? mod - U(-c) : U(c);
        U r = 1;
        for (int k = 3; k < 54; ++k)
            if (((r * r - target) & ((U(1) << (k + 1)) - 1)) != 0)
                r += U(1) << (k - 1);
        for (U m : {r, mod - r, (r + half) % mod, (mod - r + half) % mod})
        {
            if (m < half)
                continue;
            const U x = (c < 0 ? m * m + U(-c) : m * m - U(c)) >> 54;
            if (x >= half && (x & 1) != 0)
                continue; // 54 significant bits: no double
            v.push_back(std::ldexp(double(std::uint64_t(x)), 2 * (int(rng() % 800) - 400)));
        }
    }
    return v;
}

// Refined roots of many random normal values, of the hardest to round, and of a value the
// uncorrected method put two ulps off: each correctly rounded, or its neighbour only where the
// exact root lies a hair from the midpoint between them.
TEST(VecDivRootSqrtF64, RefinedRootsWithinOneUlpOverRandomAndHardCases)
{
    std::mt19937_64 rng(114);
    std::uniform_int_distribution<int> expo(-1000, 1000);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::vector<double> x = hardToRoundRoots(rng);
    for (double v : {15.244971298520223, 2.0, 0.5, DBL_MAX, std::nextafter(DBL_MIN, 1.0)})
        x.push_back(v);
    const std::size_t randomCount = emulated() ? (1u << 16) : (1u << 20);
    while (x.size() < randomCount)
        x.push_back(std::ldexp(mantissa(rng), expo(rng)));
    for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_f64)))
    {
        Buffer<double> out(x.size(), 0);
        ASSERT_EQ(c.fn(x.data(), out.data(), int(x.size())), 0);
        const auto r = out.get();
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_TRUE(roundedOrNearMidpoint(r[i], x[i]))
                << c.name << " root of " << x[i] << " gave " << r[i] << ", correctly rounded "
                << std::sqrt(x[i]);
    }
}

TEST(VecDivRootSqrtF64, NegativeElementsFlagAndInvalidFlagRestored)
{
    const SavedCsr saved;
    for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_f64)))
        for (int n : {1, 3, 4, 9, 40})
            for (int at = 0; at < n; ++at)
            {
                std::vector<double> x(static_cast<std::size_t>(n), 9.0), r(x.size());
                x[at] = -4.0;
                _mm_setcsr(saved.saved & ~0x3Fu);
                EXPECT_NE(c.fn(x.data(), r.data(), n), 0);
                EXPECT_TRUE(std::isnan(r[at]));
                EXPECT_EQ(_mm_getcsr() & 1u, 0u) << "invalid flag left set";
                _mm_setcsr((saved.saved & ~0x3Fu) | 1u);
                c.fn(x.data(), r.data(), n);
                EXPECT_EQ(_mm_getcsr() & 1u, 1u) << "the caller's own invalid flag was removed";
                x[at] = -0.0;
                EXPECT_EQ(c.fn(x.data(), r.data(), n), 0);
                EXPECT_TRUE(sameBits(r[at], -0.0));
                x[at] = -dnan;
                EXPECT_EQ(c.fn(x.data(), r.data(), n), 0);
                EXPECT_TRUE(std::isnan(r[at]));
            }
    for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_f64)))
    {
        const double tiny = 5e-324;
        double r;
        c.fn(&tiny, &r, 1);
        EXPECT_EQ(r, std::ldexp(1.0, -537));
    }
}

// ---- Complex square roots ---------------------------------------------------------------------

struct RootCase
{
    double re, im, wantRe, wantIm;
};

TEST(VecDivRootSqrtComplex, DocumentedRoots)
{
    const RootCase cases[] = {{3, 4, 2, 1}, {3, -4, 2, -1}, {-3, 4, 1, 2}, {-4, 0, 0, 2}, {0, 0, 0, 0}};
    for (int n : {1, 2, 3, 5, 8, 9, 17})
        for (const auto& k : cases)
        {
            std::vector<double> d(2 * static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                d[2 * i] = k.re, d[2 * i + 1] = k.im;
            std::vector<float> f(d.begin(), d.end());
            for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_c64)))
            {
                std::vector<double> r(d.size());
                c.fn(d.data(), r.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(r[2 * i] == k.wantRe && r[2 * i + 1] == k.wantIm)
                        << c.name << " " << k.re << "," << k.im;
            }
            for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_c32)))
            {
                std::vector<float> r(f.size());
                c.fn(f.data(), r.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_NEAR(r[2 * i], k.wantRe, 4e-7) << c.name;
                    ASSERT_NEAR(r[2 * i + 1], k.wantIm, 4e-7) << c.name;
                }
            }
        }
    // -4 - 0i: the copies read the sign of the zero differently.
    const float f[2] = {-4.0f, -0.0f};
    const double d[2] = {-4.0, -0.0};
    float r[2];
    double rd[2];
    if (vec_test::processorHas(vec_test::needsSse42))
    {
        vec_sqrt_c32_sse42(f, r, 1);
        EXPECT_EQ(r[0], 0.0f);
        EXPECT_NEAR(r[1], 2.0f, 4e-7f);
        vec_sqrt_c64_sse42(d, rd, 1);
        EXPECT_TRUE(rd[0] == 0 && rd[1] == 2.0);
    }
    if (vec_test::processorHas(vec_test::needsSse3))
    {
        vec_sqrt_c32_sse3(f, r, 1);
        EXPECT_EQ(r[0], 0.0f);
        EXPECT_NEAR(r[1], -2.0f, 4e-7f);
    }
}

// Principal roots of random and special elements against long double, at every length and
// offset, in place equal to out of place; tiny elements stay finite.
TEST(VecDivRootSqrtComplex, RootsWithinBoundEverywhere)
{
    std::mt19937 rng(114);
    std::uniform_real_distribution<double> u(-4.0, 4.0);
    const auto c64 = supported(ELEM_SSE_COPIES(vec_sqrt_c64));
    const auto c32 = supported(ELEM_SSE_COPIES(vec_sqrt_c32));
    for (int n : lengths())
        for (std::size_t off = 0; off < 16; off += 8)
        {
            std::vector<double> d(2 * static_cast<std::size_t>(n));
            for (auto& v : d)
                v = u(rng);
            if (n > 4)
            {
                d[2] = 1e-20, d[3] = 1e-20; // halved squares underflow in float: exact method
                d[4] = 0, d[5] = 0;
                d[2 * n - 2] = -2.5, d[2 * n - 1] = 0;
            }
            std::vector<float> f(d.begin(), d.end());
            for (auto c : c64)
            {
                Buffer<double> out(d.size(), off);
                c.fn(d.data(), out.data(), n);
                ASSERT_TRUE(out.canariesIntact());
                const auto r = out.get();
                std::vector<double> inPlace = d;
                c.fn(inPlace.data(), inPlace.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    const auto want = std::sqrt(std::complex<long double>(d[2 * i], d[2 * i + 1]));
                    const long double mag = std::abs(want);
                    ASSERT_LE(std::fabs(r[2 * i] - want.real()), 4 * DBL_EPSILON * mag) << c.name << " " << i;
                    ASSERT_LE(std::fabs(r[2 * i + 1] - want.imag()), 4 * DBL_EPSILON * mag) << c.name;
                    ASSERT_TRUE(sameBits(r[2 * i], inPlace[2 * i]) &&
                                sameBits(r[2 * i + 1], inPlace[2 * i + 1]));
                }
            }
            for (auto c : c32)
            {
                Buffer<float> out(f.size(), off);
                c.fn(f.data(), out.data(), n);
                ASSERT_TRUE(out.canariesIntact());
                const auto r = out.get();
                Buffer<float> same(f.size(), off);
                same.set(f);
                c.fn(same.data(), same.data(), n);
                ASSERT_EQ(0, std::memcmp(r.data(), same.get().data(), r.size() * 4)) << c.name;
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_TRUE(std::isfinite(r[2 * i]) && std::isfinite(r[2 * i + 1]));
                    if (std::fabs(f[2 * i]) < 1e-18f && std::fabs(f[2 * i + 1]) < 1e-18f && f[2 * i] != 0)
                        continue; // halved squares lose precision down there: finite is all we ask
                    const auto want = std::sqrt(std::complex<long double>(f[2 * i], f[2 * i + 1]));
                    const long double mag = std::abs(want);
                    ASSERT_LE(std::fabs(r[2 * i] - want.real()), 8 * FLT_EPSILON * mag + 1e-30L)
                        << c.name << " " << i;
                    ASSERT_LE(std::fabs(r[2 * i + 1] - want.imag()), 8 * FLT_EPSILON * mag + 1e-30L)
                        << c.name;
                }
            }
        }
}

// ---- The two copies ---------------------------------------------------------------------------

// Same body in both copies: bit-identical results, specials included; the complex float root
// agrees wherever the copies' documented differences (signed zeros and NaN parts, the SSE3
// copy's exact head, groups of four against groups of eight) do not apply.
TEST(VecDivRootCopies, SseCopiesAgreeBitForBit)
{
    if (!vec_test::processorHas(vec_test::needsSse42))
        GTEST_SKIP();
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> u(-8.0, 8.0);
    const std::vector<double> pool = {0.0, -0.0, dinf, -dinf, dnan, 1e-310, DBL_MAX, 3.0, -2.0};
    for (int n : {1, 7, 8, 9, 33, 1000})
    {
        auto a = mixedData<double>(2 * static_cast<std::size_t>(n), pool, unsigned(n));
        auto b = mixedData<double>(2 * static_cast<std::size_t>(n), pool, unsigned(n + 3));
        std::vector<double> r1(a.size()), r2(a.size());
        auto same = [&](const char* what)
        {
            for (std::size_t k = 0; k < r1.size(); ++k)
                ASSERT_TRUE(sameBits(r1[k], r2[k]) || (std::isnan(r1[k]) && std::isnan(r2[k])))
                    << what << " " << k;
        };
        EXPECT_EQ(vec_div_f64_sse42(a.data(), b.data(), r1.data(), 2 * n),
                  vec_div_f64_sse3(a.data(), b.data(), r2.data(), 2 * n));
        same("div_f64");
        EXPECT_EQ(vec_div_c64_sse42(a.data(), b.data(), r1.data(), n),
                  vec_div_c64_sse3(a.data(), b.data(), r2.data(), n));
        same("div_c64");
        vec_sqrt_c64_sse42(a.data(), r1.data(), n);
        vec_sqrt_c64_sse3(a.data(), r2.data(), n);
        same("sqrt_c64");
        EXPECT_EQ(vec_sqrt_f64_sse42(a.data(), r1.data(), 2 * n),
                  vec_sqrt_f64_sse3(a.data(), r2.data(), 2 * n));
        same("sqrt_f64");
        std::vector<float> fa(a.size()), fb(a.size()), q1(a.size()), q2(a.size());
        for (std::size_t k = 0; k < a.size(); ++k)
            fa[k] = float(u(rng)), fb[k] = float(b[k]);
        EXPECT_EQ(vec_div_c32_sse42(fa.data(), fb.data(), q1.data(), n),
                  vec_div_c32_sse3(fa.data(), fb.data(), q2.data(), n));
        for (std::size_t k = 0; k < q1.size(); ++k)
            ASSERT_TRUE(sameBits(q1[k], q2[k]) || (std::isnan(q1[k]) && std::isnan(q2[k])))
                << "div_c32 " << k;
        if (n % 8 == 0) // whole groups in both plans, ordinary values only
        {
            vec_sqrt_c32_sse42(fa.data(), q1.data(), n);
            vec_sqrt_c32_sse3(fa.data(), q2.data(), n);
            EXPECT_EQ(0, std::memcmp(q1.data(), q2.data(), q1.size() * 4)) << "sqrt_c32";
        }
    }
}

// ---- n < 1 ------------------------------------------------------------------------------------

TEST(VecDivRootArguments, EveryWorkerReturnsAtOnceBelowOneElement)
{
    for (int n : {0, -1, INT_MIN})
    {
        for (auto c : supported(ELEM_SSE_COPIES(vec_div_f64)))
            EXPECT_EQ(c.fn(nullptr, nullptr, nullptr, n), 0);
        for (auto c : supported(ELEM_SSE_COPIES(vec_div_c64)))
            EXPECT_EQ(c.fn(nullptr, nullptr, nullptr, n), 0);
        for (auto c : supported(ELEM_SSE_COPIES(vec_div_c32)))
            EXPECT_EQ(c.fn(nullptr, nullptr, nullptr, n), 0);
        for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_f64)))
            EXPECT_EQ(c.fn(nullptr, nullptr, n), 0);
        Buffer<double> out(4, 8);
        for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_c64)))
            c.fn(out.data(), out.data(), n);
        for (auto c : supported(ELEM_SSE_COPIES(vec_sqrt_c32)))
            c.fn(reinterpret_cast<float*>(out.data()), reinterpret_cast<float*>(out.data()), n);
        EXPECT_TRUE(out.untouched());
    }
}

} // namespace
