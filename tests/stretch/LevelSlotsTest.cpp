// Every slot of the selected level against the generic slot on the same data, at aligned and
// unaligned starts and at lengths that leave every kind of tail: exact where the slot is one
// IEEE operation per element, within the kernels' stated accuracy elsewhere, and the documented
// differences (first of equal maxima, NaN thresholds, the phase wrap of pi) checked as such.
#include "EstimateBounds.h"
#include "LevelTestSupport.h"
#include "VecOps.h"
#include "VecOpsLevels.h"
#include "WlfFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float kPi = 3.14159274f;
constexpr float kEps = std::numeric_limits<float>::epsilon();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const VecOpTable& gen()
{
    return vecop_generic_table();
}

class LevelSlots : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(vecop_current_level(), testedLevel()) << "the selection did not reach the tested level";
        if (testedLevel() == 0)
            GTEST_SKIP() << "generic level: nothing to compare";
    }
};

// A float array from the level's allocator with a start `offset` floats past the aligned block.
struct LevelArray
{
    float* block = nullptr;
    float* data = nullptr;
    LevelArray(const std::vector<float>& values, int offset)
    {
        block = vecop_alloc(static_cast<int>(values.size()) + offset + 1);
        data = block + offset;
        std::copy(values.begin(), values.end(), data);
    }
    ~LevelArray() { vecop_free(&block); }
};

enum class Domain
{
    Signed,   // [-4, 4]
    Positive, // [0.001, 100]
    ExpRange, // [-20, 20]
    Phase,    // [-50, 50] with exact multiples of pi mixed in
    Divisor,  // +-[0.25, 8]
};

std::vector<float> make(Domain domain, int n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const float x = u(rng);
        float& out = v[static_cast<size_t>(i)];
        switch (domain)
        {
            case Domain::Signed:
                out = 8.0f * x - 4.0f;
                break;
            case Domain::Positive:
                out = 0.001f + 100.0f * x * x;
                break;
            case Domain::ExpRange:
                out = 40.0f * x - 20.0f;
                break;
            case Domain::Phase:
                out = i % 7 == 3 ? kPi * static_cast<float>(i % 5 - 2) : 100.0f * x - 50.0f;
                break;
            case Domain::Divisor:
                out = (i % 2 == 0 ? 1.0f : -1.0f) * (0.25f + 7.75f * x);
                break;
        }
    }
    return v;
}

// What a slot call produced: the in-place array and any scalar results.
struct Result
{
    std::vector<float> array;
    std::vector<float> scalars;
    int index = -1;
};

struct Inputs
{
    std::vector<float> a, b, dst;
    int n;
};

using SlotCall = std::function<Result(const VecOpTable&, const Inputs&, int offset)>;

// How two results must agree; `tolerance` gets the inputs and an element index and returns the
// allowed absolute difference (for scalars the index is -1).
struct Agreement
{
    enum Kind
    {
        Exact,
        Ulps,
        Absolute,
        // Within `bound` spacings of the exact value's binade (estimate-based kernels against the
        // C library: the kernel's bound plus the library's).
        Spacings
    } kind;
    std::int64_t ulps = 0;
    std::function<double(const Inputs&, int)> tolerance;
    // Angles: pi and -pi are the same point (the vector part of the phase wrap gives -pi where
    // the generic slot gives pi).
    bool circular = false;
    double bound = 0.0;
};

struct SlotCase
{
    const char* name;
    Domain a, b, dst;
    SlotCall call;
    Agreement agree;
};

// Runs `op` on copies of the destination (and sources) placed at `offset`.
template <typename Op> Result inPlace(const Inputs& in, int offset, Op op)
{
    LevelArray dst(in.dst, offset), a(in.a, (offset + 1) % 4), b(in.b, offset);
    op(dst.data, a.data, b.data);
    Result r;
    r.array.assign(dst.data, dst.data + in.dst.size());
    return r;
}

