// Processor utility routines: feature tests, description, time-stamp counter, MXCSR and the x87
// control and status words. Identification goes through vec_cpuid, so the tests' simulated
// processor answers here too.
#include "vec_cpu.h"

#include <cstring>
#include <emmintrin.h>
#include <x86intrin.h>

namespace
{
// Asks vec_cpuid for leaf n with subleaf 0, so every feature test below goes through the same
// routine the tests can simulate.
VecCpuidRegs leaf(std::uint32_t n)
{
    VecCpuidRegs r{0, 0, 0, 0};
    vec_cpuid(&r, std::int32_t(n), 0);
    return r;
}

// Yields 0 or 1 for bit index of word, the form each vec_cpu_has_ function returns.
std::int32_t bit(std::uint32_t word, int index)
{
    return std::int32_t((word >> index) & 1u);
}

// The x87 registers: reached by instruction, since neither compiler offers them portably.
std::uint16_t fnstcw()
{
    std::uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void fldcw(std::uint16_t cw)
{
    __asm__ volatile("fldcw %0" : : "m"(cw));
}
std::uint16_t fnstsw()
{
    std::uint16_t sw = 0;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
void fnclex()
{
    __asm__ volatile("fnclex");
}

// Exception bits shared by both words: hardware bit -> portable value.
struct ExceptionBit
{
    std::uint16_t hardware;
    std::uint32_t portable;
};
// One table serves both directions, so the six exception bits of the control word's mask field and
// of the status word's flag field map alike; hardware bits not listed are dropped.
constexpr ExceptionBit exceptionBits[] = {
    {0x01, VEC_FP_INVALID},  {0x02, VEC_FP_DENORMAL},  {0x04, VEC_FP_ZERO_DIVIDE},
    {0x08, VEC_FP_OVERFLOW}, {0x10, VEC_FP_UNDERFLOW}, {0x20, VEC_FP_INEXACT},
};

std::uint32_t portableExceptions(std::uint16_t word)
{
    std::uint32_t flags = 0;
    for (const ExceptionBit& e : exceptionBits)
        flags |= (word & e.hardware) != 0 ? e.portable : 0;
    return flags;
}

// Example: cw 0x0C7F gives all six exception flags, rounding field 3 shifted to 0x300, precision
// field 00 so VEC_FP_PRECISION_24, and no infinity control; bit 0x40 is not in the table and is
// lost.
std::uint32_t controlToPortable(std::uint16_t cw)
{
    std::uint32_t flags = portableExceptions(cw);
    flags |= std::uint32_t((cw >> 10) & 3) << 8; // rounding: 00 nearest, 01 down, 10 up, 11 zero
    switch ((cw >> 8) & 3)
    {
        case 0:
            flags |= VEC_FP_PRECISION_24;
            break;
        case 2:
            flags |= VEC_FP_PRECISION_53;
            break;
        default:
            break; // 11 is 64-bit; the reserved 01 reads as 64-bit too
    }
    flags |= (cw & 0x1000) != 0 ? VEC_FP_INFINITY_CONTROL : 0;
    return flags;
}

// Inverse of controlToPortable: rounding bits 8-9 of flags return to bits 10-11, and no precision
// flag means 64-bit (0x300); a word converted and back keeps its mask, rounding, precision and
// infinity bits, except that precision 01 returns as 11 and unlisted bits return as zero.
std::uint16_t portableToControl(std::uint32_t flags)
{
    std::uint16_t cw = 0;
    for (const ExceptionBit& e : exceptionBits)
        cw |= (flags & e.portable) != 0 ? e.hardware : 0;
    cw |= std::uint16_t(((flags >> 8) & 3) << 10);
    switch (flags & VEC_FP_PRECISION_FIELD)
    {
        case 0:
            cw |= 0x300;
            break; // 64-bit
        case VEC_FP_PRECISION_53:
            cw |= 0x200;
            break;
        default:
            break; // 24-bit, also for the whole field set
    }
    cw |= (flags & VEC_FP_INFINITY_CONTROL) != 0 ? 0x1000 : 0;
    return cw;
}
} // namespace

std::int32_t vec_cpu_has_tsc()
{
    return bit(leaf(1).edx, 4);
}
std::int32_t vec_cpu_has_mmx()
{
    return bit(leaf(1).edx, 23);
}
std::int32_t vec_cpu_has_sse()
{
    return bit(leaf(1).edx, 25);
}
std::int32_t vec_cpu_has_sse2()
{
    return bit(leaf(1).edx, 26);
}
std::int32_t vec_cpu_has_sse3()
{
    return bit(leaf(1).ecx, 0);
}
std::int32_t vec_cpu_has_ssse3()
{
    return bit(leaf(1).ecx, 9);
}
std::int32_t vec_cpu_has_sse41()
{
    return bit(leaf(1).ecx, 19);
}
std::int32_t vec_cpu_has_sse42()
{
    return bit(leaf(1).ecx, 20);
}
std::int32_t vec_cpu_has_movbe()
{
    return bit(leaf(1).ecx, 22);
}

std::int32_t vec_cpu_has_htt()
{
    const VecCpuidRegs r = leaf(1);
    // Both tests must pass: the HTT bit counts only when EBX bits 16-23 report more than one
    // logical processor.
    return bit(r.edx, 28) != 0 && ((r.ebx >> 16) & 0xFF) > 1 ? 1 : 0;
}

std::int32_t vec_cpu_has_long_mode()
{
    // The highest extended leaf is checked first, so a processor without leaf 0x80000001 reports 0
    // instead of that leaf being read.
    if (leaf(0x80000000u).eax < 0x80000001u)
        return 0;
    return bit(leaf(0x80000001u).edx, 29);
}

std::int32_t vec_cpu_cores_per_package()
{
    // Without leaf 4 the count is unknown and 1 is reported. Example: EAX bits 26-31 holding 3
    // give 4.
    if (vec_cpuid_max_leaf() < 4)
        return 1;
    return std::int32_t(leaf(4).eax >> 26) + 1;
}

std::int32_t vec_cpu_has_daz()
{
    alignas(16) std::uint8_t image[512];
    std::memset(image, 0, sizeof image);
    // Raw FXSAVE: the intrinsic would need -mfxsr for the whole unit.
    __asm__ volatile("fxsave %0" : "=m"(image));
    std::uint32_t mask = 0;
    std::memcpy(&mask, image + 28, 4); // MXCSR_MASK
    // A zero mask yields 0; otherwise the result is bit 6 of the saved mask.
    return mask != 0 && (mask & 0x40) != 0 ? 1 : 0;
}

void vec_cpu_describe(VecCpuDescription* d)
{
    const VecCpuidRegs r1 = leaf(1);
    const VecCpuidRegs r2 = leaf(2);
    // Family, model and stepping are the raw 4-bit fields; the extended family and model are
    // stored apart, not combined with them.
    d->family = (r1.eax >> 8) & 0xF;
    d->stepping = r1.eax & 0xF;
    d->model = (r1.eax >> 4) & 0xF;
    d->processorType = (r1.eax >> 12) & 0x3;
    d->leaf1Edx = r1.edx;
    d->leaf2Eax = r2.eax;
    d->leaf2Edx = r2.edx;
    d->mmx = std::uint32_t(bit(r1.edx, 23));
    d->sse = std::uint32_t(bit(r1.edx, 25));
    d->sse2 = std::uint32_t(bit(r1.edx, 26));
    // HTT, long mode and the core count come from the vec_cpu_has_ and core functions, which issue
    // their own cpuid queries.
    d->htt = std::uint32_t(vec_cpu_has_htt());
    d->sse3 = std::uint32_t(bit(r1.ecx, 0));
    d->longMode = std::uint32_t(vec_cpu_has_long_mode());
    d->ssse3 = std::uint32_t(bit(r1.ecx, 9));
    d->coresPerPackage = std::uint32_t(vec_cpu_cores_per_package());
    d->sse41 = std::uint32_t(bit(r1.ecx, 19));
    d->sse42 = std::uint32_t(bit(r1.ecx, 20));
    d->extendedFamily = (r1.eax >> 20) & 0xFF;
    d->extendedModel = (r1.eax >> 16) & 0xF;
    d->movbe = std::uint32_t(bit(r1.ecx, 22));
    d->avx = std::uint32_t(bit(r1.ecx, 28));
    d->osxsave = std::uint32_t(bit(r1.ecx, 27));
}

std::uint64_t vec_read_tsc()
{
    return __rdtsc();
}

std::uint32_t vec_mxcsr_get()
{
    return _mm_getcsr();
}

void vec_mxcsr_set(std::uint32_t value)
{
    _mm_setcsr(value);
}

std::uint32_t vec_mxcsr_set_masked(std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t old = _mm_getcsr();
    // Example: mask 0x6000, value 0x2000 sets bits 13-14 to 01 and keeps the rest; the old value
    // lets the caller restore through vec_mxcsr_set.
    _mm_setcsr((old & ~mask) | (value & mask));
    return old;
}

std::uint32_t vec_mxcsr_set_rounding(std::uint32_t mode)
{
    const std::uint32_t old = _mm_getcsr();
    // The register is written only when the rounding field differs; the old value is returned
    // either way.
    if ((old & VEC_MXCSR_ROUNDING) != (mode & VEC_MXCSR_ROUNDING))
        _mm_setcsr((old & ~VEC_MXCSR_ROUNDING) | (mode & VEC_MXCSR_ROUNDING));
    return old;
}

std::uint32_t vec_mxcsr_reset()
{
    const std::uint32_t old = _mm_getcsr();
    _mm_setcsr(VEC_MXCSR_DEFAULT);
    return old;
}

std::uint16_t vec_x87_control_get()
{
    return fnstcw();
}

std::uint16_t vec_x87_status_get()
{
    return fnstsw();
}

std::uint16_t vec_x87_status_get_clear()
{
    // Read before fnclex, so the returned word holds the flags pending before the clear.
    const std::uint16_t sw = fnstsw();
    fnclex();
    return sw;
}

void vec_x87_control_set(std::uint16_t value)
{
    fldcw(value);
}

std::uint16_t vec_x87_control_set_masked(std::uint16_t value, std::uint16_t mask)
{
    const std::uint16_t old = fnstcw();
    fldcw(std::uint16_t((old & ~mask) | (value & mask)));
    return old;
}

std::uint16_t vec_x87_control_update(std::uint16_t value, std::uint16_t mask)
{
    const std::uint16_t old = fnstcw();
    // value is masked first: bits outside mask must never reach the register.
    const std::uint16_t wanted = std::uint16_t(value & mask);
    // The reload is skipped when the masked bits already hold the wanted value.
    if ((old & mask) != wanted)
        fldcw(std::uint16_t((old & ~mask) | wanted));
    return old;
}

std::uint32_t vec_x87_control_flags(std::uint32_t value, std::uint32_t mask)
{
    // Works in portable flags: the current word is converted, bits in mask come from value, the
    // rest are kept, and the result is converted back; unlike the setters above, the new flags are
    // returned, not the old.
    const std::uint32_t old = controlToPortable(fnstcw());
    const std::uint32_t next = (value & mask) | (old & ~mask);
    fldcw(portableToControl(next));
    return next;
}

std::uint32_t vec_x87_status_flags()
{
    // Only the six table exception bits survive; the rest of the status word is dropped.
    return portableExceptions(fnstsw());
}

std::uint32_t vec_x87_status_flags_clear()
{
    const std::uint32_t flags = portableExceptions(fnstsw());
    fnclex();
    return flags;
}

std::int32_t vec_double_is_nan(double x)
{
    std::uint64_t v;
    std::memcpy(&v, &x, 8);
    // NaN needs an all-ones exponent and a nonzero fraction; infinities have a zero fraction and
    // give 0.
    return (v & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (v & 0x000FFFFFFFFFFFFFull) != 0 ? 1 : 0;
}

std::int32_t vec_double_is_finite(double x)
{
    std::uint64_t v;
    std::memcpy(&v, &x, 8);
    // Only an all-ones exponent fails, so zeros and subnormals count as finite while NaNs and
    // infinities give 0.
    return (v & 0x7FF0000000000000ull) != 0x7FF0000000000000ull ? 1 : 0;
}
