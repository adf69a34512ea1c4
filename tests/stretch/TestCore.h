// A small core for testing the layers above a core. Each hop takes one analysis hop of input
// and gives one synthesis hop of output: input sample x maps to output sample x + latency at
// factor 1 (an exact delay); other factors stretch by nearest-neighbour picking inside the
// hop. Two steps per hop, as real cores spread a hop over several steps. Pitch must stay 1.
#pragma once

#include "CTBuffer.h"
#include "WarpCoreBase.h"

#include <atomic>
#include <cmath>
#include <cstring>

class CTestCore final : public CWarpCoreBase
{
public:
    static constexpr int kLatency = 100; // deliberately not a multiple of a hop
    static constexpr int kPrimeHops = 4;

    CTestCore(int channels, float sampleRate, float minimumFactor)
        : CWarpCoreBase(channels, sampleRate, minimumFactor)
    {
    }

    int SetUpVocoder() override
    {
        m_history.Allocate(m_channels, 2 * m_fftSize);
        Reset();
        return 0;
    }
    void RebuildVocoder() override
    {
        if (m_history.Channels() != nullptr)
            m_history.Zero();
    }
    void ReleaseResources() override { ++releaseCalls; }
    static inline std::atomic<int> releaseCalls{0}; // across all test cores

    // Set, the core neither takes input nor gives output (a stalled core); steps counts the
    // steps run, as the work done.
    bool idle = false;
    long long steps = 0;

    int ProcessStep(float** input, float** /*second*/, float** output, int stepIndex) override
    {
        ++steps;
        if (idle)
            return 0;
        if (stepIndex == 0)
        {
            Push(input);
            m_stepIndex = 1;
            return 0;
        }
        const int frames = m_historyFrames();
        const int inputDelay = (kPrimeHops - 1) * m_analysisHop + kLatency;
        for (int c = 0; c < m_channels; ++c)
        {
            const float* h = m_history.Channel(c);
            for (int i = 0; i < m_synthesisHop; ++i)
            {
                const int pick = static_cast<int>(static_cast<long long>(i) * m_analysisHop / m_synthesisHop);
                output[c][i] = h[frames - m_analysisHop - inputDelay + pick];
            }
        }
        m_stepIndex = 0;
        m_notStarted = 0;
        return m_synthesisHop;
    }
    int ProcessStepSingle(float**, float**, int) override { return 0; }
    int Resample(float**, int, float**, float) override { return 0; }
    void ProcessWholeHop(float** input) override { Push(input); }
    int StepCount(int) override { return 2; }
    int SetStretchPitch(float* stretch, float* pitch, int quantisePitch, int) override
    {
        float combined = *stretch * *pitch;
        if (combined < m_minimumFactor)
            return 2;
        ChooseHops(&combined);
        if (quantisePitch != 0)
            *pitch = combined / *stretch;
        else
            *stretch = combined / *pitch;
        m_stageFactor = combined;
        m_pitchFactor = *pitch;
        m_resamplingRatio = *pitch;
        m_inversePitchFactor = 1.0f / *pitch;
        return 0;
    }
    void SetUpperFrequencyLimit(float, int) override {}
    int SetModeFlags(int first, int second) override
    {
        m_firstModeFlag = first;
        m_secondModeFlag = second;
        return 0;
    }
    int SetEnvelopeShiftFactor(float) override { return 0; }
    float GetEnvelopeShiftFactor() override { return 0.0f; }
    int SetEnvelopeOrder(int) override { return 0; }
    int GetEnvelopeOrder() override { return 0; }
    int ScaleHops(float) override { return 0; }
    int InitialInputFrames() override { return kPrimeHops * m_analysisHop; }
    int LatencyFrames() override { return kLatency; }
    int MaxStepInputFrames() override { return m_fftSize / 8; }
    int ChooseHops(float* factor) override
    {
        const int analysis = m_fftSize / 8;
        int synthesis = static_cast<int>(static_cast<float>(analysis) * *factor);
        if (synthesis < 1)
            synthesis = 1;
        m_analysisHop = m_currentAnalysisHop = analysis;
        m_synthesisHop = m_currentSynthesisHop = synthesis;
        *factor = static_cast<float>(synthesis) / static_cast<float>(analysis);
        return 0;
    }
    int StepsPerPartialHop() override { return 2; }
    int StepsPerFullHop() override { return 2; }
    int HopTakesInput(int) override { return idle ? 0 : 1; }
    bool PreviewHopFrames(float product, int* stages, int* inputFrames, int* outputFrames) override
    {
        const int analysis = m_fftSize / 8;
        const int synthesis = static_cast<int>(static_cast<float>(analysis) * product);
        *stages = 1;
        *inputFrames = analysis;
        *outputFrames = synthesis < 1 ? 1 : synthesis;
        return true;
    }
    float StartLatencyFrames(float, float) override { return kLatency; }

private:
    int m_historyFrames() const { return 2 * m_fftSize; }

    // Appends one analysis hop to the history (oldest frames drop out at the front).
    void Push(float** input)
    {
        const int frames = m_historyFrames();
        for (int c = 0; c < m_channels; ++c)
        {
            float* h = m_history.Channel(c);
            std::memmove(h, h + m_analysisHop, sizeof(float) * static_cast<size_t>(frames - m_analysisHop));
            std::memcpy(h + frames - m_analysisHop, input[c],
                        sizeof(float) * static_cast<size_t>(m_analysisHop));
        }
        m_inputPosition += m_analysisHop;
    }

    CTBuffer<float> m_history;
};

inline CWarpCoreBase* MakeTestCore(int, int channels, float sampleRate, float minimumFactor)
{
    return new CTestCore(channels, sampleRate, minimumFactor);
}
