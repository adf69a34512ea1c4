// The radix passes of the three copies against the scalar model of RadixReference.h: the model
// itself against a double-precision DFT, then each copy's forward and inverse passes bit for bit
// against the model of its own plan, at every placement of the destination.
#include "FftReference.h"
#include "FftTestSupport.h"
#include "RadixCopies.h"
#include "RadixReference.h"
#include "VecTestSupport.h"
#include "vec_fft.h"
#include "vec_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using radix_ref::Copy;
using radix_test::kRadixCopies;
using radix_test::RadixCopy;

// 32-byte aligned floats with room for an offset.
struct Aligned
{
    explicit Aligned(std::size_t n) : data(static_cast<float*>(vec_malloc(int((n + 16) * sizeof(float))))) {}
    ~Aligned() { vec_free(data); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    float* data;
};

// The sine table of order a as the model reads it: the static one for 10, else generated.
struct ModelSine
{
    explicit ModelSine(int a) : order(a)
    {
        if (a > 10)
            storage = radix_ref::sineTable(a);
        table = a > 10 ? storage.data() : vec_fft_sine_table;
    }
    std::vector<float> storage;
    const float* table;
    int order;
};

// Relative RMS error and relative worst error of n interleaved values against the double DFT.
struct Errors
{
    double rms;
    double worst;
};

Errors againstDft(const std::vector<float>& x, const float* got, bool inverse)
{
    const std::size_t n = x.size() / 2;
    std::vector<fft_ref::Complex> ref(n);
    for (std::size_t j = 0; j < n; ++j)
        ref[j] = fft_ref::Complex(x[2 * j], x[2 * j + 1]);
    fft_ref::complexFft(ref, inverse ? +1 : -1);
    double err = 0.0;
    double norm = 0.0;
    double worst = 0.0;
    for (std::size_t k = 0; k < n; ++k)
    {
        const double e = std::abs(ref[k] - fft_ref::Complex(got[2 * k], got[2 * k + 1]));
        err += e * e;
        norm += std::norm(ref[k]);
        worst = std::max(worst, e);
    }
    const double rms = std::sqrt(norm / double(n));
    return {std::sqrt(err / norm), worst / rms};
}

// Orders of a sweep over [from, to]: all natively; under an emulator the first three, the
// blocked AVX orders 12 and 13 and the last.
std::vector<int> sweep(int from, int to)
{
    std::vector<int> out;
    for (int m = from; m <= to; ++m)
        if (!fft_test::underEmulation() || m <= from + 2 || m == 12 || m == 13 || m == to)
            out.push_back(m);
    return out;
}

std::string firstDifference(const float* got, const float* want, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(got + i, want + i, 4) != 0)
        {
            std::ostringstream text;
            text << "float " << i << " of " << n << ": " << std::setprecision(9) << got[i] << " (0x"
                 << std::hex << std::bit_cast<std::uint32_t>(got[i]) << ") instead of " << std::dec << want[i]
                 << " (0x" << std::hex << std::bit_cast<std::uint32_t>(want[i]) << ")";
            return text.str();
        }
    return "none";
}

} // namespace

// A product and a sum stay two roundings in the compiled model (no contraction into a fused
// multiply-add): x * x rounds away its last 2^-24, which a fused form would keep.
TEST(FftRadixReference, ProductsAreRoundedBeforeTheirSum)
{
    volatile float x = 1.0f + 0x1p-12f;
    volatile float y = 1.0f + 0x1p-11f;
    const radix_ref::Cx z{x, y};
    const radix_ref::Cx r = radix_ref::twiddle(z, radix_ref::Factor{x, 1.0f}, false);
    EXPECT_EQ(r.re, 0.0f); // x * x - 1 * y
    EXPECT_EQ(std::bit_cast<std::uint32_t>(radix_ref::eighthFactor()), 0x3F3504F4u);
}

// The model of every copy's plan is the DFT, forward and inverse, within float rounding (about
// 1e-7 relative RMS), at every order any copy runs; an impulse at 0 gives exact ones.
TEST(FftRadixReference, ModelIsTheDft)
{
    for (const Copy copy : {Copy::Avx, Copy::Sse42, Copy::Sse3})
        for (int m = 4; m <= 18; ++m)
        {
            if (!radix_ref::planIsWhole(copy, m) || (fft_test::underEmulation() && m > 12))
                continue;
            SCOPED_TRACE(std::string(radix_ref::copyName(copy)) + " m = " + std::to_string(m));
            const std::size_t n = std::size_t(1) << m;
            const ModelSine sine(radix_test::tableOrderOf(m));
            const auto x = fft_test::noise(2 * n, unsigned(500 + m));
            std::vector<float> y(2 * n);
            for (const bool inverse : {false, true})
            {
                radix_ref::transform(copy, m, sine.table, sine.order, x.data(), y.data(), inverse);
                const Errors e = againstDft(x, y.data(), inverse);
                EXPECT_LT(e.rms, 3e-7) << (inverse ? "inverse" : "forward");
                EXPECT_LT(e.worst, 2e-6) << (inverse ? "inverse" : "forward");
            }
            std::vector<float> impulse(2 * n, 0.0f);
            impulse[0] = 1.0f;
            radix_ref::transform(copy, m, sine.table, sine.order, impulse.data(), y.data(), false);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_TRUE(y[2 * k] == 1.0f && y[2 * k + 1] == 0.0f) << k;
        }
}

