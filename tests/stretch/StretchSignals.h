// Signals and measurements for the stretch tests: run a whole signal through an engine the
// way the plug-in does, then measure frequency, level, step and click positions objectively.
#pragma once

#include "CWarpProV3If.h"

#include <algorithm>
#include <cmath>
#include <vector>

using Signal = std::vector<std::vector<float>>; // per channel

constexpr double kTestPi = 3.14159265358979323846;

inline Signal makeSine(int channels, int frames, double frequency, double rate, double amplitude = 0.5)
{
    Signal s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int i = 0; i < frames; ++i)
    {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * kTestPi * frequency * i / rate));
        for (auto& ch : s)
            ch[static_cast<size_t>(i)] = v;
    }
    return s;
}

struct StretchRun
{
    int createResult = -1;
    int factorResult = -1;
    float pitch = 0.0f;   // as written back by the engine
    float stretch = 0.0f; // as asked (the engine keeps it exactly)
    Signal out;
};

// Creates an engine, sets the factors before the first block (so the output starts at input
// frame 0), feeds the whole input in the asked amounts (zeros past its end) and drains.
inline StretchRun runThroughEngine(int mode, const Signal& in, float rate, float stretch, float pitch,
                                   int block = 1024, bool setFactors = true)
{
    StretchRun run;
    const int channels = static_cast<int>(in.size());
    CWarpProV3If* engine = nullptr;
    run.createResult = CWarpProV3If::CreateInstance(&engine, block, channels, rate, mode, 0.1f);
    if (run.createResult != 0)
        return run;
    run.stretch = stretch;
    run.pitch = pitch;
    run.factorResult = setFactors ? engine->SetStretchPitchQFactor(stretch, run.pitch, true) : 0;
    run.out.assign(static_cast<size_t>(channels), {});
    const long long length = static_cast<long long>(in[0].size());
    std::vector<std::vector<float>> inBuf(static_cast<size_t>(channels));
    std::vector<std::vector<float>> outBuf(static_cast<size_t>(channels),
                                           std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> inPtr(static_cast<size_t>(channels)), outPtr(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        outPtr[static_cast<size_t>(c)] = outBuf[static_cast<size_t>(c)].data();
    long long position = 0;
    while (position < length)
    {
        const int need = engine->InputFramesForNextBlock();
        for (int c = 0; c < channels; ++c)
        {
            auto& b = inBuf[static_cast<size_t>(c)];
            b.assign(static_cast<size_t>(need) + 1, 0.0f);
            for (int i = 0; i < need; ++i)
                if (position + i < length)
                    b[static_cast<size_t>(i)] = in[static_cast<size_t>(c)][static_cast<size_t>(position + i)];
            inPtr[static_cast<size_t>(c)] = b.data();
        }
        if (engine->ProcessBlock(inPtr.data(), need, outPtr.data()) != 0)
            break;
        for (int c = 0; c < channels; ++c)
            run.out[static_cast<size_t>(c)].insert(run.out[static_cast<size_t>(c)].end(),
                                                   outBuf[static_cast<size_t>(c)].begin(),
                                                   outBuf[static_cast<size_t>(c)].end());
        position += need;
    }
    for (int guard = 0; guard < 100000; ++guard)
    {
        const int frames = engine->DrainOutput(outPtr.data());
        if (frames < 0)
            break;
        for (int c = 0; c < channels; ++c)
            run.out[static_cast<size_t>(c)].insert(run.out[static_cast<size_t>(c)].end(),
                                                   outBuf[static_cast<size_t>(c)].begin(),
                                                   outBuf[static_cast<size_t>(c)].begin() + frames);
    }
    CWarpProV3If::DestroyInstance(engine);
    return run;
}

// Mean frequency over [from, to) from the first and last upward zero crossings (linearly
// interpolated) and the number of cycles between them.
inline double zeroCrossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    double first = -1.0, last = -1.0;
    int cycles = -1;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++cycles;
        }
    if (cycles < 1)
        return 0.0;
    return cycles * rate / (last - first);
}

inline double rmsOf(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < to && i < x.size(); ++i, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

inline double cents(double ratio)
{
    return 1200.0 * std::log2(ratio);
}

// Where a level step between `before` and `after` (peak amplitudes of a sine) lies inside
// [from, to): the least-squares fit of a two-level step to the 10 ms envelope, which a short
// dip or bump beside the step cannot move far.
inline double fitStep(const std::vector<float>& y, long long from, long long to, double before, double after,
                      double rate)
{
    const int half = static_cast<int>(rate * 0.005);
    const int stride = 16;
    std::vector<double> envelope;
    std::vector<long long> at;
    for (long long i = std::max<long long>(from, half); i < to && i + half < static_cast<long long>(y.size());
         i += stride)
    {
        envelope.push_back(rmsOf(y, static_cast<size_t>(i - half), static_cast<size_t>(i + half + 1)) *
                           std::sqrt(2.0));
        at.push_back(i);
    }
    if (envelope.empty())
        return -1.0;
    // errorAfter[j]: squared distance to `after` of the samples from j on.
    std::vector<double> errorAfter(envelope.size() + 1, 0.0);
    for (size_t j = envelope.size(); j-- > 0;)
        errorAfter[j] = errorAfter[j + 1] + (envelope[j] - after) * (envelope[j] - after);
    double errorBefore = 0.0, best = 1e300;
    size_t bestAt = 0;
    for (size_t j = 0; j <= envelope.size(); ++j)
    {
        const double e = errorBefore + errorAfter[j];
        if (e < best)
        {
            best = e;
            bestAt = j;
        }
        if (j < envelope.size())
            errorBefore += (envelope[j] - before) * (envelope[j] - before);
    }
    return bestAt < at.size() ? static_cast<double>(at[bestAt]) : static_cast<double>(to);
}
