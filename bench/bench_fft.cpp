// Real FFT, the AVX, SSE4.2 and SSE3 copies, beside FFTW single precision (plans made outside
// the timing, with FFTW_MEASURE and FFTW_ESTIMATE) in the engine's case: out of place, no
// scaling, aligned buffers, work buffer supplied. After the runs it prints our time over
// FFTW's per order and direction for the AVX copy, and each SSE copy's time over the AVX
// copy's and FFTW's, from the best run of each case (the machine is shared and noisy: by
// default every case runs five times, interleaved in random order with the others).
// Copies the processor lacks are left out.
//
// FFTW's complex-to-real plans may overwrite their input, so every inverse case (ours too)
// copies the spectrum into its source buffer before each transform.
#include <benchmark/benchmark.h>
#include <fftw3.h>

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

std::vector<float> randomData(std::size_t n)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

struct FftCopy
{
    const char* name;
    VecStatus (*getSize)(int, int, int, int*, int*, int*);
    VecStatus (*init)(FftRealSpec**, int, int, int, void*, void*);
    VecStatus (*forward)(const float*, float*, const FftRealSpec*, void*);
    VecStatus (*inverse)(const float*, float*, const FftRealSpec*, void*);
    VecCpuFeature needs;
};

const FftCopy kCopies[] = {
    {"avx", vec_fft_get_size_avx, vec_fft_init_avx, vec_fft_forward_avx, vec_fft_inverse_avx,
     VEC_CPU_AVX | VEC_CPU_AVX_OS},
    {"sse42", vec_fft_get_size_sse42, vec_fft_init_sse42, vec_fft_forward_sse42, vec_fft_inverse_sse42,
     VEC_CPU_SSE2 | VEC_CPU_SSE3 | VEC_CPU_SSSE3 | VEC_CPU_SSE41},
    {"sse3", vec_fft_get_size_sse3, vec_fft_init_sse3, vec_fft_forward_sse3, vec_fft_inverse_sse3,
     VEC_CPU_SSE2},
};

bool processorHas(VecCpuFeature needs)
{
    VecCpuFeature mask = 0;
    return vec_cpu_features(&mask, nullptr) == VEC_OK && (mask & needs) == needs;
}

struct OurFft
{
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
    OurFft(const OurFft&) = delete;
    OurFft& operator=(const OurFft&) = delete;
    FftRealSpec* spec = nullptr;
    void* specBuffer = nullptr;
    void* work = nullptr;
};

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
            std::memcpy(src, data.data(), n * 4);
            copy.inverse(src, dst, fft.spec, fft.work);
        }
        else
        {
            copy.forward(src, dst, fft.spec, fft.work);
        }
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    vec_free(src);
    vec_free(dst);
}

void fftw(benchmark::State& state, int order, bool inverse, unsigned planFlags)
{
    const int n = 1 << order;
    auto* real = fftwf_alloc_real(std::size_t(n));
    auto* spectrum = fftwf_alloc_complex(std::size_t(n / 2 + 1));
    fftwf_plan plan = inverse ? fftwf_plan_dft_c2r_1d(n, spectrum, real, planFlags)
                              : fftwf_plan_dft_r2c_1d(n, real, spectrum, planFlags);
    const auto data = randomData(std::size_t(n) + 2);
    std::memcpy(real, data.data(), std::size_t(n) * 4);
    for (auto _ : state)
    {
        if (inverse)
            std::memcpy(spectrum, data.data(), std::size_t(n + 2) * 4);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(real);
        benchmark::DoNotOptimize(spectrum);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(real);
    fftwf_free(spectrum);
}

std::string caseName(const char* who, int order, bool inverse)
{
    return std::string(who) + (inverse ? "/inverse/" : "/forward/") + std::to_string(order);
}

} // namespace

int main(int argc, char** argv)
{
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
                                         [=](benchmark::State& s) { fftw(s, order, inverse, FFTW_MEASURE); });
            benchmark::RegisterBenchmark(caseName("fftw_estimate", order, inverse).c_str(),
                                         [=](benchmark::State& s)
                                         { fftw(s, order, inverse, FFTW_ESTIMATE); });
        }
    if (!initialiseNoisyMachineBenchmarks(argc, argv))
        return 1;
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
    auto timeOf = [&](const char* who, int order, bool inverse) -> double
    { return reporter.timeOf(caseName(who, order, inverse)); };

    std::printf("\navx / FFTW time (goal: orders 8-13 at most 0.8 x MEASURE; orders 16-22 at most "
                "1.0 x MEASURE)\n");
    std::printf("%-6s %-8s %12s %12s %8s\n", "order", "dir", "/measure", "/estimate", "goal");
    for (const int order : kOrders)
        for (const bool inverse : {false, true})
        {
            const double avx = timeOf("avx", order, inverse);
            const double measure = timeOf("fftw_measure", order, inverse);
            const double estimate = timeOf("fftw_estimate", order, inverse);
            if (avx == 0.0 || measure == 0.0 || estimate == 0.0)
                continue;
            const double toMeasure = avx / measure;
            const double toEstimate = avx / estimate;
            const bool inGoal = (order >= 8 && order <= 13) || order >= 16;
            const bool met = toMeasure <= (order <= 13 ? 0.8 : 1.0);
            std::printf("%-6d %-8s %12.3f %12.3f %8s\n", order, inverse ? "inverse" : "forward", toMeasure,
                        toEstimate,
                        !inGoal ? "-"
                        : met   ? "met"
                                : "MISSED");
        }

    std::printf("\nSSE copies: time over the AVX copy's and over FFTW's (goal at orders 8-13: at most "
                "1.0 x MEASURE)\n");
    std::printf("%-6s %-6s %-8s %8s %12s %12s %8s\n", "copy", "order", "dir", "/avx", "/measure", "/estimate",
                "goal");
    for (const char* copy : {"sse42", "sse3"})
        for (const int order : kOrders)
            for (const bool inverse : {false, true})
            {
                const double ours = timeOf(copy, order, inverse);
                const double avx = timeOf("avx", order, inverse);
                const double measure = timeOf("fftw_measure", order, inverse);
                const double estimate = timeOf("fftw_estimate", order, inverse);
                if (ours == 0.0 || measure == 0.0 || estimate == 0.0)
                    continue;
                const bool inGoal = order >= 8 && order <= 13;
                const bool met = ours / measure <= 1.0;
                std::printf("%-6s %-6d %-8s %8.3f %12.3f %12.3f %8s\n", copy, order,
                            inverse ? "inverse" : "forward", avx == 0.0 ? 0.0 : ours / avx, ours / measure,
                            ours / estimate,
                            !inGoal ? "-"
                            : met   ? "met"
                                    : "MISSED");
            }
    benchmark::Shutdown();
    return 0;
}
