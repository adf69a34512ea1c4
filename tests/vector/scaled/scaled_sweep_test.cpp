// Sweeps of the scaled integer kernels against the exact reference. Each sweep runs strided in
// the default run (ScaledSweepStrided) and full in ScaledSweep.DISABLED_* (label `exhaustive`):
// every 16-bit input (and every pair where that is feasible, otherwise a dense grid holding
// every edge value) for every scale factor each kernel allows.
#include "ScaledTestSupport.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>

namespace
{

using namespace scaled_test;
using scaled_ref::i128;

// strided runs a thinned set of inputs and scales on the calling thread; full runs every input the
// sweep lists and spreads jobs over four threads.
enum class Density
{
    strided,
    full
};

// Collects the first mismatches of a sweep (from any thread) and their count.
struct Mismatches
{
    // Guards first and count, since add can be called from several sweep threads at once.
    std::mutex lock;
    // Holds at most 8 messages so the report stays short however many mismatches occur; count
    // still includes every one.
    std::vector<std::string> first;
    long long count = 0;

    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (first.size() < 8)
            first.push_back(what);
        ++count;
    }

    void report(const char* sweep)
    {
        std::ostringstream all;
        for (const auto& m : first)
            all << "\n  " << m;
        // A sweep fails once here, with the total and the first messages, rather than once per
        // mismatch.
        EXPECT_EQ(count, 0) << sweep << ": " << count << " mismatches, first:" << all.str();
    }
};

// Runs fn(i) for i in [0, count) on up to four threads (one in the strided run).
template <typename Fn> void forEachIndex(int count, Density density, Fn fn)
{
    // The strided run stays on the calling thread and in index order.
    if (density == Density::strided)
    {
        for (int i = 0; i < count; ++i)
            fn(i);
        return;
    }
    // Workers draw indexes from a shared atomic counter, so each index runs exactly once and a
    // long job does not hold up the others; fn is called from four threads at once, and each sweep
    // that uses this writes only to its own local vectors and to Mismatches.
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back(
            [&]
            {
                // next++ returns the old value atomically; a worker stops once it draws an index
                // at or past count.
                for (int i = next++; i < count; i = next++)
                    fn(i);
            });
    for (auto& w : workers)
        w.join();
}

// Both ends included: range(-2, 1) is {-2, -1, 0, 1}.
std::vector<int> range(int lo, int hi)
{
    std::vector<int> v;
    for (int s = lo; s <= hi; ++s)
        v.push_back(s);
    return v;
}

// Exact reference for x / d * 2^-s saturated to [lo, hi], with a double shortcut where the
// scaled quotient is clearly away from a half (the int128 path settles everything close).
std::int64_t divRef(std::int64_t x, std::int64_t d, int s, std::int64_t lo, std::int64_t hi,
                    bool unsignedZero)
{
    // Zero divisor: 0 stays 0, otherwise the result saturates by the dividend's sign, and
    // unsignedZero sends every non-zero dividend to hi.
    if (d == 0)
        return x == 0 ? 0 : ((x > 0 || unsignedZero) ? hi : lo);
    // Approximate scaled quotient x / d * 2^-s in double, with ldexp applying the power of two.
    const double q = std::ldexp(double(x) / double(d), -s);
    // More than 2 past a bound saturates at once; the margin absorbs the double's rounding so the
    // cut never decides a value that belongs inside the range.
    if (q > double(hi) + 2.0)
        return hi;
    if (q < double(lo) - 2.0)
        return lo;
    const double fl = std::floor(q);
    const double frac = q - fl;
    // The double result is used only when its fraction is clearly not a half and it is small
    // enough to keep fractional precision: 7/3 at s = 0 is 2.333, floor 2, fraction 0.333, result
    // 2. Exact halves such as 5/2 = 2.5 fall through to the int128 path, which gives the even 2.
    if (std::fabs(frac - 0.5) > 1e-6 && std::fabs(q) < 1e12)
    {
        const std::int64_t r = std::int64_t(fl) + (frac > 0.5 ? 1 : 0);
        return r < lo ? lo : (r > hi ? hi : r);
    }
    const i128 r = scaled_ref::roundScaledQuotient(x, d, s);
    return std::int64_t(r < lo ? lo : (r > hi ? hi : r));
}

std::string describe(const char* what, std::int64_t a, std::int64_t b, int s, std::int64_t got,
                     std::int64_t want)
{
    std::ostringstream o;
    // Callers reuse a and b for whatever identifies the case, such as re * 65536 + im for complex
    // values, or 0 and the divisor for a flag.
    o << what << " a=" << a << " b=" << b << " s=" << s << " got " << got << " want " << want;
    return o.str();
}

// ---- int16 division -------------------------------------------------------------------------

