// Selections: literal cases for the rules the scalar references encode, the complex thresholds
// to the level's magnitude (integer rounding, the float groups), and write traps for the
// in-place members that must leave unchanged elements alone.
#include "ElementTestSupport.h"
#include "EstimateBounds.h"

#include "vec_select.h"

#include <array>

using namespace elem_test;

namespace
{
using s16 = std::int16_t;
using s32 = std::int32_t;

// Each block runs every supported copy on a short literal array, and the expected outputs pin down
// strictness, sign handling and saturation at the extremes.
TEST(VecSelectLiteral, RulesOnTheDocumentedExamples)
{
    for (auto c : supported(ELEM_COPIES(vec_threshold_lt_val_s16)))
    {
        const s16 in[4] = {-32768, -1, 0, 32767};
        s16 out[4];
        // With 0 and -1 as the last arguments, -32768 and -1 lie below 0 and come out as -1, while
        // 0 itself stays, so an element equal to the level is not replaced.
        c.fn(in, out, 4, 0, -1);
        EXPECT_EQ(std::vector<s16>(out, out + 4), (std::vector<s16>{-1, -1, 0, 32767})) << c.name;
    }
    for (auto c : supported(ELEM_COPIES(vec_threshold_lt_abs_s16)))
    {
        const s16 in[7] = {0, 5, -5, 100, -100, -32768, 32767};
        s16 out[7];
        // Magnitudes below 100 are raised to 100 with their sign kept, and 0 counts as positive.
        // -32768 is left alone even though its magnitude cannot be represented.
        c.fn(in, out, 7, 100);
        EXPECT_EQ(std::vector<s16>(out, out + 7),
                  (std::vector<s16>{100, 100, -100, 100, -100, -32768, 32767}));
    }
    for (auto c : supported(ELEM_COPIES(vec_threshold_gt_abs_s16)))
    {
        const s16 in[4] = {-32768, -100, 50, 32767};
        s16 out[4];
        // Magnitudes above 100 are clipped to 100 with their sign kept, so -32768 becomes -100.
        c.fn(in, out, 4, 100);
        EXPECT_EQ(std::vector<s16>(out, out + 4), (std::vector<s16>{-100, -100, 50, 100}));
        // At level 0 every element, both extremes included, becomes 0.
        c.fn(in, out, 4, 0);
        EXPECT_EQ(std::vector<s16>(out, out + 4), (std::vector<s16>{0, 0, 0, 0}));
    }
    for (auto c : supported(ELEM_COPIES(vec_threshold_lt_abs)))
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float in[7] = {0.0f, -0.0f, 1.5f, -1.5f, 3.0f, -3.0f, -inf};
        float out[7];
        const float level = 2.0f;
        // sameBits makes the sign of zero count: -0.0 is below the level on the negative side and
        // becomes -2.0. -inf already has a magnitude above 2 and stays.
        c.fn(in, out, 7, &level);
        const float want[7] = {2.0f, -2.0f, 2.0f, -2.0f, 3.0f, -3.0f, -inf};
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(sameBits(out[i], want[i])) << c.name << " " << i;
    }
    for (auto c : supported(ELEM_COPIES(vec_threshold_lt_gt_val)))
    {
        const float in[6] = {-2, -1, 0, 1, 2, std::numeric_limits<float>::quiet_NaN()};
        float out[6];
        const float lLT = -1, vLT = -10, lGT = 1, vGT = 10;
        // Both comparisons are strict, so -1 and 1 stay. The NaN takes the lower replacement value
        // -10, which is why the plain vector comparison can still succeed.
        c.fn(in, out, 6, &lLT, &vLT, &lGT, &vGT);
        EXPECT_EQ(std::vector<float>(out, out + 6), (std::vector<float>{-10, -1, 0, 1, 10, -10})) << c.name;
    }
}

