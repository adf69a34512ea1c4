// The two vocoder cores: a phase vocoder for time and a resampler for pitch, nothing else.
// CWarpEffV3Core (mode 1, and the inner core of the combined mode-0 core) runs CPhaseVocoderV3;
// CWarpEffV3mobileCore (every mode other than 0, 1, 3 and 4) runs CPhaseVocoderV3mobile.
// Pitch p with stretch s: the vocoder stretches by s x p (split into stages above 6), the
// result is resampled by p with a drift correction that keeps the output count on target.
//
// Factor range: SetStretchPitch refuses with 5000003 a combination whose one hop would give
// more output than one FFT frame (stretch above 8 at stretch x pitch up to 2.2 -- the mobile
// core: above 4 up to 1.5 --, above 16 up to 3.2, above 32 up to 5.2, above 64 up to 6 and
// above 32 per stage beyond), a synthesis hop above half a frame or, when the stage count runs
// out (combined factor above about 4.19 million), stages above 4; below the minimum combined
// factor it refuses with 2. The driver's setters check CWarpProV3If::factorsInRange before any
// of this (letting the factor they quantise lie below its low end where the grid puts its
// product on the end's point or above).
#pragma once

#include "PhaseVocoderV3.h"
#include "PhaseVocoderV3mobile.h"
#include "Resample.h"
#include "WarpCoreBase.h"

#include <type_traits>

template <typename Vocoder> class CWarpVocoderCoreT : public CWarpCoreBase
{
public:
    CWarpVocoderCoreT(int channels, float sampleRate, float minimumFactor);
    ~CWarpVocoderCoreT() override = default;

    void ReleaseResources() override {}
    int Initialise() override;
    int SetUpVocoder() override;
    double PlannedBytes() override
    {
        return m_resampler.PlannedBytes(m_fftSize) + m_vocoder.PlannedBytes(m_fftSize, m_channels);
    }
    int ProcessStep(float** input, float** secondInput, float** output, int stepIndex) override;
    int ProcessStepSingle(float** input, float** output, int stepIndex) override
    {
        return ProcessStep(input, nullptr, output, stepIndex);
    }
    int Resample(float** input, int frames, float** output, float ratio) override
    {
        return m_resampler.Process(input, frames, output, ratio);
    }
    void ProcessWholeHop(float** input) override;
    int StepCount(int frames) override;
    int SetStretchPitch(float* stretch, float* pitch, int adjustPitch, int smooth) override;
    void SetUpperFrequencyLimit(float hz, int keepStored) override;
    int SetModeFlags(int first, int second) override;
    void Reset() override;
    int SetEnvelopeShiftFactor(float) override { return 0; }
    float GetEnvelopeShiftFactor() override { return 0.0f; }
    int SetEnvelopeOrder(int) override { return 0; }
    int GetEnvelopeOrder() override { return 0; }
    int InitialInputFrames() override { return m_fftSize / 2; }
    int LatencyFrames() override;
    int MaxStepInputFrames() override;
    int ChooseHops(float* factor) override;
    int StepsPerPartialHop() override { return m_channels * (5 - kPartialStartPart); }
    int StepsPerFullHop() override { return m_channels * 5; }
    int HopTakesInput(int k) override;
    bool PreviewHopFrames(float product, int* stages, int* inputFrames, int* outputFrames) override
    {
        return PreviewHops(product, stages, inputFrames, outputFrames);
    }
    float StartLatencyFrames(float product, float pitch) override;

    Vocoder& GetVocoder() { return m_vocoder; }
    // One FFT frame: the factor range follows it.
    int MaxHopOutputFrames() override { return m_fftSize; }
    // The hops SetStretchPitch would choose for a combined factor, without changing anything:
    // false when the factor is outside the range (a hop of no frames or above half a frame).
    bool PreviewHops(float combined, int* stages, int* analysisHop, int* synthesisHop);
    float ProductGridStepAt(float product) override;
    float ProductOnGrid(float product) override;

protected:
    static constexpr bool kMobile = std::is_same_v<Vocoder, CPhaseVocoderV3mobile>;
    static constexpr int kPartialStartPart = 3;

    int HopFor(double factor, int stageCount) const;
    int ChooseHopsFor(float* factor);
    void RememberHops();
    float CorrectedRatio(double resamplerPosition, double targetPosition) const;

    Vocoder m_vocoder;
    CFastResample m_resampler;
    int m_partialStartPart = kPartialStartPart;
    // The hops in force for the stage factor in force: asking ChooseHops for that factor again
    // (as the block layer does after sizing for the minimum factor) restores exactly these, so
    // the core's hops never drift from the vocoder's.
    int m_hopsAnalysis = 0;
    int m_hopsSynthesis = 0;
};

class CWarpEffV3Core final : public CWarpVocoderCoreT<CPhaseVocoderV3>
{
public:
    CWarpEffV3Core(int channels, float sampleRate, float minimumFactor);

    void RebuildVocoder() override;
    int ScaleHops(float x) override;
    void SetTransitionTarget(int position, int enable) override
    {
        m_vocoder.SetTransientPosition(position, enable);
    }
    bool IsTransitionDone() override { return m_vocoder.TransientPositionReached(); }

    // Used by the combined core: the bin above which its second input is blended in.
    void SetSplitFrequency(float hz);
    void SetSecondInputEnabled(int flag) { m_vocoder.SetSecondInputEnabled(flag); }
    int IsSecondInputEnabled() { return m_vocoder.IsSecondInputEnabled(); }
};

class CWarpEffV3mobileCore final : public CWarpVocoderCoreT<CPhaseVocoderV3mobile>
{
public:
    using CWarpVocoderCoreT<CPhaseVocoderV3mobile>::CWarpVocoderCoreT;

    void RebuildVocoder() override;
    int ScaleHops(float x) override;
};
