// Real-time factor of the time-stretch engine (modes 0, 1 and 2) at each processor level of its
// operation table, on an 8 s stereo 44.1 kHz loop, one thread. The selection only moves down,
// so the levels run from AVX down to the generic code in one process; each level's engines are
// made after its selection. Printed at the end: the per-level table, the AVX / generic ratio,
// and mode 0 at the AVX level against Rubber Band R3 (a benchmark-only dependency) when it is
// installed. Each figure is the median of three repetitions.
#include "BestTimeReporter.h"
#include "CWarpProV3If.h"
#include "StretchBenchLoop.h"
#include "VecOps.h"
#include "VecOpsLevels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using stretch_bench::Factors;

const Factors kCases[] = {
    {"s1.25_p1.00", 1.25f, 1.0f},
    {"s1.00_p+3st", 1.0f, 1.18920712f},
    {"s0.90_p-2st", 0.9f, 0.89089871f},
};
const int kModes[] = {0, 1, 2};
const int kLevels[] = {6, 5, 4, 3, 0}; // the order the selection can follow
const char* levelName(int level)
{
    switch (level)
    {
        case 6:
            return "AVX";
        case 5:
            return "SSE4.2";
        case 4:
            return "SSE3";
        case 3:
            return "SSE2";
        default:
            return "generic";
    }
}

std::string engineName(int level, int mode, const Factors& f)
{
    return std::string(levelName(level)) + "/mode" + std::to_string(mode) + "/" + f.name;
}

void BM_EngineAtLevel(benchmark::State& state, int level, int mode, Factors f)
{
    vecop_select_level(level);
    if (vecop_current_level() != level)
    {
        state.SkipWithError("level not available (unsupported, or a lower level ran before)");
        return;
    }
    stretch_bench::runEngine(state, mode, f.stretch, f.pitch);
}

#if TLS_BENCH_RUBBERBAND
void BM_RubberBandR3(benchmark::State& state, Factors f)
{
    stretch_bench::runRubberBand(state, true, f.stretch, f.pitch);
}
#endif
} // namespace

int main(int argc, char** argv)
{
#if TLS_BENCH_RUBBERBAND
    for (const Factors& f : kCases)
        benchmark::RegisterBenchmark((std::string("rubberband_r3/") + f.name).c_str(), BM_RubberBandR3, f)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
#endif
    for (const int level : kLevels)
        for (const int mode : kModes)
            for (const Factors& f : kCases)
                benchmark::RegisterBenchmark(engineName(level, mode, f).c_str(), BM_EngineAtLevel, level,
                                             mode, f)
                    ->Unit(benchmark::kMillisecond)
                    ->Repetitions(3)
                    ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nReal-time factor per processor level (8 s stereo loop, one thread; processor supports "
                "level %d):\n",
                vecop_supported_level());
    std::printf("  %-20s", "case");
    for (const int level : kLevels)
        std::printf(" %9s", levelName(level));
    std::printf(" %12s\n", "AVX/generic");
    double logSum = 0.0;
    int count = 0;
    for (const int mode : kModes)
        for (const Factors& f : kCases)
        {
            const std::string row = std::string("mode") + std::to_string(mode) + "/" + f.name;
            std::printf("  %-20s", row.c_str());
            for (const int level : kLevels)
            {
                const double x = reporter.realTimeFactor(engineName(level, mode, f));
                if (x > 0.0)
                    std::printf(" %8.1fx", x);
                else
                    std::printf(" %9s", "-");
            }
            const double avx = reporter.realTimeFactor(engineName(6, mode, f));
            const double generic = reporter.realTimeFactor(engineName(0, mode, f));
            if (avx > 0.0 && generic > 0.0)
            {
                std::printf(" %11.2fx", avx / generic);
                logSum += std::log(avx / generic);
                ++count;
            }
            std::printf("\n");
        }
    if (count > 0)
        std::printf("AVX / generic, geometric mean over %d cases: %.2fx (goal: at least 2x)\n", count,
                    std::exp(logSum / count));
#if TLS_BENCH_RUBBERBAND
    std::printf("\nMode 0 at the AVX level against Rubber Band R3 (goal: at least 3x, aiming at 10x):\n");
    for (const Factors& f : kCases)
    {
        const double ours = reporter.realTimeFactor(engineName(6, 0, f));
        const double r3 = reporter.realTimeFactor(std::string("rubberband_r3/") + f.name);
        if (ours > 0.0 && r3 > 0.0)
            std::printf("  %-14s mode 0 %8.1fx RT, R3 %6.1fx RT, ratio %.2f\n", f.name, ours, r3, ours / r3);
    }
#endif
    return 0;
}