TEST(VecSelectLiteral, FloatClampModes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float in[5] = {0.5f, 1.0f, 2.0f, nan, inf};
    const float level = 1.0f;
    for (auto fn : {&vec_threshold_sse42, &vec_threshold_sse3})
    {
        float out[5];
        // In mode 1, values above the level are lowered to it, and NaN and inf both become 1.0.
        fn(&level, in, out, 5, 1);
        EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{0.5f, 1.0f, 1.0f, 1.0f, 1.0f}));
        // Modes 0 and 2 give the same result: 0.5 is raised to the level, 2 and inf stay, and NaN
        // again becomes the level.
        for (int mode : {0, 2})
        {
            fn(&level, in, out, 5, mode);
            EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{1.0f, 1.0f, 2.0f, 1.0f, inf}));
        }
    }
}

// ---- Complex int16 threshold to the level -------------------------------------------------

struct Cs16Case
{
    // Threshold passed first to the member; 0 and negative values are exercised too.
    s16 level;
    // 1 selects elements whose magnitude is above the level, 0 those below it.
    int mode;
    // One complex element as (real, imaginary).
    std::array<s16, 2> in;
    std::array<s16, 2> want;
};

TEST(VecSelectCs16, DocumentedElements)
{
    // Worked cases at level 5 in mode 1: (6,8) has magnitude 10 and scale 0.5, giving (3,4). (7,1)
    // has scale about 0.707, giving (4.95, 0.71), which is rounded toward zero to (4,0). In mode
    // 0, (1,1) has scale about 3.54, and 3.54 rounds up to (4,4), whose magnitude 5.66 reaches the
    // level. A zero element becomes (level, 0) even for level -7.
    const Cs16Case cases[] = {
        {5, 1, {3, 4}, {3, 4}},
        {5, 1, {6, 8}, {3, 4}},
        {5, 1, {-6, 8}, {-3, 4}},
        {5, 1, {7, 1}, {4, 0}},
        {5, 0, {0, 0}, {5, 0}},
        {5, 0, {0, 1}, {0, 5}},
        {5, 0, {1, 1}, {4, 4}},
        {5, 0, {3, 4}, {3, 4}},
        {0, 1, {123, -45}, {0, 0}},
        {32767, 1, {-32768, -32768}, {-23169, -23169}},
        {0, 0, {-32768, -32768}, {-32768, -32768}},
        {-7, 0, {0, 0}, {-7, 0}},
    };
    for (auto c : supported(ELEM_COPIES(vec_threshold_cs16)))
        for (const auto& k : cases)
            for (int at = 0; at < 7; ++at) // head, group and tail positions
            {
                // Only the element at `at` is checked; the 1000 fill is overwritten on the next
                // line.
                std::vector<s16> in(14, 1000), out(14, 0);
                for (int i = 0; i < 7; ++i)
                    in[2 * i] = s16(k.level > 0 ? k.level : 1), in[2 * i + 1] = 0; // on the level: stays
                in[2 * at] = k.in[0];
                in[2 * at + 1] = k.in[1];
                // Argument order is level, source, destination, element count, mode. Seven
                // elements place the case at every head, group and tail position.
                c.fn(k.level, in.data(), out.data(), 7, k.mode);
                EXPECT_EQ(out[2 * at], k.want[0]) << c.name << " level " << k.level << " at " << at;
                EXPECT_EQ(out[2 * at + 1], k.want[1]) << c.name << " level " << k.level << " at " << at;
            }
}

