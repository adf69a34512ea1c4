/*
 * Fills a vector-operation table with per-level implementations that adapt the vector library's
 * kernels to the table's argument order, and picks the set the processor can run. A macro defines
 * one namespace of adapters per kernel copy (avx, sse42, sse3), and a second macro copies one
 * namespace into the table. The install functions then lay down slot groups in a fixed order:
 * first the kernel family, then the shared SSE2 arithmetic or the AVX arithmetic, then any
 * level-specific overrides. vecop_supported_level maps the CPU feature mask and the leaf-1
 * registers to a level, and vecop_install_level checks a requested level against it before
 * writing. Slots that no install function touches keep whatever the caller already put in the
 * table.
 */
#include "VecOpsLevels.h"

#include "WlfFFTLevels.h"

#include <vec_arith.h>
#include <vec_complex.h>
#include <vec_math.h>
#include <vec_memory.h>
#include <vec_runtime.h>
#include <vec_stats.h>

#include <cmath>
#include <cstdint>

namespace
{
// The float nearest pi; the phase adapters write it as the phase of bin 0.
constexpr float kPi = 3.14159274f;

// Level-6 allocation, aligned to 32 bytes, the width of one 256-bit register of eight floats.
float* alloc32(int n)
{
    return static_cast<float*>(engine_alloc(engine_bytes<float>(n), 32));
}

// 16-byte alignment, one 128-bit register of four floats; installSse2Common installs this for
// levels 5, 4 and 3.
float* alloc16(int n)
{
    return static_cast<float*>(engine_alloc(engine_bytes<float>(n), 16));
}

// The arithmetic the SSE3 and SSE2 levels share with level 5 (SSE2 instructions only, except
// the constant add, which level 3 replaces).
void addSse42(float* dst, const float* src, int n)
{
    // The table passes the destination first and the count last, while the kernels take sources
    // first, so each of these adapters only reorders its arguments.
    vec_add_sse42(src, dst, n);
}
void addConstSse42(float* dst, float c, int n)
{
    // In the kernel's order the constant comes first; level 3 replaces this slot with
    // vecop_add_const_sse2.
    vec_add_const_sse42(c, dst, n);
}
void subSse42(float* dst, const float* src, int n)
{
    vec_sub_sse42(src, dst, n);
}
void mulSse42(float* dst, const float* src, int n)
{
    vec_mul_sse42(src, dst, n);
}
void addProductSse42(float* dst, const float* a, const float* b, int n)
{
    // Both sources go first, then the destination, against the table's order of dst, a, b, n.
    vec_add_product_sse42(a, b, dst, n);
}

// AVX copies of the same five slots; only level 6 installs them, and level 6 does not call
// installSse2Common.
void addAvx(float* dst, const float* src, int n)
{
    vec_add_avx(src, dst, n);
}
void addConstAvx(float* dst, float c, int n)
{
    vec_add_const_avx(c, dst, n);
}
void subAvx(float* dst, const float* src, int n)
{
    vec_sub_avx(src, dst, n);
}
void mulAvx(float* dst, const float* src, int n)
{
    vec_mul_avx(src, dst, n);
}
void addProductAvx(float* dst, const float* a, const float* b, int n)
{
    vec_add_product_avx(a, b, dst, n);
}

// One adapter set per kernel copy: the slots whose kernels exist in the AVX, SSE4.2 and SSE3
// copies alike.
#define TLS_LEVEL_ADAPTERS(s)                                                                                \
    namespace s                                                                                              \
    {                                                                                                        \
    void zero(float* dst, int n)                                                                             \
    {                                                                                                        \
        vec_zero_##s(dst, n);                                                                                \
    }                                                                                                        \
    /* The kernels write nothing for an empty array; the slot reports its start values. */                   \
    void maxIndex(const float* src, float* max, int* index, int n)                                           \
    {                                                                                                        \
        if (n <= 0)                                                                                          \
        {                                                                                                    \
            *max = -1e37f;                                                                                   \
            *index = 0;                                                                                      \
            return;                                                                                          \
        }                                                                                                    \
        vec_max_index_##s(src, n, max, index);                                                               \
    }                                                                                                        \
    void minIndex(const float* src, float* min, int* index, int n)                                           \
    {                                                                                                        \
        if (n <= 0)                                                                                          \
        {                                                                                                    \
            *min = 1e37f;                                                                                    \
            *index = 0;                                                                                      \
            return;                                                                                          \
        }                                                                                                    \
        vec_min_index_##s(src, n, min, index);                                                               \
    }                                                                                                        \
    void mean(const float* src, float* out, int n)                                                           \
    {                                                                                                        \
        vec_mean_##s(src, n, out, VEC_HINT_FAST);                                                            \
    }                                                                                                        \
    void stdDev(const float* src, float* out, int n)                                                         \
    {                                                                                                        \
        vec_std_dev_##s(src, n, out, VEC_HINT_FAST);                                                         \
    }                                                                                                        \
    void rms(const float* src, float* out, int n)                                                            \
    {                                                                                                        \
        if (vec_norm_l2_##s(src, n, out) >= 0)                                                               \
            *out /= std::sqrt(static_cast<float>(n));                                                        \
    }                                                                                                        \
    void maxEvery(float* dst, const float* src, int n)                                                       \
    {                                                                                                        \
        vec_max_every_##s(src, dst, n);                                                                      \
    }                                                                                                        \
    void mulConst(float* dst, float c, int n)                                                                \
    {                                                                                                        \
        vec_mul_const_##s(c, dst, n);                                                                        \
    }                                                                                                        \
    void div(float* dst, const float* src, int n)                                                            \
    {                                                                                                        \
        vec_div_##s(src, dst, n);                                                                            \
    }                                                                                                        \
    void abs(float* dst, int n)                                                                              \
    {                                                                                                        \
        vec_abs_##s(dst, n);                                                                                 \
    }                                                                                                        \
    void exp(float* dst, int n)                                                                              \
    {                                                                                                        \
        vec_exp_##s(dst, n);                                                                                 \
    }                                                                                                        \
    void sqrt(float* dst, int n)                                                                             \
    {                                                                                                        \
        vec_sqrt_##s(dst, n);                                                                                \
    }                                                                                                        \
    /* Every element not at or above the floor (NaN included) becomes value, then the log. */                \
    void floorLn(float* dst, float floor, float value, int n)                                                \
    {                                                                                                        \
        vec_threshold_lt_val_##s(dst, n, floor, value);                                                      \
        vec_ln_##s(dst, n);                                                                                  \
    }                                                                                                        \
    void dot(const float* a, const float* b, float* out, int n)                                              \
    {                                                                                                        \
        vec_dot_##s(a, b, n, out);                                                                           \
    }                                                                                                        \
    void thresholdLt(float* dst, float level, float value, int n)                                            \
    {                                                                                                        \
        vec_threshold_lt_val_##s(dst, n, level, value);                                                      \
    }                                                                                                        \
    void thresholdGt(float* dst, float level, float value, int n)                                            \
    {                                                                                                        \
        vec_threshold_gt_val_##s(dst, n, level, value);                                                      \
    }                                                                                                        \
    void mulPacked(float* dst, const float* src, int n)                                                      \
    {                                                                                                        \
        vec_mul_packed_##s(src, dst, 2 * n);                                                                 \
    }                                                                                                        \
    /* Bin 0 is (DC, 1): its phase is replaced by pi; the Nyquist value goes back afterwards */              \
    /* unless the phases overwrote the spectrum. */                                                          \
    void phase(float* dst, const float* src, int n)                                                          \
    {                                                                                                        \
        if (n <= 0)                                                                                          \
            return;                                                                                          \
        float* packed = const_cast<float*>(src);                                                             \
        const float nyquist = packed[1];                                                                     \
        packed[1] = 1.0f;                                                                                    \
        vec_phase_##s(packed, dst, n);                                                                       \
        dst[0] = kPi;                                                                                        \
        if (dst != packed)                                                                                   \
            packed[1] = nyquist;                                                                             \
    }                                                                                                        \
    /* Bin 0 is (DC, 0), so its magnitude is |DC|. */                                                        \
    void magnitude(float* dst, const float* src, int n)                                                      \
    {                                                                                                        \
        if (n <= 0)                                                                                          \
            return;                                                                                          \
        float* packed = const_cast<float*>(src);                                                             \
        const float nyquist = packed[1];                                                                     \
        packed[1] = 0.0f;                                                                                    \
        vec_magnitude_##s(packed, dst, n);                                                                   \
        if (dst != packed)                                                                                   \
            packed[1] = nyquist;                                                                             \
    }                                                                                                        \
    void sinCos(float* sinDst, float* cosDst, const float* src, int n)                                       \
    {                                                                                                        \
        vec_sin_cos_##s(src, sinDst, cosDst, n);                                                             \
    }                                                                                                        \
    }

// Each expansion defines a namespace named by its suffix, so avx::zero calls vec_zero_avx. rms
// divides the L2 norm by sqrt(n): for {3, 4} the norm 5 becomes 5 / sqrt(2) ≈ 3.536, which equals
// sqrt((9 + 16) / 2). On a negative status *out is left undivided. mulPacked passes 2 * n because
// each bin is two floats. phase and magnitude write src[1] during the kernel call despite the
// const, so src must be writable. When dst equals src the Nyquist value is not put back, since
// dst[1] then holds the result for bin 1.
TLS_LEVEL_ADAPTERS(avx)
TLS_LEVEL_ADAPTERS(sse42)
TLS_LEVEL_ADAPTERS(sse3)
#undef TLS_LEVEL_ADAPTERS

// Slots that use the copies of one kernel family `s` (everything but the FFT, the allocation,
// the five arithmetic slots shared with level 5 and the phase wrap).
#define TLS_INSTALL_FAMILY(table, s)                                                                         \
    do                                                                                                       \
    {                                                                                                        \
        (table).zero = s::zero;                                                                              \
        (table).max_index = s::maxIndex;                                                                     \
        (table).min_index = s::minIndex;                                                                     \
        (table).mean = s::mean;                                                                              \
        (table).std_dev = s::stdDev;                                                                         \
        (table).rms = s::rms;                                                                                \
        (table).max_every = s::maxEvery;                                                                     \
        (table).mul_const = s::mulConst;                                                                     \
        (table).div = s::div;                                                                                \
        (table).abs = s::abs;                                                                                \
        (table).exp = s::exp;                                                                                \
        (table).sqrt = s::sqrt;                                                                              \
        (table).floor_ln = s::floorLn;                                                                       \
        (table).dot = s::dot;                                                                                \
        (table).threshold_lt_val = s::thresholdLt;                                                           \
        (table).threshold_gt_val = s::thresholdGt;                                                           \
        (table).mul_packed = s::mulPacked;                                                                   \
        (table).phase = s::phase;                                                                            \
        (table).magnitude = s::magnitude;                                                                    \
        (table).sin_cos = s::sinCos;                                                                         \
    } while (false)

void installSse2Common(VecOpTable& table)
{
    // This function sets none of the family slots, so calling it after TLS_INSTALL_FAMILY
    // overwrites nothing the family wrote.
    table.alloc = alloc16;
    table.add = addSse42;
    table.add_const = addConstSse42;
    table.sub = subSse42;
    table.mul = mulSse42;
    table.add_product = addProductSse42;
    // The packed-spectrum product and the phase wrap are loops of their own built with SSE2 only,
    // so a single version serves all three SSE levels.
    table.add_product_packed = vecop_add_product_packed_simd;
    // Level 6 swaps in vecop_wrap_phase_avx instead, whose eight-wide part rounds toward zero and
    // subtracts one for negative values rather than taking a floor.
    table.wrap_phase = vecop_wrap_phase_sse42;
}

void installLevel6(VecOpTable& table)
{
    // The family goes first, then the level's own slots. Because installSse2Common is not used
    // here, the arithmetic slots, the 32-byte allocation and the phase wrap are all AVX versions.
    TLS_INSTALL_FAMILY(table, avx);
    table.alloc = alloc32;
    table.add = addAvx;
    table.add_const = addConstAvx;
    table.sub = subAvx;
    table.mul = mulAvx;
    table.add_product = addProductAvx;
    // The packed product stays the shared SSE2 loop even at level 6; no AVX version is installed.
    table.add_product_packed = vecop_add_product_packed_simd;
    table.wrap_phase = vecop_wrap_phase_avx;
    // Create and destroy are always set as a pair from the same level, so a plan made through
    // fft_create is released by the matching fft_destroy.
    table.fft_create = vecop_fft_create_avx;
    table.fft_destroy = vecop_fft_destroy_avx;
}

void installLevel5(VecOpTable& table)
{
    // The SSE4.2 family, then the shared arithmetic, then this level's FFT pair; the two groups
    // set disjoint slots, so their order does not matter here.
    TLS_INSTALL_FAMILY(table, sse42);
    installSse2Common(table);
    table.fft_create = vecop_fft_create_sse4;
    table.fft_destroy = vecop_fft_destroy_sse4;
}

void installLevel4(VecOpTable& table)
{
    // Level 4 keeps addConstSse42 from installSse2Common: the SSE3 instruction in that copy is
    // available at this level, and only level 3 swaps it out.
    TLS_INSTALL_FAMILY(table, sse3);
    installSse2Common(table);
    table.fft_create = vecop_fft_create_sse3;
    table.fft_destroy = vecop_fft_destroy_sse3;
}

// The SSE3 copies of the other kernels may hold SSE3 instructions: the generic slots stay.
void installLevel3(VecOpTable& table)
{
    // No kernel family is installed at level 3, so the zero, statistics, math, threshold and
    // spectrum slots stay as the caller's generic ones.
    installSse2Common(table);
    // This must follow installSse2Common, which would otherwise leave the SSE4.2 copy with its
    // SSE3 instruction in the slot.
    table.add_const = vecop_add_const_sse2;
    table.fft_create = vecop_fft_create_sse2;
    table.fft_destroy = vecop_fft_destroy_sse2;
}
#undef TLS_INSTALL_FAMILY

// Well-known CPUID leaf-1 bits: ECX bit 0 is SSE3, bit 20 SSE4.2, bit 27 OSXSAVE and bit 28 AVX;
// EDX bit 26 is SSE2.
constexpr std::uint32_t kEcxSse3 = 1u << 0;
constexpr std::uint32_t kEcxSse42 = 1u << 20;
constexpr std::uint32_t kEcxOsxsave = 1u << 27;
constexpr std::uint32_t kEcxAvx = 1u << 28;
constexpr std::uint32_t kEdxSse2 = 1u << 26;
} // namespace

// Checks levels from 6 down and returns the first whose test passes, using a single call to the
// library's feature query.
int vecop_supported_level()
{
    VecCpuFeature mask = 0; // a cleared word asks for the feature mask, not a raw leaf
    VecCpuidRegs leaf1{};
    // If the query fails, the result is 0 and vecop_install_level rejects every request.
    if (vec_cpu_features(&mask, &leaf1) != VEC_OK)
        return 0;
    // AVX needs every check at once: either flag in the library's mask, the AVX and OSXSAVE bits
    // of leaf 1, and vec_cpu_avx_usable. The mask test passes when only one of the two flags is
    // set, because it masks with their union.
    const bool avx = (mask & (VEC_CPU_AVX | VEC_CPU_AVX_OS)) != 0 && (leaf1.ecx & kEcxAvx) != 0 &&
                     (leaf1.ecx & kEcxOsxsave) != 0 && vec_cpu_avx_usable() != 0;
    if (avx)
        return 6;
    // Each SSE level reads only its own bit, so a processor that reports SSE4.2 gets 5 without its
    // SSE3 or SSE2 bits being examined.
    if ((leaf1.ecx & kEcxSse42) != 0)
        return 5;
    if ((leaf1.ecx & kEcxSse3) != 0)
        return 4;
    if ((leaf1.edx & kEdxSse2) != 0)
        return 3;
    // Without the SSE2 bit the result is 0, which is below every installable level.
    return 0;
}

// The table is written only after every check passes, so a false result means no slot changed.
bool vecop_install_level(int level, VecOpTable& table)
{
    // A level below the supported one is accepted: on a level-6 processor a request for 4 installs
    // the SSE3 set, while a request for 6 on a level-5 processor returns false. The CPU is queried
    // again on each call.
    if (level < 3 || level > 6 || level > vecop_supported_level())
        return false;
    switch (level)
    {
        case 6:
            installLevel6(table);
            break;
        case 5:
            installLevel5(table);
            break;
        case 4:
            installLevel4(table);
            break;
        // The range check above leaves only level 3 for this branch.
        default:
            installLevel3(table);
            break;
    }
    return true;
}
