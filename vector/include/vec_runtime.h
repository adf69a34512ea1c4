// Vector library runtime: status codes, processor queries and aligned allocation.
//
// The library is flat functions on caller-owned arrays. Every array entry of every family:
//  - returns a VecStatus; lengths are signed 32-bit element counts; pointers need only the
//    element type's natural alignment;
//  - checks every required pointer first (VEC_ERR_NULL), then the length (VEC_ERR_LENGTH), then
//    its own arguments, and writes nothing on an error; shortcuts on a scalar argument come
//    after the checks;
//  - returns a warning (> 0) only after every result was written;
//  - keeps no state, takes no lock and allocates nothing, so it is real-time safe and may run on
//    any number of threads at once on different data.
//
// Each operation exists once per processor copy, named by suffix: _avx (AVX, never AVX2 or
// FMA), _sse42 (SSE up to SSE4.1), _sse3 (SSE up to SSE3). The library never picks a copy; the
// caller chooses one with vec_cpu_features.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Status -------------------------------------------------------------------------------

// 0 success; < 0 error (nothing was written); > 0 warning (everything was written).
typedef std::int32_t VecStatus;

constexpr VecStatus VEC_OK = 0;
constexpr VecStatus VEC_ERR_LENGTH = -6; // length below the family's minimum
constexpr VecStatus VEC_ERR_NULL = -8;   // a required pointer is null
constexpr VecStatus VEC_ERR_MEMORY = -9; // the FFT's own work buffer could not be allocated
constexpr VecStatus VEC_ERR_FFT_ORDER = -15;
constexpr VecStatus VEC_ERR_FFT_FLAG = -16;
constexpr VecStatus VEC_ERR_SPEC = -17; // FFT set-up record not initialised by the FFT
constexpr VecStatus VEC_WARN_SQRT_NEGATIVE = 3;
constexpr VecStatus VEC_WARN_DIV_ZERO = 6;
constexpr VecStatus VEC_WARN_LN_ZERO = 7;
constexpr VecStatus VEC_WARN_LN_NEGATIVE = 8;
constexpr VecStatus VEC_WARN_SINCOS_INF = 19;
constexpr VecStatus VEC_WARN_NOT_SUPPORTED = 36; // the processor cannot answer the query
constexpr VecStatus VEC_WARN_NO_CACHE_SIZE = 37; // the processor reports no usable cache size

// ---- Processor features -------------------------------------------------------------------

// Feature mask; bits 13..63 are always 0.
typedef std::uint64_t VecCpuFeature;

constexpr VecCpuFeature VEC_CPU_MMX = 0x1;
constexpr VecCpuFeature VEC_CPU_SSE = 0x2;
constexpr VecCpuFeature VEC_CPU_SSE2 = 0x4;
constexpr VecCpuFeature VEC_CPU_SSE3 = 0x8;
constexpr VecCpuFeature VEC_CPU_SSSE3 = 0x10;
constexpr VecCpuFeature VEC_CPU_MOVBE = 0x20;
constexpr VecCpuFeature VEC_CPU_SSE41 = 0x40;
constexpr VecCpuFeature VEC_CPU_SSE42 = 0x80;
constexpr VecCpuFeature VEC_CPU_AVX = 0x100; // the processor has AVX ...
// ... and the operating system saves the AVX state: only with this bit may AVX code run.
constexpr VecCpuFeature VEC_CPU_AVX_OS = 0x200;
constexpr VecCpuFeature VEC_CPU_AES = 0x400;
constexpr VecCpuFeature VEC_CPU_PCLMULQDQ = 0x800;
// Family 0xB processors only: leaf 0x20000001 EDX bit 1.
constexpr VecCpuFeature VEC_CPU_FAMILY_B_EXT = 0x1000;

// One identification (CPUID) query's registers, as the instruction leaves them.
struct VecCpuidRegs
{
    std::uint32_t eax; // word 0; the leaf on a raw request
    std::uint32_t ebx;
    std::uint32_t ecx; // word 2; the subleaf on a raw request
    std::uint32_t edx;
};

// The 64-bit value of the letters "rawleafq" (first letter lowest): stored in the mask word
// before vec_cpu_features, it asks for the raw registers of the leaf and subleaf held in
// words 0 and 2 of the register record.
constexpr std::uint64_t VEC_CPU_RAW_REQUEST = 0x716661656c776172ull;