void sweepDivS16(const Copy<DivS16Fn>& copy, Density density)
{
    const bool full = density == Density::full;
    // The full run covers every scale from -127 to 16 (144 scales); the strided run keeps both
    // ends and the pairs -6/-5 and 0/1 that the full run sweeps exhaustively.
    const std::vector<int> scales = full ? range(-127, 16) : std::vector<int>{-127, -6, -5, -1, 0, 1, 16};
    // edgeValuesS16 always supplies the divisors; the full run adds every 61st value from -32768.
    std::vector<std::int32_t> divisors = edgeValuesS16();
    if (full)
        for (int d = -32768; d <= 32767; d += 61)
            divisors.push_back(d);
    // Every pair for the scale factors at the method boundaries and the ends of the range.
    const std::vector<int> allPairs = {-6, -5, 0, 1, 16};
    // Dividends: all 65536 in the full run, every 41st (1599 values from -32768) in the strided
    // run.
    const int stride = full ? 1 : 41;
    Mismatches bad;
    // Each job is one scale with a list of divisors, so forEachIndex can spread them across
    // threads; in the full run every divisor for the allPairs scales is split into 64 chunks of
    // 1024, covering -32768..32767.
    std::vector<std::pair<int, std::vector<std::int32_t>>> jobs;
    for (int s : scales)
        jobs.push_back({s, divisors});
    if (full)
        for (int s : allPairs)
            for (int chunk = 0; chunk < 64; ++chunk)
            {
                std::vector<std::int32_t> all;
                for (int d = -32768 + chunk * 1024; d < -32768 + (chunk + 1) * 1024; ++d)
                    all.push_back(d);
                jobs.push_back({s, all});
            }
    forEachIndex(int(jobs.size()), density,
                 [&](int j)
                 {
                     const int s = jobs[std::size_t(j)].first;
                     // Each job builds its own dividend, divisor and output vectors, so threads
                     // share only jobs, copy and bad.
                     std::vector<std::int16_t> x, d, out;
                     for (int xv = -32768; xv <= 32767; xv += stride)
                         x.push_back(std::int16_t(xv));
                     out.resize(x.size());
                     d.resize(x.size());
                     for (std::int32_t dv : jobs[std::size_t(j)].second)
                     {
                         // Every element gets the same divisor, so the returned flag must be
                         // non-zero exactly when that divisor is 0; the kernel takes the divisor
                         // vector first, then the dividends.
                         std::fill(d.begin(), d.end(), std::int16_t(dv));
                         const int flag = copy.fn(d.data(), x.data(), out.data(), int(x.size()), s);
                         if ((flag != 0) != (dv == 0))
                             bad.add(describe("flag", 0, dv, s, flag, dv == 0));
                         for (std::size_t i = 0; i < x.size(); ++i)
                         {
                             // int16 bounds, and a zero divisor saturates by sign since
                             // unsignedZero is false.
                             const auto want = std::int16_t(divRef(x[i], dv, s, -32768, 32767, false));
                             if (out[i] != want)
                                 bad.add(describe("div_s16", x[i], dv, s, out[i], want));
                         }
                     }
                 });
    bad.report(copy.name);
}

// ---- unsigned 8-bit division ----------------------------------------------------------------

void sweepDivU8(const Copy<DivU8Fn>& copy, Density density)
{
    // Full run: every scale from -23 to 8.
    const std::vector<int> scales =
        density == Density::full ? range(-23, 8) : std::vector<int>{-23, -8, -1, 0, 1, 8};
    // One call covers every byte pair: element i divides its low byte i & 255 by its high byte i
    // >> 8, so the first 256 elements have a zero divisor.
    std::vector<std::uint8_t> x(65536), d(65536), out(65536);
    for (int i = 0; i < 65536; ++i)
    {
        x[std::size_t(i)] = std::uint8_t(i & 255);
        d[std::size_t(i)] = std::uint8_t(i >> 8);
    }
    Mismatches bad;
    for (int s : scales)
    {
        // The kernel's return value is not checked here.
        copy.fn(d.data(), x.data(), out.data(), 65536, s);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // unsignedZero: any non-zero byte divided by 0 gives 255, and 0/0 gives 0.
            const auto want = std::uint8_t(divRef(x[i], d[i], s, 0, 255, true));
            if (out[i] != want)
                bad.add(describe("div_u8", x[i], d[i], s, out[i], want));
        }
    }
    bad.report(copy.name);
}

// ---- complex int16 division -----------------------------------------------------------------

std::vector<std::int16_t> complexComponents(Density density)
{
    // Full run: 19 components with 0, small values of both signs, 100, 181, 16384 and the int16
    // ends; the strided run keeps 9.
    std::vector<std::int16_t> c = {0, 1,   -1,   2,   -2,    3,      -3,    4,      5,     -5,
                                   7, 100, -100, 181, 16384, -16384, 32767, -32767, -32768};
    if (density == Density::strided)
        c = {0, 1, -1, 2, 3, -3, 7, 32767, -32768};
    return c;
}

