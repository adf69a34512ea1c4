// Peak-locked phase vocoder: analysis hops in, synthesis hops out, their ratio being the
// stretch. Peaks are picked and transients detected once per frame on channel 0; every bin of
// every channel turns with its peak, which keeps the phase relations between bins and channels.
// Transients: magnitudes are held before an onset, phases reset at it. A second input may be
// blended in bin by bin above a split bin (the combined core's upper band).
//
// A hop is five parts per channel (ProcessSubStep index = channel * 5 + part), so an owner can
// spread it over calls. Limits the owner keeps: N a power of two >= 512, 1 <= ha, hs <= N/2,
// floor(N / ha) <= 123. Only SetUp allocates (and may throw std::bad_alloc).
#pragma once

#include "CTBuffer.h"
#include "VocoderCommon.h"

#include <cstdint>

class CPhaseVocoderV3
{
public:
    TLS_ENGINE_ALLOCATED

    enum WrpTransientState_t : int32_t
    {
        WRP_TRANSIENT_NONE = 0,
        WRP_TRANSIENT_PRE = 1,
        WRP_TRANSIENT_ONSET = 2,
        WRP_TRANSIENT_POST = 3,
    };

    CPhaseVocoderV3() = default;
    CPhaseVocoderV3(const CPhaseVocoderV3&) = delete;
    CPhaseVocoderV3& operator=(const CPhaseVocoderV3&) = delete;
    virtual ~CPhaseVocoderV3() = default;

    int SetUp(int N, int analysisHop, int synthesisHop, float factor, int channels);
    // The bytes of the buffers SetUp(N, ..., channels) makes (its transform's tables aside).
    double PlannedBytes(int N, int channels);
    void Reset();
    float SetHops(int N, int analysisHop, int synthesisHop, float factor);
    static int SubStepsPerChannel() { return 5; }
    // in: per channel ha new samples (part 0); in2: per channel hs second-input samples
    // (part 1, used only when enabled); out: per channel hs samples (part 4). Returns hs.
    int ProcessSubStep(const float* const* in, const float* const* in2, float* const* out, int index);
    void SetSecondInputEnabled(int flag) { m_secondInput = flag; }
    int IsSecondInputEnabled() const { return m_secondInput; }
    void SetPeakPerBin(int flag);
    int SetTransientPosition(int position, int enabled);
    bool TransientPositionReached() const { return m_transientPosition <= m_transientGridOffset; }
    void SetBinLimit(int bins) { m_binLimit = bins < m_H ? bins : m_H; }
    void SetSplitBin(int bin) { m_splitBin = bin; }

    // Read access for tests and the owning core.
    int PeakCount() const { return m_peakCount; }
    const int* PeakList() { return m_peakList.Channels() != nullptr ? m_peakList.Channel(0) : nullptr; }
    const int* PeakOfBin() { return m_peakOf.Channels() != nullptr ? m_peakOf.Channel(0) : nullptr; }
    const WrpTransientState_t* PeakStates() { return m_peakState.Channel(0); }
    const WrpTransientState_t* BinStates() { return m_binState.Channel(0); }
    // Energy of every peak's region, by position in the peak list (set by transient detection).
    const float* PeakEnergies() { return m_peakEnergy.Channel(0); }
    int OnsetOffset() const { return m_onsetOffset; }
    bool Bypassed() const { return m_bypass != 0; }
    int BinLimit() const { return m_binLimit; }
    int SplitBin() const { return m_splitBin; }
    int FrameCounter() const { return m_frameCounter; }
    int TransformLength() const { return m_L; }
    int AnalysisHop() const { return m_ha; }
    int SynthesisHop() const { return m_hs; }
    float FactorInUse() const { return m_factorInUse; }
    float OnsetGain() const { return m_onsetGain; }
    const float* AnalysisWindow() { return m_analysisWindow.Channel(0); }
    const float* SynthesisWindow() { return m_synthesisWindow.Channel(0); }
    const float* SecondInputWindow() { return m_secondWindow.Channel(0); }

private:
    float* InputFrame(int c) { return m_input.Channel(c) + m_inputStart.Channel(0)[c]; }
    void AnalysisTransforms(int c);
    void PhaseAnalysis(int c, const float* const* in2);
    void SynthesisSpectrum(int c, bool second);
    void InverseAndOverlapAdd(int c);
    void Output(int c, bool second, float* const* out);
    int PickPeaks();
    void DetectTransients();
    void BuildSecondWindowRight(int h);
    void BuildSecondWindowLeft(int h);
    int GridOffsetFor(int position, int ha) const;
    void SetPeaksInState(int from, int to);

