// Real-time factor of the engine's vocoder modes (1 and 2) on an 8 s stereo 44.1 kHz loop at a
// few stretch/pitch factors, one thread, beside peer stretchers run on the same loop in the same
// process (benchmark-only dependencies, never linked into the product). The figure is the ratio
// printed at the end: our real-time factor over each peer's.
#include "BestTimeReporter.h"
#include "CWarpProV3If.h"
#include "StretchBenchLoop.h"

#include <benchmark/benchmark.h>

#if TLS_BENCH_SOUNDTOUCH
#include <soundtouch/SoundTouch.h>
#endif

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using stretch_bench::Factors;
using stretch_bench::kBlock;
using stretch_bench::kFrames;
using stretch_bench::kRate;
using stretch_bench::kSeconds;
using stretch_bench::loop;

const Factors kCases[] = {
    {"s1.00_p1.00", 1.0f, 1.0f},        {"s1.25_p1.00", 1.25f, 1.0f},       {"s0.80_p1.00", 0.8f, 1.0f},
    {"s1.00_p+3st", 1.0f, 1.18920712f}, {"s1.10_p-2st", 1.1f, 0.89089871f}, {"s2.00_p1.00", 2.0f, 1.0f},
};

void BM_Engine(benchmark::State& state, int mode, Factors f)
{
    // The shared runner handles the loop, block size and timing; this adapter only lets
    // registration bind a mode and a factor pair as extra arguments.
    stretch_bench::runEngine(state, mode, f.stretch, f.pitch);
}

#if TLS_BENCH_RUBBERBAND
void BM_RubberBand(benchmark::State& state, bool finer, Factors f)
{
    stretch_bench::runRubberBand(state, finer, f.stretch, f.pitch);
}
#endif

#if TLS_BENCH_SOUNDTOUCH
void BM_SoundTouch(benchmark::State& state, Factors f)
{
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(2);
    const auto& in = loop();
    std::vector<float> interleaved(2 * kBlock), out(2 * 8192);
    for (auto _ : state)
    {
        // Clearing and setting the factors again on every iteration makes each iteration stretch
        // the whole loop from a fresh state, so no output carries over between timings.
        st.clear();
        // SoundTouch speeds up as tempo rises, so tempo is the inverse of the stretch: stretch
        // 1.25 gives tempo 0.8 and a longer output.
        st.setTempo(1.0 / f.stretch);
        st.setPitch(f.pitch);
        for (int position = 0; position < kFrames; position += kBlock)
        {
            // When kFrames is not a multiple of kBlock the last block is shorter, and n clips it.
            const int n = std::min(kBlock, kFrames - position);
            for (int i = 0; i < n; ++i)
            {
                interleaved[2 * i] = in[0][position + i];
                interleaved[2 * i + 1] = in[1][position + i];
            }
            st.putSamples(interleaved.data(), static_cast<unsigned>(n));
            // Output is drained after every block and overwritten in place, so out only needs room
            // for one 8192-frame stereo read; the timed work is producing the output, not keeping
            // it.
            while (st.receiveSamples(out.data(), 8192) > 0)
            {
            }
        }
        // flush pushes out the tail still held inside SoundTouch, so the timing covers the full
        // output.
        st.flush();
        while (st.receiveSamples(out.data(), 8192) > 0)
        {
        }
        benchmark::DoNotOptimize(out.data());
    }
    // A rate counter divides total audio seconds by elapsed time, which gives seconds of audio per
    // second, the real-time factor; with UseRealTime that time is wall time.
    state.counters["xRT"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
#endif
} // namespace

int main(int argc, char** argv)
{
    for (const Factors& f : kCases)
    {
        // The names registered here must match the strings rebuilt for the report, or the lookups
        // there find nothing.
        for (int mode : {1, 2})
            benchmark::RegisterBenchmark((std::string("mode") + std::to_string(mode) + "/" + f.name).c_str(),
                                         BM_Engine, mode, f)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
#if TLS_BENCH_RUBBERBAND
        benchmark::RegisterBenchmark((std::string("rubberband_r2/") + f.name).c_str(), BM_RubberBand, false,
                                     f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("rubberband_r3/") + f.name).c_str(), BM_RubberBand, true, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
#if TLS_BENCH_SOUNDTOUCH
        benchmark::RegisterBenchmark((std::string("soundtouch/") + f.name).c_str(), BM_SoundTouch, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
    }
    benchmark::Initialize(&argc, argv);
    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nReal-time factor (8 s stereo loop, one thread) and ratio ours / peer:\n");
    for (const Factors& f : kCases)
        for (int mode : {1, 2})
        {
            // Built exactly as at registration.
            const std::string ours = std::string("mode") + std::to_string(mode) + "/" + f.name;
            const double found = reporter.realTimeFactor(ours);
            // A zero factor is treated as no result for this case, and its line is skipped.
            if (found == 0.0)
                continue;
            std::printf("  %-18s %8.1fx RT", ours.c_str(), found);
            // Peers that were compiled out or not found give nothing positive and are left off the
            // line; a ratio above 1 means our mode runs faster than that peer.
            for (const char* peer : {"rubberband_r2/", "rubberband_r3/", "soundtouch/"})
            {
                const double p = reporter.realTimeFactor(std::string(peer) + f.name);
                if (p > 0.0)
                    std::printf("  %s %.2f", peer, found / p);
            }
            std::printf("\n");
        }
    return 0;
}