// Upper results stay inside the level and lie within one unit of the exact scaled components;
// lower results reach it (unless saturated). Same results in place and in every copy.
TEST(VecSelectCs16, RoundsTowardTheLevelInEveryCopy)
{
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> comp(-32768, 32767);
    const int n = 403;
    std::vector<s16> src(2 * n);
    for (auto& x : src)
        x = s16(rng() % 4 == 0 ? comp(rng) % 40 : comp(rng));
    for (s16 level : {s16(1), s16(37), s16(1000), s16(32767)})
        for (int mode : {0, 1})
            for (auto c : supported(ELEM_COPIES(vec_threshold_cs16)))
            {
                std::vector<s16> out(2 * n), inPlace = src;
                c.fn(level, src.data(), out.data(), n, mode);
                c.fn(level, inPlace.data(), inPlace.data(), n, mode);
                // In-place and out-of-place runs must agree exactly.
                ASSERT_EQ(out, inPlace) << c.name;
                // All squares are taken in double because a magnitude squared reaches 2 * 32768^2,
                // which overflows int.
                const double l2 = double(level) * level;
                for (int i = 0; i < n; ++i)
                {
                    const double re = src[2 * i], im = src[2 * i + 1];
                    const double m = re * re + im * im;
                    const double gr = out[2 * i], gi = out[2 * i + 1];
                    const double gm = gr * gr + gi * gi;
                    // Unselected elements must come back exactly. Mode 1 skips m <= l2, mode 0
                    // skips m >= l2, so an element on the level is never touched.
                    if (mode ? m <= l2 : m >= l2)
                    {
                        ASSERT_TRUE(gr == re && gi == im);
                        continue;
                    }
                    // The zero element has no direction, so it is left to the literal cases.
                    if (m == 0)
                        continue;
                    const double s = std::sqrt(l2 / m);
                    // Each component may miss the exact scaled value by at most one unit, clipped
                    // at 32767. Example: level 37 on (6,8) in mode 0 gives s = 3.7, so the allowed
                    // outputs are 22.2 ± 1 and 29.6 ± 1.
                    ASSERT_LE(std::fabs(std::fabs(gr) - std::min(32767.0, std::fabs(re) * s)), 1.0);
                    ASSERT_LE(std::fabs(std::fabs(gi) - std::min(32767.0, std::fabs(im) * s)), 1.0);
                    if (mode)
                    {
                        ASSERT_LE(gm, l2) << re << "," << im;
                    }
                    else if (std::fabs(gr) < 32767 && std::fabs(gi) < 32767)
                    {
                        ASSERT_GE(gm, l2) << re << "," << im;
                    }
                }
            }
}

// ---- Complex float threshold to the level -------------------------------------------------

float ulps(float got, double want)
{
    // Expresses the error in float spacings at want's binade, 2^(e-23). For want 0.6, e = -1 and
    // the unit is 2^-24. A want of 0 uses the spacing at 1.0.
    const int e = std::ilogb(want == 0 ? 1.0 : want);
    return float(std::fabs(got - want) / std::ldexp(1.0, e - 23));
}

// The scale factor is one Newton step on the reciprocal-square-root estimate (the square root's
// bound with the worst estimate), then the product with the part (half a spacing).
constexpr double factorBound = estimate_bounds::sqrt + 0.5;

TEST(VecSelectC32, ScalesSelectedElementsAndKeepsQuietGroups)
{
    for (auto c : supported(ELEM_COPIES(vec_threshold_c32)))
    {
        const float level = 1.0f;
        // Group of four from an aligned dst: (3, 4) is scaled, (0.5, 0) comes out near 0.5.
        alignas(16) float src[8] = {3, 4, 0.5f, 0, 0.25f, 0.25f, 0, 0.75f};
        alignas(16) float dst[8];
        // Four elements fill two groups of four floats. (0.5,0) shares its group with (3,4), so it
        // is recomputed and only needs to land near 0.5.
        c.fn(&level, src, dst, 4, 1);
        EXPECT_LE(ulps(dst[0], 0.6), factorBound) << c.name;
        EXPECT_LE(ulps(dst[1], 0.8), factorBound) << c.name;
        EXPECT_LE(ulps(dst[2], 0.5), factorBound) << c.name;
        EXPECT_EQ(dst[3], 0.0f);
        // A group with nothing above the level is left bit for bit.
        alignas(16) float quiet[8] = {0.5f, 0.5f, -0.25f, 0.1f, 0.0f, -0.0f, 0.7f, -0.7f};
        alignas(16) float out[8];
        c.fn(&level, quiet, out, 4, 1);
        // Every element here has magnitude at most 1, including -0.0, so memcmp requires the bits
        // to be unchanged.
        EXPECT_EQ(0, std::memcmp(quiet, out, sizeof out)) << c.name;
        // Lower: a zero element becomes (level, 0) times a factor near 1.
        alignas(16) float low[8] = {0, 0, 0.0f, 3.0f, 0.1f, 0, 2, 2};
        // (0,0) is lifted toward (1,0) and (0.1,0) is scaled up to about 1.
        c.fn(&level, low, out, 4, 0);
        EXPECT_LE(ulps(out[0], 1.0), factorBound);
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_LE(ulps(out[4], 1.0), factorBound);
    }
}