// Each copy's radix passes give the model's bits for its own plan, forward and inverse, at every
// order they run: into an aligned destination (the pass buffer), one float off, 16 bytes off (the
// pass buffer of the SSE copies, not of the AVX copy), from a source one float off, and in place
// aligned and not; the source of an out-of-place call stays as it was.
TEST(FftRadixReference, CopiesGiveTheModelsBits)
{
    for (const RadixCopy& copy : kRadixCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (const int m : sweep(copy.minPasses, copy.maxPasses))
        {
            const std::size_t n = std::size_t(1) << m;
            const ModelSine sine(radix_test::tableOrderOf(m));
            Aligned twiddles(2 * n);
            radix_ref::buildTwiddles(copy.copy, m, sine.table, sine.order, twiddles.data);
            std::vector<int32_t> bitReverse(n / 4 + 16);
            vec_fft_bitrev_table(m, bitReverse.data());
            Aligned work(2 * n);
            Aligned in(2 * n);
            Aligned out(2 * n);
            const auto x = fft_test::noise(2 * n, unsigned(700 + m));
            for (const bool inverse : {false, true})
            {
                SCOPED_TRACE(std::string(copy.name) + (inverse ? " inverse" : " forward") +
                             " m = " + std::to_string(m));
                std::vector<float> want(2 * n);
                radix_ref::transform(copy.copy, m, sine.table, sine.order, x.data(), want.data(), inverse);
                const radix_test::RadixFn pass = inverse ? copy.inverse : copy.forward;
                // (source offset, destination offset) in floats; -1: in place. One message per
                // direction and order, naming every placement that missed.
                std::string missed;
                for (const auto& [from, to] : {std::pair{0, 0}, {0, 1}, {0, 4}, {1, 0}, {0, -1}, {1, -1}})
                {
                    const std::string where = "source +" + std::to_string(4 * from) + " bytes, " +
                                              (to < 0 ? std::string("in place")
                                                      : "destination +" + std::to_string(4 * to) + " bytes");
                    float* src = in.data + from;
                    std::copy(x.begin(), x.end(), src);
                    float* dst = to < 0 ? src : out.data + to;
                    if (to >= 0)
                        std::fill(dst, dst + 2 * n, -3.0f);
                    pass(src, dst, int(n), twiddles.data, bitReverse.data(), work.data);
                    if (!fft_test::sameBits(dst, want.data(), 2 * n))
                        missed += "\n  " + where + ": " + firstDifference(dst, want.data(), 2 * n);
                    if (to >= 0 && !fft_test::sameBits(src, x.data(), 2 * n))
                        missed += "\n  " + where + ": source written";
                }
                EXPECT_TRUE(missed.empty()) << "not the model's bits:" << missed;
            }
        }
    }
}

namespace
{

const RadixCopy& copyOf(Copy c)
{
    return kRadixCopies[int(c)];
}

// The orders both copies' radix passes run at which their plans coincide.
std::vector<int> sharedPlans(const RadixCopy& a, const RadixCopy& b)
{
    std::vector<int> out;
    for (int m = std::max(a.minPasses, b.minPasses); m <= std::min(a.maxPasses, b.maxPasses); ++m)
        if (radix_ref::plan(a.copy, m) == radix_ref::plan(b.copy, m))
            out.push_back(m);
    return out;
}

} // namespace

// Where two copies' plans coincide: SSE4.2 and SSE3 at 6, 11 and 14, AVX and SSE4.2 at 7 and 10,
// AVX and SSE3 at 8 and 9, and nowhere else.
TEST(FftRadixReference, PlansCoincideAtTheListedOrders)
{
    EXPECT_EQ(sharedPlans(copyOf(Copy::Sse42), copyOf(Copy::Sse3)), (std::vector<int>{6, 11, 14}));
    EXPECT_EQ(sharedPlans(copyOf(Copy::Avx), copyOf(Copy::Sse42)), (std::vector<int>{7, 10}));
    EXPECT_EQ(sharedPlans(copyOf(Copy::Avx), copyOf(Copy::Sse3)), (std::vector<int>{8, 9}));
}