std::vector<int> complexScales(Density density, int lo)
{
    // The strided run returns the given lower scale plus a fixed list up to 1022; the full run has
    // every scale from max(lo, -40) to 40 plus far scales not below lo, so lo = -15 gives -15..40
    // and then 100, 500, 1000, 1022.
    if (density == Density::strided)
        return {lo, -16, -2, -1, 0, 1, 16, 1022};
    std::vector<int> v = range(std::max(lo, -40), 40);
    for (int s : {-1023, -1000, -500, -100, 100, 500, 1000, 1022})
        if (s >= lo)
            v.push_back(s);
    return v;
}

// Every (re, im) pair of the components, interleaved.
std::vector<std::int16_t> complexPairs(Density density)
{
    const auto comps = complexComponents(density);
    std::vector<std::int16_t> pairs;
    // All ordered pairs, 361 in the full run and 81 in the strided run, laid out re, im, re, im.
    for (auto a : comps)
        for (auto b : comps)
        {
            pairs.push_back(a);
            pairs.push_back(b);
        }
    return pairs;
}

// x / d for a non-zero d, each part rounded at scale s and saturated; mag is |d|^2.
void complexQuotient(std::int64_t xre, std::int64_t xim, std::int64_t dre, std::int64_t dim, std::int64_t mag,
                     int s, std::int16_t (&want)[2])
{
    using scaled_ref::roundScaledQuotient;
    // x / d equals x * conj(d) / |d|^2, so the real numerator is xre*dre + xim*dim and the
    // imaginary one xim*dre - xre*dim, each divided by mag and rounded at scale s. For x = 1, d =
    // i: mag 1, real 0, imaginary -1. Parts of at most 32768 keep every product and sum well
    // inside int64.
    want[0] = scaled_ref::saturate<std::int16_t>(roundScaledQuotient(xre * dre + xim * dim, mag, s));
    want[1] = scaled_ref::saturate<std::int16_t>(roundScaledQuotient(xim * dre - xre * dim, mag, s));
}

void sweepDivCs16(const Copy<DivS16Fn>& copy, Density density)
{
    const auto pairs = complexPairs(density);
    // count is the number of complex values; pairs serves as the dividend array and as the source
    // of every divisor.
    const std::size_t count = pairs.size() / 2;
    const auto scales = complexScales(density, -1023);
    Mismatches bad;
    forEachIndex(int(scales.size()), density,
                 [&](int k)
                 {
                     const int s = scales[std::size_t(k)];
                     std::vector<std::int16_t> d(pairs.size()), out(pairs.size());
                     for (std::size_t dj = 0; dj < count; ++dj)
                     {
                         const std::int64_t dre = pairs[2 * dj], dim = pairs[2 * dj + 1];
                         for (std::size_t i = 0; i < count; ++i)
                         {
                             // Every element gets the same divisor pair.
                             d[2 * i] = std::int16_t(dre);
                             d[2 * i + 1] = std::int16_t(dim);
                         }
                         const int flag = copy.fn(d.data(), pairs.data(), out.data(), int(count), s);
                         const bool zero = dre == 0 && dim == 0;
                         // The flag must be non-zero exactly when the divisor is 0 + 0i; for that
                         // divisor each output part must be 0.
                         if ((flag != 0) != zero)
                             bad.add(describe("flag", dre, dim, s, flag, zero));
                         const std::int64_t mag = dre * dre + dim * dim;
                         for (std::size_t i = 0; i < count; ++i)
                         {
                             const std::int64_t xre = pairs[2 * i], xim = pairs[2 * i + 1];
                             std::int16_t want[2] = {0, 0};
                             if (!zero)
                                 complexQuotient(xre, xim, dre, dim, mag, s, want);
                             // Both parts are checked separately; a mismatch prints dividend and
                             // divisor as re * 65536 + im.
                             for (int c = 0; c < 2; ++c)
                                 if (out[2 * i + std::size_t(c)] != want[c])
                                     bad.add(describe(c == 0 ? "div_cs16 re" : "div_cs16 im",
                                                      xre * 65536 + xim, dre * 65536 + dim, s,
                                                      out[2 * i + std::size_t(c)], want[c]));
                         }
                     }
                 });
    bad.report(copy.name);
}

void sweepDivConstCs16(const Copy<ConstCs16Fn>& copy, Density density)
{
    const auto pairs = complexPairs(density);
    const std::size_t count = pairs.size() / 2;
    // Lower scale -15 here, against -1023 for the kernel that takes a divisor vector.
    const auto scales = complexScales(density, -15);
    Mismatches bad;
    forEachIndex(int(scales.size()), density,
                 [&](int k)
                 {
                     const int s = scales[std::size_t(k)];
                     std::vector<std::int16_t> out(pairs.size());
                     for (std::size_t dj = 0; dj < count; ++dj)
                     {
                         const std::int64_t dre = pairs[2 * dj], dim = pairs[2 * dj + 1];
                         // A zero divisor is skipped, so this kernel is never called with it and
                         // its return value is not checked.
                         if (dre == 0 && dim == 0)
                             continue;
                         // The divisor is passed once, packed into one value, with the dividends
                         // first.
                         copy.fn(pairs.data(), packComplex(std::int16_t(dre), std::int16_t(dim)), out.data(),
                                 int(count), s);
                         const std::int64_t mag = dre * dre + dim * dim;
                         for (std::size_t i = 0; i < count; ++i)
                         {
                             const std::int64_t xre = pairs[2 * i], xim = pairs[2 * i + 1];
                             std::int16_t want[2];
                             complexQuotient(xre, xim, dre, dim, mag, s, want);
                             for (int c = 0; c < 2; ++c)
                                 if (out[2 * i + std::size_t(c)] != want[c])
                                     bad.add(describe("div_const_cs16", xre * 65536 + xim, dre * 65536 + dim,
                                                      s, out[2 * i + std::size_t(c)], want[c]));
                         }
                     }
                 });
    bad.report(copy.name);
}

