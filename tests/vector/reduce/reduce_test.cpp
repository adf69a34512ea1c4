// Reductions: split and double magnitudes, double and int16 extrema, norms, dot products.
// Exact cases bit for bit against a scalar rule, estimate-based ones within stated ulp bounds
// against a double / long double reference; every length 1..40 and a long one, every element
// offset, sources ending at an unreadable page, copies agreeing bit for bit, n < 1.
#include "ElementTestSupport.h"
#include "EstimateBounds.h"

#include "vec_reduce.h"

#include <algorithm>

using namespace elem_test;

namespace
{
using s16 = std::int16_t;

// Returns how far a float result lies from a double reference, in float ulps at the reference's
// magnitude. For example, want = 1.0 gives ilogb 0 and a spacing of 2^-23, so got = 1.0 + 2^-22
// scores 2.
double ulpsFloat(float got, double want)
{
    // A NaN reference accepts any NaN, sign and payload ignored. Any other result counts as
    // infinitely far.
    if (std::isnan(want))
        return std::isnan(got) ? 0 : INFINITY;
    // Infinities must match exactly. A finite result against an infinite reference, or the
    // reverse, fails every finite bound.
    if (std::isinf(want) || std::isinf(got))
        return double(got) == want ? 0 : INFINITY;
    // Clamping the exponent at -126 gives zero and subnormal references the fixed subnormal
    // spacing 2^-149, since -126 - 23 = -149. The zero case lands on the same value, because -149
    // + 23 = -126.
    const int e = want == 0 ? -149 + 23 : std::max(std::ilogb(std::fabs(want)), -126);
    return std::fabs(double(got) - want) / std::ldexp(1.0, e - 23);
}

// ---- Magnitudes -------------------------------------------------------------------------------

TEST(VecReduceMagnitude, SplitFloatWithinThreeUlpsAndNeverDependsOnNeighbours)
{
    // The pool mixes signed zeros, a subnormal (1e-40), values whose float squares fall below
    // FLT_MIN or to zero (1e-20, -1e-22), one whose square overflows to infinity (1e30), infinity,
    // NaN, and ordinary normals.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> pool = {0.0f,
                                     -0.0f,
                                     3.0f,
                                     4.0f,
                                     1e-20f,
                                     -1e-22f,
                                     1e-40f,
                                     1e30f,
                                     -2e19f,
                                     inf,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     1.0f,
                                     FLT_MIN,
                                     0.7f,
                                     -5.5f};
    // Each supported copy is run at every test length and at four start offsets of one float each.
    for (auto c : supported(ELEM_SSE_COPIES(vec_magnitude_split)))
        for (int n : lengths())
            for (int off = 0; off < 4; ++off)
            {
                // The real and imaginary parts get different third arguments, so they draw
                // differently arranged values from the same pool.
                const auto re = mixedData<float>(static_cast<std::size_t>(n), pool, unsigned(n + off));
                const auto im =
                    mixedData<float>(static_cast<std::size_t>(n), pool, unsigned(3 * n + 5 + off));
                // Both sources end at an unreadable page, so reading past element n-1 faults
                // instead of passing silently.
                EdgeSource<float> reSrc(re), imSrc(im);
                // The destination starts 4*off bytes in, one float per step. Its canaries catch
                // any write outside the n results.
                Buffer<float> dst(static_cast<std::size_t>(n), std::size_t(4 * off));
                c.fn(reSrc.data(), imSrc.data(), dst.data(), n);
                ASSERT_TRUE(dst.canariesIntact());
                const auto got = dst.get();
                // In place (dst = re) at another offset gives the same bits.
                Buffer<float> same(static_cast<std::size_t>(n), std::size_t(4 * ((off + 1) % 4)));
                same.set(re);
                // The imaginary part here comes from the plain vector, not the edge source, so
                // this call differs from the first in placement as well as aliasing.
                c.fn(same.data(), im.data(), same.data(), n);
                // The in-place result must match the out-of-place one byte for byte over n*4
                // bytes, at a different alignment.
                ASSERT_EQ(0, std::memcmp(got.data(), same.get().data(), got.size() * 4))
                    << c.name << " " << n;
                for (int i = 0; i < n; ++i)
                {
                    // The scalar rule squares and adds in float, with float rounding at each step.
                    // Example: re = 3, im = 4 gives rr = 9, ii = 16, s = 25, and the result must
                    // then be within the bound of 5.
                    const float rr = re[i] * re[i], ii = im[i] * im[i];
                    const float s = rr + ii;
                    // A zero sum, including one from squares that underflow, must give +0 exactly,
                    // even when both inputs are -0.
                    if (s == 0.0f)
                        ASSERT_TRUE(sameBits(got[i], 0.0f));
                    else if (std::isnan(s))
                        ASSERT_TRUE(std::isnan(got[i]));
                    else if (s < FLT_MIN || std::isinf(s))
                        ASSERT_TRUE(sameBits(got[i], std::sqrt(s))) << "exact root of " << s;
                    else
                        // One Newton step on the reciprocal-square-root estimate.
                        ASSERT_LE(ulpsFloat(got[i], std::sqrt(double(s))), estimate_bounds::magnitude) << s;
                    // A one-element call must reproduce element i's bits, so no result may depend
                    // on its neighbours or its place within a group of lanes.
                    float alone;
                    c.fn(&re[i], &im[i], &alone, 1);
                    ASSERT_TRUE(sameBits(alone, got[i])) << "element " << i << " of " << n;
                }
            }
}

