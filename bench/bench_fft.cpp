// Real FFT, the AVX, SSE4.2 and SSE3 copies, beside FFTW single precision (plans made outside
// the timing: FFTW_MEASURE, the fastest of three plannings, and FFTW_ESTIMATE) in the engine's
// case: out of place, no scaling, aligned buffers, work buffer supplied. Two FFTW builds:
// Debian's (SSE2 and AVX codelets), the AVX copy's peer, and, when built (target fftw_sse2), the
// same source with SSE2 codelets only, the SSE copies' peer (they cannot use 256-bit vectors
// either). After the runs it names the processor and prints, per copy, order and direction, our
// time over each FFTW's, from the best run of each case (the machine is shared and its speed
// drifts: by default every case runs twenty times for 20 ms, interleaved in random order with
// the others). Copies the processor lacks are left out.
//
// FFTW's complex-to-real plans may overwrite their input, so every inverse case (ours too)
// copies the spectrum into its source buffer before each transform.
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <fftw3.h>
#ifndef TLS_BENCH_FFTW_SSE2
// Without this build only Debian's FFTW is registered. The table's /sse2 column then prints 0, and
// the SSE copies get "-" instead of a goal verdict.
#define TLS_BENCH_FFTW_SSE2 0
#endif
#if TLS_BENCH_FFTW_SSE2
#include <fftw3_sse2.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BestTimeReporter.h"
#include "vec_fft.h"

