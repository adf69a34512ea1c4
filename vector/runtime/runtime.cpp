// Vector library runtime: processor queries, their caches and aligned allocation. Built at the
// SSE2 baseline: it must run on every processor, it is what decides which copy may run.
//
// Built twice: into the product library without any seam (the processor is always asked and
// the C runtime's allocator always used), and with TLS_VECTOR_TEST_SEAM into the test-only
// library tls_vector_test_seam, which adds the operations of vec_test_seam.h.
#include "vec_runtime.h"
#ifdef TLS_VECTOR_TEST_SEAM
#include "vec_test_seam.h"
#endif

#include <atomic>
#include <cstdlib>
#include <cpuid.h>

namespace
{
// ---- Identification (in the test build with the seam in front) ------------------------------

#ifdef TLS_VECTOR_TEST_SEAM
std::atomic<const VecCpuidSeam*> cpuidSeam{nullptr};
#endif

void hardwareCpuid(std::uint32_t leaf, std::uint32_t subleaf, VecCpuidRegs* out)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    out->eax = a;
    out->ebx = b;
    out->ecx = c;
    out->edx = d;
}

std::uint64_t hardwareXgetbv(std::uint32_t xcr)
{
    std::uint32_t lo = 0, hi = 0;
    // Raw encoding of XGETBV: the intrinsic would need -mxsave for this whole unit.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (std::uint64_t(hi) << 32) | lo;
}

void runCpuid(std::uint32_t leaf, std::uint32_t subleaf, VecCpuidRegs* out)
{
#ifdef TLS_VECTOR_TEST_SEAM
    if (const VecCpuidSeam* seam = cpuidSeam.load(std::memory_order_acquire))
    {
        seam->cpuid(seam->context, leaf, subleaf, out);
        return;
    }
#endif
    hardwareCpuid(leaf, subleaf, out);
}

std::uint64_t runXgetbv(std::uint32_t xcr)
{
#ifdef TLS_VECTOR_TEST_SEAM
    if (const VecCpuidSeam* seam = cpuidSeam.load(std::memory_order_acquire))
        return seam->xgetbv(seam->context, xcr);
#endif
    return hardwareXgetbv(xcr);
}

// ---- Caches: value first, then the flag / status that publishes it --------------------------

std::atomic<std::uint64_t> featureMask{0};
std::atomic<std::uint32_t> featureValid{0};

constexpr std::int32_t cacheNotAsked = 1; // no VecStatus has this value
std::atomic<std::int32_t> cacheStatus{cacheNotAsked};
std::atomic<std::int32_t> cacheBytes{0};

// The SSE zero kernels' leaf-2 answer: 0 until asked, then the size (0 when unknown) + 1.
std::atomic<std::int64_t> leaf2SizePlusOne{0};

bool bit(std::uint32_t word, int index)
{
    return ((word >> index) & 1u) != 0;
}

// False when the processor cannot be identified.
bool cachedFeatures(VecCpuFeature* out)
{
    if (featureValid.load(std::memory_order_acquire) != 0)
    {
        *out = featureMask.load(std::memory_order_relaxed);
        return true;
    }
    if (vec_cpuid_available() == 0)
        return false;

    VecCpuidRegs r;
    runCpuid(1, 0, &r);
    VecCpuFeature m = 0;
    m |= bit(r.edx, 23) ? VEC_CPU_MMX : 0;
    m |= bit(r.edx, 25) ? VEC_CPU_SSE : 0;
    m |= bit(r.edx, 26) ? VEC_CPU_SSE2 : 0;
    m |= bit(r.ecx, 0) ? VEC_CPU_SSE3 : 0;
    m |= bit(r.ecx, 9) ? VEC_CPU_SSSE3 : 0;
    m |= bit(r.ecx, 22) ? VEC_CPU_MOVBE : 0;
    m |= bit(r.ecx, 19) ? VEC_CPU_SSE41 : 0;
    m |= bit(r.ecx, 20) ? VEC_CPU_SSE42 : 0;
    m |= bit(r.ecx, 28) ? VEC_CPU_AVX : 0;
    if (bit(r.ecx, 27) && bit(r.ecx, 28) && vec_cpu_avx_usable() != 0)
        m |= VEC_CPU_AVX_OS;
    m |= bit(r.ecx, 25) ? VEC_CPU_AES : 0;
    m |= bit(r.ecx, 1) ? VEC_CPU_PCLMULQDQ : 0;
    if (((r.eax >> 8) & 0xF) == 0xB)
    {
        VecCpuidRegs ext;
        runCpuid(0x20000001, 0, &ext);
        m |= bit(ext.edx, 1) ? VEC_CPU_FAMILY_B_EXT : 0;
    }

    featureMask.store(m, std::memory_order_relaxed);
    featureValid.store(1, std::memory_order_release);
    *out = m;
    return true;
}