// Checks both the interleaved and the split double forms bit for bit against sqrt(re*re + im*im)
// with double rounding. Squares that overflow, such as 1e200 squared, therefore expect infinity.
TEST(VecReduceMagnitude, DoubleMagnitudesAreCorrectlyRounded)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> pool = {0.0,     -0.0,    3.0, 4.0,  1e200,
                                      -1e-170, 1e-310,  inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                      1.0,     DBL_MIN, 0.7, -5.5, DBL_MAX};
    const auto c64 = supported(ELEM_SSE_COPIES(vec_magnitude_c64));
    const auto split = supported(ELEM_SSE_COPIES(vec_magnitude_split_f64));
    // Pairs the k-th interleaved copy with the k-th split copy. This needs both supported lists to
    // have the same length in the same order.
    for (std::size_t k = 0; k < c64.size(); ++k)
        for (int n : lengths())
            for (int off = 0; off < 2; ++off)
            {
                const auto re = mixedData<double>(static_cast<std::size_t>(n), pool, unsigned(n + off));
                // Only the real part's data depends on off. The imaginary part stays the same for
                // both offsets of a length.
                const auto im = mixedData<double>(static_cast<std::size_t>(n), pool, unsigned(2 * n + 7));
                std::vector<double> inter(2 * static_cast<std::size_t>(n)), want(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i)
                {
                    // Packs the pairs as re, im, re, im… for the interleaved form.
                    inter[2 * i] = re[i], inter[2 * i + 1] = im[i];
                    const double rr = re[i] * re[i], ii = im[i] * im[i];
                    want[i] = std::sqrt(rr + ii);
                }
                EdgeSource<double> src(inter), reSrc(re), imSrc(im);
                // Both destinations sit at opposite 8-byte offsets: 0 and 8 when off = 0, 8 and 0
                // when off = 1.
                Buffer<double> dst(static_cast<std::size_t>(n), std::size_t(8 * off)),
                    dst2(static_cast<std::size_t>(n), std::size_t(8 - 8 * off));
                c64[k].fn(src.data(), dst.data(), n);
                split[k].fn(reSrc.data(), imSrc.data(), dst2.data(), n);
                ASSERT_TRUE(dst.canariesIntact() && dst2.canariesIntact());
                const auto a = dst.get(), b = dst2.get();
                std::vector<double> swapped(static_cast<std::size_t>(n)), inPlace = inter;
                // Swapping the real and imaginary inputs must give the same bits, since IEEE
                // addition of rr and ii is commutative.
                split[k].fn(im.data(), re.data(), swapped.data(), n);
                // The interleaved input doubles as the output. The n results overwrite the first
                // half of the 2n inputs while they are still being read.
                c64[k].fn(inPlace.data(), inPlace.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    // NaN results are checked only for being NaN. Their payload and sign are not
                    // compared.
                    ASSERT_TRUE(std::isnan(want[i]) ? std::isnan(a[i]) : sameBits(a[i], want[i])) << i;
                    ASSERT_TRUE(std::isnan(want[i]) ? std::isnan(b[i]) : sameBits(b[i], want[i])) << i;
                    ASSERT_TRUE(std::isnan(want[i]) ? std::isnan(swapped[i]) : sameBits(swapped[i], want[i]));
                    ASSERT_TRUE(std::isnan(want[i]) ? std::isnan(inPlace[i]) : sameBits(inPlace[i], want[i]));
                }
            }
    for (auto c : c64)
    {
        // Three pairs: (3, 4) gives 5. (1e200, 1e200) overflows in the squares and gives infinity.
        // (inf, NaN) gives NaN, because inf*inf + NaN*NaN is NaN.
        const double in[6] = {3, 4, 1e200, 1e200, inf, std::numeric_limits<double>::quiet_NaN()};
        double out[3];
        c.fn(in, out, 3);
        EXPECT_EQ(out[0], 5.0);
        EXPECT_EQ(out[1], inf);
        EXPECT_TRUE(std::isnan(out[2]));
    }
}

// ---- Extrema ----------------------------------------------------------------------------------