// Writes the processor's feature mask to *mask (computed once per process, then cached).
// When regs is not null it also receives the registers of leaf 1, or of the requested leaf
// and subleaf on a raw request (see VEC_CPU_RAW_REQUEST). Returns VEC_WARN_NOT_SUPPORTED
// (nothing written) when the processor cannot be identified, then VEC_ERR_NULL for a null
// mask (regs untouched). Thread-safe, lock-free.
VecStatus vec_cpu_features(VecCpuFeature* mask, VecCpuidRegs* regs);

// Runs one identification query (leaf, subleaf) and stores EAX, EBX, ECX, EDX in *regs.
void vec_cpuid(VecCpuidRegs* regs, std::int32_t leaf, std::int32_t subleaf);

// Writes the size in bytes of the largest data or unified cache to *bytes (0 when none is
// known). Determined once per process (GenuineIntel processors only: leaf-4 walk when the top
// leaf is 4 or more, else the leaf-2 descriptors), then two memory reads per call.
// VEC_ERR_NULL for a null pointer (nothing written); VEC_WARN_NOT_SUPPORTED (no identification,
// top leaf below 2, another vendor) or VEC_WARN_NO_CACHE_SIZE (nothing found) with size 0.
// Callers treat any status but VEC_OK, and a size of 0, as "no size". Thread-safe, lock-free.
VecStatus vec_cache_size(std::int32_t* bytes);

// Processor utility routines behind the two queries (flags are 0 or 1).
// 1: every 64-bit x86 processor can be identified.
std::int32_t vec_cpuid_available();
// The highest standard leaf (leaf 0 EAX).
std::int32_t vec_cpuid_max_leaf();
// 1 when leaf 1 has OSXSAVE and AVX and XCR0 enables the SSE and AVX state.
std::int32_t vec_cpu_avx_usable();
// 1 when leaf 0 spells "GenuineIntel".
std::int32_t vec_cpu_is_genuine_intel();

// One row of a leaf-2 descriptor table: {descriptor byte, cache size in bytes}.
struct VecCacheDescriptor
{
    std::int32_t descriptor;
    std::int32_t bytes;
};

// The 55 known leaf-2 descriptors, largest cache first, ended by a {0, 0} row.
extern const VecCacheDescriptor vec_cache_descriptor_table[56];

// The first 43 rows of vec_cache_descriptor_table (24 MB down to 512 KB) in compact form:
// byte pairs {descriptor, code}, ended by a 0 descriptor; size = (code >> 4) << ((code & 15) + 18).
extern const std::uint8_t vec_cache_descriptor_codes[87];

// Runs leaf 2 and answers the size of the first row of `table` (in table order, up to its 0
// descriptor) whose descriptor the processor reports, or -1. Only a count byte of 1 is
// accepted; registers with bit 31 set, or zero, carry no descriptors; EAX's count byte is
// never compared.
std::int32_t vec_cache_descriptor_lookup(const VecCacheDescriptor* table);

// The same over the compact {descriptor, code} form (vec_cache_descriptor_codes); -1 when none.
std::int32_t vec_cache_descriptor_codes_lookup(const std::uint8_t* codes);

// The largest cache named by the leaf-2 descriptors in the compact table (GenuineIntel only),
// in bytes, 0 when unknown. The processor is asked once per process; later calls are one
// memory read. Used by the SSE copies' zero kernels above 512 KB. Thread-safe, lock-free.
std::int32_t vec_cache_size_leaf2();

// ---- Aligned allocation -------------------------------------------------------------------

// The process-wide allocator behind vec_malloc / vec_free: the C runtime's malloc, calloc,
// realloc and free. The library uses only allocate and release.
struct VecMemoryHooks
{
    void* (*allocate)(std::size_t bytes);
    void* (*allocateZeroed)(std::size_t count, std::size_t size);
    void* (*reallocate)(void* block, std::size_t bytes);
    void (*release)(void* block);
};

// Returns a 32-byte aligned block of at least `bytes` bytes, or null when bytes <= 0 (the hook
// is not called) or the allocate hook fails. Allocates: never call on the audio thread.
void* vec_malloc(std::int32_t bytes);

// Releases a block of vec_malloc; null is ignored. Only vec_malloc blocks may be passed.
void vec_free(void* block);