// ---- int32 divisions ------------------------------------------------------------------------

std::vector<std::int32_t> edgeValuesS32(Density density)
{
    std::vector<std::int32_t> v = {0,
                                   1,
                                   -1,
                                   2,
                                   -2,
                                   3,
                                   -3,
                                   5,
                                   -5,
                                   7,
                                   -7,
                                   65535,
                                   -65535,
                                   100000,
                                   -100000,
                                   INT32_MAX,
                                   INT32_MIN,
                                   INT32_MIN + 1,
                                   INT32_MAX - 1};
    // Powers of two 2^e with their neighbours and negations, for every e from 3 to 30 in the full
    // run and e = 3, 8, 13, 18, 23, 28 in the strided run.
    const int step = density == Density::full ? 1 : 5;
    for (int e = 3; e < 31; e += step)
        for (int d = -1; d <= 1; ++d)
        {
            v.push_back((1 << e) + d);
            v.push_back(-((1 << e) + d));
        }
    // A fixed seed keeps the random values the same in every run; the unsigned draws are cast to
    // int32, so both signs appear.
    std::mt19937 rng(30);
    for (int i = 0; i < (density == Density::full ? 200 : 10); ++i)
        v.push_back(std::int32_t(rng()));
    return v;
}

void sweepDivS32(const Copy<DivS32Fn>& copy, Density density)
{
    // Every value serves as both divisor and dividend, with int32 saturation bounds.
    const auto values = edgeValuesS32(density);
    const auto scales = complexScales(density, -1023);
    Mismatches bad;
    forEachIndex(int(scales.size()), density,
                 [&](int k)
                 {
                     const int s = scales[std::size_t(k)];
                     std::vector<std::int32_t> d(values.size()), out(values.size());
                     for (std::int32_t dv : values)
                     {
                         // d holds one divisor repeated; the flag must be non-zero exactly when it
                         // is 0.
                         std::fill(d.begin(), d.end(), dv);
                         const int flag = copy.fn(d.data(), values.data(), out.data(), int(values.size()), s);
                         if ((flag != 0) != (dv == 0))
                             bad.add(describe("flag", 0, dv, s, flag, dv == 0));
                         for (std::size_t i = 0; i < values.size(); ++i)
                         {
                             const auto want =
                                 std::int32_t(divRef(values[i], dv, s, INT32_MIN, INT32_MAX, false));
                             if (out[i] != want)
                                 bad.add(describe("div_s32", values[i], dv, s, out[i], want));
                         }
                     }
                 });
    bad.report(copy.name);
}

void sweepDivS32S16(const Copy<DivS32S16Fn>& copy, Density density)
{
    // int32 dividends, int16 divisors (all 65536 in the full run, otherwise edgeValuesS16) and
    // int16 results.
    const auto dividends = edgeValuesS32(density);
    std::vector<std::int32_t> divisors = edgeValuesS16();
    if (density == Density::full)
    {
        divisors.clear();
        for (int dv = -32768; dv <= 32767; ++dv)
            divisors.push_back(dv);
    }
    const auto scales = complexScales(density, -1023);
    Mismatches bad;
    forEachIndex(int(scales.size()), density,
                 [&](int k)
                 {
                     const int s = scales[std::size_t(k)];
                     std::vector<std::int16_t> d(dividends.size()), out(dividends.size());
                     for (std::int32_t dv : divisors)
                     {
                         std::fill(d.begin(), d.end(), std::int16_t(dv));
                         const int flag =
                             copy.fn(d.data(), dividends.data(), out.data(), int(dividends.size()), s);
                         if ((flag != 0) != (dv == 0))
                             bad.add(describe("flag", 0, dv, s, flag, dv == 0));
                         for (std::size_t i = 0; i < dividends.size(); ++i)
                         {
                             const auto want =
                                 std::int16_t(divRef(dividends[i], dv, s, -32768, 32767, false));
                             if (out[i] != want)
                                 bad.add(describe("div_s32_by_s16", dividends[i], dv, s, out[i], want));
                         }
                     }
                 });
    bad.report(copy.name);
}

