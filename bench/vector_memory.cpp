// Zero and copy kernels beside glibc's memset/memcpy and beside the plain loop built with the
// same copy's flags. After the runs a table gives each kernel's speed relative to its baseline
// (baseline time / our time, best run of each; 1.0 = as fast, above = faster).
#include "vec_memory.h"
#include "vec_test_seam.h"

#include "BestTimeReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// These are the plain-loop baselines, defined where vector_plain_loops.inc is compiled under each
// TLS_PLAIN_SUFFIX; they are declared here by hand, so a changed signature there fails only at
// link time.
void plain_zero_avx(float* dst, int n);
void plain_zero_sse42(float* dst, int n);
void plain_zero_sse3(float* dst, int n);
void plain_copy_avx(const std::uint8_t* src, std::uint8_t* dst, std::int64_t bytes);
void plain_copy_sse42(const std::uint8_t* src, std::uint8_t* dst, std::int64_t bytes);
void plain_copy_sse3(const std::uint8_t* src, std::uint8_t* dst, std::int64_t bytes);

namespace
{
// A failed feature query counts as no AVX, so the AVX cases are skipped instead of faulting on an
// unsupported instruction.
bool hasAvx()
{
    VecCpuFeature mask = 0;
    return vec_cpu_features(&mask, nullptr) == VEC_OK && (mask & VEC_CPU_AVX_OS) != 0;
}

// Both blocks take 64 spare bytes past the measured size. The int32 cast holds for every size
// used: 64 MB + 64 = 67108928, well below 2^31.
struct Buffers
{
    explicit Buffers(std::size_t bytes)
        : src(static_cast<std::uint8_t*>(vec_malloc(std::int32_t(bytes + 64)))),
          dst(static_cast<std::uint8_t*>(vec_malloc(std::int32_t(bytes + 64))))
    {
        // Filling both blocks touches every page before timing starts, so first-touch page faults
        // stay out of the measured loop.
        std::memset(src, 1, bytes + 64);
        std::memset(dst, 2, bytes + 64);
    }
    ~Buffers()
    {
        // Freed with vec_free to match the vec_malloc that made them.
        vec_free(src);
        vec_free(dst);
    }
    std::uint8_t* src;
    std::uint8_t* dst;
};

using ZeroFn = void (*)(std::uint8_t* dst, std::int64_t bytes);
using CopyFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int64_t bytes);