TEST(VecReduceExtrema, DoubleAndInt16MatchTheTrueExtreme)
{
    const auto maxF = supported(ELEM_COPIES(vec_max_f64)), minF = supported(ELEM_COPIES(vec_min_f64));
    const auto maxH = supported(ELEM_COPIES(vec_max_s16)), minH = supported(ELEM_COPIES(vec_min_s16));
    const auto maxI = supported(ELEM_SSE_COPIES(vec_max_index_f64));
    const auto minI = supported(ELEM_SSE_COPIES(vec_min_index_f64));
    const double inf = std::numeric_limits<double>::infinity();
    // The pool has no NaN, so std::max_element and std::min_element give the true extremes. It has
    // a duplicated 7.0, infinities of both signs, ±DBL_MAX and a subnormal.
    const std::vector<double> dpool = {1.5, -inf, 2.5, inf, DBL_MAX, -DBL_MAX, 1e-310, -3.0, 7.0, 7.0};
    for (int n : lengths())
        for (int off = 0; off < 2; ++off)
        {
            // Different multipliers for the double and int16 data keep the two sets from lining up
            // by position.
            const auto d = mixedData<double>(static_cast<std::size_t>(n), dpool, unsigned(n * 3 + off));
            const auto h = mixedData<s16>(static_cast<std::size_t>(n), specials<s16>(), unsigned(n + off));
            Buffer<double> db(static_cast<std::size_t>(n), std::size_t(8 * off));
            db.set(d);
            Buffer<s16> hb(static_cast<std::size_t>(n), std::size_t(2 * off));
            hb.set(h);
            // No -0.0 is in the pool, so equality with the extreme picks out the same elements
            // that the index checks below look for.
            const double wantMax = *std::max_element(d.begin(), d.end());
            const double wantMin = *std::min_element(d.begin(), d.end());
            const s16 hMax = *std::max_element(h.begin(), h.end()),
                      hMin = *std::min_element(h.begin(), h.end());
            for (auto c : maxF)
            {
                // v starts at 0 and must be overwritten. A copy that writes nothing passes only
                // when the true extreme happens to be 0.
                double v = 0;
                c.fn(db.data(), n, &v);
                ASSERT_EQ(v, wantMax) << c.name << " n=" << n;
            }
            for (auto c : minF)
            {
                double v = 0;
                c.fn(db.data(), n, &v);
                ASSERT_EQ(v, wantMin) << c.name;
            }
            for (auto c : maxH)
            {
                s16 v = 0;
                c.fn(hb.data(), n, &v);
                ASSERT_EQ(v, hMax) << c.name << " n=" << n << " off=" << off;
            }
            for (auto c : minH)
            {
                s16 v = 0;
                c.fn(hb.data(), n, &v);
                ASSERT_EQ(v, hMin) << c.name;
            }
            for (auto c : maxI)
            {
                double v = 0;
                // -2 is neither a valid index nor the not-found -1, so an index left unwritten
                // always fails.
                int at = -2;
                c.fn(db.data(), std::uint32_t(n), &v, &at);
                ASSERT_EQ(v, wantMax);
                // The expected index is the first position holding the maximum. With the
                // duplicated 7.0 that is its earlier occurrence.
                ASSERT_EQ(at, int(std::find(d.begin(), d.end(), wantMax) - d.begin()));
            }
            for (auto c : minI)
            {
                double v = 0;
                int at = -2;
                c.fn(db.data(), std::uint32_t(n), &v, &at);
                ASSERT_EQ(v, wantMin);
                ASSERT_EQ(at, int(std::find(d.begin(), d.end(), wantMin) - d.begin()));
            }
        }
}

// With NaN elements the returned value depends on where they stand, but it is always one of
// the elements, the index finds its bits, and every copy returns the same bits.
TEST(VecReduceExtrema, NaNDataGivesAnElementTheIndexFinds)
{
    const auto maxF = supported(ELEM_COPIES(vec_max_f64));
    const auto maxI = supported(ELEM_SSE_COPIES(vec_max_index_f64));
    const auto minI = supported(ELEM_SSE_COPIES(vec_min_index_f64));
    // Two NaNs of opposite sign plus ±0 make bit-level identity matter. Comparisons alone cannot
    // tell which element came back.
    const std::vector<double> pool = {std::numeric_limits<double>::quiet_NaN(),  -0.0, 0.0, 4.0,
                                      -std::numeric_limits<double>::quiet_NaN(), 1e300};
    for (int n : lengths())
        for (std::size_t off = 0; off < 16; off += 8)
        {
            // The data depends only on n, so the two offsets test the same values at 8-byte
            // different placements.
            const auto d = mixedData<double>(static_cast<std::size_t>(n), pool, unsigned(n));
            Buffer<double> b(d.size(), off);
            b.set(d);
            // The first supported copy's result sets the bits that every later copy must match.
            double first = 0;
            for (std::size_t k = 0; k < maxF.size(); ++k)
            {
                double v = 0;
                maxF[k].fn(b.data(), n, &v);
                if (k == 0)
                    first = v;
                ASSERT_TRUE(sameBits(v, first)) << maxF[k].name;
                // The returned value must equal some element bit for bit, which rules out a
                // computed NaN or a zero with its sign flipped.
                ASSERT_NE(std::find_if(d.begin(), d.end(), [&](double x) { return sameBits(x, v); }),
                          d.end());
            }
            for (auto copies : {maxI, minI})
                for (auto c : copies)
                {
                    double v = 0;
                    int at = -1;
                    // at starts at -1, so a missing index fails the ASSERT_GE below.
                    c.fn(b.data(), std::uint32_t(n), &v, &at);
                    ASSERT_GE(at, 0) << c.name;
                    ASSERT_TRUE(sameBits(d[std::size_t(at)], v));
                    // No element before the index may carry the same bits, so at must be the first
                    // bitwise occurrence.
                    for (int i = 0; i < at; ++i)
                        ASSERT_FALSE(sameBits(d[std::size_t(i)], v));
                }
        }
}