    // Every buffer SetUp makes, with its channels and frames, for SetUp and PlannedBytes.
    template <typename F> void ForEachBuffer(int N, int C, F&& f)
    {
        const int L = VocNextPowerOfTwo(N), H = L / 2;
        f(m_input, C, 2 * N);
        f(m_inputStart, 1, C);
        f(m_spectrum, C, L + 1);
        f(m_secondFrame, C, N);
        f(m_accumulator, C, 2 * N);
        f(m_analysisPhase, C, H + 1);
        f(m_synthesisPhase, C, H + 1);
        f(m_heldMagnitude, C, H + 1);
        f(m_secondAccumulator, C, 2 * N);
        f(m_magnitude, C, H + 1);
        f(m_magnitudeHistory, kVocHistoryFrames, H + 1);
        f(m_synthesisSpectrum, 1, L);
        f(m_peakState, 1, H);
        f(m_binState, 1, H);
        f(m_phaseScratch, 1, H + 1);
        f(m_fluxRatio, 1, H);
        f(m_peakEnergy, 1, H);
        f(m_timeCentroid, 1, H);
        f(m_rotation, 1, H);
        f(m_rotationCos, 1, H);
        f(m_rotationSin, 1, H);
        f(m_instantFrequency, 1, H);
        f(m_timeWeighted, 1, L);
        f(m_work, 2, L);
        f(m_expectedAdvance, 1, L);
        f(m_analysisWindow, 1, N);
        f(m_synthesisWindow, 1, N);
        f(m_windowProduct, 1, N);
        f(m_outputGain, 2, N);
        f(m_sinCos, 3, H);
        f(m_cosineTable, 1, N);
        f(m_newPhase, 1, H);
        f(m_secondWindow, 1, L);
        f(m_secondMask, 1, L);
        f(m_mainMask, 1, L);
        f(m_timeRamp, 1, L);
        f(m_peakList, 1, H);
        f(m_peakOf, 1, H);
        f(m_scratchList, 1, H);
        f(m_nearestStop, 1, H);
    }

    // Per channel.
    // 2N per channel: the frame slides along it and moves back only at the end; m_inputStart
    // holds where each channel's frame starts.
    CTBuffer<float> m_input;
    CTBuffer<int> m_inputStart;
    CTBuffer<float> m_spectrum;
    CTBuffer<float> m_secondFrame;
    CTBuffer<float> m_accumulator;
    CTBuffer<float> m_analysisPhase;
    CTBuffer<float> m_synthesisPhase;
    CTBuffer<float> m_heldMagnitude;
    CTBuffer<float> m_secondAccumulator;
    CTBuffer<float> m_magnitude;
    // Shared.
    CTBuffer<float> m_magnitudeHistory;
    CTBuffer<float> m_synthesisSpectrum;
    CTBuffer<WrpTransientState_t> m_peakState;
    CTBuffer<WrpTransientState_t> m_binState;
    CTBuffer<float> m_phaseScratch;
    CTBuffer<float> m_fluxRatio;
    CTBuffer<float> m_peakEnergy;
    CTBuffer<float> m_timeCentroid;
    CTBuffer<float> m_rotation;
    CTBuffer<float> m_rotationCos;
    CTBuffer<float> m_rotationSin;
    CTBuffer<float> m_instantFrequency;
    CTBuffer<float> m_timeWeighted;
    CTBuffer<float> m_work;
    CTBuffer<float> m_expectedAdvance;
    CTBuffer<float> m_analysisWindow;
    CTBuffer<float> m_synthesisWindow;
    CTBuffer<float> m_windowProduct;
    CTBuffer<float> m_outputGain;
    CTBuffer<float> m_sinCos;
    CTBuffer<float> m_cosineTable;
    CTBuffer<float> m_newPhase;
    CTBuffer<float> m_secondWindow;
    CTBuffer<float> m_secondMask;
    CTBuffer<float> m_mainMask;
    CTBuffer<float> m_timeRamp;
    CTBuffer<int> m_peakList;
    CTBuffer<int> m_peakOf;
    CTBuffer<int> m_scratchList;
    CTBuffer<int> m_nearestStop; // peak picking's lookup per target bin
    CScopedPtr<CFFT> m_fft;

    int m_N = 0;
    int m_halfN = 0;
    int m_hs = 0;
    int m_ha = 0;
    int m_channels = 0;
    int m_H = 0;
    int m_binLimit = 0;
    int m_splitBin = 0;
    int m_L = 0;
    int m_frameCounter = 0;
    int m_peakCount = 0;
    int m_currentPart = 0;
    int m_previousPart = 0;
    int m_gainCountdown = 0;
    float m_factorInUse = 0.0f;
    float m_newFactor = 1.0f;
    float m_onsetGain = 1.0f;
    int m_transientPosition = 0;
    int m_transientGridOffset = 0;
    int m_onsetOffset = 0;
    int m_peakPerBin = 0;
    int m_secondInput = 0;
    int m_bypass = 1;
    int m_transientPositionFlag = 1;
    int m_markedBins = 0;
};