// Largest data or unified cache from the deterministic cache leaf; 0 when none.
std::int32_t leaf4LargestCache()
{
    std::int64_t largest = 0;
    for (std::uint32_t subleaf = 0; subleaf < 32; ++subleaf)
    {
        VecCpuidRegs r;
        runCpuid(4, subleaf, &r);
        const std::uint32_t type = r.eax & 0x1F;
        if (type == 0)
            break;
        if (type == 2) // instruction cache
            continue;
        // Saturating product: a plain 32-bit one overflows on odd register contents
        // (undefined behaviour); sizes beyond the int range are kept as INT32_MAX.
        const std::int64_t factors[4] = {std::int64_t(r.ebx & 0xFFF) + 1, std::int64_t(r.ecx) + 1,
                                         std::int64_t((r.ebx >> 12) & 0x3FF) + 1,
                                         std::int64_t(r.ebx >> 22) + 1};
        std::int64_t size = 1;
        for (const std::int64_t f : factors)
            size = size > INT32_MAX / f ? std::int64_t(INT32_MAX) + 1 : size * f;
        if (size > largest)
            largest = size;
    }
    return largest > INT32_MAX ? INT32_MAX : std::int32_t(largest);
}

// Leaf-2 descriptor bytes: EAX bytes 1..3 and all bytes of EBX, ECX, EDX, skipping registers
// with bit 31 set or zero. Returns the number collected (0..15); -1 when the count byte is not 1.
int leaf2Descriptors(std::uint8_t (&bytes)[15])
{
    VecCpuidRegs r;
    runCpuid(2, 0, &r);
    if ((r.eax & 0xFF) != 1)
        return -1;
    int count = 0;
    const std::uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int w = 0; w < 4; ++w)
    {
        if (words[w] == 0 || bit(words[w], 31))
            continue;
        for (int b = (w == 0 ? 1 : 0); b < 4; ++b)
            bytes[count++] = std::uint8_t(words[w] >> (8 * b));
    }
    return count;
}

bool reported(const std::uint8_t (&bytes)[15], int count, std::int32_t descriptor)
{
    for (int i = 0; i < count; ++i)
        if (bytes[i] == descriptor)
            return true;
    return false;
}

// ---- Memory hooks -------------------------------------------------------------------------

void* runtimeAllocate(std::size_t bytes)
{
    return std::malloc(bytes);
}
void* runtimeAllocateZeroed(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}
void* runtimeReallocate(void* block, std::size_t bytes)
{
    return std::realloc(block, bytes);
}
void runtimeRelease(void* block)
{
    std::free(block);
}

const VecMemoryHooks runtimeHooks = {&runtimeAllocate, &runtimeAllocateZeroed, &runtimeReallocate,
                                     &runtimeRelease};
#ifdef TLS_VECTOR_TEST_SEAM
std::atomic<const VecMemoryHooks*> memoryHooks{&runtimeHooks};
const VecMemoryHooks* currentHooks()
{
    return memoryHooks.load(std::memory_order_acquire);
}
#else
// The product's hooks never change.
const VecMemoryHooks* currentHooks()
{
    return &runtimeHooks;
}
#endif

} // namespace