TEST(VecReduceExtrema, DocumentedCases)
{
    for (auto c : supported(ELEM_COPIES(vec_max_s16)))
    {
        s16 v = 0;
        // The single nonzero of nine sits after the first eight elements, so a copy that ignores
        // the tail past eight returns 0 instead of 7.
        const s16 one[1] = {-5}, three[3] = {1, 9, 3}, nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 7};
        c.fn(one, 1, &v);
        EXPECT_EQ(v, -5);
        c.fn(three, 3, &v);
        EXPECT_EQ(v, 9);
        c.fn(nine, 9, &v);
        EXPECT_EQ(v, 7);
    }
    for (auto c : supported(ELEM_COPIES(vec_min_s16)))
    {
        // The int16 minimum sits near the end of forty maxima, so the tail after whole groups is
        // exercised with the widest spread.
        std::vector<s16> x(40, 32767);
        x[37] = -32768;
        s16 v = 0;
        c.fn(x.data(), 40, &v);
        EXPECT_EQ(v, -32768);
    }
    for (auto c : supported(ELEM_SSE_COPIES(vec_min_index_f64)))
    {
        // Ties go to the earliest index: the minimum 1 occurs at 1 and 3, and 1 is expected.
        const double x[4] = {3, 1, 2, 1};
        double v;
        int at;
        c.fn(x, 4, &v, &at);
        EXPECT_EQ(v, 1.0);
        EXPECT_EQ(at, 1);
    }
    for (auto c : supported(ELEM_SSE_COPIES(vec_max_index_f64)))
    {
        const double x[2] = {2, 2};
        double v;
        int at;
        c.fn(x, 2, &v, &at);
        EXPECT_EQ(at, 0);
    }
}

TEST(VecReduceExtrema, BlocksAndBoundedValueSearch)
{
    // Every count is a multiple of 16, the shape these block functions are given here. They return
    // the extreme instead of writing it.
    for (std::uint32_t count : {16u, 32u, 48u, 160u, 4096u})
    {
        const auto h = mixedData<s16>(count, specials<s16>(), count);
        Buffer<s16> b(count, 0); // 16-byte aligned block
        b.set(h);
        for (auto c : supported(ELEM_SSE_COPIES(vec_max_block_s16)))
            EXPECT_EQ(c.fn(b.data(), count), *std::max_element(h.begin(), h.end()));
        for (auto c : supported(ELEM_SSE_COPIES(vec_min_block_s16)))
            EXPECT_EQ(c.fn(b.data(), count), *std::min_element(h.begin(), h.end()));
    }
    for (auto c : supported(ELEM_SSE_COPIES(vec_index_of_value_s16)))
    {
        // Thirty-two 4s with one 9 at index 16 must report 16.
        std::vector<s16> block(32, 4);
        block[16] = 9;
        EXPECT_EQ(c.fn(block.data(), 32, 9), 16);
        for (std::uint32_t count : {1u, 7u, 16u, 17u, 31u, 32u, 1000u})
        {
            // Ends at an unreadable page: a missing value must not send the search past it.
            std::vector<s16> v(count, 1);
            EdgeSource<s16> src(v);
            // All ones, no 2: the search must cover exactly count elements and return -1 without
            // touching the page past the end.
            EXPECT_EQ(c.fn(src.data(), count, 2), -1) << count;
            // A 2 in the last element only must be found at count-1. For count = 17 that is 16.
            src.data()[count - 1] = 2;
            EXPECT_EQ(c.fn(src.data(), count, 2), int(count) - 1);
            // A second 2 at count/2 must win as the earlier match. For count = 17 that is 8. For
            // count = 1 it is the same element, 0.
            src.data()[count / 2] = 2;
            EXPECT_EQ(c.fn(src.data(), count, 2), int(count / 2));
        }
        // A zero count returns -1 even with a null source.
        EXPECT_EQ(c.fn(nullptr, 0, 0), -1);
    }
}

// ---- Norms ------------------------------------------------------------------------------------

template <typename T> using Norm1 = void (*)(const T*, std::uint32_t, T*);
// Signature of the two-vector norms, which reduce the elementwise difference of the first minus
// the second.
template <typename T> using Norm2 = void (*)(const T*, const T*, std::uint32_t, T*);

// Selects the reduction the reference applies.
enum class Kind
{
    // Largest absolute value. It is accumulated by max, so its result is exact whatever the data.
    inf,
    // Sum of absolute values.
    l1,
    // Sum of squares, with no square root taken.
    l2sq
};

// The reference rounds the difference and each square in T, as the workers must, and only then
// accumulates in long double. An empty vector gives 0. Example: a = {1, 2, 3}, b = {1, 0, 6} gives
// d = {0, 2, -3}, squares 0, 4 and 9, and the sum 13.
template <typename T> long double normReference(Kind k, const std::vector<T>& a, const std::vector<T>* b)
{
    long double acc = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const T d = b ? T(a[i] - (*b)[i]) : a[i];
        const long double t = k == Kind::l2sq ? (long double)(T(d * d)) : std::fabs((long double)d);
        acc = k == Kind::inf ? std::max(acc, t) : acc + t;
    }
    return acc;
}

// One worker under test. Exactly one of one and two is non-null, and needs decides whether the
// processor can run it.
template <typename T> struct NormCase
{
    // The source name with its suffix, used for messages and for matching by prefix.
    std::string name;
    VecCpuFeature needs;
    Kind kind;
    Norm1<T> one;
    Norm2<T> two;
};

template <typename T> std::vector<NormCase<T>> normCases();

