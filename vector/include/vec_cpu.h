// Processor utility routines: single feature tests, a description of the processor, the
// time-stamp counter, and the SSE control and status register (MXCSR) and the x87 control and
// status words, the latter also in a portable flag form.
//
// Leaf routines without state; no other part of the library calls them. The identification
// queries go through vec_cpuid (vec_runtime.h). The register routines read or change the
// calling thread's floating-point environment only. Flags are 0 or 1. Built at the x86-64
// baseline: every routine runs on every 64-bit processor.
#pragma once

#include "vec_runtime.h"

#include <cstdint>

// ---- Feature tests (leaf 1 unless named) ---------------------------------------------------

std::int32_t vec_cpu_has_tsc();   // EDX bit 4
std::int32_t vec_cpu_has_mmx();   // EDX bit 23
std::int32_t vec_cpu_has_sse();   // EDX bit 25
std::int32_t vec_cpu_has_sse2();  // EDX bit 26
std::int32_t vec_cpu_has_sse3();  // ECX bit 0
std::int32_t vec_cpu_has_ssse3(); // ECX bit 9
std::int32_t vec_cpu_has_sse41(); // ECX bit 19
std::int32_t vec_cpu_has_sse42(); // ECX bit 20
std::int32_t vec_cpu_has_movbe(); // ECX bit 22
// EDX bit 28 set and more than one logical processor per package (EBX bits 23..16).
std::int32_t vec_cpu_has_htt();
// EDX bit 29 of leaf 0x80000001 when the top extended leaf reaches it; else 0.
std::int32_t vec_cpu_has_long_mode();
// Leaf 4 subleaf 0 EAX bits 31..26, plus 1, when the top leaf is at least 4; else 1.
std::int32_t vec_cpu_cores_per_package();
// 1 when the FXSAVE image's MXCSR mask is non-zero and allows denormals-are-zero (bit 6).
std::int32_t vec_cpu_has_daz();

// What vec_cpu_describe writes: 23 32-bit words in this order.
struct VecCpuDescription
{
    std::uint32_t family;        // leaf 1 EAX bits 11..8
    std::uint32_t stepping;      // bits 3..0
    std::uint32_t model;         // bits 7..4
    std::uint32_t processorType; // bits 13..12
    std::uint32_t leaf1Edx;      // the whole leaf-1 EDX
    std::uint32_t leaf2Eax;
    std::uint32_t leaf2Edx;
    std::uint32_t mmx;
    std::uint32_t callerWord; // left as the caller set it
    std::uint32_t sse;
    std::uint32_t sse2;
    std::uint32_t htt; // as vec_cpu_has_htt
    std::uint32_t sse3;
    std::uint32_t longMode; // as vec_cpu_has_long_mode
    std::uint32_t ssse3;
    std::uint32_t coresPerPackage; // as vec_cpu_cores_per_package
    std::uint32_t sse41;
    std::uint32_t sse42;
    std::uint32_t extendedFamily; // EAX bits 27..20
    std::uint32_t extendedModel;  // EAX bits 19..16
    std::uint32_t movbe;
    std::uint32_t avx;     // ECX bit 28
    std::uint32_t osxsave; // ECX bit 27
};
static_assert(sizeof(VecCpuDescription) == 23 * 4, "23 words");

// Fills *description (all words but callerWord).
void vec_cpu_describe(VecCpuDescription* description);

// The 64-bit time-stamp counter (RDTSC).
std::uint64_t vec_read_tsc();

// ---- SSE control and status register -------------------------------------------------------

constexpr std::uint32_t VEC_MXCSR_DEFAULT = 0x1F80; // all masked, flags clear, nearest, no FTZ
constexpr std::uint32_t VEC_MXCSR_ROUNDING = 0x6000;

std::uint32_t vec_mxcsr_get();
void vec_mxcsr_set(std::uint32_t value);
// MXCSR = (old & ~mask) | (value & mask); returns the old value.
std::uint32_t vec_mxcsr_set_masked(std::uint32_t value, std::uint32_t mask);
// mode is the rounding field in place (0, 0x2000, 0x4000, 0x6000); the register is written only
// when its field differs. Returns the old value.
std::uint32_t vec_mxcsr_set_rounding(std::uint32_t mode);
// Sets VEC_MXCSR_DEFAULT; returns the old value.
std::uint32_t vec_mxcsr_reset();

// ---- x87 control and status words ----------------------------------------------------------

std::uint16_t vec_x87_control_get();
std::uint16_t vec_x87_status_get();
// The status word, then the exception flags are cleared.
std::uint16_t vec_x87_status_get_clear();
void vec_x87_control_set(std::uint16_t value);
// control = (old & ~mask) | (value & mask); returns the old word.
std::uint16_t vec_x87_control_set_masked(std::uint16_t value, std::uint16_t mask);
// When the masked bits differ from value's: control = (old & ~mask) | (value & mask); bits of
// value outside mask are never set. Returns the old word.
std::uint16_t vec_x87_control_update(std::uint16_t value, std::uint16_t mask);

// Portable flag form of the x87 words (exception bits are masks in the control word and flags
// in the status word).
constexpr std::uint32_t VEC_FP_INVALID = 0x10;
constexpr std::uint32_t VEC_FP_ZERO_DIVIDE = 0x08;
constexpr std::uint32_t VEC_FP_OVERFLOW = 0x04;
constexpr std::uint32_t VEC_FP_UNDERFLOW = 0x02;
constexpr std::uint32_t VEC_FP_INEXACT = 0x01;
constexpr std::uint32_t VEC_FP_DENORMAL = 0x80000;
constexpr std::uint32_t VEC_FP_ROUND_FIELD = 0x300; // 0 nearest, 0x100 down, 0x200 up, 0x300 zero
constexpr std::uint32_t VEC_FP_ROUND_DOWN = 0x100;
constexpr std::uint32_t VEC_FP_ROUND_UP = 0x200;
constexpr std::uint32_t VEC_FP_ROUND_ZERO = 0x300;
// 0x20000 24-bit, 0x10000 53-bit, 0 64-bit; writing 0x30000 gives 24-bit, the reserved
// hardware setting reads as 64-bit.
constexpr std::uint32_t VEC_FP_PRECISION_FIELD = 0x30000;
constexpr std::uint32_t VEC_FP_PRECISION_24 = 0x20000;
constexpr std::uint32_t VEC_FP_PRECISION_53 = 0x10000;
constexpr std::uint32_t VEC_FP_INFINITY_CONTROL = 0x40000;

// new = (value & mask) | (old & ~mask) with old the control word in portable form; loads the
// control word built from new alone and returns new. Mask 0 only reads.
std::uint32_t vec_x87_control_flags(std::uint32_t value, std::uint32_t mask);
// The status word's exception flags in portable form.
std::uint32_t vec_x87_status_flags();
// The same, then the exception flags are cleared.
std::uint32_t vec_x87_status_flags_clear();

// ---- Double classification ----------------------------------------------------------------

std::int32_t vec_double_is_nan(double x);    // exponent all ones, fraction non-zero
std::int32_t vec_double_is_finite(double x); // exponent not all ones
