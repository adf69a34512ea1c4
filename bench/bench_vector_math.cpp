// Math and statistics kernels at 4096 elements beside the plain loops they replace and beside
// -ffast-math loops on glibc's vector maths library. After the runs a table gives each copy's
// speed relative to its baselines (baseline time / our time, best run of each; above 1 = faster):
// the AVX copy against the x86-64-v3 builds, the SSE copies against the x86-64-v2 fast-math build.
#include "vec_math.h"
#include "vec_stats.h"

#include "BestTimeReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

// Declares the baselines, built elsewhere three times per name: plain -O3 for x86-64-v3, and
// fast-math for both x86-64-v3 and x86-64-v2.
#define TLS_DECLARE_BASE(s)                                                                                  \
    void base_exp_##s(const float*, float*, int);                                                            \
    void base_ln_##s(const float*, float*, int);                                                             \
    void base_sin_cos_##s(const float*, float*, float*, int);                                                \
    float base_mean_##s(const float*, int);                                                                  \
    float base_std_dev_##s(const float*, int);                                                               \
    int base_max_index_##s(const float*, int, float*);                                                       \
    float base_dot_##s(const float*, const float*, int);                                                     \
    float base_norm_##s(const float*, int);
TLS_DECLARE_BASE(plain_v3)
TLS_DECLARE_BASE(fast_v3)
TLS_DECLARE_BASE(fast_v2)

namespace
{
// Every case processes this many elements per iteration, and every Data array has this size.
constexpr int length = 4096;

// needs == 0 marks the x86-64-v3 baselines, which also need AVX2 and FMA.
bool has(VecCpuFeature needs)
{
    // Zero bypasses the feature mask entirely; only the compiler builtins decide, for AVX2 and
    // FMA.
    if (needs == 0)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    VecCpuFeature mask = 0;
    // Every bit in needs must be set. A failed feature query counts as unsupported.
    return vec_cpu_features(&mask, nullptr) == VEC_OK && (mask & needs) == needs;
}
// Requires both AVX bits together.
const VecCpuFeature needAvx = VEC_CPU_AVX | VEC_CPU_AVX_OS;
// Zero routes has() to the builtin check for the v3 baselines.
const VecCpuFeature needV3 = 0;
const VecCpuFeature needSse42 = VEC_CPU_SSE41;
const VecCpuFeature needSse3 = VEC_CPU_SSE3;

// Inputs per kernel family: the range the engine feeds (fast paths of every kernel).
struct Data
{
    Data()
    {
        // The fixed seed gives the same inputs on every run. Draws interleave across four arrays
        // for each i, so reordering them or adding a draw changes every array.
        std::mt19937 rng(1);
        // wide (±10) feeds exp, the statistics and dot; positive (0.001 to 1000) feeds ln; angle
        // (±100) feeds sin_cos.
        std::uniform_real_distribution<float> wide(-10.0f, 10.0f), positive(1e-3f, 1e3f),
            angle(-100.0f, 100.0f);
        for (int i = 0; i < length; ++i)
        {
            expIn[std::size_t(i)] = wide(rng);
            lnIn[std::size_t(i)] = positive(rng);
            angleIn[std::size_t(i)] = angle(rng);
            b[std::size_t(i)] = wide(rng);
        }
    }
    alignas(32) std::vector<float> expIn = std::vector<float>(length), lnIn = std::vector<float>(length),
                                   angleIn = std::vector<float>(length), b = std::vector<float>(length),
                                   out = std::vector<float>(length), out2 = std::vector<float>(length);
};

Data& data()
{
    // Built on the first call and shared by every case. Kernels write only out and out2, so the
    // inputs never change between cases.
    static Data d;
    return d;
}

// The std::function call adds the same overhead to every case's iteration.
void run(benchmark::State& state, VecCpuFeature needs, const std::function<void(Data&)>& body)
{
    if (!has(needs))
    {
        state.SkipWithError("processor lacks this copy");
        return;
    }
    Data& d = data();
    for (auto _ : state)
    {
        body(d);
        benchmark::ClobberMemory();
    }
    // Reports 4096 elements per iteration.
    state.SetItemsProcessed(state.iterations() * length);
}

// Scalar results and indices are stored here, giving each call a store that ClobberMemory keeps.
float sink;
int sinkIndex;
} // namespace