// Builds a one-vector case from the function name and copy suffix. For example, (vec_norm_inf,
// inf, avx, needsAvx) gives the name "vec_norm_inf_avx" and the pointer &vec_norm_inf_avx.
#define NC1(name, kind, sfx, needs)                                                                          \
    {                                                                                                        \
#name "_" #sfx, vec_test::needs, Kind::kind, &name##_##sfx, nullptr                                  \
    }
#define NC2(name, kind, sfx, needs)                                                                          \
    {                                                                                                        \
#name "_" #sfx, vec_test::needs, Kind::kind, nullptr, &name##_##sfx                                  \
    }
// Expands to the avx, sse42 and sse3 copies, always in that order, three consecutive entries per
// function. The bit-agreement test relies on this by stepping through the list in threes.
#define NC_COPIES(M, name, kind)                                                                             \
    M(name, kind, avx, needsAvx), M(name, kind, sse42, needsSse42), M(name, kind, sse3, needsSse3)

template <> std::vector<NormCase<float>> normCases<float>()
{
    return {NC_COPIES(NC1, vec_norm_inf, inf), NC_COPIES(NC1, vec_norm_l1, l1),
            NC_COPIES(NC2, vec_norm_diff_inf, inf), NC_COPIES(NC2, vec_norm_diff_l1, l1),
            NC_COPIES(NC2, vec_norm_diff_l2sq, l2sq)};
}

template <> std::vector<NormCase<double>> normCases<double>()
{
    return {NC_COPIES(NC1, vec_norm_inf_f64, inf),    NC_COPIES(NC1, vec_norm_l1_f64, l1),
            NC_COPIES(NC1, vec_norm_l2sq_f64, l2sq),  NC_COPIES(NC2, vec_norm_diff_inf_f64, inf),
            NC_COPIES(NC2, vec_norm_diff_l1_f64, l1), NC_COPIES(NC2, vec_norm_diff_l2sq_f64, l2sq)};
}

// r starts at an arbitrary negative value, so a worker that never writes its result fails against
// any norm, since norms are never negative. One-vector cases ignore b.
template <typename T> T runNorm(const NormCase<T>& c, const T* a, const T* b, std::uint32_t n)
{
    T r = T(-12345);
    if (c.one)
        c.one(a, n, &r);
    else
        c.two(a, b, n, &r);
    return r;
}

// Exactly representable data (multiples of 1/4 up to 64): every order gives the exact sum, so
// the result must equal the reference bit for bit; random data stays within n ulps-of-sum; the
// infinity norms are exact whatever the data.
template <typename T> void checkNorms()
{
    const auto cases = normCases<T>();
    // The fixed seed makes every run draw the same data.
    std::mt19937 rng(117);
    for (int n : lengths())
        for (std::size_t off = 0; off < 16 + sizeof(T); off += sizeof(T))
        {
            // Lengths above 64 run only at offset 0. Because off only grows, break ends that
            // length's offsets.
            if (n > 64 && off > 0)
                break;
            std::vector<T> exa(static_cast<std::size_t>(n)), exb(static_cast<std::size_t>(n)),
                ra(static_cast<std::size_t>(n)), rb(static_cast<std::size_t>(n));
            std::uniform_int_distribution<int> q(-256, 256);
            std::uniform_real_distribution<double> u(-3.0, 3.0);
            for (int i = 0; i < n; ++i)
            {
                // q/4 gives multiples of 1/4 in [-64, 64]. Differences and squares stay on a
                // coarse enough grid that any summation order is exact.
                exa[i] = T(q(rng)) / T(4), exb[i] = T(q(rng)) / T(4);
                ra[i] = T(u(rng)), rb[i] = T(u(rng));
            }
            for (const auto& c : cases)
            {
                if (!vec_test::processorHas(c.needs))
                    continue;
                const std::vector<T>* bp = c.two ? &exb : nullptr;
                // The second operand starts 4 bytes further along modulo 16, so the two operands
                // are misaligned relative to each other.
                Buffer<T> a(static_cast<std::size_t>(n), off), b(static_cast<std::size_t>(n), (off + 4) % 16);
                a.set(exa);
                b.set(exb);
                const long double want = normReference<T>(c.kind, exa, bp);
                ASSERT_EQ((long double)runNorm(c, a.data(), b.data(), std::uint32_t(n)), want)
                    << c.name << " n=" << n << " off=" << off;
                // The same buffers are refilled with random data, so placement is unchanged
                // between the exact and the random checks.
                a.set(ra);
                b.set(rb);
                const long double wantR = normReference<T>(c.kind, ra, c.two ? &rb : nullptr);
                const T gotR = runNorm(c, a.data(), b.data(), std::uint32_t(n));
                // Infinity norms must be exact on random data too. Sums may differ by
                // wantR*n*epsilon: for float, n = 10 and wantR = 20 allow about 2.4e-5.
                if (c.kind == Kind::inf)
                    ASSERT_EQ((long double)gotR, wantR) << c.name;
                else
                    ASSERT_LE(std::fabs((long double)gotR - wantR),
                              wantR * n * std::numeric_limits<T>::epsilon())
                        << c.name << " n=" << n;
            }
        }
}

TEST(VecReduceNorm, FloatNormsExactOnExactDataAndCloseOtherwise)
{
    checkNorms<float>();
}