// ---- division by a constant ---------------------------------------------------------------

// The single-precision product the by-constant kernels round: x * f, f = 2^-s / value.
std::int64_t constModel(std::int32_t x, std::int32_t value, int s, bool clampAlways)
{
    // Builds 2^-s as a float directly from its bits: exponent field 127 - s, zero mantissa. That
    // is a normal float only while 1 <= 127 - s <= 254, i.e. s from -127 to 126, the widest scale
    // range the by-constant sweeps use.
    std::uint32_t bits = std::uint32_t(127 - s) << 23;
    float p2;
    std::memcpy(&p2, &bits, 4);
    // volatile makes the quotient stored as a float, so it is rounded to single precision before
    // being used.
    const volatile float f = p2 / float(value);
    // big is the product for magnitude 32768; when it falls outside ±2147483520, the largest float
    // below 2^31, or is not a number, clamping is switched on.
    const float big = 32768.0f * f;
    const bool clamp = clampAlways || !(big <= 2147483520.0f && big >= -2147483520.0f);
    float p = float(x) * f;
    // With clamping the product is limited to [-2^31, 2147483520] before rounding; without it, it
    // is rounded as it stands.
    if (clamp)
        p = p < -2147483648.0f ? -2147483648.0f : (p > 2147483520.0f ? 2147483520.0f : p);
    // nearbyint uses the current rounding mode, by default nearest with ties to even: x = 5, value
    // = 2, s = 0 gives 2.5 -> 2.
    return std::int64_t(std::nearbyint(p));
}

void sweepConstS16(const Copy<ConstS16Fn>& copy, Density density)
{
    const bool full = density == Density::full;
    // Full run: every scale from -127 to 126, all of which constModel can represent.
    const std::vector<int> scales =
        full ? range(-127, 126) : std::vector<int>{-127, -20, -16, -6, -1, 0, 1, 15, 20, 126};
    std::vector<std::pair<int, std::vector<std::int32_t>>> jobs;
    std::vector<std::int32_t> values;
    // Zero divisors are left out, so the by-constant kernels are never called with 0.
    for (std::int32_t v : edgeValuesS16())
        if (v != 0)
            values.push_back(v);
    for (int s : scales)
        jobs.push_back({s, values});
    // The full run adds every non-zero divisor, in 64 chunks of 1024, for s = -16, -1, 0 and 1.
    if (full)
        for (int s : {-16, -1, 0, 1})
            for (int chunk = 0; chunk < 64; ++chunk)
            {
                std::vector<std::int32_t> all;
                for (int v = -32768 + chunk * 1024; v < -32768 + (chunk + 1) * 1024; ++v)
                    if (v != 0)
                        all.push_back(v);
                jobs.push_back({s, all});
            }
    // Every 61st dividend (1075 values) in the strided run.
    const int stride = full ? 1 : 61;
    Mismatches bad;
    forEachIndex(int(jobs.size()), density,
                 [&](int j)
                 {
                     const int s = jobs[std::size_t(j)].first;
                     std::vector<std::int16_t> x, out;
                     for (int xv = -32768; xv <= 32767; xv += stride)
                         x.push_back(std::int16_t(xv));
                     out.resize(x.size());
                     for (std::int32_t v : jobs[std::size_t(j)].second)
                     {
                         // Dividends, constant divisor, output, count, scale; any return value is
                         // ignored.
                         copy.fn(x.data(), std::int16_t(v), out.data(), int(x.size()), s);
                         for (std::size_t i = 0; i < x.size(); ++i)
                         {
                             const auto model = std::int16_t(
                                 std::clamp<std::int64_t>(constModel(x[i], v, s, false), -32768, 32767));
                             const auto exact = std::int16_t(divRef(x[i], v, s, -32768, 32767, false));
                             // The output must match the single-precision model exactly and also
                             // lie within 1 of the exact rounded quotient, which holds the model
                             // itself to the exact value; the message reports the model value as
                             // want.
                             if (out[i] != model || std::abs(int(out[i]) - int(exact)) > 1)
                                 bad.add(describe("div_const_s16", x[i], v, s, out[i], model));
                         }
                     }
                 });
    bad.report(copy.name);
}

void sweepConstU8(const Copy<ConstU8Fn>& copy, Density density)
{
    const std::vector<int> scales =
        density == Density::full ? range(-23, 126) : std::vector<int>{-23, -2, -1, 0, 1, 8, 126};
    // All 256 dividends go in one call, repeated for every non-zero divisor 1..255.
    std::vector<std::uint8_t> x(256), out(256);
    for (int i = 0; i < 256; ++i)
        x[std::size_t(i)] = std::uint8_t(i);
    Mismatches bad;
    for (int s : scales)
        for (int v = 1; v < 256; ++v)
        {
            copy.fn(x.data(), std::uint8_t(v), out.data(), 256, s);
            for (std::size_t i = 0; i < 256; ++i)
            {
                // Same two conditions as the int16 sweep, clamped to 0..255.
                const auto model =
                    std::uint8_t(std::clamp<std::int64_t>(constModel(x[i], v, s, false), 0, 255));
                const auto exact = std::uint8_t(divRef(x[i], v, s, 0, 255, true));
                if (out[i] != model || std::abs(int(out[i]) - int(exact)) > 1)
                    bad.add(describe("div_const_u8", x[i], v, s, out[i], model));
            }
        }
    bad.report(copy.name);
}

