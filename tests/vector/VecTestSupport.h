// Shared test support for the vector kernels: a simulated processor behind the CPUID seam, the
// registry of processor copies for value-parameterised tests, and guarded buffers that turn
// out-of-bounds reads into crashes and out-of-bounds writes into failed checks.
#pragma once

#include "vec_runtime.h"
#include "vec_test_seam.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vec_test
{

// ---- Simulated processor ------------------------------------------------------------------

// A processor answering from a table of (leaf, subleaf) registers; unknown queries answer zeros.
// Every query is logged so tests can see what the library asked.
struct FakeCpu
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, VecCpuidRegs> leaves;
    std::uint64_t xcr0 = 0x7;
    bool available = true;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    int xgetbvCalls = 0;

    void set(std::uint32_t leaf, std::uint32_t subleaf, VecCpuidRegs r) { leaves[{leaf, subleaf}] = r; }

    // Leaf 0 with the top leaf and a 12-letter vendor string ("GenuineIntel", "AuthenticAMD").
    void setVendor(const char* vendor, std::uint32_t maxLeaf)
    {
        VecCpuidRegs r{maxLeaf, 0, 0, 0};
        std::memcpy(&r.ebx, vendor, 4);
        std::memcpy(&r.edx, vendor + 4, 4);
        std::memcpy(&r.ecx, vendor + 8, 4);
        set(0, 0, r);
    }

    int callsOf(std::uint32_t leaf) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.first == leaf ? 1 : 0;
        return n;
    }

    static void cpuid(void* self, std::uint32_t leaf, std::uint32_t subleaf, VecCpuidRegs* out)
    {
        auto* cpu = static_cast<FakeCpu*>(self);
        cpu->calls.emplace_back(leaf, subleaf);
        const auto it = cpu->leaves.find({leaf, subleaf});
        *out = it != cpu->leaves.end() ? it->second : VecCpuidRegs{0, 0, 0, 0};
    }

    static std::uint64_t xgetbv(void* self, std::uint32_t)
    {
        auto* cpu = static_cast<FakeCpu*>(self);
        ++cpu->xgetbvCalls;
        return cpu->xcr0;
    }
};

// Installs a FakeCpu for the scope (the library's caches are forgotten on entry and exit).
class ScopedFakeCpu
{
public:
    explicit ScopedFakeCpu(FakeCpu& cpu)
        : seam{&FakeCpu::cpuid, &FakeCpu::xgetbv, cpu.available ? 1 : 0, &cpu}
    {
        vec_test_set_cpuid_seam(&seam);
    }
    ~ScopedFakeCpu() { vec_test_set_cpuid_seam(nullptr); }
    ScopedFakeCpu(const ScopedFakeCpu&) = delete;
    ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;

private:
    VecCpuidSeam seam;
};

// ---- Copy registry ------------------------------------------------------------------------

// What each copy needs of the processor before it may run.
constexpr VecCpuFeature needsAvx = VEC_CPU_AVX | VEC_CPU_AVX_OS;
constexpr VecCpuFeature needsSse42 = VEC_CPU_SSE2 | VEC_CPU_SSE3 | VEC_CPU_SSSE3 | VEC_CPU_SSE41;
constexpr VecCpuFeature needsSse3 = VEC_CPU_SSE2 | VEC_CPU_SSE3;
constexpr VecCpuFeature needsSse2 = VEC_CPU_SSE2;

// One processor copy of an operation: its name (a valid test-name part), function and needs.
template <typename Fn> struct Copy
{
    const char* name;
    Fn fn;
    VecCpuFeature needs;
};

// True when this (real) processor has everything `needs` names.
inline bool processorHas(VecCpuFeature needs)
{
    VecCpuFeature mask = 0;
    return vec_cpu_features(&mask, nullptr) == VEC_OK && (mask & needs) == needs;
}

// Name generator for INSTANTIATE_TEST_SUITE_P over a registry.
struct CopyName
{
    template <typename Fn> std::string operator()(const testing::TestParamInfo<Copy<Fn>>& info) const
    {
        return info.param.name;
    }
};

} // namespace vec_test

// First line of a test over a registry: skips copies the processor lacks. Use it before any
// ScopedFakeCpu, which would otherwise answer for the real processor.
#define VEC_SKIP_IF_UNSUPPORTED(copy)                                                                        \
    do                                                                                                       \
    {                                                                                                        \
        if (!::vec_test::processorHas((copy).needs))                                                         \
            GTEST_SKIP() << (copy).name << " needs features this processor lacks";                           \
    } while (0)

