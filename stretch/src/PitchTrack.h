// Pitch tracker of the pitch-guided PSOLA analysis: the input is brought to 11025 Hz and
// band-limited (CPTPreProcess), then windows of 1024 samples are analysed in the frequency
// domain (CPTAnalysisNew: spectral peaks, the autocorrelation of the magnitude spectrum, a
// harmonic product and a subharmonic sum) into one PitchEstimate per hop.
// Everything is allocated in Create; Process and Reset allocate nothing, and the caller's
// samples are only read (the resampled block lives in the tracker's own scratch buffer).
#pragma once

#include "EngineMemory.h"

class CResampleBase;
class CwlfFFT_If;

struct PitchEstimate
{
    float frequency = 0.0f;   // Hz; filled even for an unvoiced window
    float voicing = 0.0f;     // harmonicity in dB, 0 when judged unvoiced
    float level = 0.0f;       // RMS of the analysis window
    float levelChange = 0.0f; // (level - previous level) / level
    float peakWidth = 0.0f;   // width and flatness of the chosen peak; smaller is more periodic
};

namespace wmono
{
// Second-order filter section, per-channel state. Kind 3: low-pass (bypassed above 0.45 of
// the rate); kind 4: high-pass (bypassed below 0.01 of the rate). No other kind is built.
class CEqIf : public CEngineObject
{
public:
    // 0; 5000003 for a kind other than 3 or 4, a rate not above 0 or channels outside 1..48;
    // 1000001 when memory cannot be had (out null).
    static int Create(CEqIf** out, int sampleRate, int channels, int kind);

    virtual void ProcessChannels(float* const* in, float* const* out, int count) = 0;
    // Interleaved frames; each output also adds 1e-24 (keeps the state out of denormals).
    virtual void ProcessInterleaved(const float* in, float* out, int count) = 0;
    virtual void SetParameters(float frequencyHz, float gainDb, float q) = 0;
    virtual void GetParameters(float* frequencyHz, float* gainDb, float* q) = 0;
    virtual int GetKind() = 0;
    virtual void ResetState() = 0;
    ~CEqIf() override = default;
};

class CEQ final : public CEqIf
{
public:
    CEQ(int sampleRate, int channels, int kind);
    ~CEQ() override;
    void Allocate();

    void ProcessChannels(float* const* in, float* const* out, int count) override;
    void ProcessInterleaved(const float* in, float* out, int count) override;
    void SetParameters(float frequencyHz, float gainDb, float q) override;
    void GetParameters(float* frequencyHz, float* gainDb, float* q) override;
    int GetKind() override { return m_kind; }
    void ResetState() override;

    bool Bypassed();

private:
    void UpdateCoefficients();
    float Step(int channel, float x);

    int m_channels;
    float m_sampleRate;
    int m_kind;
    float* m_x1 = nullptr;
    float* m_x2 = nullptr;
    float* m_y1 = nullptr;
    float* m_y2 = nullptr;
    float m_b0 = 1.0f, m_b1 = 0.0f, m_b2 = 0.0f;
    float m_minusA1 = 0.0f, m_minusA2 = 0.0f;
    bool m_bypass = false;
    float m_frequency; // fraction of the rate
    float m_gain = 0.0f;
    float m_q = 1.0f;
    bool m_dirty = true;
};
} // namespace wmono

// Brings blocks to 11025 Hz and band-limits them to about 30..4000 Hz.
class CPTPreProcess : public CEngineObject
{
public:
    static constexpr int kTargetRate = 11025;
    static constexpr int kLargestBlock = 16384;

    static int Create(CPTPreProcess** out, int sampleRate, int averageFactor);
    ~CPTPreProcess() override;

    // Reads `count` input frames, writes the pre-processed samples to out (room for
    // OutputCapacity() floats) and returns their number.
    int Process(const float* in, int count, float* out);
    // The most samples one block of kLargestBlock input frames can give.
    int OutputCapacity() const { return m_outputCapacity; }
    int RequiredInput(int outputFrames);
    void Reset();

private:
    CPTPreProcess(int sampleRate, int averageFactor);
    void Allocate();

    int m_rate;
    int m_average;
    int m_outputCapacity = 0;
    float* m_averaged = nullptr;
    CResampleBase* m_resampler = nullptr;
    wmono::CEqIf* m_lowPass = nullptr;
    wmono::CEqIf* m_highPass = nullptr;
};

// Frequency-domain analysis of one window of L samples at 11025 Hz, FFT size N.
class CPTAnalysisNew : public CEngineObject
{
public:
    static int Create(CPTAnalysisNew** out, int rate, int fftSize, int windowLength);
    ~CPTAnalysisNew() override;

    // Analyses window[0 .. L-1] (overwritten: it is windowed in place) into the estimate, which
    // holds the previous estimate on entry.
    void Analyse(float* window, PitchEstimate& estimate);
    void Reset();

private:
    CPTAnalysisNew(int rate, int fftSize, int windowLength);
    void Allocate();
    float SubBinOffset(int a) const;

    int m_rate;
    int m_N;
    int m_L;
    int m_kLow;
    int m_kMin;
    float* m_hann = nullptr;
    float* m_magnitude = nullptr;
    float* m_score = nullptr;
    float* m_sums = nullptr;
    float* m_peaks = nullptr;
    float* m_product = nullptr;
    CwlfFFT_If* m_fft = nullptr;
    CwlfFFT_If* m_fft2 = nullptr;
    float m_previousLevel = 0.0f;
    float m_prev1 = 0.0f;
    float m_prev2 = 0.0f;
    float m_voicedPrev1 = 0.0f; // what prev1 was given at the last voiced window
    float m_history[10] = {};
    bool m_octaveFlag = false;
};

class CPitchTrack : public CEngineObject
{
public:
    static constexpr int kLargestBlock = 16384;

    // mode 0: FFT 4096, hop 256; mode 1: FFT 8192, hop 128 (window 1024 at 11025 Hz in both).
    // 5000004 below 8000 Hz (or a rate that is not a number), 5000003 for a mode other than 0
    // or 1, 1000001 when memory cannot be had (out null).
    static int Create(CPitchTrack** out, int sampleRate, int averageFactor, int mode);
    ~CPitchTrack() override;

    // Tracks `count` frames (read only). 5000003 for more than 16384 frames or a null input
    // with frames, nothing consumed; else 0, with the latest estimate in `estimate`
    // (unchanged when no window was completed).
    int Process(const float* input, int count, PitchEstimate& estimate);
    // Input frames (at the input rate) the tracker needs to complete its next hop.
    int GetRequiredInput();
    void Reset();

    int Hop() const { return m_hop; }
    int FftSize() const { return m_N; }

private:
    CPitchTrack(int sampleRate, int mode);
    void Allocate(int averageFactor);
    void AnalyseWindows();

    int m_rate;
    int m_N;
    int m_hop;
    int m_L;
    CPTPreProcess* m_pre = nullptr;
    CPTAnalysisNew* m_analysis = nullptr;
    float* m_ring = nullptr;
    int m_ringSize = 16384;
    int m_mask = 16383;
    int m_write = 0;
    int m_read = 0;
    float* m_frame = nullptr;
    float* m_scratch = nullptr;
    PitchEstimate m_estimate;
};