void sweepRevU16(const Copy<RevU16Fn>& copy, Density density)
{
    // The kernel divides one constant value by each element of d, with no scale; strided values
    // add every 8191st from 7 (7, 8198, ..., 65535), and the full run takes every uint16 value.
    std::vector<std::int32_t> values = {0, 1, 2, 3, 5, 100, 1000, 32767, 32768, 32769, 65533, 65534, 65535};
    if (density == Density::full)
    {
        values.clear();
        for (int v = 0; v <= 65535; ++v)
            values.push_back(v);
    }
    else
        for (int v = 7; v < 65536; v += 8191)
            values.push_back(v);
    Mismatches bad;
    forEachIndex(int(values.size()), density,
                 [&](int j)
                 {
                     const auto value = std::uint16_t(values[std::size_t(j)]);
                     // d holds every uint16 value, 0 included, so every call must return a
                     // non-zero flag.
                     std::vector<std::uint16_t> d(65536), out(65536);
                     for (int i = 0; i < 65536; ++i)
                         d[std::size_t(i)] = std::uint16_t(i);
                     const int flag = copy.fn(d.data(), value, out.data(), 65536);
                     if (flag == 0)
                         bad.add(describe("flag", value, 0, 0, flag, 1));
                     for (std::size_t i = 0; i < 65536; ++i)
                     {
                         // Division by the element 0 must give 65535 for every constant, 0
                         // included; otherwise the rounded quotient value / i, saturated to
                         // uint16, as in 5 / 2 = 2.5 -> 2.
                         const auto want =
                             i == 0 ? std::uint16_t(65535)
                                    : std::uint16_t(divRef(value, std::int64_t(i), 0, 0, 65535, true));
                         if (out[i] != want)
                             bad.add(describe("div_const_rev_u16", value, std::int64_t(i), 0, out[i], want));
                     }
                 });
    bad.report(copy.name);
}

// ---- integer square roots -------------------------------------------------------------------

std::vector<int> sqrtScales(Density density, int hi)
{
    // Strided scales run from -40 to 40 with hi added; the full run takes every scale from -64 to
    // 64 plus INT32_MIN / 2 and 1000 as extreme shifts.
    if (density == Density::strided)
        return {-40, -16, -9, -8, -4, -3, -1, 0, 1, 2, 8, 9, hi, 40};
    std::vector<int> v = range(-64, 64);
    v.push_back(INT32_MIN / 2);
    v.push_back(1000);
    return v;
}

std::int64_t sqrtRef(std::int64_t x, int s, std::int64_t hi)
{
    // Negative inputs count as 0; the root is never negative, so only the upper bound hi applies.
    const i128 r = scaled_ref::roundSqrtScaled(x < 0 ? 0 : std::uint64_t(x), s);
    return std::int64_t(r > hi ? hi : r);
}

template <typename T, typename Fn>
void sweepSqrt16(const char* name, Fn fn, bool hasFlag, std::int64_t hi, Density density)
{
    // Every input, or every fifth plus both ends.
    std::vector<T> x;
    const int stride = density == Density::full ? 1 : 5;
    // Starting from the type's minimum, i walks -32768..32767 for int16 and 0..65535 for uint16;
    // the maximum is appended as well.
    for (int i = 0; i < 65536; i += stride)
        x.push_back(T(std::numeric_limits<T>::min() + i));
    x.push_back(std::numeric_limits<T>::max());
    std::vector<T> out(x.size());
    Mismatches bad;
    for (int s : sqrtScales(density, 17))
    {
        const int flag = fn(x.data(), out.data(), int(x.size()), s);
        // With hasFlag set the int16 inputs always include -32768, so the flag must be non-zero at
        // every scale.
        if (hasFlag && flag == 0)
            bad.add(describe(name, -1, 0, s, flag, 1));
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto want = T(sqrtRef(x[i], s, hi));
            if (out[i] != want)
                bad.add(describe(name, x[i], 0, s, out[i], want));
        }
    }
    bad.report(name);
}