// Names each case "run/" followed by kernel, '_' and who, for example "run/exp_avx"; caseName
// rebuilds exactly this form.
#define TLS_CASE(kernel, who, needs, expr)                                                                   \
    BENCHMARK_CAPTURE(run, kernel##_##who, needs, [](Data& d) { expr; })

// clang-format off
TLS_CASE(exp, avx, needAvx, vec_exp_kernel_avx(d.expIn.data(), d.out.data(), length));
TLS_CASE(exp, sse42, needSse42, vec_exp_kernel_sse42(d.expIn.data(), d.out.data(), length));
TLS_CASE(exp, sse3, needSse3, vec_exp_kernel_sse3(d.expIn.data(), d.out.data(), length));
TLS_CASE(exp, plain_v3, needV3, base_exp_plain_v3(d.expIn.data(), d.out.data(), length));
TLS_CASE(exp, fast_v3, needV3, base_exp_fast_v3(d.expIn.data(), d.out.data(), length));
TLS_CASE(exp, fast_v2, needSse42, base_exp_fast_v2(d.expIn.data(), d.out.data(), length));

// The library ln works in place, so lnIn is first copied into out and the copy is timed along with
// ln; the baselines read lnIn directly. Here 4 is sizeof(float).
#define TLS_LN(copy) std::memcpy(d.out.data(), d.lnIn.data(), length * 4); vec_ln_##copy(d.out.data(), length)
TLS_CASE(ln, avx, needAvx, TLS_LN(avx));
TLS_CASE(ln, sse42, needSse42, TLS_LN(sse42));
TLS_CASE(ln, sse3, needSse3, TLS_LN(sse3));
TLS_CASE(ln, plain_v3, needV3, base_ln_plain_v3(d.lnIn.data(), d.out.data(), length));
TLS_CASE(ln, fast_v3, needV3, base_ln_fast_v3(d.lnIn.data(), d.out.data(), length));
TLS_CASE(ln, fast_v2, needSse42, base_ln_fast_v2(d.lnIn.data(), d.out.data(), length));

TLS_CASE(sin_cos, avx, needAvx, vec_sin_cos_avx(d.angleIn.data(), d.out.data(), d.out2.data(), length));
TLS_CASE(sin_cos, sse42, needSse42, vec_sin_cos_sse42(d.angleIn.data(), d.out.data(), d.out2.data(), length));
TLS_CASE(sin_cos, sse3, needSse3, vec_sin_cos_sse3(d.angleIn.data(), d.out.data(), d.out2.data(), length));
TLS_CASE(sin_cos, plain_v3, needV3, base_sin_cos_plain_v3(d.angleIn.data(), d.out.data(), d.out2.data(), length));
TLS_CASE(sin_cos, fast_v3, needV3, base_sin_cos_fast_v3(d.angleIn.data(), d.out.data(), d.out2.data(), length));
TLS_CASE(sin_cos, fast_v2, needSse42, base_sin_cos_fast_v2(d.angleIn.data(), d.out.data(), d.out2.data(), length));

// The library copies return their result through the pointer; the baselines return it.
TLS_CASE(mean, avx, needAvx, vec_mean_avx(d.expIn.data(), length, &sink, VEC_HINT_FAST));
TLS_CASE(mean, sse42, needSse42, vec_mean_sse42(d.expIn.data(), length, &sink, VEC_HINT_FAST));
TLS_CASE(mean, sse3, needSse3, vec_mean_sse3(d.expIn.data(), length, &sink, VEC_HINT_FAST));
TLS_CASE(mean, plain_v3, needV3, sink = base_mean_plain_v3(d.expIn.data(), length));
TLS_CASE(mean, fast_v3, needV3, sink = base_mean_fast_v3(d.expIn.data(), length));
TLS_CASE(mean, fast_v2, needSse42, sink = base_mean_fast_v2(d.expIn.data(), length));

TLS_CASE(std_dev, avx, needAvx, vec_std_dev_avx(d.expIn.data(), length, &sink, VEC_HINT_FAST));
TLS_CASE(std_dev, sse42, needSse42, vec_std_dev_sse42(d.expIn.data(), length, &sink, VEC_HINT_FAST));
TLS_CASE(std_dev, sse3, needSse3, vec_std_dev_sse3(d.expIn.data(), length, &sink, VEC_HINT_FAST));
TLS_CASE(std_dev, plain_v3, needV3, sink = base_std_dev_plain_v3(d.expIn.data(), length));
TLS_CASE(std_dev, fast_v3, needV3, sink = base_std_dev_fast_v3(d.expIn.data(), length));
TLS_CASE(std_dev, fast_v2, needSse42, sink = base_std_dev_fast_v2(d.expIn.data(), length));

TLS_CASE(max_index, avx, needAvx, vec_max_index_avx(d.expIn.data(), length, &sink, &sinkIndex));
TLS_CASE(max_index, sse42, needSse42, vec_max_index_sse42(d.expIn.data(), length, &sink, &sinkIndex));
TLS_CASE(max_index, sse3, needSse3, vec_max_index_sse3(d.expIn.data(), length, &sink, &sinkIndex));
// The baselines return the index and write the maximum through the pointer, the reverse of the
// library copies.
TLS_CASE(max_index, plain_v3, needV3, sinkIndex = base_max_index_plain_v3(d.expIn.data(), length, &sink));
TLS_CASE(max_index, fast_v3, needV3, sinkIndex = base_max_index_fast_v3(d.expIn.data(), length, &sink));
TLS_CASE(max_index, fast_v2, needSse42, sinkIndex = base_max_index_fast_v2(d.expIn.data(), length, &sink));

TLS_CASE(dot, avx, needAvx, vec_dot_avx(d.expIn.data(), d.b.data(), length, &sink));
TLS_CASE(dot, sse42, needSse42, vec_dot_sse42(d.expIn.data(), d.b.data(), length, &sink));
TLS_CASE(dot, sse3, needSse3, vec_dot_sse3(d.expIn.data(), d.b.data(), length, &sink));
TLS_CASE(dot, plain_v3, needV3, sink = base_dot_plain_v3(d.expIn.data(), d.b.data(), length));
TLS_CASE(dot, fast_v3, needV3, sink = base_dot_fast_v3(d.expIn.data(), d.b.data(), length));
TLS_CASE(dot, fast_v2, needSse42, sink = base_dot_fast_v2(d.expIn.data(), d.b.data(), length));

TLS_CASE(norm_l2, avx, needAvx, vec_norm_l2_avx(d.expIn.data(), length, &sink));
TLS_CASE(norm_l2, sse42, needSse42, vec_norm_l2_sse42(d.expIn.data(), length, &sink));
TLS_CASE(norm_l2, sse3, needSse3, vec_norm_l2_sse3(d.expIn.data(), length, &sink));
TLS_CASE(norm_l2, plain_v3, needV3, sink = base_norm_plain_v3(d.expIn.data(), length));
TLS_CASE(norm_l2, fast_v3, needV3, sink = base_norm_fast_v3(d.expIn.data(), length));
TLS_CASE(norm_l2, fast_v2, needSse42, sink = base_norm_fast_v2(d.expIn.data(), length));
// clang-format on

namespace
{
class RatioReporter : public BestTimeReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nspeed at %d elements relative to baseline (baseline time / our time, best runs):\n",
                    length);
        std::printf("  %-10s %-6s %14s %14s %14s\n", "kernel", "copy", "plain -O3 v3", "fast-math v3",
                    "fast-math v2");
        // Walks a fixed list of kernels and copies, so rows always print in the same order.
        for (const char* kernel : {"exp", "ln", "sin_cos", "mean", "std_dev", "max_index", "dot", "norm_l2"})
            for (const char* copy : {"avx", "sse42", "sse3"})
            {
                const auto ours = best.find(caseName(kernel, copy));
                // Skips any copy with no recorded best time, for example one filtered out of the
                // run.
                if (ours == best.end())
                    continue;
                std::printf("  %-10s %-6s %14s %14s %14s\n", kernel, copy,
                            ratioText(caseName(kernel, "plain_v3"), ours->second).c_str(),
                            ratioText(caseName(kernel, "fast_v3"), ours->second).c_str(),
                            ratioText(caseName(kernel, "fast_v2"), ours->second).c_str());
            }
    }

private:
    static std::string caseName(const char* kernel, const char* who)
    {
        // Must match TLS_CASE's naming, or every lookup misses.
        return std::string("run/") + kernel + "_" + who;
    }
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The custom reporter receives the results, so its Finalize prints the table after the runs.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
