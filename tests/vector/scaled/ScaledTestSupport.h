// Copy registries and helpers for the scaled integer kernel tests.
#pragma once

#include "ScaledReference.h"
#include "VecTestSupport.h"
#include "vec_scaled.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace scaled_test
{

using vec_test::Copy;

using DivS16Fn = int (*)(const std::int16_t*, const std::int16_t*, std::int16_t*, int, int);
using DivU8Fn = int (*)(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int, int);
using DivS32Fn = int (*)(const std::int32_t*, const std::int32_t*, std::int32_t*, int, int);
using DivS32S16Fn = int (*)(const std::int16_t*, const std::int32_t*, std::int16_t*, int, int);
using ConstS16Fn = void (*)(const std::int16_t*, std::int16_t, std::int16_t*, int, int);
using ConstU8Fn = void (*)(const std::uint8_t*, std::uint8_t, std::uint8_t*, int, int);
using ConstCs16Fn = void (*)(const std::int16_t*, std::uint32_t, std::int16_t*, int, int);
using RevU16Fn = int (*)(const std::uint16_t*, std::uint16_t, std::uint16_t*, int);
using SqrtS16Fn = int (*)(const std::int16_t*, std::int16_t*, int, int);
using SqrtU16Fn = void (*)(const std::uint16_t*, std::uint16_t*, int, int);
using SqrtS32Fn = int (*)(const std::int32_t*, std::int16_t*, int, int);
using SqrtS64Fn = int (*)(const std::int64_t*, std::int16_t*, int, int);
using LookupFn = void (*)(const std::uint8_t*, std::uint8_t*, int, const std::uint8_t*);
using SqrtCs16Fn = void (*)(const std::int16_t*, std::int16_t*, int);
using SqrtCs16ScaledFn = void (*)(const std::int16_t*, std::int16_t*, int, int);

// Both copies need SSE2 only (plus SSSE3 in one SSE4.2 kernel), but each is registered with
// its copy's level, the way a caller picks it.
template <typename Fn> std::vector<Copy<Fn>> copies(Fn sse42, Fn sse3)
{
    return {{"sse42", sse42, vec_test::needsSse42}, {"sse3", sse3, vec_test::needsSse3}};
}

inline const auto divS16Copies = copies<DivS16Fn>(vec_div_s16_scaled_sse42, vec_div_s16_scaled_sse3);
inline const auto divU8Copies = copies<DivU8Fn>(vec_div_u8_scaled_sse42, vec_div_u8_scaled_sse3);
inline const auto divCs16Copies = copies<DivS16Fn>(vec_div_cs16_scaled_sse42, vec_div_cs16_scaled_sse3);
inline const auto divS32Copies = copies<DivS32Fn>(vec_div_s32_scaled_sse42, vec_div_s32_scaled_sse3);
inline const auto divS32S16Copies =
    copies<DivS32S16Fn>(vec_div_s32_by_s16_scaled_sse42, vec_div_s32_by_s16_scaled_sse3);
inline const auto constS16Copies =
    copies<ConstS16Fn>(vec_div_const_s16_scaled_sse42, vec_div_const_s16_scaled_sse3);
inline const auto constU8Copies =
    copies<ConstU8Fn>(vec_div_const_u8_scaled_sse42, vec_div_const_u8_scaled_sse3);
inline const auto constCs16Copies =
    copies<ConstCs16Fn>(vec_div_const_cs16_scaled_sse42, vec_div_const_cs16_scaled_sse3);
inline const auto revU16Copies = copies<RevU16Fn>(vec_div_const_rev_u16_sse42, vec_div_const_rev_u16_sse3);
inline const auto sqrtS16Copies = copies<SqrtS16Fn>(vec_sqrt_s16_scaled_sse42, vec_sqrt_s16_scaled_sse3);
inline const auto sqrtU16Copies = copies<SqrtU16Fn>(vec_sqrt_u16_scaled_sse42, vec_sqrt_u16_scaled_sse3);
inline const auto sqrtS32Copies =
    copies<SqrtS32Fn>(vec_sqrt_s32_s16_scaled_sse42, vec_sqrt_s32_s16_scaled_sse3);
inline const auto sqrtS64Copies =
    copies<SqrtS64Fn>(vec_sqrt_s64_s16_scaled_sse42, vec_sqrt_s64_s16_scaled_sse3);
inline const auto lookupCopies = copies<LookupFn>(vec_lookup_u8_sse42, vec_lookup_u8_sse3);
inline const auto sqrtCs16Copies = copies<SqrtCs16Fn>(vec_sqrt_cs16_sse42, vec_sqrt_cs16_sse3);
inline const auto sqrtCs16ScaledCopies =
    std::vector<Copy<SqrtCs16ScaledFn>>{{"sse42", vec_sqrt_cs16_scaled_sse42, vec_test::needsSse42},
                                        {"sse3", vec_sqrt_cs16_scaled_sse3, vec_test::needsSse3},
                                        {"sse42_div", vec_sqrt_cs16_scaled_div_sse42, vec_test::needsSse42},
                                        {"sse3_div", vec_sqrt_cs16_scaled_div_sse3, vec_test::needsSse3}};

// Packs a complex int16 constant the way the by-constant kernel takes it.
inline std::uint32_t packComplex(std::int16_t re, std::int16_t im)
{
    return std::uint32_t(std::uint16_t(re)) | (std::uint32_t(std::uint16_t(im)) << 16);
}

// Interesting 16-bit values: the edges, small numbers, powers of two and their neighbours.
inline std::vector<std::int32_t> edgeValuesS16()
{
    std::vector<std::int32_t> v = {0,    1,   -1,   2,    -2,    3,     -3,     4,      -4,    5,
                                   -5,   6,   -6,   7,    -7,    9,     -9,     10,     -10,   100,
                                   -100, 181, -181, 1000, -1000, 32767, -32767, -32768, 32766, -32766};
    for (int e = 3; e < 15; ++e)
        for (int d = -1; d <= 1; ++d)
        {
            v.push_back((1 << e) + d);
            v.push_back(-((1 << e) + d));
        }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// Element offsets (in bytes, element-aligned or not) to try for destination alignment: every
// 2-byte step of a 16-byte boundary plus an odd byte where the element type allows it.
inline std::vector<std::size_t> byteOffsets(std::size_t elementBytes)
{
    std::vector<std::size_t> v;
    for (std::size_t o = 0; o < 16; o += elementBytes)
        v.push_back(o);
    v.push_back(elementBytes == 1 ? 17 : 1); // an address the element type never has naturally
    return v;
}

} // namespace scaled_test