namespace
{

// Orders 1 to 7 run the fixed-size kernels (the SSE copies' radix passes from 7).
constexpr int kOrders[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

// The fixed seed gives every case and both FFTW builds the same numbers. FFTW cases ask for n + 2
// values so the n/2 + 1 complex inputs of an inverse can be filled from them.
std::vector<float> randomData(std::size_t n)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// One compiled copy of the transform: its four entry points and the feature bits the processor
// must report before the copy is registered.
struct FftCopy
{
    const char* name;
    VecStatus (*getSize)(int, int, int, int*, int*, int*);
    VecStatus (*init)(FftRealSpec**, int, int, int, void*, void*);
    VecStatus (*forward)(const float*, float*, const FftRealSpec*, void*);
    VecStatus (*inverse)(const float*, float*, const FftRealSpec*, void*);
    VecCpuFeature needs;
};

// The order matters: main warms the core up with the first copy the processor has, which is avx
// wherever avx is supported.
const FftCopy kCopies[] = {
    {"avx", vec_fft_get_size_avx, vec_fft_init_avx, vec_fft_forward_avx, vec_fft_inverse_avx,
     VEC_CPU_AVX | VEC_CPU_AVX_OS},
    {"sse42", vec_fft_get_size_sse42, vec_fft_init_sse42, vec_fft_forward_sse42, vec_fft_inverse_sse42,
     VEC_CPU_SSE2 | VEC_CPU_SSE3 | VEC_CPU_SSSE3 | VEC_CPU_SSE41},
    {"sse3", vec_fft_get_size_sse3, vec_fft_init_sse3, vec_fft_forward_sse3, vec_fft_inverse_sse3,
     VEC_CPU_SSE2},
};

// Every bit of `needs` must be set. A failed feature query counts as the processor lacking the
// copy.
bool processorHas(VecCpuFeature needs)
{
    VecCpuFeature mask = 0;
    return vec_cpu_features(&mask, nullptr) == VEC_OK && (mask & needs) == needs;
}

struct OurFft
{
    // Asks for the three buffer sizes, allocates the spec and work buffers for the object's
    // lifetime, and keeps the init buffer only while init runs. The size query and init get the
    // same order and flags.
    OurFft(const FftCopy& copy, int order)
    {
        int specBytes = 0;
        int initBytes = 0;
        int workBytes = 0;
        copy.getSize(order, VecFftNoScaling, 1, &specBytes, &initBytes, &workBytes);
        specBuffer = vec_malloc(specBytes);
        void* initBuffer = vec_malloc(initBytes);
        work = vec_malloc(workBytes);
        copy.init(&spec, order, VecFftNoScaling, 1, specBuffer, initBuffer);
        vec_free(initBuffer);
    }
    ~OurFft()
    {
        vec_free(specBuffer);
        vec_free(work);
    }
    // A copy would free the same two buffers a second time in its destructor.
    OurFft(const OurFft&) = delete;
    OurFft& operator=(const OurFft&) = delete;
    FftRealSpec* spec = nullptr;
    void* specBuffer = nullptr;
    void* work = nullptr;
};

// n = 2^order floats per buffer: order 10 gives 1,024 floats, so 4,096 bytes each.
void ours(benchmark::State& state, const FftCopy& copy, int order, bool inverse)
{
    const std::size_t n = std::size_t(1) << order;
    OurFft fft(copy, order);
    auto* src = static_cast<float*>(vec_malloc(int(n * 4)));
    auto* dst = static_cast<float*>(vec_malloc(int(n * 4)));
    const auto data = randomData(n);
    std::memcpy(src, data.data(), n * 4);
    for (auto _ : state)
    {
        if (inverse)
        {
            // The inverse source is refilled before every transform, as the FFTW inverse cases do.
            // The forward case fills it only once, before the loop.
            std::memcpy(src, data.data(), n * 4);
            copy.inverse(src, dst, fft.spec, fft.work);
        }
        else
        {
            copy.forward(src, dst, fft.spec, fft.work);
        }
        // These keep the compiler from dropping the transform's writes to dst as unused.
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    vec_free(src);
    vec_free(dst);
}

// One FFTW build's entry points (the renamed SSE2-only build has the same API).
template <class Plan, class Cpx> struct FftwApi
{
    const char* name;
    float* (*allocReal)(std::size_t);
    Cpx* (*allocComplex)(std::size_t);
    Plan (*planR2c)(int, float*, Cpx*, unsigned);
    Plan (*planC2r)(int, Cpx*, float*, unsigned);
    void (*execute)(Plan);
    void (*destroy)(Plan);
    void (*release)(void*);
    void (*forgetWisdom)();
    char* (*exportWisdom)();
    int (*importWisdom)(const char*);
};

const FftwApi<fftwf_plan, fftwf_complex> kDebianFftw = {"debian",
                                                        fftwf_alloc_real,
                                                        fftwf_alloc_complex,
                                                        fftwf_plan_dft_r2c_1d,
                                                        fftwf_plan_dft_c2r_1d,
                                                        fftwf_execute,
                                                        fftwf_destroy_plan,
                                                        fftwf_free,
                                                        fftwf_forget_wisdom,
                                                        fftwf_export_wisdom_to_string,
                                                        fftwf_import_wisdom_from_string};
#if TLS_BENCH_FFTW_SSE2
const FftwApi<sse2fftwf_plan, sse2fftwf_complex> kSse2Fftw = {"sse2",
                                                              sse2fftwf_alloc_real,
                                                              sse2fftwf_alloc_complex,
                                                              sse2fftwf_plan_dft_r2c_1d,
                                                              sse2fftwf_plan_dft_c2r_1d,
                                                              sse2fftwf_execute,
                                                              sse2fftwf_destroy_plan,
                                                              sse2fftwf_free,
                                                              sse2fftwf_forget_wisdom,
                                                              sse2fftwf_export_wisdom_to_string,
                                                              sse2fftwf_import_wisdom_from_string};
#endif

// FFTW_MEASURE picks its plan by timing candidates, here on a shared machine, so one planning
// can settle on a slow plan and make the ratios swing. The peer therefore gets the fastest of
// three plannings, chosen once per build, size and direction; later repetitions plan again from
// that plan's wisdom, which gives the same plan.
template <class Api>
auto measuredPlan(const Api& api, int order, bool inverse, float* real,
                  decltype(api.allocComplex(0)) spectrum, const std::vector<float>& data)
{
    // The map outlives each call, so planning happens once per key (e.g. "debian/forward/10"), and
    // later repetitions reuse the stored wisdom text of the fastest plan.
    static std::map<std::string, std::string> chosen;
    const int n = 1 << order;
    const auto plan = [&]
    {
        return inverse ? api.planC2r(n, spectrum, real, FFTW_MEASURE)
                       : api.planR2c(n, real, spectrum, FFTW_MEASURE);
    };
    const auto run = [&](auto p)
    {
        // An inverse reads n/2 + 1 complex values, i.e. n + 2 floats, which is exactly the length
        // of `data`.
        if (inverse)
            std::memcpy(spectrum, data.data(), std::size_t(n + 2) * 4);
        else
            std::memcpy(real, data.data(), std::size_t(n) * 4);
        api.execute(p);
    };
    std::string& wisdom =
        chosen[std::string(api.name) + (inverse ? "/inverse/" : "/forward/") + std::to_string(order)];
    if (wisdom.empty())
    {
        double best = 0.0;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            // Forgetting the wisdom first makes each attempt plan afresh instead of reusing what
            // the previous attempt learned.
            api.forgetWisdom();
            auto candidate = plan();
            // runs = max(4, 2^22 >> order). Order 10 gives 1,024 untimed runs and then 4,096 timed
            // ones. Orders 21 and 22 both fall back to 4 timed runs after 1 untimed run.
            const int runs = std::max(4, (1 << 22) >> order);
            for (int i = 0; i < runs / 4; ++i)
                run(candidate);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < runs; ++i)
                run(candidate);
            const double time =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The first attempt always sets `best`; a later one replaces the wisdom only when it
            // is faster.
            if (attempt == 0 || time < best)
            {
                best = time;
                char* text = api.exportWisdom();
                wisdom = text;
                api.release(text);
            }
            api.destroy(candidate);
        }
    }
    // With only the chosen wisdom loaded, planning again reproduces the chosen plan without new
    // measurements.
    api.forgetWisdom();
    api.importWisdom(wisdom.c_str());
    return plan();
}

template <class Api>
void fftw(benchmark::State& state, const Api& api, int order, bool inverse, unsigned planFlags)
{
    const int n = 1 << order;
    auto* real = api.allocReal(std::size_t(n));
    // A real transform of n points has n/2 + 1 complex outputs.
    auto* spectrum = api.allocComplex(std::size_t(n / 2 + 1));
    const auto data = randomData(std::size_t(n) + 2);
    // MEASURE goes through the best-of-three planning. ESTIMATE plans directly, since it runs no
    // timings that could vary.
    auto plan = planFlags == FFTW_MEASURE ? measuredPlan(api, order, inverse, real, spectrum, data)
                : inverse                 ? api.planC2r(n, spectrum, real, planFlags)
                                          : api.planR2c(n, real, spectrum, planFlags);
    // The data is copied in only after planning, because FFTW_MEASURE planning overwrites the
    // arrays it is given.
    std::memcpy(real, data.data(), std::size_t(n) * 4);
    for (auto _ : state)
    {
        if (inverse)
            std::memcpy(spectrum, data.data(), std::size_t(n + 2) * 4);
        // The plan is tied to `real` and `spectrum`, so it always runs on these two buffers.
        api.execute(plan);
        benchmark::DoNotOptimize(real);
        benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    api.destroy(plan);
    api.release(real);
    api.release(spectrum);
}

// The processor's brand string.
std::string processorName()
{
    // Leaf 0x80000000 returns the highest extended leaf in its first register. The brand string
    // needs leaves up to 0x80000004.
    unsigned regs[12] = {};
    unsigned top = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    __cpuid(0x80000000u, top, b, c, d);
    if (top < 0x80000004u)
        return "unknown processor";
    // Three leaves of four registers of 4 bytes each give 48 characters. text[49] adds the
    // terminator, and leading spaces are stripped from the result.
    for (unsigned leaf = 0; leaf < 3; ++leaf)
        __cpuid(0x80000002u + leaf, regs[4 * leaf], regs[4 * leaf + 1], regs[4 * leaf + 2],
                regs[4 * leaf + 3]);
    char text[49] = {};
    std::memcpy(text, regs, 48);
    std::string name(text);
    const auto first = name.find_first_not_of(' ');
    return first == std::string::npos ? name : name.substr(first);
}

// Names such as "avx/inverse/10". Registration and the table's look-ups both build names here, so
// they always match.
std::string caseName(const char* who, int order, bool inverse)
{
    return std::string(who) + (inverse ? "/inverse/" : "/forward/") + std::to_string(order);
}

} // namespace

int main(int argc, char** argv)
{
    // Copies the processor lacks are never registered, so their look-ups return 0 and their rows
    // are skipped.
    std::vector<const FftCopy*> copies;
    for (const auto& copy : kCopies)
        if (processorHas(copy.needs))
            copies.push_back(&copy);
    for (const int order : kOrders)
        for (const bool inverse : {false, true})
        {
            for (const FftCopy* copy : copies)
                benchmark::RegisterBenchmark(caseName(copy->name, order, inverse).c_str(),
                                             [=](benchmark::State& s) { ours(s, *copy, order, inverse); });
            benchmark::RegisterBenchmark(caseName("fftw_measure", order, inverse).c_str(),
                                         [=](benchmark::State& s)
                                         { fftw(s, kDebianFftw, order, inverse, FFTW_MEASURE); });
            benchmark::RegisterBenchmark(caseName("fftw_estimate", order, inverse).c_str(),
                                         [=](benchmark::State& s)
                                         { fftw(s, kDebianFftw, order, inverse, FFTW_ESTIMATE); });
#if TLS_BENCH_FFTW_SSE2
            benchmark::RegisterBenchmark(caseName("fftw_sse2_measure", order, inverse).c_str(),
                                         [=](benchmark::State& s)
                                         { fftw(s, kSse2Fftw, order, inverse, FFTW_MEASURE); });
#endif
        }
    // Twenty repetitions per case of at least 0.02 s each, interleaved in random order.
    if (!initialiseNoisyMachineBenchmarks(argc, argv, 20, 0.02))
        return 1;
    // Warm-up: 100,000 untimed forward transforms of order 12 (4,096 floats) with the first
    // supported copy.
    if (!copies.empty())
    {
        // bring the core up to speed before the first measured case
        OurFft warm(*copies.front(), 12);
        std::vector<float> a(4096, 0.5f);
        std::vector<float> b(4096);
        for (int i = 0; i < 100000; ++i)
            copies.front()->forward(a.data(), b.data(), warm.spec, warm.work);
    }
    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A case that did not run reads as 0.
    auto timeOf = [&](const char* who, int order, bool inverse) -> double
    { return reporter.timeOf(caseName(who, order, inverse)); };

    std::printf("\nProcessor: %s\n", processorName().c_str());
    std::printf("Time over FFTW's (MEASURE plans): Debian's build (SSE2 and AVX codelets) and the SSE2-only "
                "build%s.\nGoals, orders 8-13: avx at most 0.8 x Debian's; sse42 and sse3 at most 0.95 x the "
                "SSE2-only build's.\n",
                TLS_BENCH_FFTW_SSE2 ? "" : " (not built: target fftw_sse2)");
    std::printf("%-6s %-6s %-8s %10s %10s %10s %8s\n", "copy", "order", "dir", "/debian", "/sse2",
                "/estimate", "goal");
    for (const char* copy : {"avx", "sse42", "sse3"})
        for (const int order : kOrders)
            for (const bool inverse : {false, true})
            {
                const double ours = timeOf(copy, order, inverse);
                const double debian = timeOf("fftw_measure", order, inverse);
                const double sse2 = timeOf("fftw_sse2_measure", order, inverse);
                const double estimate = timeOf("fftw_estimate", order, inverse);
                // Rows need both our time and Debian's. A missing SSE2-only or ESTIMATE time
                // prints as 0.000.
                if (ours == 0.0 || debian == 0.0)
                    continue;
                const bool avx = std::strcmp(copy, "avx") == 0;
                // avx is judged against Debian's build with a limit of 0.8, the SSE copies against
                // the SSE2-only build with 0.95. For example, 0.9 us over 1.0 us gives 0.900 and
                // "met" for sse3, while 0.97 gives "MISSED". Outside orders 8-13, or with no peer
                // time, the verdict is "-".
                const double peer = avx ? debian : sse2;
                const double limit = avx ? 0.8 : 0.95;
                const bool inGoal = order >= 8 && order <= 13 && peer != 0.0;
                std::printf("%-6s %-6d %-8s %10.3f %10.3f %10.3f %8s\n", copy, order,
                            inverse ? "inverse" : "forward", ours / debian, sse2 == 0.0 ? 0.0 : ours / sse2,
                            estimate == 0.0 ? 0.0 : ours / estimate,
                            !inGoal                ? "-"
                            : ours / peer <= limit ? "met"
                                                   : "MISSED");
            }
    benchmark::Shutdown();
    return 0;
}
