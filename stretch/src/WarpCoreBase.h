// Abstract processing core: holds what every core shares (rate, channels, frame and hop sizes,
// factors, stage count, positions, mode flags, channel coupling). The driver owns one core and
// knows it only through this class. Nothing here allocates; concrete cores allocate in
// SetUpVocoder (throwing std::bad_alloc to the factory on failure). The sizing queries
// (MaxStepInputFrames, HopInputFrames, MaxHopOutputFrames, InitialInputFrames, PreviewHopFrames,
// StartLatencyFrames, ProductGridStepAt) answer from construction as they do after Initialise,
// so the owner can plan the instance's memory before anything big is made.
#pragma once

#include "EngineMemory.h"

#include <cstdint>

class CWarpCoreBase
{
public:
    TLS_ENGINE_ALLOCATED

    CWarpCoreBase(int channels, float sampleRate, float minimumFactor);
    virtual ~CWarpCoreBase() = default;

    virtual void ReleaseResources() {}
    virtual int Initialise();
    virtual int SetUpVocoder() = 0;
    // The bytes of the buffers Initialise will make (transforms' tables and small objects aside).
    virtual double PlannedBytes() { return 0.0; }
    virtual void RebuildVocoder() = 0;
    virtual int ProcessStep(float** input, float** secondInput, float** output, int stepIndex) = 0;
    virtual int ProcessStepSingle(float** input, float** output, int stepIndex) = 0;
    virtual int Resample(float** input, int frames, float** output, float ratio) = 0;
    virtual void ProcessWholeHop(float** input) = 0;
    virtual int StepCount(int frames) = 0;
    virtual int CurrentStepIndex() { return m_stepIndex; }
    virtual int SetStretchPitch(float* stretch, float* pitch, int quantisePitch, int smooth) = 0;
    // What the driver returns for factors outside CWarpProV3If::factorsInRange (the code the
    // core gives its own range refusals).
    virtual int FactorRangeRefusal() const;
    virtual void SetIndependentChannels(int independent) { m_independentChannels = independent; }
    virtual void SetUpperFrequencyLimit(float hz, int keepStored) = 0;
    virtual int SetModeFlags(int first, int second) = 0;
    virtual void Reset();
    virtual int64_t RawInputPosition();
    virtual int64_t InputPosition() { return RawInputPosition() + m_inputPositionOffset; }
    virtual void SetInputPosition(int64_t position) { m_inputPosition = static_cast<double>(position); }
    virtual int SetEnvelopeShiftFactor(float factor) = 0;
    virtual float GetEnvelopeShiftFactor() = 0;
    virtual int SetEnvelopeOrder(int order) = 0;
    virtual int GetEnvelopeOrder() = 0;
    virtual int ScaleHops(float x) = 0;
    virtual int InitialInputFrames() = 0;
    virtual int GetAnalysisHop() { return m_analysisHop; }
    virtual int GetSynthesisHop() { return m_synthesisHop; }
    virtual int HopInputFrames() { return m_currentAnalysisHop; }
    virtual int GetCurrentAnalysisHop() { return m_currentAnalysisHop; }
    virtual int GetCurrentSynthesisHop() { return m_currentSynthesisHop; }
    virtual float GetSampleRate() { return m_sampleRate; }
    virtual int GetFftSize() { return m_fftSize; }
    virtual float GetStageFactor() { return m_stageFactor; }
    virtual float GetPitchFactor() { return m_pitchFactor; }
    virtual float GetResamplingRatio() { return m_resamplingRatio; }
    virtual float GetInversePitchFactor() { return m_inversePitchFactor; }
    virtual int GetStageIndex() { return m_stageIndex; }
    virtual int GetStageCount() { return m_stageCount; }
    virtual int GetSecondModeFlag() { return m_secondModeFlag; }
    virtual int GetFirstModeFlag() { return m_firstModeFlag; }
    virtual int LatencyFrames() = 0;
    virtual int MaxStepInputFrames() = 0;
    virtual int ChooseHops(float* factor) = 0;
    // One step of the hop grid in stretch x pitch where the factor setters quantise this
    // product (0: the core quantises nothing).
    virtual float ProductGridStepAt(float /*product*/) { return 0.0f; }
    // The product stretch x pitch that the factor setters put in force for this product asked
    // (the stages times the quantised stage factor), without changing anything: 0 where the
    // core refuses it for its hops; a core that quantises nothing keeps it.
    virtual float ProductOnGrid(float product) { return product; }
    // How hops run with the product stretch x pitch asked, without changing anything: the stage
    // count, the input frames of a hop that takes input and the output frames of a hop before
    // resampling (their ratio over the stage count is the product in force). False where the
    // factor setters refuse the product.
    virtual bool PreviewHopFrames(float product, int* stages, int* inputFrames, int* outputFrames) = 0;
    // The start-up latency (output frames, as LatencyFrames gives it) of a stream whose first
    // block runs at this product and pitch, at most.
    virtual float StartLatencyFrames(float product, float pitch) = 0;
    // The drift correction moves the resampling ratio from the pitch by at most the difference
    // over this many times itself (or half a frame): it slows the output by at most
    // 1 + 1 / kDriftSpan.
    static constexpr float kDriftSpan = 1.25f;
    virtual void SetResamplingOff(int off) { m_resamplingOff = off; }
    virtual int StepsPerPartialHop() = 0;
    virtual int StepsPerFullHop() = 0;
    virtual int GetMinAnalysisHop() { return m_fftSize >> 6; }
    virtual int HopTakesInput(int k) = 0;
    virtual float GetMinimumFactor() { return m_minimumFactor; }
    virtual void SetTransitionTarget(int /*position*/, int /*enable*/) {}
    virtual bool IsTransitionDone() { return true; }
    virtual float GetMaxStageFactor() { return m_maxStageFactor; }
    // The most output frames one hop may give: the driver and the block layer size their
    // buffers for it, and the factor setters refuse what would give more.
    virtual int MaxHopOutputFrames() { return m_fftSize; }
    float GetUpperFrequencyLimit() const { return m_upperFrequencyLimit; }
    // StageCountForFactor splits a factor into stages of at most this (while its count lasts).
    static constexpr float kMaxSplitStageFactor = 4.0f;
    // A factor this little below a point of the hop grid is taken as that point: float products
    // and quotients (a written-back factor sent again) may land an ulp or two below the point it
    // sits on, and rounding that down would move the factor a step on every sending.
    static constexpr float kGridRounding = 1.0e-6f;
    virtual int StageCountForFactor(float factor);
    virtual void EncodeChannels(float** channels, int frames);
    virtual void DecodeChannels(float** channels);