TEST(VecReduceNorm, DoubleNormsExactOnExactDataAndCloseOtherwise)
{
    checkNorms<double>();
}

TEST(VecReduceNorm, CopiesAgreeBitForBitAtEveryAddress)
{
    std::mt19937 rng(5);
    // One operand is scaled to below 1 in magnitude and the other is up to 1000, so differences
    // mix very different magnitudes.
    std::uniform_real_distribution<float> u(-1e3f, 1e3f);
    for (int n : {5, 13, 33, 1001})
        for (std::size_t off = 0; off < 16; off += 4)
        {
            std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                a[i] = u(rng) * 1e-3f, b[i] = u(rng);
            Buffer<float> ba(static_cast<std::size_t>(n), off), bb(static_cast<std::size_t>(n), 8);
            ba.set(a);
            bb.set(b);
            // The double inputs are widened from the same floats, so both precisions see the same
            // values.
            std::vector<double> ad(a.begin(), a.end()), bd(b.begin(), b.end());
            // The double start offset off*2%16 alternates 0, 8, 0, 8 as off runs 0, 4, 8, 12.
            Buffer<double> da(static_cast<std::size_t>(n), off * 2 % 16), db(static_cast<std::size_t>(n), 8);
            da.set(ad);
            db.set(bd);
            const auto fc = normCases<float>();
            const auto dc = normCases<double>();
            // Each group of three is one function's avx, sse42 and sse3 copies. The supported ones
            // must all match the first supported one bit for bit. A group with none supported
            // checks nothing.
            for (std::size_t k = 0; k + 2 < fc.size(); k += 3)
            {
                std::vector<float> r;
                for (std::size_t j = k; j < k + 3; ++j)
                    if (vec_test::processorHas(fc[j].needs))
                        r.push_back(runNorm(fc[j], ba.data(), bb.data(), std::uint32_t(n)));
                for (float x : r)
                    ASSERT_TRUE(sameBits(x, r[0])) << fc[k].name;
            }
            for (std::size_t k = 0; k + 2 < dc.size(); k += 3)
            {
                std::vector<double> r;
                for (std::size_t j = k; j < k + 3; ++j)
                    if (vec_test::processorHas(dc[j].needs))
                        r.push_back(runNorm(dc[j], da.data(), db.data(), std::uint32_t(n)));
                for (double x : r)
                    ASSERT_TRUE(sameBits(x, r[0])) << dc[k].name;
            }
        }
}

TEST(VecReduceNorm, DocumentedCases)
{
    for (const auto& c : normCases<float>())
    {
        if (!vec_test::processorHas(c.needs))
            continue;
        // x passed twice to one-vector cases only fills the unused second argument.
        const float x[4] = {-3, 2, -7.5f, 1}, a[3] = {1, 2, 3}, b[3] = {1, 0, 6}, mz[1] = {-0.0f},
                    l[3] = {1, -2, 3};
        // rfind(prefix, 0) == 0 is a starts-with test, so "vec_norm_inf_" matches the
        // single-vector copies and not vec_norm_diff_inf.
        if (c.name.rfind("vec_norm_inf_", 0) == 0)
        {
            EXPECT_EQ(runNorm(c, x, x, 4), 7.5f);
            // The infinity norm of a lone -0 must come back as +0 bits, not -0.
            EXPECT_TRUE(sameBits(runNorm(c, mz, mz, 1), 0.0f));
        }
        if (c.name.rfind("vec_norm_l1_", 0) == 0)
        {
            EXPECT_EQ(runNorm(c, l, l, 3), 6.0f);
        }
        if (c.name.rfind("vec_norm_diff_l2sq_", 0) == 0)
        {
            // {1, 2, 3} minus {1, 0, 6} squares to 0 + 4 + 9 = 13.
            EXPECT_EQ(runNorm(c, a, b, 3), 13.0f);
        }
    }
    for (const auto& c : normCases<double>())
    {
        if (!vec_test::processorHas(c.needs))
            continue;
        // 1e308 - (-1e308) exceeds DBL_MAX, so the rounded difference is infinity and the infinity
        // norm must be infinity.
        const double a[2] = {1e308, 0}, b[2] = {-1e308, 0}; // the difference overflows
        const double h[2] = {0.5, -0.25};
        if (c.name.rfind("vec_norm_diff_inf_f64_", 0) == 0)
        {
            EXPECT_EQ(runNorm(c, a, b, 2), std::numeric_limits<double>::infinity());
        }
        if (c.name.rfind("vec_norm_l1_f64_", 0) == 0)
        {
            // |0.5| + |-0.25| = 0.75, exactly representable.
            EXPECT_EQ(runNorm(c, h, h, 2), 0.75);
        }
    }
}

// ---- Dot products -----------------------------------------------------------------------------

struct DotRef
{
    // Long double accumulators for the real and imaginary parts of a reference dot product.
    long double re = 0, im = 0;
};