double sumAbs(const std::vector<float>& v, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += std::fabs(v[static_cast<size_t>(i)]);
    return s;
}

std::vector<SlotCase> slotCases()
{
    using D = Domain;
    const Agreement exact{Agreement::Exact, 0, {}};
    const auto ulps = [](std::int64_t u) { return Agreement{Agreement::Ulps, u, {}}; };
    namespace eb = estimate_bounds;
    const auto spacings = [](double kernel, double library) {
        return Agreement{Agreement::Spacings, 0, {}, false, kernel + library};
    };
    std::vector<SlotCase> cases;
    auto unary = [](auto slot)
    {
        return [slot](const VecOpTable& t, const Inputs& in, int off)
        { return inPlace(in, off, [&](float* d, const float*, const float*) { (t.*slot)(d, in.n); }); };
    };
    auto binary = [](auto slot)
    {
        return [slot](const VecOpTable& t, const Inputs& in, int off)
        { return inPlace(in, off, [&](float* d, const float* a, const float*) { (t.*slot)(d, a, in.n); }); };
    };
    auto withConst = [](auto slot, float c)
    {
        return [slot, c](const VecOpTable& t, const Inputs& in, int off)
        { return inPlace(in, off, [&](float* d, const float*, const float*) { (t.*slot)(d, c, in.n); }); };
    };
    cases.push_back({"zero", D::Signed, D::Signed, D::Signed, unary(&VecOpTable::zero), exact});
    cases.push_back({"abs", D::Signed, D::Signed, D::Signed, unary(&VecOpTable::abs), exact});
    cases.push_back({"add", D::Signed, D::Signed, D::Signed, binary(&VecOpTable::add), exact});
    cases.push_back({"sub", D::Signed, D::Signed, D::Signed, binary(&VecOpTable::sub), exact});
    cases.push_back({"mul", D::Signed, D::Signed, D::Signed, binary(&VecOpTable::mul), exact});
    cases.push_back({"max_every", D::Signed, D::Signed, D::Signed, binary(&VecOpTable::max_every), exact});
    cases.push_back(
        {"add_const", D::Signed, D::Signed, D::Signed, withConst(&VecOpTable::add_const, 0.37f), exact});
    cases.push_back(
        {"mul_const", D::Signed, D::Signed, D::Signed, withConst(&VecOpTable::mul_const, -1.7f), exact});
    cases.push_back({"add_product", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off) {
                         return inPlace(in, off,
                                        [&](float* d, const float* a, const float* b)
                                        { t.add_product(d, a, b, in.n); });
                     },
                     exact});
    cases.push_back({"threshold_lt_val", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         return inPlace(in, off,
                                        [&](float* d, const float*, const float*)
                                        { t.threshold_lt_val(d, 0.5f, -9.0f, in.n); });
                     },
                     exact});
    cases.push_back({"threshold_gt_val", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         return inPlace(in, off,
                                        [&](float* d, const float*, const float*)
                                        { t.threshold_gt_val(d, -0.5f, 9.0f, in.n); });
                     },
                     exact});
    // Division, square root and exponential: built on the processor's estimates, whose bits
    // differ between makers; the kernel's bound with the worst estimate plus the C library's.
    cases.push_back({"div", D::Divisor, D::Divisor, D::Signed, binary(&VecOpTable::div),
                     spacings(eb::division, eb::libraryRounded)});
    cases.push_back({"sqrt", D::Positive, D::Positive, D::Positive, unary(&VecOpTable::sqrt),
                     spacings(eb::sqrt, eb::libraryRounded)});
    cases.push_back({"exp", D::ExpRange, D::ExpRange, D::ExpRange, unary(&VecOpTable::exp),
                     spacings(eb::exp, eb::libraryExp)});
    // The logarithm: below 5 ulps against the exact value, the C library below 1.
    cases.push_back({"floor_ln", D::Positive, D::Positive, D::Positive,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         return inPlace(in, off,
                                        [&](float* d, const float*, const float*)
                                        { t.floor_ln(d, 0.01f, 1e-10f, in.n); });
                     },
                     ulps(6)});
    cases.push_back({"sin_cos", D::ExpRange, D::ExpRange, D::ExpRange,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         LevelArray src(in.dst, off), s(in.dst, (off + 2) % 4), c(in.dst, off);
                         t.sin_cos(s.data, c.data, src.data, in.n);
                         Result r;
                         r.array.assign(s.data, s.data + in.n);
                         r.array.insert(r.array.end(), c.data, c.data + in.n);
                         return r;
                     },
                     ulps(2)});
    // The phase wrap: the two sums run in another order, so the result may differ by the
    // rounding of the larger intermediate sum.
    cases.push_back({"wrap_phase", D::Phase, D::Phase, D::Phase,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         LevelArray src(in.dst, off), dst(in.dst, (off + 3) % 4);
                         t.wrap_phase(dst.data, src.data, in.n);
                         Result r;
                         r.array.assign(dst.data, dst.data + in.n);
                         return r;
                     },
                     Agreement{Agreement::Absolute, 0,
                               [](const Inputs& in, int i)
                               {
                                   const float x = std::fabs(in.dst[static_cast<size_t>(i)]);
                                   const float big = 2.0f * x + 8.0f;
                                   return 4.0 * (std::nextafter(big, 1e30f) - big);
                               },
                               true}});
    // Sums: another summation order; bounded by the float error of a sequential sum.
    const auto sumTolerance = [](const Inputs& in, int) { return (in.n + 4) * kEps * sumAbs(in.dst, in.n); };
    cases.push_back({"mean", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         LevelArray src(in.dst, off);
                         Result r;
                         r.scalars.resize(1);
                         t.mean(src.data, r.scalars.data(), in.n);
                         r.scalars[0] *= static_cast<float>(in.n); // compare as a sum
                         return r;
                     },
                     Agreement{Agreement::Absolute, 0, sumTolerance}});
    cases.push_back({"dot", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         LevelArray a(in.a, off), b(in.b, (off + 1) % 4);
                         Result r;
                         r.scalars.resize(1);
                         t.dot(a.data, b.data, r.scalars.data(), in.n);
                         return r;
                     },
                     Agreement{Agreement::Absolute, 0,
                               [](const Inputs& in, int)
                               {
                                   double s = 0.0;
                                   for (int i = 0; i < in.n; ++i)
                                       s += std::fabs(in.a[static_cast<size_t>(i)] *
                                                      in.b[static_cast<size_t>(i)]);
                                   return (in.n + 4) * kEps * s;
                               }}});
    cases.push_back(
        {"rms", D::Signed, D::Signed, D::Signed,
         [](const VecOpTable& t, const Inputs& in, int off)
         {
             LevelArray src(in.dst, off);
             Result r;
             r.scalars.resize(1);
             t.rms(src.data, r.scalars.data(), in.n);
             return r;
         },
         Agreement{Agreement::Absolute, 0, [](const Inputs& in, int) { return (in.n + 4) * kEps * 4.0; }}});
    cases.push_back(
        {"std_dev", D::Signed, D::Signed, D::Signed,
         [](const VecOpTable& t, const Inputs& in, int off)
         {
             Result r;
             if (in.n < 2)
                 return r; // one element has no sample deviation
             LevelArray src(in.dst, off);
             r.scalars.resize(1);
             t.std_dev(src.data, r.scalars.data(), in.n);
             return r;
         },
         Agreement{Agreement::Absolute, 0, [](const Inputs& in, int) { return (in.n + 8) * kEps * 16.0; }}});
    cases.push_back({"max_index", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         LevelArray src(in.dst, off);
                         Result r;
                         r.scalars.resize(1);
                         t.max_index(src.data, r.scalars.data(), &r.index, in.n);
                         return r;
                     },
                     exact});
    cases.push_back({"min_index", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         LevelArray src(in.dst, off);
                         Result r;
                         r.scalars.resize(1);
                         t.min_index(src.data, r.scalars.data(), &r.index, in.n);
                         return r;
                     },
                     exact});
    // Packed spectra: n counts bins, the arrays hold 2n floats.
    cases.push_back({"mul_packed", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off) {
                         return inPlace(in, off,
                                        [&](float* d, const float* a, const float*)
                                        { t.mul_packed(d, a, in.n / 2); });
                     },
                     exact});
    cases.push_back({"add_product_packed", D::Signed, D::Signed, D::Signed,
                     [](const VecOpTable& t, const Inputs& in, int off)
                     {
                         return inPlace(in, off,
                                        [&](float* d, const float* a, const float* b)
                                        { t.add_product_packed(d, a, b, in.n / 2); });
                     },
                     exact});
    // Magnitude and phase read the spectrum in dst's place; the input must come back unchanged
    // (it rides along in the result: equal values are zero spacings apart).
    for (const bool magnitude : {true, false})
        cases.push_back({magnitude ? "magnitude" : "phase", D::Signed, D::Signed, D::Signed,
                         [magnitude](const VecOpTable& t, const Inputs& in, int off)
                         {
                             LevelArray spectrum(in.dst, off),
                                 out(std::vector<float>(in.dst.size(), -1.0f), 0);
                             const int bins = in.n / 2;
                             if (magnitude)
                                 t.magnitude(out.data, spectrum.data, bins);
                             else
                                 t.phase(out.data, spectrum.data, bins);
                             Result r;
                             r.array.assign(out.data, out.data + bins);
                             // The untouched input rides along: it must equal the generic's.
                             r.array.insert(r.array.end(), spectrum.data, spectrum.data + in.n);
                             return r;
                         },
                         magnitude ? spacings(eb::magnitude, eb::libraryRounded)
                                   : spacings(eb::phase, eb::libraryAtan2)});
    return cases;
}

