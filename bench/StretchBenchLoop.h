#pragma once
// The material of the stretch benchmarks: an 8 s stereo loop at 44.1 kHz with tones, a bass
// line, noise bursts and clicks, so that peaks and transients both occur.
#include "CWarpProV3If.h"

#include <benchmark/benchmark.h>

#if TLS_BENCH_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

#include <algorithm>
#include <cmath>
#include <vector>

namespace stretch_bench
{
constexpr int kRate = 44100;
constexpr int kFrames = 8 * kRate;
constexpr int kBlock = 1024;
constexpr double kSeconds = static_cast<double>(kFrames) / kRate;

// One case: its name and the factors it stretches and shifts by.
struct Factors
{
    const char* name;
    float stretch, pitch;
};

inline const std::vector<std::vector<float>>& loop()
{
    static const std::vector<std::vector<float>> signal = []
    {
        std::vector<std::vector<float>> s(2, std::vector<float>(kFrames));
        unsigned noise = 12345u;
        for (int i = 0; i < kFrames; ++i)
        {
            const double t = static_cast<double>(i) / kRate;
            const int beat = static_cast<int>(t * 4.0);
            const double sinceBeat = t - beat / 4.0;
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            const double drum = (beat % 2 == 0 ? white : 0.0) * std::exp(-sinceBeat * 40.0) * 0.4;
            const double bass = 0.3 * std::sin(2 * 3.14159265 * (55.0 * (1 + beat % 4 / 4.0)) * t);
            const double chord =
                0.1 * (std::sin(2 * 3.14159265 * 440.0 * t) + std::sin(2 * 3.14159265 * 554.37 * t) +
                       std::sin(2 * 3.14159265 * 659.26 * t));
            s[0][i] = static_cast<float>(drum + bass + chord);
            s[1][i] = static_cast<float>(drum * 0.8 + bass + chord * 0.7 + 0.05 * white);
        }
        return s;
    }();
    return signal;
}
// The engine in `mode` on the loop, block by block as a host drives it, then drained; the
// counter "xRT" is seconds of audio per second. Runs at the processor level already selected.
inline void runEngine(benchmark::State& state, int mode, float stretch, float pitch)
{
    CWarpProV3If* engine = nullptr;
    if (CWarpProV3If::CreateInstance(&engine, kBlock, 2, static_cast<float>(kRate), mode, 0.1f) != 0)
    {
        state.SkipWithError("CreateInstance failed");
        return;
    }
    const auto& in = loop();
    std::vector<float> inL(kFrames), inR(kFrames), outL(kBlock), outR(kBlock);
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state)
    {
        engine->ResetState();
        float shift = pitch;
        engine->SetStretchPitchQFactor(stretch, shift, true);
        long long position = 0;
        while (position < kFrames)
        {
            const int need = engine->InputFramesForNextBlock();
            if (static_cast<size_t>(need) > inL.size())
            {
                inL.resize(static_cast<size_t>(need));
                inR.resize(static_cast<size_t>(need));
            }
            for (int i = 0; i < need; ++i)
            {
                inL[i] = position + i < kFrames ? in[0][position + i] : 0.0f;
                inR[i] = position + i < kFrames ? in[1][position + i] : 0.0f;
            }
            float* input[2] = {inL.data(), inR.data()};
            engine->ProcessBlock(input, need, out);
            position += need;
        }
        while (engine->DrainOutput(out) > 0)
        {
        }
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["xRT"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    CWarpProV3If::DestroyInstance(engine);
}

#if TLS_BENCH_RUBBERBAND
// The peer on the same loop, in real-time mode on one thread (R3 with `finer`, else R2).
inline void runRubberBand(benchmark::State& state, bool finer, float stretch, float pitch)
{
    using RB = RubberBand::RubberBandStretcher;
    const RB::Options options = RB::OptionProcessRealTime | RB::OptionThreadingNever |
                                (finer ? RB::OptionEngineFiner : RB::OptionEngineFaster);
    RB stretcher(kRate, 2, options, stretch, pitch);
    const auto& in = loop();
    std::vector<float> outL(8192), outR(8192);
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state)
    {
        stretcher.reset();
        stretcher.setTimeRatio(stretch);
        stretcher.setPitchScale(pitch);
        for (int position = 0; position < kFrames; position += kBlock)
        {
            const int n = std::min(kBlock, kFrames - position);
            const float* input[2] = {in[0].data() + position, in[1].data() + position};
            stretcher.process(input, static_cast<size_t>(n), position + n >= kFrames);
            int available;
            while ((available = stretcher.available()) > 0)
                stretcher.retrieve(out, static_cast<size_t>(std::min(available, 8192)));
        }
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["xRT"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
#endif
} // namespace stretch_bench