const VecCacheDescriptor vec_cache_descriptor_table[56] = {
    {0xEC, 24 << 20},  {0xEB, 18 << 20},  {0x4D, 16 << 20},  {0xEA, 12 << 20},
    {0x4C, 12 << 20},  {0xE4, 8 << 20},   {0xDE, 8 << 20},   {0x4B, 8 << 20},
    {0x47, 8 << 20},   {0x4E, 6 << 20},   {0x4A, 6 << 20},   {0xE3, 4 << 20},
    {0xDD, 4 << 20},   {0xD8, 4 << 20},   {0x49, 4 << 20},   {0x29, 4 << 20},
    {0x46, 4 << 20},   {0x48, 3 << 20},   {0xE2, 2 << 20},   {0xDC, 2 << 20},
    {0xD7, 2 << 20},   {0xD2, 2 << 20},   {0x25, 2 << 20},   {0x7D, 2 << 20},
    {0x85, 2 << 20},   {0x45, 2 << 20},   {0xD6, 1 << 20},   {0xD1, 1 << 20},
    {0x23, 1 << 20},   {0x87, 1 << 20},   {0x7C, 1 << 20},   {0x78, 1 << 20},
    {0x84, 1 << 20},   {0x44, 1 << 20},   {0xD0, 512 << 10}, {0x22, 512 << 10},
    {0x7B, 512 << 10}, {0x80, 512 << 10}, {0x86, 512 << 10}, {0x3E, 512 << 10},
    {0x7F, 512 << 10}, {0x83, 512 << 10}, {0x43, 512 << 10}, {0x3D, 384 << 10},
    {0x21, 256 << 10}, {0x7A, 256 << 10}, {0x82, 256 << 10}, {0x3C, 256 << 10},
    {0x3F, 256 << 10}, {0x42, 256 << 10}, {0x3A, 192 << 10}, {0x79, 128 << 10},
    {0x39, 128 << 10}, {0x3B, 128 << 10}, {0x41, 128 << 10}, {0, 0},
};

const std::uint8_t vec_cache_descriptor_codes[87] = {
    0xEC, 0xC3, 0xEB, 0x93, 0x4D, 0x16, 0xEA, 0x34, 0x4C, 0x34, 0xE4, 0x15, 0xDE, 0x15, 0x4B,
    0x15, 0x47, 0x15, 0x4E, 0x33, 0x4A, 0x33, 0xE3, 0x14, 0xDD, 0x14, 0xD8, 0x14, 0x49, 0x14,
    0x29, 0x14, 0x46, 0x14, 0x48, 0x32, 0xE2, 0x13, 0xDC, 0x13, 0xD7, 0x13, 0xD2, 0x13, 0x25,
    0x13, 0x7D, 0x13, 0x85, 0x13, 0x45, 0x13, 0xD6, 0x12, 0xD1, 0x12, 0x23, 0x12, 0x87, 0x12,
    0x7C, 0x12, 0x78, 0x12, 0x84, 0x12, 0x44, 0x12, 0xD0, 0x11, 0x22, 0x11, 0x7B, 0x11, 0x80,
    0x11, 0x86, 0x11, 0x3E, 0x11, 0x7F, 0x11, 0x83, 0x11, 0x43, 0x11, 0x00,
};

void vec_cpuid(VecCpuidRegs* regs, std::int32_t leaf, std::int32_t subleaf)
{
    runCpuid(std::uint32_t(leaf), std::uint32_t(subleaf), regs);
}

std::int32_t vec_cpuid_available()
{
#ifdef TLS_VECTOR_TEST_SEAM
    if (const VecCpuidSeam* seam = cpuidSeam.load(std::memory_order_acquire))
        return seam->available != 0 ? 1 : 0;
#endif
    return 1;
}

std::int32_t vec_cpuid_max_leaf()
{
    VecCpuidRegs r;
    runCpuid(0, 0, &r);
    return std::int32_t(r.eax);
}

std::int32_t vec_cpu_avx_usable()
{
    VecCpuidRegs r;
    runCpuid(1, 0, &r);
    if (!bit(r.ecx, 27) || !bit(r.ecx, 28))
        return 0; // XGETBV itself faults without OSXSAVE
    return (runXgetbv(0) & 0x6) == 0x6 ? 1 : 0;
}

std::int32_t vec_cpu_is_genuine_intel()
{
    VecCpuidRegs r;
    runCpuid(0, 0, &r);
    // "Genu" "ineI" "ntel" as little-endian words of EBX, EDX, ECX.
    return (r.ebx == 0x756E6547u && r.edx == 0x49656E69u && r.ecx == 0x6C65746Eu) ? 1 : 0;
}

std::int32_t vec_cache_descriptor_lookup(const VecCacheDescriptor* table)
{
    std::uint8_t bytes[15];
    const int count = leaf2Descriptors(bytes);
    if (count <= 0)
        return -1;
    for (const VecCacheDescriptor* row = table; row->descriptor != 0; ++row)
        if (reported(bytes, count, row->descriptor))
            return row->bytes;
    return -1;
}

