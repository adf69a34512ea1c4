// The lighter phase vocoder of the mobile core: the structure of CPhaseVocoderV3 (five parts
// per channel and hop, zero-phase frames, peak-locked phases from channel 0, phase reset at
// onsets) without the second input, the onset alignment, the held magnitudes and the onset
// gain. Its transient test is one flux threshold, and its output normalisation is a table
// computed when the hops change. Only SetUp allocates (and may throw std::bad_alloc).
#pragma once

#include "CTBuffer.h"
#include "VocoderCommon.h"

#include <cstdint>

class CPhaseVocoderV3mobile
{
public:
    TLS_ENGINE_ALLOCATED

    enum WrpTransientState_t : int32_t
    {
        WRP_TRANSIENT_NONE = 0,
        WRP_TRANSIENT_ONSET = 2,
    };

    CPhaseVocoderV3mobile() = default;
    CPhaseVocoderV3mobile(const CPhaseVocoderV3mobile&) = delete;
    CPhaseVocoderV3mobile& operator=(const CPhaseVocoderV3mobile&) = delete;
    virtual ~CPhaseVocoderV3mobile() = default;

    int SetUp(int N, int analysisHop, int synthesisHop, float factor, int channels);
    // The bytes of the buffers SetUp(N, ..., channels) makes (its transform's tables aside).
    double PlannedBytes(int N, int channels);
    void Reset();
    void SetHops(int N, int analysisHop, int synthesisHop, float factor);
    int ProcessSubStep(const float* const* in, float* const* out, int index);
    void SetPeakPerBin(int flag) { m_peakPerBin = flag; }
    void SetBinLimit(int bins) { m_binLimit = bins < m_H ? bins : m_H; }

    int PeakCount() const { return m_peakCount; }
    const int* PeakList() { return m_peakList.Channel(0); }
    const int* PeakOfBin() { return m_peakOf.Channel(0); }
    const WrpTransientState_t* PeakStates() { return m_peakState.Channel(0); }
    int FrameCounter() const { return m_frameCounter; }
    int AnalysisHop() const { return m_ha; }
    int SynthesisHop() const { return m_hs; }
    int BinLimit() const { return m_binLimit; }
    float FactorInUse() const { return m_factorInUse; }
    const float* OutputGainTable() { return m_gainTable.Channel(0); }
    const float* AnalysisWindow() { return m_analysisWindow.Channel(0); }

private:
    void BuildGainTable(int hop);
    void SynthesisSpectrum(int c);
    void DetectTransients();

    // Every buffer SetUp makes, with its channels and frames, for SetUp and PlannedBytes.
    template <typename F> void ForEachBuffer(int N, int C, F&& f)
    {
        const int L = VocNextPowerOfTwo(N), H = L / 2;
        f(m_input, C, 2 * N);
        f(m_spectrum, C, L + 1);
        f(m_accumulator, C, 2 * N);
        f(m_analysisPhase, C, H + 1);
        f(m_synthesisPhase, C, H + 1);
        f(m_magnitude, C, H + 1);
        f(m_magnitudeHistory, kVocHistoryFrames, H + 1);
        f(m_synthesisSpectrum, 1, L);
        f(m_phaseScratch, 1, H + 1);
        f(m_fluxRatio, 1, H);
        f(m_rotation, 1, H);
        f(m_rotationCos, 1, H);
        f(m_rotationSin, 1, H);
        f(m_instantFrequency, 1, H);
        f(m_work, 2, L);
        f(m_expectedAdvance, 1, L);
        f(m_analysisWindow, 1, N);
        f(m_synthesisWindow, 1, N);
        f(m_sinCos, 3, H);
        f(m_cosineTable, 1, N);
        f(m_newPhase, 1, H);
        f(m_savedPhase0, 1, H + 1);
        f(m_savedSynthesis0, 1, H + 1);
        f(m_gainTable, 1, N);
        f(m_peakState, 1, H);
        f(m_peakList, 1, H);
        f(m_peakOf, 1, H);
        f(m_scratchList, 1, H);
    }

    CTBuffer<float> m_input;
    CTBuffer<float> m_spectrum;
    CTBuffer<float> m_accumulator;
    CTBuffer<float> m_analysisPhase;
    CTBuffer<float> m_synthesisPhase;
    CTBuffer<float> m_magnitude;
    CTBuffer<float> m_magnitudeHistory;
    CTBuffer<float> m_synthesisSpectrum;
    CTBuffer<float> m_phaseScratch;
    CTBuffer<float> m_fluxRatio;
    CTBuffer<float> m_rotation;
    CTBuffer<float> m_rotationCos;
    CTBuffer<float> m_rotationSin;
    CTBuffer<float> m_instantFrequency;
    CTBuffer<float> m_work;
    CTBuffer<float> m_expectedAdvance;
    CTBuffer<float> m_analysisWindow;
    CTBuffer<float> m_synthesisWindow;
    CTBuffer<float> m_sinCos;
    CTBuffer<float> m_cosineTable;
    CTBuffer<float> m_newPhase;
    CTBuffer<float> m_savedPhase0;
    CTBuffer<float> m_savedSynthesis0;
    CTBuffer<float> m_gainTable;
    CTBuffer<WrpTransientState_t> m_peakState;
    CTBuffer<int> m_peakList;
    CTBuffer<int> m_peakOf;
    CTBuffer<int> m_scratchList;
    CScopedPtr<CFFT> m_fft;

    int m_N = 0;
    int m_halfN = 0;
    int m_hs = 0;
    int m_ha = 0;
    int m_channels = 0;
    int m_H = 0;
    int m_binLimit = 0;
    int m_L = 0;
    int m_frameCounter = 0;
    int m_peakCount = 0;
    int m_currentPart = 0;
    int m_previousPart = 0;
    float m_factorInUse = 0.0f;
    float m_newFactor = 1.0f;
    int m_peakPerBin = 0;
    int m_windowPower = 0; // power of the Hamming window in place; 0 before the first one
};