// Grid for the wide inputs: everything below 2^16, the squares and the squares of halves
// (k^2 + k) with their neighbours, powers of two with neighbours, the edges and random values.
template <typename T> std::vector<T> wideSqrtInputs(Density density)
{
    std::vector<T> v;
    const bool full = density == Density::full;
    // Every value from -3 up to 65535 (599 in the strided run), so negative inputs and small roots
    // are always present.
    for (std::int64_t x = -3; x < (full ? 65536 : 600); ++x)
        v.push_back(T(x));
    // Largest k whose square fits: 46340^2 = 2147395600 for int32 and 3037000499^2 for int64.
    const std::int64_t kMax = std::is_same_v<T, std::int32_t> ? 46340 : 3037000499LL;
    const std::int64_t kStep = full ? 1 : 997;
    // k^2 is an exact square and k^2 + k lies just below (k + 1/2)^2 = k^2 + k + 1/4, where the
    // rounded root moves from k to k + 1; the neighbours straddle both. The step grows by 4099
    // only above k = 70000, which int32 never reaches.
    for (std::int64_t k = 256; k <= kMax; k += (k < 70000 ? kStep : kStep * 4099))
        for (std::int64_t base : {k * k, k * k + k})
            for (int d = -1; d <= 1; ++d)
                v.push_back(T(base + d));
    // 2^e and its neighbours for e from 16 up to one below the sign bit.
    for (int e = 16; e < int(sizeof(T) * 8) - 1; ++e)
        for (int d = -1; d <= 1; ++d)
            v.push_back(T((std::int64_t(1) << e) + d));
    v.push_back(std::numeric_limits<T>::max());
    v.push_back(std::numeric_limits<T>::min());
    // Seeded, so the random values repeat; each 64-bit draw is truncated to T.
    std::mt19937_64 rng(115);
    for (int i = 0; i < (full ? 100000 : 200); ++i)
        v.push_back(T(rng()));
    return v;
}

template <typename T, typename Fn> void sweepSqrtWide(const char* name, Fn fn, int hiScale, Density density)
{
    const auto x = wideSqrtInputs<T>(density);
    const auto scales = sqrtScales(density, hiScale);
    Mismatches bad;
    forEachIndex(int(scales.size()), density,
                 [&](int k)
                 {
                     const int s = scales[std::size_t(k)];
                     std::vector<std::int16_t> out(x.size());
                     // The inputs always include -3..-1, so every call must return a non-zero
                     // flag.
                     const int flag = fn(x.data(), out.data(), int(x.size()), s);
                     if (flag == 0)
                         bad.add(describe(name, -1, 0, s, flag, 1));
                     for (std::size_t i = 0; i < x.size(); ++i)
                     {
                         // Output is int16 for both wide types, saturated at 32767.
                         const auto want = std::int16_t(sqrtRef(x[i], s, 32767));
                         if (out[i] != want)
                             bad.add(describe(name, x[i], 0, s, out[i], want));
                     }
                 });
    bad.report(name);
}

// ---- complex int16 square roots -------------------------------------------------------------

std::vector<std::int16_t> complexRootInputs(Density density)
{
    std::vector<std::int32_t> comps;
    // Components: every value from -6 to 6 (-80 to 80 in the full run), the int16 edges and a few
    // others, plus every 211th value in the full run; all ordered pairs are then formed.
    const int small = density == Density::full ? 80 : 6;
    for (int c = -small; c <= small; ++c)
        comps.push_back(c);
    for (int c : {32767, -32768, -32767, 16384, -16384, 181, -181, 1000, -999})
        comps.push_back(c);
    if (density == Density::full)
        for (int c = -32768; c <= 32767; c += 211)
            comps.push_back(c);
    std::vector<std::int16_t> pairs;
    for (auto a : comps)
        for (auto b : comps)
        {
            pairs.push_back(std::int16_t(a));
            pairs.push_back(std::int16_t(b));
        }
    return pairs;
}

void sweepComplexRoots(Density density)
{
    const auto pairs = complexRootInputs(density);
    const std::size_t count = pairs.size() / 2;
    // The full run replaces these with -26..12 and four far scales.
    std::vector<int> scales = {-24, -8, -1, 0, 1, 9};
    if (density == Density::full)
    {
        scales = range(-26, 12);
        for (int s : {-511, -100, 100, 511})
            scales.push_back(s);
    }
    Mismatches bad;
    forEachIndex(int(scales.size()), density,
                 [&](int k)
                 {
                     const int s = scales[std::size_t(k)];
                     // Reference results are computed once per scale and shared by every copy
                     // checked at it.
                     std::vector<scaled_ref::ComplexS16> want(count);
                     for (std::size_t i = 0; i < count; ++i)
                         want[i] = scaled_ref::complexSqrtScaled(pairs[2 * i], pairs[2 * i + 1], s);
                     std::vector<std::int16_t> out(pairs.size());
                     // A mismatch prints each complex value as re * 100000 + im so both parts fit
                     // one number.
                     auto check = [&](const char* name)
                     {
                         for (std::size_t i = 0; i < count; ++i)
                             if (out[2 * i] != want[i].re || out[2 * i + 1] != want[i].im)
                                 bad.add(describe(name, pairs[2 * i], pairs[2 * i + 1], s,
                                                  std::int64_t(out[2 * i]) * 100000 + out[2 * i + 1],
                                                  std::int64_t(want[i].re) * 100000 + want[i].im));
                     };
                     // Every scaled copy the processor supports runs on the same inputs and the
                     // same out buffer.
                     for (const auto& copy : sqrtCs16ScaledCopies)
                     {
                         if (!vec_test::processorHas(copy.needs))
                             continue;
                         copy.fn(pairs.data(), out.data(), int(count), s);
                         check(copy.name);
                     }
                     // At s = 0 the unscaled copies must also match the scaled reference.
                     if (s == 0)
                         for (const auto& copy : sqrtCs16Copies)
                         {
                             if (!vec_test::processorHas(copy.needs))
                                 continue;
                             copy.fn(pairs.data(), out.data(), int(count));
                             check(copy.name);
                         }
                 });
    bad.report("complex roots");
}