namespace vec_test
{

// ---- Guarded buffers ----------------------------------------------------------------------

inline std::size_t pageSize()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return std::size_t(sysconf(_SC_PAGESIZE));
#endif
}

// Readable pages between two pages that cannot be read or written.
class GuardedPages
{
public:
    explicit GuardedPages(std::size_t bytes)
    {
        const std::size_t page = pageSize();
        readable = (bytes + page - 1) / page * page + page;
        total = readable + 2 * page;
#ifdef _WIN32
        base =
            static_cast<std::uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
        DWORD old;
        VirtualProtect(base + page, readable, PAGE_READWRITE, &old);
#else
        void* p = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
        if (base != nullptr)
            mprotect(base + page, readable, PROT_READ | PROT_WRITE);
#endif
        if (base == nullptr)
            throw std::bad_alloc();
        first = base + page;
    }
    ~GuardedPages()
    {
#ifdef _WIN32
        VirtualFree(base, 0, MEM_RELEASE);
#else
        munmap(base, total);
#endif
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    std::uint8_t* begin() const
    {
        return first;
    }
    std::uint8_t* end() const
    {
        return first + readable;
    } // first unreadable byte

private:
    std::uint8_t* base = nullptr;
    std::uint8_t* first = nullptr;
    std::size_t readable = 0;
    std::size_t total = 0;
};

// A source block of `bytes` bytes filled with a counting pattern. By default it ends exactly at
// an unreadable page, so any read past its end crashes. With `offset` (0..63) its start lies at
// that distance from a 64-byte boundary instead, and its end less than 64 bytes before the page.
class GuardedSource
{
public:
    static constexpr std::size_t atGuard = ~std::size_t(0);

    explicit GuardedSource(std::size_t bytes, std::size_t offset = atGuard) : pages(bytes + 64), size(bytes)
    {
        std::uint8_t* start = pages.end() - bytes;
        if (offset != atGuard)
        {
            const std::size_t mis = reinterpret_cast<std::uintptr_t>(start) & 63;
            start -= (mis + 64 - offset % 64) % 64;
        }
        first = start;
        for (std::size_t i = 0; i < bytes; ++i)
            first[i] = std::uint8_t(i * 7 + 3 + (i >> 8));
    }

    const std::uint8_t* data() const { return first; }
    std::size_t bytes() const { return size; }

private:
    GuardedPages pages;
    std::uint8_t* first = nullptr;
    std::size_t size = 0;
};

// A destination of `bytes` bytes at `offset` (0..63) from a 64-byte boundary, with canary bytes
// on both sides. Everything starts as canary, so untouched() and the canaries show exactly
// which bytes a kernel wrote.
class CanaryBuffer
{
public:
    static constexpr std::uint8_t canary = 0xA5;
    static constexpr std::size_t guard = 64;

    CanaryBuffer(std::size_t bytes, std::size_t offset)
        : storage(bytes + 2 * guard + 128, canary), size(bytes)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        const std::size_t lead = (64 - base % 64) % 64 + guard + offset % 64;
        first = storage.data() + lead;
    }

    std::uint8_t* data() { return first; }
    float* floats() { return reinterpret_cast<float*>(first); }
    std::size_t bytes() const { return size; }

    // True when the guard bytes on both sides still hold the canary.
    bool canariesIntact() const
    {
        for (std::size_t i = 1; i <= guard; ++i)
            if (first[-std::ptrdiff_t(i)] != canary || first[size + i - 1] != canary)
                return false;
        return true;
    }

    // True when no byte of the block itself was written (it still holds the canary).
    bool untouched() const
    {
        for (std::size_t i = 0; i < size; ++i)
            if (first[i] != canary)
                return false;
        return canariesIntact();
    }

    // Index of the first block byte that differs from expected(i), or -1.
    template <typename Expected> std::ptrdiff_t firstMismatch(Expected expected) const
    {
        for (std::size_t i = 0; i < size; ++i)
            if (first[i] != expected(i))
                return std::ptrdiff_t(i);
        return -1;
    }

private:
    std::vector<std::uint8_t> storage;
    std::uint8_t* first = nullptr;
    std::size_t size = 0;
};

} // namespace vec_test