// Small integers: every product and partial sum is exact in float and double.
TEST(VecReduceDot, ExactDataGivesExactSumsAtEveryOffset)
{
    // Only the sse3 dot copies are called directly, so the test is skipped without SSE3.
    if (!vec_test::processorHas(vec_test::needsSse3))
        GTEST_SKIP();
    std::mt19937 rng(119);
    std::uniform_int_distribution<int> q(-64, 64);
    for (int n : lengths())
        for (std::size_t oa = 0; oa < 16; oa += 4)
            for (std::size_t ob = 0; ob < 16; ob += 4)
            {
                // Lengths above 64 keep only the first operand aligned and the second at 0 or 4
                // bytes.
                if (n > 64 && (oa > 0 || ob > 4))
                    continue;
                // Each array holds 2n values, so its first n serve as a real vector or all 2n as n
                // complex pairs.
                std::vector<float> fa(2 * static_cast<std::size_t>(n)), fb(2 * static_cast<std::size_t>(n));
                for (auto& x : fa)
                    x = float(q(rng));
                for (auto& x : fb)
                    x = float(q(rng));
                std::vector<double> da(fa.begin(), fa.end()), db(fb.begin(), fb.end());
                DotRef rr, rc, cc;
                for (int k = 0; k < n; ++k)
                {
                    // rr is real·real over the first n of each array. rc is a real vector times a
                    // complex vector. cc is the complex product without conjugation: (ar·br −
                    // ai·bi) + (ar·bi + ai·br)i.
                    rr.re += (long double)fa[k] * fb[k];
                    rc.re += (long double)fa[k] * fb[2 * k];
                    rc.im += (long double)fa[k] * fb[2 * k + 1];
                    cc.re += (long double)fa[2 * k] * fb[2 * k] - (long double)fa[2 * k + 1] * fb[2 * k + 1];
                    cc.im += (long double)fa[2 * k] * fb[2 * k + 1] + (long double)fa[2 * k + 1] * fb[2 * k];
                }
                Buffer<float> ba(fa.size(), oa), bb(fb.size(), ob);
                ba.set(fa);
                bb.set(fb);
                // oa & 8 maps float offsets 0, 4, 8, 12 to double offsets 0, 0, 8, 8, so the
                // doubles stay whole-element aligned.
                Buffer<double> bda(da.size(), oa & 8), bdb(db.size(), ob & 8);
                bda.set(da);
                bdb.set(db);
                double d2[2];
                float f2[2];
                // Only d2[0] is checked for the real results, which write a single value.
                vec_dot_f32_f64_sse3(ba.data(), bb.data(), n, d2);
                ASSERT_EQ(d2[0], rr.re) << n;
                vec_dot_f64_sse3(bda.data(), bdb.data(), n, d2);
                ASSERT_EQ(d2[0], rr.re) << n << " " << oa << " " << ob;
                vec_dot_f32_c32_c64_sse3(ba.data(), bb.data(), n, d2);
                ASSERT_TRUE(d2[0] == rc.re && d2[1] == rc.im);
                vec_dot_f32_c32_sse3(ba.data(), bb.data(), n, f2);
                ASSERT_TRUE(f2[0] == rc.re && f2[1] == rc.im);
                vec_dot_f64_c64_sse3(bda.data(), bdb.data(), n, d2);
                ASSERT_TRUE(d2[0] == rc.re && d2[1] == rc.im);
                vec_dot_c32_c64_sse3(ba.data(), bb.data(), n, d2);
                ASSERT_TRUE(d2[0] == cc.re && d2[1] == cc.im);
                vec_dot_c32_sse3(ba.data(), bb.data(), n, f2);
                ASSERT_TRUE(f2[0] == cc.re && f2[1] == cc.im);
                vec_dot_c64_sse3(bda.data(), bdb.data(), n, d2);
                ASSERT_TRUE(d2[0] == cc.re && d2[1] == cc.im);
            }
}

TEST(VecReduceDot, RandomDataWithinRoundingBoundAndDocumentedCases)
{
    if (!vec_test::processorHas(vec_test::needsSse3))
        GTEST_SKIP();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {1, 5, 17, 1001})
    {
        std::vector<float> a(2 * static_cast<std::size_t>(n)), b(2 * static_cast<std::size_t>(n));
        for (auto& x : a)
            x = u(rng);
        for (auto& x : b)
            x = u(rng);
        long double re = 0, im = 0, mag = 0;
        for (int k = 0; k < n; ++k)
        {
            re += (long double)a[2 * k] * b[2 * k] - (long double)a[2 * k + 1] * b[2 * k + 1];
            im += (long double)a[2 * k] * b[2 * k + 1] + (long double)a[2 * k + 1] * b[2 * k];
            mag += std::fabs((long double)a[2 * k] * b[2 * k]) +
                   std::fabs((long double)a[2 * k + 1] * b[2 * k + 1]);
        }
        float f2[2];
        vec_dot_c32_sse3(a.data(), b.data(), n, f2);
        // The bound scales with n+2 roundings times mag, the sum of the magnitudes of the
        // real-part products.
        EXPECT_LE(std::fabs(f2[0] - re), mag * (n + 2) * FLT_EPSILON);
        EXPECT_LE(std::fabs(f2[1] - im), mag * (n + 2) * FLT_EPSILON);
        // Aligned or not, the widened complex product gives the same bits (index order).
        double ref[2], d2[2];
        vec_dot_c32_c64_sse3(a.data(), b.data(), n, ref);
        // Offsets 4 and 12 misalign both operands relative to the plain vectors used for ref.
        Buffer<float> ba(a.size(), 4), bb(b.size(), 12);
        ba.set(a);
        bb.set(b);
        vec_dot_c32_c64_sse3(ba.data(), bb.data(), n, d2);
        EXPECT_TRUE(sameBits(d2[0], ref[0]) && sameBits(d2[1], ref[1]));
    }
    const float c1[2] = {1, 2}, c2[2] = {3, 4};
    float f2[2];
    // (1+2i)(3+4i) = (3−8) + (4+6)i = −5+10i.
    vec_dot_c32_sse3(c1, c2, 1, f2);
    EXPECT_EQ(f2[0], -5.0f);
    EXPECT_EQ(f2[1], 10.0f);
    const double d1[2] = {1, 2}, dd2[2] = {3, 4};
    double r2[2];
    vec_dot_c64_sse3(d1, dd2, 1, r2);
    EXPECT_EQ(r2[0], -5.0);
    EXPECT_EQ(r2[1], 10.0);
    const float ra[2] = {2, -1}, cb[4] = {1, 1, 3, -2};
    // 2·(1+i) + (−1)·(3−2i) = (2−3) + (2+2)i = −1+4i.
    vec_dot_f32_c32_sse3(ra, cb, 2, f2);
    EXPECT_EQ(f2[0], -1.0f);
    EXPECT_EQ(f2[1], 4.0f);
    const float big = 1e30f;
    // 1e30 squared overflows float but not double. Both 24-bit significands multiply exactly in
    // double, so the product must be formed after widening.
    vec_dot_f32_f64_sse3(&big, &big, 1, r2);
    EXPECT_EQ(r2[0], double(big) * double(big));
    const double x = 0.1, y = 0.3;
    // One product must be rounded once, to exactly x*y in double.
    vec_dot_f64_sse3(&x, &y, 1, r2);
    EXPECT_EQ(r2[0], x * y);
}