std::string where(const SlotCase& c, int n, int offset, int i)
{
    return std::string(c.name) + " n=" + std::to_string(n) + " offset=" + std::to_string(offset) +
           " element=" + std::to_string(i);
}

void expectAgree(const SlotCase& c, const Inputs& in, int offset, float want, float got, int i)
{
    switch (c.agree.kind)
    {
        case Agreement::Exact:
            EXPECT_TRUE(sameBits(want, got)) << where(c, in.n, offset, i) << ": " << want << " vs " << got;
            break;
        case Agreement::Ulps:
            EXPECT_LE(ulpDistance(want, got), c.agree.ulps)
                << where(c, in.n, offset, i) << ": " << want << " vs " << got;
            break;
        case Agreement::Spacings:
            EXPECT_LE(estimate_bounds::spacingsBetween(want, got), c.agree.bound)
                << where(c, in.n, offset, i) << ": " << want << " vs " << got;
            break;
        case Agreement::Absolute:
        {
            double d = std::fabs(static_cast<double>(want) - got);
            if (c.agree.circular)
                d = std::min(d, std::fabs(d - 2.0 * 3.141592653589793));
            EXPECT_LE(d, c.agree.tolerance(in, i))
                << where(c, in.n, offset, i) << ": " << want << " vs " << got;
            break;
        }
    }
}
} // namespace