// Selected elements end at the level's magnitude with their direction; unselected ones stay
// within a few ulps (bit for bit when their group of four, counted from the 16-byte aligned dst,
// holds no selected element); in place equals out of place; every copy agrees bit for bit.
TEST(VecSelectC32, GroupsAtEveryLengthAndOffset)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto copies = supported(ELEM_COPIES(vec_threshold_c32));
    // Pairs with `copies` by index. Both registries come from ELEM_COPIES in the same order with
    // the same needs, so `supported` keeps matching entries.
    const auto inPlaceCopies = supported(ELEM_COPIES(vec_threshold_c32_inplace));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    const float level = 1.5f;
    // Offsets of 0 and 8 bytes start dst on a 16-byte boundary or halfway into it, which shifts
    // which elements share a group of four.
    for (int n : lengths())
        for (std::size_t off = 0; off < 16; off += 8)
            for (int mode : {0, 1})
            {
                std::vector<float> src(2 * std::size_t(n));
                for (auto& x : src)
                    x = rng() % 3 == 0 ? d(rng) * 0.1f : d(rng) * 0.6f;
                if (n > 5)
                {
                    // For lengths above 5, element 1 is zero and the last element gets a NaN real
                    // part.
                    src[2] = 0, src[3] = 0;
                    src[2 * n - 2] = nan;
                }
                std::vector<float> reference;
                for (std::size_t k = 0; k < copies.size(); ++k)
                {
                    Buffer<float> dst(src.size(), off);
                    copies[k].fn(&level, src.data(), dst.data(), n, mode);
                    ASSERT_TRUE(dst.canariesIntact());
                    const auto got = dst.get();
                    Buffer<float> same(src.size(), off);
                    same.set(src);
                    inPlaceCopies[k].fn(&level, same.data(), n, mode);
                    ASSERT_TRUE(same.canariesIntact());
                    // The in-place member must match the out-of-place one byte for byte (4 bytes
                    // per float).
                    ASSERT_EQ(0, std::memcmp(got.data(), same.get().data(), got.size() * 4)) << n;
                    if (reference.empty())
                        reference = got;
                    // The first supported copy sets the reference that later copies must equal.
                    ASSERT_EQ(0, std::memcmp(got.data(), reference.data(), got.size() * 4)) << copies[k].name;
                    for (int i = 0; i < n; ++i)
                    {
                        const float re = src[2 * i], im = src[2 * i + 1];
                        const float rr = re * re, ii = im * im;
                        const float m = rr + ii;
                        // Selection is recomputed in float like the member: mode 1 picks m >
                        // level², and mode 0 picks everything not at or above it.
                        const bool sel = mode == 1 ? level * level < m : !(level * level <= m);
                        if (std::isnan(m))
                        {
                            ASSERT_TRUE(std::isnan(got[2 * i])); // selected or not, a NaN part stays NaN
                            continue;
                        }
                        // A selected nonzero element must end within 8 ulps of the level's
                        // magnitude and keep its angle to within 1e-5.
                        if (sel && m != 0.0f)
                        {
                            const double gm = std::hypot(double(got[2 * i]), double(got[2 * i + 1]));
                            ASSERT_LE(ulps(float(gm), level), 8) << n << " " << i;
                            ASSERT_LE(std::fabs(std::atan2(got[2 * i + 1], got[2 * i]) - std::atan2(im, re)),
                                      1e-5);
                        }
                        else if (sel)
                        {
                            ASSERT_LE(ulps(got[2 * i], level), 8);
                        }
                        else
                        {
                            // Unselected elements get only 8 ulps because a group that holds a
                            // selected element is recomputed as a whole.
                            ASSERT_LE(ulps(got[2 * i], re), 8);
                            ASSERT_LE(ulps(got[2 * i + 1], im), 8);
                        }
                    }
                }
            }
}

// ---- Write traps --------------------------------------------------------------------------