// The buffers are made before the timed loop and reused by every iteration. ClobberMemory keeps
// the compiler from dropping stores whose results are never read, and SetBytesProcessed turns the
// run into a bytes-per-second figure.
void runZero(benchmark::State& state, ZeroFn fn, bool needsAvx)
{
    if (needsAvx && !hasAvx())
    {
        state.SkipWithError("no AVX");
        return;
    }
    const std::int64_t bytes = state.range(0);
    Buffers b{std::size_t(bytes)};
    for (auto _ : state)
    {
        fn(b.dst, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Same shape as runZero: source and destination both come from one Buffers, and each iteration
// copies `bytes` bytes.
void runCopy(benchmark::State& state, CopyFn fn, bool needsAvx)
{
    if (needsAvx && !hasAvx())
    {
        state.SkipWithError("no AVX");
        return;
    }
    const std::int64_t bytes = state.range(0);
    Buffers b{std::size_t(bytes)};
    for (auto _ : state)
    {
        fn(b.src, b.dst, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Truncates to whole floats. Every size measured is a multiple of 4, for example 4096 -> 1024 and
// 64 MB -> 16777216, which fits an int.
int asFloats(std::int64_t bytes)
{
    return int(bytes / 4);
}

// This machine may report a largest cache far above the sizes measured here (a virtual machine
// often shows the host's whole L3), so the streaming path would never run. This case presents
// a GenuineIntel processor with a 32 MB cache to the library, which is what a desktop has.
void fake32MbCache(void*, std::uint32_t leaf, std::uint32_t subleaf, VecCpuidRegs* out)
{
    *out = {0, 0, 0, 0};
    // For leaf 4, ebx packs line size minus 1 (63 -> 64 bytes) and ways minus 1 in bits 22 up (15
    // -> 16). ecx holds sets minus 1: 33554432 / (64 * 16) - 1 = 32767. Back-computed, 16 * 64 *
    // 32768 gives 32 MB. Every other leaf reads as all zeros.
    if (leaf == 0)
        *out = {4, 0x756E6547u, 0x6C65746Eu, 0x49656E69u};
    else if (leaf == 4 && subleaf == 0)
        *out = {3, 63u | (15u << 22), (32u << 20) / (64 * 16) - 1, 0}; // 64-byte lines, 16 ways
}
// 0x7 sets XCR0 bits 0 to 2 (x87, SSE and AVX state), the OS condition for using AVX.
std::uint64_t fakeXgetbv(void*, std::uint32_t)
{
    return 0x7;
}

// The seam is installed before the buffers and the timed calls, so the library sees the 32 MB
// cache. It is removed after the loop so later cases see the real processor. The only size, 64 MB,
// is twice the presented cache.
void runZeroStreaming(benchmark::State& state)
{
    if (!hasAvx())
    {
        state.SkipWithError("no AVX");
        return;
    }
    const VecCpuidSeam seam{&fake32MbCache, &fakeXgetbv, 1, nullptr};
    vec_test_set_cpuid_seam(&seam);
    const std::int64_t bytes = state.range(0);
    Buffers b{std::size_t(bytes)};
    for (auto _ : state)
    {
        vec_zero_avx(reinterpret_cast<float*>(b.dst), asFloats(bytes));
        benchmark::ClobberMemory();
    }
    vec_test_set_cpuid_seam(nullptr);
    state.SetBytesProcessed(state.iterations() * bytes);
}

// Shared by the zero and the copy cases: six sizes from 4 KB to 64 MB, each becoming the last part
// of the case name.
void applyZeroSizes(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t bytes : {4096LL, 65536LL, 1LL << 20, 4LL << 20, 16LL << 20, 64LL << 20})
        b->Arg(bytes);
}

} // namespace

// The lambda captures nothing, so it converts to ZeroFn. The label becomes the middle of the name,
// "runZero/<label>/<size>", which RatioReporter matches.
#define TLS_ZERO_CASE(label, avx, expr)                                                                      \
    BENCHMARK_CAPTURE(                                                                                       \
        runZero, label, [](std::uint8_t* d, std::int64_t n) { expr; }, avx)                                  \
        ->Apply(applyZeroSizes)
#define TLS_COPY_CASE(label, avx, expr)                                                                      \
    BENCHMARK_CAPTURE(                                                                                       \
        runCopy, label, [](const std::uint8_t* s, std::uint8_t* d, std::int64_t n) { expr; }, avx)           \
        ->Apply(applyZeroSizes)

// The libc baseline never needs AVX, so it runs on every machine.
TLS_ZERO_CASE(memset, false, std::memset(d, 0, std::size_t(n)));
TLS_ZERO_CASE(vec_zero_avx, true, vec_zero_avx(reinterpret_cast<float*>(d), asFloats(n)));
TLS_ZERO_CASE(plain_avx, true, plain_zero_avx(reinterpret_cast<float*>(d), asFloats(n)));
TLS_ZERO_CASE(vec_zero_sse42, false, vec_zero_sse42(reinterpret_cast<float*>(d), asFloats(n)));
TLS_ZERO_CASE(plain_sse42, false, plain_zero_sse42(reinterpret_cast<float*>(d), asFloats(n)));
TLS_ZERO_CASE(vec_zero_sse3, false, vec_zero_sse3(reinterpret_cast<float*>(d), asFloats(n)));
TLS_ZERO_CASE(plain_sse3, false, plain_zero_sse3(reinterpret_cast<float*>(d), asFloats(n)));

// Registered only at 67108864 bytes, the exact name Finalize looks up.
BENCHMARK(runZeroStreaming)->Arg(64LL << 20);

// Copy cases: only memcpy, the AVX kernel and its AVX plain loop are registered.
TLS_COPY_CASE(memcpy, false, std::memcpy(d, s, std::size_t(n)));
TLS_COPY_CASE(vec_copy_bytes_avx, true, vec_copy_bytes_avx(s, d, n));
TLS_COPY_CASE(plain_avx, true, plain_copy_avx(s, d, n));

namespace
{
// Console output plus, at the end, each kernel against memset/memcpy and its plain loop.
class RatioReporter : public BestTimeReporter
{
public:
    void Finalize() override
    {
        // The normal console report comes first; the ratio table follows it.
        ConsoleReporter::Finalize();
        std::printf("\nspeed relative to baseline (baseline time / our time, best runs):\n");
        // Each row is our kernel, then its libc baseline, then its plain-loop baseline.
        const char* pairs[][3] = {
            {"runZero/vec_zero_avx", "runZero/memset", "runZero/plain_avx"},
            {"runZero/vec_zero_sse42", "runZero/memset", "runZero/plain_sse42"},
            {"runZero/vec_zero_sse3", "runZero/memset", "runZero/plain_sse3"},
            {"runCopy/vec_copy_bytes_avx", "runCopy/memcpy", "runCopy/plain_avx"},
        };
        // The streaming case has no plain loop, so it is compared only with memset at the same 64
        // MB. The line is skipped when that case did not run.
        const auto streaming = best.find("runZeroStreaming/67108864");
        if (streaming != best.end())
            std::printf("  %-40s vs libc %s   (largest cache presented as 32 MB)\n", streaming->first.c_str(),
                        ratio("runZero/memset/67108864", streaming->second).c_str());
        for (const auto& p : pairs)
            for (const auto& [name, t] : best)
            {
                // Matching on the prefix plus "/" keeps a name from matching a longer kernel name
                // that starts the same way. For "runZero/vec_zero_avx/4096", size becomes "/4096"
                // and the baselines become "runZero/memset/4096" and "runZero/plain_avx/4096".
                if (name.rfind(std::string(p[0]) + "/", 0) != 0)
                    continue;
                const std::string size = name.substr(std::strlen(p[0]));
                std::printf("  %-40s vs libc %s   vs plain loop %s\n", name.c_str(),
                            ratio(std::string(p[1]) + size, t).c_str(),
                            ratio(std::string(p[2]) + size, t).c_str());
            }
    }

private:
    // Two decimals in a width of five. The five-character dash text keeps the columns aligned when
    // ratioText uses it in place of a number.
    std::string ratio(const std::string& baseline, double ours) const
    {
        return ratioText(baseline, ours, "%5.2f", "  -  ");
    }
};
} // namespace

// Any argument the library did not consume ends the run with status 1 before a benchmark starts.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