std::int32_t vec_cache_descriptor_codes_lookup(const std::uint8_t* codes)
{
    std::uint8_t bytes[15];
    const int count = leaf2Descriptors(bytes);
    if (count <= 0)
        return -1;
    for (const std::uint8_t* row = codes; row[0] != 0; row += 2)
        if (reported(bytes, count, row[0]))
            return std::int32_t(row[1] >> 4) << ((row[1] & 15) + 18);
    return -1;
}

VecStatus vec_cpu_features(VecCpuFeature* mask, VecCpuidRegs* regs)
{
    VecCpuFeature features = 0;
    if (!cachedFeatures(&features))
        return VEC_WARN_NOT_SUPPORTED;
    if (mask == nullptr)
        return VEC_ERR_NULL;

    const std::uint64_t request = *mask; // read before it is overwritten
    *mask = features;
    if (regs == nullptr)
        return VEC_OK;

    if (request == VEC_CPU_RAW_REQUEST)
        runCpuid(regs->eax, regs->ecx, regs);
    else
        runCpuid(1, 0, regs);
    return VEC_OK;
}

VecStatus vec_cache_size(std::int32_t* bytes)
{
    if (bytes == nullptr)
        return VEC_ERR_NULL;

    std::int32_t status = cacheStatus.load(std::memory_order_acquire);
    if (status == cacheNotAsked)
    {
        std::int32_t size = 0;
        if (vec_cpuid_available() == 0 || vec_cpuid_max_leaf() < 2 || vec_cpu_is_genuine_intel() == 0)
            status = VEC_WARN_NOT_SUPPORTED;
        else
        {
            size = vec_cpuid_max_leaf() >= 4 ? leaf4LargestCache()
                                             : vec_cache_descriptor_lookup(vec_cache_descriptor_table);
            if (size <= 0)
            {
                size = 0;
                status = VEC_WARN_NO_CACHE_SIZE;
            }
            else
                status = VEC_OK;
        }
        cacheBytes.store(size, std::memory_order_relaxed);
        cacheStatus.store(status, std::memory_order_release);
    }
    *bytes = cacheBytes.load(std::memory_order_relaxed);
    return status;
}

std::int32_t vec_cache_size_leaf2()
{
    std::int64_t known = leaf2SizePlusOne.load(std::memory_order_acquire);
    if (known == 0)
    {
        std::int32_t size = 0;
        if (vec_cpu_is_genuine_intel() != 0)
        {
            const std::int32_t found = vec_cache_descriptor_codes_lookup(vec_cache_descriptor_codes);
            size = found > 0 ? found : 0;
        }
        // One word carries value and "asked": a reader never sees one without the other.
        known = std::int64_t(size) + 1;
        leaf2SizePlusOne.store(known, std::memory_order_release);
    }
    return std::int32_t(known - 1);
}

void* vec_malloc(std::int32_t bytes)
{
    if (bytes <= 0)
        return nullptr;
    const VecMemoryHooks* hooks = currentHooks();
    // 64-bit size: bytes + 40 must not wrap for counts near INT32_MAX.
    void* raw = hooks->allocate(std::size_t(bytes) + 40);
    if (raw == nullptr)
        return nullptr;
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(raw) + 8 + 31) & ~std::uintptr_t(31);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void vec_free(void* block)
{
    if (block == nullptr)
        return;
    currentHooks()->release(static_cast<void**>(block)[-1]);
}

#ifdef TLS_VECTOR_TEST_SEAM
void vec_test_set_cpuid_seam(const VecCpuidSeam* seam)
{
    cpuidSeam.store(seam, std::memory_order_release);
    featureValid.store(0, std::memory_order_release);
    featureMask.store(0, std::memory_order_relaxed);
    cacheStatus.store(cacheNotAsked, std::memory_order_release);
    cacheBytes.store(0, std::memory_order_relaxed);
    leaf2SizePlusOne.store(0, std::memory_order_release);
}

void vec_test_set_memory_hooks(const VecMemoryHooks* hooks)
{
    memoryHooks.store(hooks != nullptr ? hooks : &runtimeHooks, std::memory_order_release);
}
#endif