// Places `stay` elements (which the member must not write) at the end of a read-only page and
// `change` elements after them on a writable page; runs `fn` over all of them.
template <typename T>
std::vector<T> runTrapped(const std::vector<T>& stay, const std::vector<T>& change,
                          const std::function<void(T*, int)>& fn, int width)
{
    WriteTrap trap;
    // The `stay` elements end exactly at the page boundary, so writing any of them after
    // protection faults.
    T* first = reinterpret_cast<T*>(trap.boundary()) - stay.size();
    std::memcpy(first, stay.data(), stay.size() * sizeof(T));
    std::memcpy(first + stay.size(), change.data(), change.size() * sizeof(T));
    // Protection goes on only after both copies, so setup writes are not trapped.
    trap.protectFirst(true);
    // The count passed to the member is in elements: scalars divided by `width`.
    fn(first, int((stay.size() + change.size()) / std::size_t(width)));
    trap.protectFirst(false);
    return std::vector<T>(first, first + stay.size() + change.size());
}

TEST(VecSelectWriteTrap, InPlaceMembersWriteOnlyWhatChanges)
{
    // 13 unchanged elements (several whole groups) on the read-only page, then changed ones.
    for (int stayCount : {1, 4, 8, 13})
    {
        // 50 sits between every member's thresholds used below, so a correct member never stores
        // to the protected page.
        const std::vector<s32> stay(std::size_t(stayCount), 50);
        const std::vector<s32> change = {-500, 500, 3, 1000, -1000};
        for (auto c : supported(ELEM_COPIES(vec_threshold_lt_gt_val_s32_inplace)))
        {
            const auto got = runTrapped<s32>(
                stay, change, [&](s32* p, int n) { c.fn(p, n, -100, -1, 100, 1); }, 1);
            EXPECT_EQ(std::vector<s32>(got.end() - 5, got.end()), (std::vector<s32>{-1, 1, 3, 1, -1}))
                << c.name;
        }
        for (auto c : supported(ELEM_COPIES(vec_threshold_lt_s32_inplace)))
        {
            const auto got = runTrapped<s32>(
                stay, change, [&](s32* p, int n) { c.fn(p, n, 10); }, 1);
            // With level 10, only values below 10 become 10, so 500 and 1000 stay.
            EXPECT_EQ(std::vector<s32>(got.end() - 5, got.end()), (std::vector<s32>{10, 500, 10, 1000, 10}));
        }
        for (auto c : supported(ELEM_COPIES(vec_threshold_gt_s32_inplace)))
        {
            const auto got = runTrapped<s32>(
                stay, change, [&](s32* p, int n) { c.fn(p, n, 60); }, 1);
            // With level 60, only values above 60 become 60.
            EXPECT_EQ(std::vector<s32>(got.end() - 5, got.end()), (std::vector<s32>{-500, 60, 3, 60, -1000}));
        }
        // Stay elements (1,1) have magnitude √2, below level 2, so the upper member leaves them
        // alone.
        const std::vector<double> stayC(2 * std::size_t(stayCount), 1.0);
        const std::vector<double> changeC = {3, 4, 0.5, 0, std::numeric_limits<double>::quiet_NaN(), 0};
        const double level = 2.0, value[2] = {9, -9};
        for (auto c : supported(ELEM_COPIES(vec_threshold_gt_val_c64_inplace)))
        {
            const auto got = runTrapped<double>(
                stayC, changeC, [&](double* p, int n) { c.fn(p, n, &level, value); }, 2);
            // (3,4) has magnitude 5 above 2 and takes the replacement value; (0.5,0) stays.
            EXPECT_EQ(got[got.size() - 6], 9.0);
            EXPECT_EQ(got[got.size() - 4], 0.5);
            EXPECT_EQ(got[got.size() - 2], 9.0) << "NaN parts are replaced by the upper threshold";
        }
        const std::vector<double> lowC = {3, 4, 0.5, 0, 0, 0};
        for (auto c : supported(ELEM_COPIES(vec_threshold_lt_val_c64_inplace)))
        {
            // (5,5) is above the level, so the lower member leaves it while replacing (0.5,0).
            const std::vector<double> stayHigh(2 * std::size_t(stayCount), 5.0);
            const auto got = runTrapped<double>(
                stayHigh, {3, 4, 0.5, 0}, [&](double* p, int n) { c.fn(p, n, &level, value); }, 2);
            EXPECT_EQ(got[got.size() - 4], 3.0);
            EXPECT_EQ(got[got.size() - 2], 9.0);
        }
        for (auto c : supported(ELEM_COPIES(vec_threshold_c64)))
        {
            const std::vector<double> stayMid(2 * std::size_t(stayCount), 1.5);
            const auto got = runTrapped<double>(
                stayMid, lowC, [&](double* p, int n) { c.fn(&level, p, p, n, 0); }, 2);
            EXPECT_EQ(got[got.size() - 2], 2.0) << "zero element becomes (level, 0)";
            EXPECT_EQ(got[got.size() - 4], 2.0);
            const auto up = runTrapped<double>(
                stayC, {6, 8, 1, 1}, [&](double* p, int n) { c.fn(&level, p, p, n, 1); }, 2);
            // (6,8) has magnitude 10, scaled by 0.2 to (1.2,1.6); DOUBLE_EQ allows a few ulps.
            EXPECT_DOUBLE_EQ(up[up.size() - 4], 1.2);
        }
        const std::vector<s16> stayH(2 * std::size_t(stayCount), 2);
        for (auto c : supported(ELEM_COPIES(vec_threshold_cs16)))
        {
            const auto got = runTrapped<s16>(
                stayH, {6, 8, 0, 0}, [&](s16* p, int n) { c.fn(s16(5), p, p, n, 1); }, 2);
            EXPECT_EQ(got[got.size() - 4], 3);
            EXPECT_EQ(got[got.size() - 3], 4);
        }
        // Complex float: whole quiet groups are not stored by the in-place member.
        if (stayCount % 4 == 0)
        {
            // Stay elements take 8·stayCount bytes ending at the page boundary, so for these
            // counts they form whole 16-byte groups of magnitude 0.35, none selected.
            const std::vector<float> stayF(2 * std::size_t(stayCount), 0.25f);
            for (auto c : supported(ELEM_COPIES(vec_threshold_c32_inplace)))
            {
                const float fl = 1.0f; // the trapped array is 16-byte aligned: whole groups
                const auto got = runTrapped<float>(
                    stayF, {3, 4, 0, 0, 0, 0, 0, 0}, [&](float* p, int n) { c.fn(&fl, p, n, 1); }, 2);
                EXPECT_LE(ulps(got[got.size() - 8], 0.6), factorBound);
            }
        }
    }
}