// ---- Test registration ----------------------------------------------------------------------

#define SCALED_SWEEP_FOR_COPIES(Name, registry, sweep)                                                       \
    TEST(ScaledSweepStrided, Name)                                                                           \
    {                                                                                                        \
        for (const auto& copy : registry)                                                                    \
            if (vec_test::processorHas(copy.needs))                                                          \
                sweep(copy, Density::strided);                                                               \
    }                                                                                                        \
    TEST(ScaledSweep, DISABLED_##Name)                                                                       \
    {                                                                                                        \
        for (const auto& copy : registry)                                                                    \
            if (vec_test::processorHas(copy.needs))                                                          \
                sweep(copy, Density::full);                                                                  \
    }

// Each line registers two tests: ScaledSweepStrided.Name runs by default, while
// ScaledSweep.DISABLED_Name is skipped by Google Test unless disabled tests are requested; both
// run the sweep for every copy in the registry the processor supports.
SCALED_SWEEP_FOR_COPIES(DivS16, divS16Copies, sweepDivS16)
SCALED_SWEEP_FOR_COPIES(DivU8, divU8Copies, sweepDivU8)
SCALED_SWEEP_FOR_COPIES(DivCs16, divCs16Copies, sweepDivCs16)
SCALED_SWEEP_FOR_COPIES(DivConstCs16, constCs16Copies, sweepDivConstCs16)
SCALED_SWEEP_FOR_COPIES(DivS32, divS32Copies, sweepDivS32)
SCALED_SWEEP_FOR_COPIES(DivS32ByS16, divS32S16Copies, sweepDivS32S16)
SCALED_SWEEP_FOR_COPIES(DivConstS16, constS16Copies, sweepConstS16)
SCALED_SWEEP_FOR_COPIES(DivConstU8, constU8Copies, sweepConstU8)
SCALED_SWEEP_FOR_COPIES(DivConstRevU16, revU16Copies, sweepRevU16)

void sweepSqrtS16(const Copy<SqrtS16Fn>& copy, Density density)
{
    // Signed input, so the flag is checked and results saturate at 32767.
    sweepSqrt16<std::int16_t>(copy.name, copy.fn, true, 32767, density);
}

void sweepSqrtU16(const Copy<SqrtU16Fn>& copy, Density density)
{
    // The uint16 kernel's result is dropped and 0 returned so it fits sweepSqrt16's call; hasFlag
    // false keeps that 0 from being checked.
    auto fn = [&](const std::uint16_t* s, std::uint16_t* d, int n, int sf)
    {
        copy.fn(s, d, n, sf);
        return 0;
    };
    sweepSqrt16<std::uint16_t>(copy.name, fn, false, 65535, density);
}

void sweepSqrtS32(const Copy<SqrtS32Fn>& copy, Density density)
{
    // hiScale 17: sqrt(INT32_MAX) is about 46341, which is 0.71 -> 1 at s = 16 and 0.35 -> 0 at s
    // = 17, the first scale at which every root is 0.
    sweepSqrtWide<std::int32_t>(copy.name, copy.fn, 17, density);
}

void sweepSqrtS64(const Copy<SqrtS64Fn>& copy, Density density)
{
    // hiScale 33: sqrt(INT64_MAX) is about 3.04e9, 0.71 of 2^32 -> 1 at s = 32 and 0.35 of 2^33 ->
    // 0 at s = 33.
    sweepSqrtWide<std::int64_t>(copy.name, copy.fn, 33, density);
}

SCALED_SWEEP_FOR_COPIES(SqrtS16, sqrtS16Copies, sweepSqrtS16)
SCALED_SWEEP_FOR_COPIES(SqrtU16, sqrtU16Copies, sweepSqrtU16)
SCALED_SWEEP_FOR_COPIES(SqrtS32, sqrtS32Copies, sweepSqrtS32)
SCALED_SWEEP_FOR_COPIES(SqrtS64, sqrtS64Copies, sweepSqrtS64)

TEST(ScaledSweepStrided, SqrtCs16)
{
    // The complex sweep loops over the scaled and unscaled copies itself, so it is registered
    // without the macro.
    sweepComplexRoots(Density::strided);
}

TEST(ScaledSweep, DISABLED_SqrtCs16)
{
    sweepComplexRoots(Density::full);
}

} // namespace
