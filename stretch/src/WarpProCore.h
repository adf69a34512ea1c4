// Core of engine mode 0: a phase vocoder for the whole signal and a PSOLA branch for the band
// above 1500 Hz, whose output the vocoder blends into its spectrum above the split. An outer hop
// is a cycle of steps (split, PSOLA analysis, PSOLA synthesis, the steps of each inner vocoder
// hop, resampling by the pitch factor), so the driver can spread it over calls.
// Every sub-object and buffer is made in Initialise; the step cycle allocates nothing.
#pragma once

#include "BuffSrc.h"
#include "CTBuffer.h"
#include "FFTSplitV3.h"
#include "PSOLAAnalysis.h"
#include "PSOLASynthesis.h"
#include "PitchMarks.h"
#include "Resample.h"
#include "WarpCoreBase.h"
#include "WarpEffV3Core.h"
#include "WarpV3Direct.h"

class CWarpProCore final : public CWarpCoreBase
{
public:
    static constexpr float kSplitHz = 1500.0f;

    CWarpProCore(int channels, float sampleRate, float minimumFactor);
    ~CWarpProCore() override;

    void ReleaseResources() override;
    int Initialise() override;
    int SetUpVocoder() override;
    double PlannedBytes() override;
    void RebuildVocoder() override {}
    int ProcessStep(float** input, float** /*secondInput*/, float** output, int stepIndex) override
    {
        return ProcessStepSingle(input, output, stepIndex);
    }
    int ProcessStepSingle(float** input, float** output, int stepIndex) override;
    int Resample(float** input, int frames, float** output, float ratio) override
    {
        return m_resampler.Process(input, frames, output, ratio);
    }
    void ProcessWholeHop(float** input) override;
    int StepCount(int frames) override;
    int SetStretchPitch(float* stretch, float* pitch, int quantisePitch, int smooth) override;
    int FactorRangeRefusal() const override;
    void SetUpperFrequencyLimit(float hz, int keepStored) override;
    int SetModeFlags(int first, int second) override;
    void Reset() override;
    int64_t RawInputPosition() override;
    int64_t InputPosition() override;
    int SetEnvelopeShiftFactor(float factor) override;
    float GetEnvelopeShiftFactor() override;
    int SetEnvelopeOrder(int order) override;
    int GetEnvelopeOrder() override;
    int ScaleHops(float x) override;
    int InitialInputFrames() override { return m_splitFftSize / 2 + m_fftSize / 2; }
    bool PreviewHopFrames(float product, int* stages, int* inputFrames, int* outputFrames) override;
    float StartLatencyFrames(float product, float pitch) override;
    int HopInputFrames() override;
    int GetStageIndex() override { return m_inner != nullptr ? m_inner->GetStageIndex() : 0; }
    int GetStageCount() override { return m_inner != nullptr ? m_inner->GetStageCount() : 1; }
    int GetSecondModeFlag() override { return m_inner != nullptr ? m_inner->GetSecondModeFlag() : 0; }
    void SetTransitionTarget(int position, int enable) override;
    bool IsTransitionDone() override { return m_inner == nullptr || m_inner->IsTransitionDone(); }
    int LatencyFrames() override;
    int MaxStepInputFrames() override;
    // Two frames and a little: a hop's inner output (at most a frame) resampled down by the
    // pitch, two octaves down at the longest single-stage hop included.
    int MaxHopOutputFrames() override { return 2 * m_fftSize + 16; }
    int ChooseHops(float* factor) override;
    // The inner core's grid: it quantises the product.
    float ProductGridStepAt(float product) override
    {
        return m_inner != nullptr ? m_inner->ProductGridStepAt(product) : 0.0f;
    }
    float ProductOnGrid(float product) override
    {
        return m_inner != nullptr ? m_inner->ProductOnGrid(product) : 0.0f;
    }
    int StepsPerPartialHop() override { return m_inner->StepsPerFullHop() + 4 + 1; }
    int StepsPerFullHop() override;
    int GetMinAnalysisHop() override { return m_splitFftSize / 2; }
    int HopTakesInput(int k) override;

    // For tests and the owner.
    CWarpEffV3Core* InnerCore() { return m_inner; }
    CWarpV3Direct* InnerDriver() { return m_innerDriver; }
    CFFTSplitV3* BandSplit() { return m_split; }
    CPitchMarksIf* PitchMarks() { return m_marks; }
    PSOLASynthForWarpProV3::CPSOLASynthesisIf* Synthesis() { return m_synthesis; }
    int SplitFftSize() const { return m_splitFftSize; }
    int InnerPartLength() const { return m_innerPartLength; }
    float InnerSplitFrequency() const { return m_innerSplitHz; }
    float HopScale() const { return m_hopScale; }
    double TargetOutputPosition() const { return m_targetOutputPosition; }
    double ResamplerOutputPosition() const { return m_resamplerOutputPosition; }

private:
    // The PSOLA analysis's frame argument (the combined core's configuration) and the span of
    // the synthesis's arrays in steps of input.
    static constexpr int kPsolaFrame = -1;
    static constexpr int kSynthesisSpan = 4;
    // Past this many marks a prune drops every mark the synthesis has passed.
    static constexpr int kMarksKeptBeforeDrop = 512;
    // The mark reserve: at least this, and grains' worth of marks at the smallest product.
    static constexpr int kLeastMarkReserve = 2048;
    static constexpr double kGrainsReserved = 8.0;

    void MakeInnerObjects();
    // The PSOLA branch, its marks and the band split (DestroySubObjects: the inner pair too).
    void DestroyBandObjects();
    // Pitch marks reserved at creation.
    int MarkReserve();
    void ResetSubObjects();
    void TakeOverHops();
    void ComputeInnerPartLength();
    float DriftRatio(double resamplerPosition, double targetPosition) const;
    void DestroySubObjects();

    CWarpV3Direct* m_innerDriver = nullptr;
    CWarpEffV3Core* m_inner = nullptr; // owned by m_innerDriver
    CPitchMarksIf* m_marks = nullptr;
    CPSOLAAnalysisIf* m_analysis = nullptr;
    PSOLASynthForWarpProV3::CPSOLASynthesisIf* m_synthesis = nullptr;
    CFastResample m_resampler;
    CFFTSplitV3* m_split = nullptr;
    int m_splitFftSize = 0;
    int m_splitFrames = 0;
    int m_writeOffset = 0;
    int m_psolaSize = 0;
    int m_innerSteps = 0;
    int m_innerPartLength = 0;
    int m_stepOffset = 3;
    float m_hopScale = 1.0f;
    float m_innerSplitHz = kSplitHz;
    int m_inputExhausted = 0;
    CTBuffer<float> m_highBand;
    CTBuffer<float> m_fullBand;
    CBuffSrc m_fullBandFifo;
};