TEST_F(LevelSlots, EverySlotAgreesWithTheGenericSlot)
{
    std::mt19937 rng(7);
    const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 33, 64, 100, 257, 1024, 4099};
    for (const SlotCase& c : slotCases())
        for (const int n : lengths)
            for (const int offset : {0, 1, 3})
            {
                Inputs in{make(c.a, n, rng), make(c.b, n, rng), make(c.dst, n, rng), n};
                const Result want = c.call(gen(), in, offset);
                const Result got = c.call(g_vecOps, in, offset);
                ASSERT_EQ(want.array.size(), got.array.size());
                ASSERT_EQ(want.scalars.size(), got.scalars.size());
                for (size_t i = 0; i < want.array.size(); ++i)
                    expectAgree(c, in, offset, want.array[i], got.array[i], static_cast<int>(i));
                for (size_t i = 0; i < want.scalars.size(); ++i)
                    expectAgree(c, in, offset, want.scalars[i], got.scalars[i], -1);
                EXPECT_EQ(want.index, got.index) << where(c, n, offset, -1);
                if (HasFailure())
                    return; // one failing slot is enough to read
            }
}

TEST_F(LevelSlots, DocumentedDifferencesFromTheGenericLevel)
{
    // Level 3 keeps the generic slots (and their results) where the kernels need SSE3.
    const bool kernels = vecop_current_level() >= 4;
    // The first of equal maxima (the generic slot reports the last); minima agree.
    const std::vector<float> ties = {1, 3, 3, 2};
    float value = 0.0f;
    int index = -1;
    vecop_max_index(ties.data(), &value, &index, 4);
    EXPECT_EQ(value, 3.0f);
    EXPECT_EQ(index, kernels ? 1 : 2);
    // An empty array reports the start values, as the generic slot does.
    vecop_max_index(ties.data(), &value, &index, 0);
    EXPECT_EQ(value, -1e37f);
    EXPECT_EQ(index, 0);
    vecop_min_index(ties.data(), &value, &index, 0);
    EXPECT_EQ(value, 1e37f);
    EXPECT_EQ(index, 0);

    // NaN is replaced by the threshold and by the floor of the logarithm (not at level 3).
    std::vector<float> t = {kNaN, 2.0f, -1.0f, 0.0f};
    vecop_threshold_lt_val(t.data(), 0.5f, 7.0f, 4);
    EXPECT_EQ(std::isnan(t[0]), !kernels);
    EXPECT_EQ(t[0] == 7.0f, kernels);
    EXPECT_EQ(std::vector<float>(t.begin() + 1, t.end()), (std::vector<float>{2.0f, 7.0f, 7.0f}));
    std::vector<float> l = {kNaN, 0.0f, 1.0f, -3.0f};
    vecop_floor_ln(l.data(), 1e-10f, 1e-10f, 4);
    if (kernels)
        EXPECT_NEAR(l[0], std::log(1e-10f), 1e-5f);
    else
        EXPECT_TRUE(std::isnan(l[0]));
    EXPECT_NEAR(l[1], std::log(1e-10f), 1e-5f);
    EXPECT_EQ(l[2], 0.0f);
    EXPECT_NEAR(l[3], std::log(1e-10f), 1e-5f);

    // The phase wrap of pi: -pi in the vector part, pi in the scalar rest.
    const int level = vecop_current_level();
    for (const int n : {1, 4, 8, 11, 12, 15, 16, 19})
    {
        const std::vector<float> src(static_cast<size_t>(n), kPi);
        std::vector<float> dst(static_cast<size_t>(n), 0.0f);
        vecop_wrap_phase(dst.data(), src.data(), n);
        const int vectorPart = level == 6 ? n - n % 8 : n - n % 4;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(dst[static_cast<size_t>(i)], i < vectorPart ? -kPi : kPi) << "n=" << n << " i=" << i;
    }
    const std::vector<float> specials = {0.0f,    -kPi,    1.5f * kPi, -1.5f * kPi, 7.0f * kPi + 0.25f,
                                         -100.0f, 1000.5f, kNaN};
    std::vector<float> wrapped(specials.size());
    vecop_wrap_phase(wrapped.data(), specials.data(), static_cast<int>(specials.size()));
    EXPECT_EQ(wrapped[0], 0.0f);
    EXPECT_EQ(wrapped[1], kPi);
    EXPECT_NEAR(wrapped[2], -0.5f * kPi, 1e-6f);
    EXPECT_NEAR(wrapped[3], 0.5f * kPi, 1e-6f);
    EXPECT_NEAR(wrapped[4], -kPi + 0.25f, 1e-5f);
    for (size_t i = 5; i + 1 < specials.size(); ++i)
    {
        EXPECT_GE(wrapped[i], -kPi) << specials[i];
        EXPECT_LE(wrapped[i], kPi) << specials[i];
    }
    EXPECT_TRUE(std::isnan(wrapped[7]));

    // Bin 0's phase is pi whatever the DC value; in place the phases replace the spectrum.
    std::vector<float> spectrum = {-5.0f, 9.0f, 0.0f, -1.0f, 1.0f, 1.0f, -2.0f, 0.0f};
    std::vector<float> phases(4);
    vecop_phase(phases.data(), spectrum.data(), 4);
    EXPECT_EQ(phases[0], kPi);
    EXPECT_NEAR(phases[1], -0.5f * kPi, 1e-6f);
    EXPECT_NEAR(phases[2], 0.25f * kPi, 1e-6f);
    EXPECT_NEAR(phases[3], kPi, 1e-6f);
    EXPECT_EQ(spectrum[1], 9.0f);
    vecop_phase(spectrum.data(), spectrum.data(), 4);
    EXPECT_EQ(spectrum[0], kPi);
    EXPECT_NEAR(spectrum[1], -0.5f * kPi, 1e-6f);
    std::vector<float> packed = {-5.0f, 9.0f, 3.0f, 4.0f};
    vecop_magnitude(packed.data(), packed.data(), 2);
    EXPECT_NEAR(packed[0], 5.0f, 1e-6f);
    EXPECT_NEAR(packed[1], 5.0f, 1e-6f);
}