    int GetIndependentChannels() const { return m_independentChannels; }

protected:
    void SetFrameSizesForRate();

    float m_stageFactor = 1.0f;
    float m_pitchFactor = 1.0f;
    float m_resamplingRatio = 1.0f;
    float m_inversePitchFactor = 1.0f;
    float m_minimumFactor;
    float m_sampleRate;
    float m_inverseStageFactor = 1.0f;
    float m_furtherFactor = 1.0f;
    float m_maxStageFactor = 6.0f;
    float m_upperFrequencyLimit = 0.0f;
    int m_channels;
    int m_analysisHop = 0;
    int m_startAnalysisHop = 0;
    int m_synthesisHop = 0;
    int m_currentAnalysisHop = 0;
    int m_currentSynthesisHop = 0;
    int m_fftSize = 0;
    int m_stepIndex = 0;
    int m_stepsOfHop = 0;
    int m_hopStartIndex = 0;
    int m_stepCounter = 0;
    int m_halfFftSize = 0;
    int m_inputPositionOffset = 0;
    int m_initialOffset = 0;
    double m_inputPosition = 0.0;
    int m_notStarted = 1;
    int m_resamplingOff = 0;
    double m_nominalOutputPosition = 0.0;
    double m_resamplerOutputPosition = 0.0;
    double m_targetOutputPosition = 0.0;
    int m_firstModeFlag = 0;
    int m_secondModeFlag = 0;
    int m_stageCount = 1;
    int m_stageIndex = 0;
    int m_inputPositionInt = 0;
    int m_independentChannels = 0;
};