// ---- n < 1 ------------------------------------------------------------------------------------

// Every worker returns at once below one element: nothing read (null sources are fine) and the
// result untouched.
TEST(VecReduceArguments, EveryWorkerReturnsAtOnceBelowOneElement)
{
    // Each signed-count worker is given 0, -1 and INT_MIN. A worker that tested only n == 0 would
    // loop or read through a null pointer on the negative counts.
    for (int n : {0, -1, INT_MIN})
    {
        // One guarded buffer receives every result through pointers of each type, so untouched
        // checks all of them at once.
        Buffer<double> out(4, 8);
        double* r = out.data();
        float* rf = reinterpret_cast<float*>(r);
        s16* rh = reinterpret_cast<s16*>(r);
        const std::uint32_t un = 0; // the norms and indexed searches count unsigned
        for (auto c : supported(ELEM_COPIES(vec_max_f64)))
            c.fn(nullptr, n, r);
        for (auto c : supported(ELEM_COPIES(vec_min_f64)))
            c.fn(nullptr, n, r);
        for (auto c : supported(ELEM_COPIES(vec_max_s16)))
            c.fn(nullptr, n, rh);
        for (auto c : supported(ELEM_COPIES(vec_min_s16)))
            c.fn(nullptr, n, rh);
        for (const auto& c : normCases<float>())
            if (vec_test::processorHas(c.needs))
                c.one ? c.one(nullptr, un, rf) : c.two(nullptr, nullptr, un, rf);
        for (const auto& c : normCases<double>())
            if (vec_test::processorHas(c.needs))
                c.one ? c.one(nullptr, un, r) : c.two(nullptr, nullptr, un, r);
        for (auto c : supported(ELEM_SSE_COPIES(vec_max_index_f64)))
            c.fn(nullptr, un, r, reinterpret_cast<int*>(r));
        for (auto c : supported(ELEM_SSE_COPIES(vec_min_index_f64)))
            c.fn(nullptr, un, r, reinterpret_cast<int*>(r));
        for (auto c : supported(ELEM_SSE_COPIES(vec_magnitude_split)))
            c.fn(nullptr, nullptr, rf, n);
        for (auto c : supported(ELEM_SSE_COPIES(vec_magnitude_c64)))
            c.fn(nullptr, r, n);
        for (auto c : supported(ELEM_SSE_COPIES(vec_magnitude_split_f64)))
            c.fn(nullptr, nullptr, r, n);
        // The block maximum with a count of 0 must return 0 without reading its null source.
        for (auto c : supported(ELEM_SSE_COPIES(vec_max_block_s16)))
            EXPECT_EQ(c.fn(nullptr, 0), 0);
        if (vec_test::processorHas(vec_test::needsSse3))
        {
            vec_dot_f32_f64_sse3(nullptr, nullptr, n, r);
            vec_dot_f32_c32_c64_sse3(nullptr, nullptr, n, r);
            vec_dot_c32_c64_sse3(nullptr, nullptr, n, r);
            vec_dot_f32_c32_sse3(nullptr, nullptr, n, rf);
            vec_dot_c32_sse3(nullptr, nullptr, n, rf);
            vec_dot_f64_sse3(nullptr, nullptr, n, r);
            vec_dot_f64_c64_sse3(nullptr, nullptr, n, r);
            vec_dot_c64_sse3(nullptr, nullptr, n, r);
        }
        // No worker may have written anything into the shared result buffer for any of the three
        // counts.
        EXPECT_TRUE(out.untouched()) << n;
    }
}

} // namespace
