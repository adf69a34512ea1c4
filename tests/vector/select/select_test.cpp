// Selections for other element types: every member of every copy against a scalar rule bit for
// bit, at every length 1..40 and a long one, every element offset, in and out of place, with
// special values at the head, in the middle and at the tail; the write behaviour of the
// in-place members that must leave elements alone; n < 1; the complex float threshold's groups.
#include "ElementTestSupport.h"

#include "vec_select.h"

using namespace elem_test;
using vec_test::needsAvx;
using vec_test::needsSse3;
using vec_test::needsSse42;

namespace
{
using s16 = std::int16_t;
using s32 = std::int32_t;

const float fnan = std::numeric_limits<float>::quiet_NaN();
const double dnan = std::numeric_limits<double>::quiet_NaN();

// ---- Scalar rules -------------------------------------------------------------------------

template <typename T> T ltVal(T x, T level, T value)
{
    return level <= x ? x : value;
}

template <typename T> T gtVal(T x, T level, T value)
{
    return x > level ? value : x;
}

template <typename T> T twoLevelRule(T x, T lLT, T vLT, T lGT, T vGT)
{
    const bool low = lLT <= x;
    const bool high = !(lGT < x);
    if (low && high)
        return x;
    if (high)
        return vLT;
    if (low)
        return vGT;
    return fromBits<T>(bitsOf(vLT) | bitsOf(vGT));
}

template <typename T> T clampRule(T x, T level, bool upper)
{
    if (upper)
        return x < level ? x : level;
    return x > level ? x : level;
}

template <typename T> T lowerAbsReal(T x, T level)
{
    const T mag = std::fabs(x);
    const T m = mag >= level ? mag : level; // NaN magnitude takes the level
    return std::copysign(m, x);
}

template <typename T> T lowerAbsInt(T x, T level)
{
    if (x == std::numeric_limits<T>::min())
        return x;
    if (x >= 0 && x < level)
        return level;
    if (x < 0 && x > -level)
        return T(-level);
    return x;
}

template <typename T> T upperAbs(T x, T level)
{
    const T m = x < level ? x : level;
    const T neg = T(0) - level;
    return m > neg ? m : neg;
}

template <typename T> bool complexBeyond(bool gt, double m, double l2)
{
    return gt ? m > l2 : m < l2;
}

// ---- Case tables --------------------------------------------------------------------------

using DCase = ElementwiseCase<double>;
using FCase = ElementwiseCase<float>;
using HCase = ElementwiseCase<s16>;
using ICase = ElementwiseCase<s32>;

std::vector<double> doublePool(std::vector<double> extra)
{
    auto p = specials<double>();
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

std::vector<float> floatPool(std::vector<float> extra)
{
    auto p = specials<float>();
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

#define SEL_ALL_COPIES(X) X(avx, needsAvx) X(sse42, needsSse42) X(sse3, needsSse3)
#define SEL_SSE_COPIES(X) X(sse42, needsSse42) X(sse3, needsSse3)

std::vector<DCase> doubleCases()
{
    std::vector<DCase> v;
    const auto pool = doublePool({1.0000000000000002, 0.9999999999999999, 5.0});
    for (double level : {1.0, 0.0, dnan})
    {
        const double value = -7.25;
        const std::string tag = std::isnan(level) ? "NaNLevel" : (level == 0.0 ? "Level0" : "Level1");
#define X(sfx, needs)                                                                                        \
    v.push_back({"lt_val_f64_" #sfx + tag, needs, 1, false,                                                  \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_lt_val_f64_##sfx(s, d, n, &level, &value); },                               \
                 [=](const double* x, double* o) { *o = ltVal(*x, level, value); }, pool});                  \
    v.push_back({"gt_val_f64_" #sfx + tag, needs, 1, false,                                                  \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_gt_val_f64_##sfx(s, d, n, &level, &value); },                               \
                 [=](const double* x, double* o) { *o = gtVal(*x, level, value); }, pool});                  \
    v.push_back({"lt_val_f64_inplace_" #sfx + tag, needs, 1, true,                                           \
                 [=](const double*, double* d, int n)                                                        \
                 { vec_threshold_lt_val_f64_inplace_##sfx(d, n, &level, &value); },                          \
                 [=](const double* x, double* o) { *o = ltVal(*x, level, value); }, pool});                  \
    v.push_back({"gt_val_f64_inplace_" #sfx + tag, needs, 1, true,                                           \
                 [=](const double*, double* d, int n)                                                        \
                 { vec_threshold_gt_val_f64_inplace_##sfx(d, n, &level, &value); },                          \
                 [=](const double* x, double* o) { *o = gtVal(*x, level, value); }, pool});                  \
    v.push_back({"clamp_f64_upper_" #sfx + tag, needs, 1, false,                                             \
                 [=](const double* s, double* d, int n) { vec_threshold_f64_##sfx(&level, s, d, n, 2); },    \
                 [=](const double* x, double* o) { *o = clampRule(*x, level, true); }, pool});               \
    v.push_back({"clamp_f64_lower_" #sfx + tag, needs, 1, false,                                             \
                 [=](const double* s, double* d, int n) { vec_threshold_f64_##sfx(&level, s, d, n, 0); },    \
                 [=](const double* x, double* o) { *o = clampRule(*x, level, false); }, pool});              \
    v.push_back({"clamp_f64_inplace_upper_" #sfx + tag, needs, 1, true,                                      \
                 [=](const double*, double* d, int n)                                                        \
                 { vec_threshold_f64_inplace_##sfx(&level, d, n, -3); },                                     \
                 [=](const double* x, double* o) { *o = clampRule(*x, level, true); }, pool});               \
    v.push_back({"clamp_f64_inplace_lower_" #sfx + tag, needs, 1, true,                                      \
                 [=](const double*, double* d, int n) { vec_threshold_f64_inplace_##sfx(&level, d, n, 0); }, \
                 [=](const double* x, double* o) { *o = clampRule(*x, level, false); }, pool});
        SEL_ALL_COPIES(X)
#undef X
    }
    // Two levels, the absolute-value clamps (positive levels), complex values.
    const double lLT = -1.0, vLT = -10.0, lGT = 1.0, vGT = 10.0, absLevel = 2.0;
    const double cl = 2.0;
    const double cval[2] = {-3.5, 0.25};
    const auto cpool = doublePool({3.0, 4.0, 1.4142135623730951, 2.0});
#define X(sfx, needs)                                                                                        \
    v.push_back({"lt_gt_f64_" #sfx, needs, 1, false,                                                         \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_lt_gt_val_f64_##sfx(s, d, n, &lLT, &vLT, &lGT, &vGT); },                    \
                 [=](const double* x, double* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});     \
    v.push_back({"lt_gt_f64_crossed_" #sfx, needs, 1, false,                                                 \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_lt_gt_val_f64_##sfx(s, d, n, &lGT, &vLT, &lLT, &vGT); },                    \
                 [=](const double* x, double* o) { *o = twoLevelRule(*x, lGT, vLT, lLT, vGT); }, pool});     \
    v.push_back({"lt_gt_f64_inplace_" #sfx, needs, 1, true,                                                  \
                 [=](const double*, double* d, int n)                                                        \
                 { vec_threshold_lt_gt_val_f64_inplace_##sfx(d, n, &lLT, &vLT, &lGT, &vGT); },               \
                 [=](const double* x, double* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});     \
    v.push_back({"lt_abs_f64_" #sfx, needs, 1, false,                                                        \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_lt_abs_f64_##sfx(s, d, n, &absLevel); },                                    \
                 [=](const double* x, double* o) { *o = lowerAbsReal(*x, absLevel); }, pool});               \
    v.push_back({"lt_val_c64_" #sfx, needs, 2, false,                                                        \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_lt_val_c64_##sfx(s, d, n, &cl, cval); },                                    \
                 [=](const double* x, double* o)                                                             \
                 {                                                                                           \
                     const double m = x[0] * x[0] + x[1] * x[1];                                             \
                     const bool r = m < cl * cl;                                                             \
                     o[0] = r ? cval[0] : x[0];                                                              \
                     o[1] = r ? cval[1] : x[1];                                                              \
                 },                                                                                          \
                 cpool});                                                                                    \
    v.push_back({"gt_val_c64_inplace_" #sfx, needs, 2, true,                                                 \
                 [=](const double*, double* d, int n)                                                        \
                 { vec_threshold_gt_val_c64_inplace_##sfx(d, n, &cl, cval); },                               \
                 [=](const double* x, double* o)                                                             \
                 {                                                                                           \
                     const double m = x[0] * x[0] + x[1] * x[1];                                             \
                     const bool r = !(m <= cl * cl);                                                         \
                     o[0] = r ? cval[0] : x[0];                                                              \
                     o[1] = r ? cval[1] : x[1];                                                              \
                 },                                                                                          \
                 cpool});                                                                                    \
    for (int mode : {0, 5})                                                                                  \
        v.push_back({std::string("threshold_c64_") + (mode ? "upper_" : "lower_") + #sfx, needs, 2, false,   \
                     [=](const double* s, double* d, int n)                                                  \
                     { vec_threshold_c64_##sfx(&cl, s, d, n, mode); },                                       \
                     [=](const double* x, double* o)                                                         \
                     {                                                                                       \
                         const double m = x[0] * x[0] + x[1] * x[1];                                         \
                         const double l2 = cl * cl;                                                          \
                         o[0] = x[0];                                                                        \
                         o[1] = x[1];                                                                        \
                         if (mode ? l2 < m : !(l2 <= m))                                                     \
                         {                                                                                   \
                             if (!mode && m == 0.0)                                                          \
                                 o[0] = cl;                                                                  \
                             else                                                                            \
                             {                                                                               \
                                 const double s = std::sqrt(l2 / m);                                         \
                                 o[0] = x[0] * s;                                                            \
                                 o[1] = x[1] * s;                                                            \
                             }                                                                               \
                         }                                                                                   \
                     },                                                                                      \
                     cpool, true});
    SEL_ALL_COPIES(X)
#undef X
#define X(sfx, needs)                                                                                        \
    v.push_back({"gt_abs_f64_" #sfx, needs, 1, false,                                                        \
                 [=](const double* s, double* d, int n)                                                      \
                 { vec_threshold_gt_abs_f64_##sfx(s, d, n, &absLevel); },                                    \
                 [=](const double* x, double* o) { *o = upperAbs(*x, absLevel); }, pool});
    SEL_SSE_COPIES(X)
#undef X
    return v;
}

std::vector<FCase> floatCases()
{
    std::vector<FCase> v;
    const auto pool = floatPool({1.0000001f, 0.99999994f, 5.0f});
    const float lLT = -1.0f, vLT = -10.0f, lGT = 1.0f, vGT = 10.0f, absLevel = 2.0f, cl = 2.0f;
    const float cval[2] = {-3.5f, 0.25f};
    const auto cpool = floatPool({3.0f, 4.0f, 1.4142135f, 2.0f, 1.9999999f});
#define X(sfx, needs)                                                                                        \
    v.push_back({"lt_gt_" #sfx, needs, 1, false,                                                             \
                 [=](const float* s, float* d, int n)                                                        \
                 { vec_threshold_lt_gt_val_##sfx(s, d, n, &lLT, &vLT, &lGT, &vGT); },                        \
                 [=](const float* x, float* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});       \
    v.push_back({"lt_gt_nan_levels_" #sfx, needs, 1, false,                                                  \
                 [=](const float* s, float* d, int n)                                                        \
                 { vec_threshold_lt_gt_val_##sfx(s, d, n, &fnan, &vLT, &fnan, &vGT); },                      \
                 [=](const float* x, float* o) { *o = twoLevelRule(*x, fnan, vLT, fnan, vGT); }, pool});     \
    v.push_back({"lt_gt_inplace_" #sfx, needs, 1, true,                                                      \
                 [=](const float*, float* d, int n)                                                          \
                 { vec_threshold_lt_gt_val_inplace_##sfx(d, n, &lLT, &vLT, &lGT, &vGT); },                   \
                 [=](const float* x, float* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});       \
    v.push_back({"lt_abs_" #sfx, needs, 1, false,                                                            \
                 [=](const float* s, float* d, int n) { vec_threshold_lt_abs_##sfx(s, d, n, &absLevel); },   \
                 [=](const float* x, float* o) { *o = lowerAbsReal(*x, absLevel); }, pool});                 \
    v.push_back({"gt_val_c32_" #sfx, needs, 2, false,                                                        \
                 [=](const float* s, float* d, int n)                                                        \
                 { vec_threshold_gt_val_c32_##sfx(s, d, n, &cl, cval); },                                    \
                 [=](const float* x, float* o)                                                               \
                 {                                                                                           \
                     const float rr = x[0] * x[0], ii = x[1] * x[1];                                         \
                     const float m = rr + ii;                                                                \
                     const bool r = !(m <= cl * cl);                                                         \
                     o[0] = r ? cval[0] : x[0];                                                              \
                     o[1] = r ? cval[1] : x[1];                                                              \
                 },                                                                                          \
                 cpool});                                                                                    \
    v.push_back({"lt_val_c32_" #sfx, needs, 2, false,                                                        \
                 [=](const float* s, float* d, int n)                                                        \
                 { vec_threshold_lt_val_c32_##sfx(s, d, n, &cl, cval); },                                    \
                 [=](const float* x, float* o)                                                               \
                 {                                                                                           \
                     const float rr = x[0] * x[0], ii = x[1] * x[1];                                         \
                     const float m = rr + ii;                                                                \
                     const bool r = m < cl * cl;                                                             \
                     o[0] = r ? cval[0] : x[0];                                                              \
                     o[1] = r ? cval[1] : x[1];                                                              \
                 },                                                                                          \
                 cpool});
    SEL_ALL_COPIES(X)
#undef X
    for (float level : {1.0f, fnan})
    {
        const std::string tag = std::isnan(level) ? "NaNLevel" : "Level1";
#define X(sfx, needs)                                                                                        \
    v.push_back({"clamp_upper_" #sfx + tag, needs, 1, false,                                                 \
                 [=](const float* s, float* d, int n) { vec_threshold_##sfx(&level, s, d, n, 1); },          \
                 [=](const float* x, float* o) { *o = clampRule(*x, level, true); }, pool});                 \
    v.push_back({"clamp_lower_mode2_" #sfx + tag, needs, 1, false,                                           \
                 [=](const float* s, float* d, int n) { vec_threshold_##sfx(&level, s, d, n, 2); },          \
                 [=](const float* x, float* o) { *o = clampRule(*x, level, false); }, pool});                \
    v.push_back({"clamp_inplace_upper_" #sfx + tag, needs, 1, true,                                          \
                 [=](const float*, float* d, int n) { vec_threshold_inplace_##sfx(&level, d, n, 1); },       \
                 [=](const float* x, float* o) { *o = clampRule(*x, level, true); }, pool});                 \
    v.push_back({"clamp_inplace_lower_" #sfx + tag, needs, 1, true,                                          \
                 [=](const float*, float* d, int n) { vec_threshold_inplace_##sfx(&level, d, n, 0); },       \
                 [=](const float* x, float* o) { *o = clampRule(*x, level, false); }, pool});
        SEL_SSE_COPIES(X)
#undef X
    }
#define X(sfx, needs)                                                                                        \
    v.push_back({"gt_abs_" #sfx, needs, 1, false,                                                            \
                 [=](const float* s, float* d, int n) { vec_threshold_gt_abs_##sfx(s, d, n, &absLevel); },   \
                 [=](const float* x, float* o) { *o = upperAbs(*x, absLevel); }, pool});
    SEL_SSE_COPIES(X)
#undef X
    return v;
}

std::vector<HCase> s16Cases()
{
    std::vector<HCase> v;
    const auto pool = specials<s16>();
    const s16 level = 5, value = -1234, lLT = -100, vLT = -7, lGT = 100, vGT = 7, absLevel = 100;
    const s16 cval[2] = {-11, 12};
#define X(sfx, needs)                                                                                        \
    v.push_back({"lt_val_s16_" #sfx, needs, 1, false,                                                        \
                 [=](const s16* s, s16* d, int n)                                                            \
                 { vec_threshold_lt_val_s16_##sfx(s, d, n, level, value); },                                 \
                 [=](const s16* x, s16* o) { *o = *x < level ? value : *x; }, pool});                        \
    v.push_back({"gt_val_s16_" #sfx, needs, 1, false,                                                        \
                 [=](const s16* s, s16* d, int n)                                                            \
                 { vec_threshold_gt_val_s16_##sfx(s, d, n, level, value); },                                 \
                 [=](const s16* x, s16* o) { *o = *x > level ? value : *x; }, pool});                        \
    v.push_back({"lt_gt_s16_" #sfx, needs, 1, false,                                                         \
                 [=](const s16* s, s16* d, int n)                                                            \
                 { vec_threshold_lt_gt_val_s16_##sfx(s, d, n, lLT, vLT, lGT, vGT); },                        \
                 [=](const s16* x, s16* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});           \
    v.push_back({"lt_gt_s16_inplace_" #sfx, needs, 1, true,                                                  \
                 [=](const s16*, s16* d, int n)                                                              \
                 { vec_threshold_lt_gt_val_s16_inplace_##sfx(d, n, lLT, vLT, lGT, vGT); },                   \
                 [=](const s16* x, s16* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});           \
    for (int mode : {0, 1, -4})                                                                              \
        v.push_back({std::string("clamp_s16_mode") + (mode < 0 ? "Neg" : std::to_string(mode)) + "_" #sfx,   \
                     needs, 1, false,                                                                        \
                     [=](const s16* s, s16* d, int n) { vec_threshold_s16_##sfx(s16(-5), s, d, n, mode); },  \
                     [=](const s16* x, s16* o) { *o = clampRule(*x, s16(-5), mode != 0); }, pool});          \
    v.push_back({"lt_abs_s16_" #sfx, needs, 1, false,                                                        \
                 [=](const s16* s, s16* d, int n) { vec_threshold_lt_abs_s16_##sfx(s, d, n, absLevel); },    \
                 [=](const s16* x, s16* o) { *o = lowerAbsInt(*x, absLevel); }, pool});                      \
    v.push_back({"gt_abs_s16_" #sfx, needs, 1, false,                                                        \
                 [=](const s16* s, s16* d, int n) { vec_threshold_gt_abs_s16_##sfx(s, d, n, absLevel); },    \
                 [=](const s16* x, s16* o) { *o = upperAbs(*x, absLevel); }, pool});                         \
    v.push_back(                                                                                             \
        {"lt_val_cs16_" #sfx, needs, 2, false,                                                               \
         [=](const s16* s, s16* d, int n) { vec_threshold_lt_val_cs16_##sfx(s, d, n, s16(3), cval); },       \
         [=](const s16* x, s16* o)                                                                           \
         {                                                                                                   \
             const bool r = complexBeyond<s16>(false, double(x[0]) * x[0] + double(x[1]) * x[1], 9.0);       \
             o[0] = r ? cval[0] : x[0];                                                                      \
             o[1] = r ? cval[1] : x[1];                                                                      \
         },                                                                                                  \
         pool});                                                                                             \
    v.push_back(                                                                                             \
        {"gt_val_cs16_" #sfx, needs, 2, false,                                                               \
         [=](const s16* s, s16* d, int n) { vec_threshold_gt_val_cs16_##sfx(s, d, n, s16(32767), cval); },   \
         [=](const s16* x, s16* o)                                                                           \
         {                                                                                                   \
             const bool r =                                                                                  \
                 complexBeyond<s16>(true, double(x[0]) * x[0] + double(x[1]) * x[1], 32767.0 * 32767.0);     \
             o[0] = r ? cval[0] : x[0];                                                                      \
             o[1] = r ? cval[1] : x[1];                                                                      \
         },                                                                                                  \
         pool});
    SEL_ALL_COPIES(X)
#undef X
    return v;
}

std::vector<ICase> s32Cases()
{
    std::vector<ICase> v;
    const auto pool = specials<s32>();
    const s32 lLT = -100, vLT = -7, lGT = 100, vGT = 7, level = -5, absLevel = 100;
#define X(sfx, needs)                                                                                        \
    v.push_back({"lt_gt_s32_" #sfx, needs, 1, false,                                                         \
                 [=](const s32* s, s32* d, int n)                                                            \
                 { vec_threshold_lt_gt_val_s32_##sfx(s, d, n, lLT, vLT, lGT, vGT); },                        \
                 [=](const s32* x, s32* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});           \
    v.push_back({"lt_gt_s32_crossed_" #sfx, needs, 1, false,                                                 \
                 [=](const s32* s, s32* d, int n)                                                            \
                 { vec_threshold_lt_gt_val_s32_##sfx(s, d, n, lGT, vLT, lLT, vGT); },                        \
                 [=](const s32* x, s32* o) { *o = twoLevelRule(*x, lGT, vLT, lLT, vGT); }, pool});           \
    v.push_back({"lt_gt_s32_inplace_" #sfx, needs, 1, true,                                                  \
                 [=](const s32*, s32* d, int n)                                                              \
                 { vec_threshold_lt_gt_val_s32_inplace_##sfx(d, n, lLT, vLT, lGT, vGT); },                   \
                 [=](const s32* x, s32* o) { *o = twoLevelRule(*x, lLT, vLT, lGT, vGT); }, pool});           \
    v.push_back({"lt_s32_" #sfx, needs, 1, false,                                                            \
                 [=](const s32* s, s32* d, int n) { vec_threshold_lt_s32_##sfx(s, d, n, level); },           \
                 [=](const s32* x, s32* o) { *o = clampRule(*x, level, false); }, pool});                    \
    v.push_back({"gt_s32_" #sfx, needs, 1, false,                                                            \
                 [=](const s32* s, s32* d, int n) { vec_threshold_gt_s32_##sfx(s, d, n, level); },           \
                 [=](const s32* x, s32* o) { *o = clampRule(*x, level, true); }, pool});                     \
    v.push_back({"lt_s32_inplace_" #sfx, needs, 1, true,                                                     \
                 [=](const s32*, s32* d, int n) { vec_threshold_lt_s32_inplace_##sfx(d, n, level); },        \
                 [=](const s32* x, s32* o) { *o = clampRule(*x, level, false); }, pool});                    \
    v.push_back({"gt_s32_inplace_" #sfx, needs, 1, true,                                                     \
                 [=](const s32*, s32* d, int n) { vec_threshold_gt_s32_inplace_##sfx(d, n, level); },        \
                 [=](const s32* x, s32* o) { *o = clampRule(*x, level, true); }, pool});                     \
    v.push_back({"lt_abs_s32_" #sfx, needs, 1, false,                                                        \
                 [=](const s32* s, s32* d, int n) { vec_threshold_lt_abs_s32_##sfx(s, d, n, absLevel); },    \
                 [=](const s32* x, s32* o)                                                                   \
                 { *o = *x >= 0 ? std::max(*x, absLevel) : std::min(*x, s32(-absLevel)); },                  \
                 pool});                                                                                     \
    v.push_back({"gt_abs_s32_" #sfx, needs, 1, false,                                                        \
                 [=](const s32* s, s32* d, int n) { vec_threshold_gt_abs_s32_##sfx(s, d, n, absLevel); },    \
                 [=](const s32* x, s32* o) { *o = upperAbs(*x, absLevel); }, pool});
    SEL_ALL_COPIES(X)
#undef X
    return v;
}

template <typename T> struct CaseName
{
    std::string operator()(const testing::TestParamInfo<ElementwiseCase<T>>& info) const
    {
        return info.param.name;
    }
};

#define SEL_SUITE(Suite, T, cases)                                                                           \
    class Suite : public testing::TestWithParam<ElementwiseCase<T>>                                          \
    {                                                                                                        \
    };                                                                                                       \
    TEST_P(Suite, MatchesScalarRuleEverywhere)                                                               \
    {                                                                                                        \
        VEC_SKIP_IF_UNSUPPORTED(GetParam());                                                                 \
        checkElementwise(GetParam());                                                                        \
    }                                                                                                        \
    TEST_P(Suite, ReturnsAtOnceBelowOneElement)                                                              \
    {                                                                                                        \
        VEC_SKIP_IF_UNSUPPORTED(GetParam());                                                                 \
        checkEmpty(GetParam());                                                                              \
    }                                                                                                        \
    INSTANTIATE_TEST_SUITE_P(All, Suite, testing::ValuesIn(cases()), CaseName<T>());

SEL_SUITE(VecSelectF64, double, doubleCases)
SEL_SUITE(VecSelectF32, float, floatCases)
SEL_SUITE(VecSelectS16, s16, s16Cases)
SEL_SUITE(VecSelectS32, s32, s32Cases)

} // namespace