// Two copies give the same bits for an order exactly where they run the same plan; elsewhere
// their results differ in the last bits and agree within the transforms' error bound. Each copy
// runs on the table of its own builder (from one sine table).
TEST(FftRadixReference, CopiesShareBitsExactlyWhereTheirPlansCoincide)
{
    for (std::size_t i = 0; i < std::size(kRadixCopies); ++i)
        for (std::size_t k = i + 1; k < std::size(kRadixCopies); ++k)
        {
            const RadixCopy& a = kRadixCopies[i];
            const RadixCopy& b = kRadixCopies[k];
            if (!vec_test::processorHas(a.needs) || !vec_test::processorHas(b.needs))
                continue;
            for (const int m : sweep(std::max(a.minPasses, b.minPasses), std::min(a.maxPasses, b.maxPasses)))
            {
                const bool same = radix_ref::plan(a.copy, m) == radix_ref::plan(b.copy, m);
                const std::size_t n = std::size_t(1) << m;
                const ModelSine sine(radix_test::tableOrderOf(m));
                Aligned tableA(2 * n);
                Aligned tableB(2 * n);
                a.builder(m, sine.table, sine.order, tableA.data);
                b.builder(m, sine.table, sine.order, tableB.data);
                std::vector<int32_t> bitReverse(n / 4 + 16);
                vec_fft_bitrev_table(m, bitReverse.data());
                Aligned work(2 * n);
                Aligned ya(2 * n);
                Aligned yb(2 * n);
                const auto x = fft_test::noise(2 * n, unsigned(900 + m));
                for (const bool inverse : {false, true})
                {
                    SCOPED_TRACE(std::string(a.name) + " / " + b.name + (inverse ? " inverse" : " forward") +
                                 " m = " + std::to_string(m));
                    (inverse ? a.inverse : a.forward)(x.data(), ya.data, int(n), tableA.data,
                                                      bitReverse.data(), work.data);
                    (inverse ? b.inverse : b.forward)(x.data(), yb.data, int(n), tableB.data,
                                                      bitReverse.data(), work.data);
                    EXPECT_EQ(fft_test::sameBits(ya.data, yb.data, 2 * n), same)
                        << (same ? "the same plan gives other bits" : "different plans give the same bits");
                    if (!same)
                        fft_test::expectNear(std::vector<double>(ya.data, ya.data + 2 * n), yb.data, 1.0,
                                             1e-6, 1e-5, "within the bound");
                }
            }
        }
}

// Each copy's leaf transform runs the plan of its radix passes on input already in bit-reversed
// order: the model's bits on the natural input, forward and inverse, interleaved in place (the
// pass buffer) and one float off (through the work buffer), and in the copy's split layout.
TEST(FftRadixReference, LeavesGiveTheModelsBits)
{
    for (const RadixCopy& copy : kRadixCopies)
    {
        if (!vec_test::processorHas(copy.needs))
            continue;
        for (const int m : sweep(copy.minLeaf, copy.maxLeaf))
        {
            const std::size_t n = std::size_t(1) << m;
            const ModelSine sine(radix_test::tableOrderOf(m));
            Aligned twiddles(2 * n);
            radix_ref::buildTwiddles(copy.copy, m, sine.table, sine.order, twiddles.data);
            Aligned data(2 * n);
            Aligned work(2 * n);
            const auto x = fft_test::noise(2 * n, unsigned(1100 + m));
            for (const bool inverse : {false, true})
            {
                SCOPED_TRACE(std::string(copy.name) + (inverse ? " inverse" : " forward") +
                             " m = " + std::to_string(m));
                std::vector<float> want(2 * n);
                radix_ref::transform(copy.copy, m, sine.table, sine.order, x.data(), want.data(), inverse);
                const radix_test::LeafFn leaf = inverse ? copy.leafInverse : copy.leafForward;
                std::string missed;
                for (const auto& [offset, interleave] : {std::pair{0, 1}, {1, 1}, {0, 0}})
                {
                    float* d = data.data + offset;
                    for (std::size_t j = 0; j < n; ++j)
                    {
                        const std::size_t p = fft_test::reverseBits(j, m);
                        d[2 * p] = x[2 * j];
                        d[2 * p + 1] = x[2 * j + 1];
                    }
                    leaf(d, std::int64_t(n), twiddles.data, work.data, interleave);
                    std::vector<float> got(d, d + 2 * n);
                    if (interleave == 0)
                        for (std::size_t k = 0; k < n; ++k)
                        {
                            const std::size_t run =
                                2 * std::size_t(copy.lanes) * (k / copy.lanes) + k % copy.lanes;
                            got[2 * k] = d[run];
                            got[2 * k + 1] = d[run + copy.lanes];
                        }
                    if (!fft_test::sameBits(got.data(), want.data(), 2 * n))
                        missed += "\n  " + std::to_string(4 * offset) + " bytes off, interleave " +
                                  std::to_string(interleave) + ": " +
                                  firstDifference(got.data(), want.data(), 2 * n);
                }
                EXPECT_TRUE(missed.empty()) << "not the model's bits:" << missed;
            }
        }
    }
}