// ---- Complex double threshold: documented values --------------------------------------------

TEST(VecSelectC64, DocumentedElements)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto c : supported(ELEM_COPIES(vec_threshold_c64)))
    {
        const double level = 5.0;
        const double in[6] = {6, 8, 3, 4, nan, 0}; // odd n: the NaN element is the last one
        double out[6];
        c.fn(&level, in, out, 3, 1);
        // (6,8) scales to exactly (3,4), and (3,4) on the level stays.
        EXPECT_EQ(out[0], 3.0);
        EXPECT_EQ(out[1], 4.0);
        EXPECT_EQ(out[2], 3.0);
        EXPECT_EQ(out[3], 4.0);
        // Unlike the in-place replacement member, this member leaves the NaN in place and keeps
        // the imaginary 0.
        EXPECT_TRUE(std::isnan(out[4]));
        EXPECT_EQ(out[5], 0.0);
        const double low = 2.0;
        const double lowIn[6] = {0, 0, 0, 1, nan, 0};
        double lowOut[6];
        c.fn(&low, lowIn, lowOut, 3, 0);
        // In mode 0 at level 2, (0,0) becomes (2,0) and (0,1) scales to (0,2).
        EXPECT_EQ(lowOut[0], 2.0);
        EXPECT_EQ(lowOut[1], 0.0);
        EXPECT_EQ(lowOut[2], 0.0);
        EXPECT_EQ(lowOut[3], 2.0);
        // A NaN element comes out with both parts NaN in this mode.
        EXPECT_TRUE(std::isnan(lowOut[4]) && std::isnan(lowOut[5]));
    }
}

} // namespace