TEST_F(LevelSlots, InstalledImplementationsPerLevel)
{
    const int level = vecop_current_level();
    const VecOpTable& t = g_vecOps;
    // Same at every level.
    EXPECT_EQ(t.free, gen().free);
    EXPECT_EQ(t.pack_spectrum, gen().pack_spectrum);
    EXPECT_EQ(t.unpack_spectrum, gen().unpack_spectrum);
    EXPECT_EQ(t.complex_add, gen().complex_add);
    EXPECT_EQ(t.nop, gen().nop);
    EXPECT_EQ(t.conjugate_packed, gen().conjugate_packed);
    EXPECT_EQ(t.re_index, gen().re_index);
    EXPECT_EQ(t.im_index, gen().im_index);
    EXPECT_EQ(t.ccf_create, gen().ccf_create);
    EXPECT_EQ(t.destroy, gen().destroy);
    // Installed at every SIMD level.
    for (const auto slot : {&VecOpTable::add, &VecOpTable::sub, &VecOpTable::mul})
        EXPECT_NE(t.*slot, gen().*slot);
    EXPECT_NE(t.add_product, gen().add_product);
    EXPECT_NE(t.wrap_phase, gen().wrap_phase);
    EXPECT_NE(t.fft_create, gen().fft_create);
    // Level 3 keeps the generic slots whose kernels are built with SSE3 instructions.
    const bool kernels = level >= 4;
    EXPECT_EQ(t.exp != gen().exp, kernels);
    EXPECT_EQ(t.sin_cos != gen().sin_cos, kernels);
    EXPECT_EQ(t.zero != gen().zero, kernels);
    EXPECT_EQ(t.magnitude != gen().magnitude, kernels);

    // Vectors are aligned for the level's loads.
    const std::uintptr_t alignment = level == 6 ? 32 : 16;
    for (const int n : {1, 3, 64, 1000})
    {
        float* v = vecop_alloc(n);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v) % alignment, 0u);
        vecop_free(&v);
    }
}
