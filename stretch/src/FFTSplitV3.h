// Band split by short-time Fourier transform: for every hop of input it delivers the whole band
// and the band above a split frequency, both delayed by half a frame (GetHop()). Sine window
// for analysis and synthesis, hop of half a frame, so at envelope shift 1 the whole band is the
// input delayed. An envelope shift other than 1 moves the formants of both outputs.
// Everything is allocated in Create; Process allocates nothing.
#pragma once

#include "VecOps.h"

class CwlfFFT_If;
class CSpectralEnvelopeV3;

class CFFTSplitV3 : public CEngineObject
{
public:
    static constexpr int kMaxChannels = 48;

    // 5000004 for a rate below 8000, 5000005 for channels outside 1..48, 5000003 for an FFT
    // size that is not a power of two of at least 64, 1000001 when something cannot be made.
    // bufferSize 0 means 32 frames of N; it is raised to at least 2N.
    static int Create(CFFTSplitV3** out, int sampleRate, int channels, float splitHz, int fftSize,
                      int bufferSize);
    // The input frames each channel holds for a bufferSize argument.
    static int BufferFramesFor(int fftSize, int bufferSize);
    // The bytes of the buffers Create makes with these arguments (its transforms' tables aside).
    static double PlannedBytes(int channels, int fftSize, int bufferSize);
    ~CFFTSplitV3() override;

    // Appends n frames (input null: a hop of what is buffered) and processes every whole frame;
    // returns the frames written to each output (0 or a multiple of N/2). Input beyond the
    // buffer's room is dropped rather than written past it.
    int Process(float* const* input, float* const* whole, float* const* upper, int n, float offset);
    void Reset();
    // Beyond this every shifted bin lies past the top of the smallest frame (N / 2 = 256 at
    // 8000 Hz): larger factors mean nothing more.
    static constexpr float kMaxEnvelopeShift = 256.0f;

    // 5000003 (nothing changes) unless 0 < factor <= kMaxEnvelopeShift.
    int SetEnvelopeShiftFactor(float factor);
    float GetEnvelopeShiftFactor() const { return m_shift; }
    // Any order: it is raised to 16, scaled by the rate and capped at N / 4.
    void SetEnvelopeOrder(int order);
    int GetEnvelopeOrder() const;
    int GetHop() const { return m_hop; }
    int GetFftSize() const { return m_N; }
    int GetSplitBin() const { return m_splitBin; }
    int GetEnvelopeBins() const { return m_envelopeBins; }
    int InputFill() const { return m_inputFill; }
    int BufferSize() const { return m_bufferSize; }

    // Removes the bins below b with a short linear ramp (packed spectrum of N floats).
    void ZeroBelowSplit(float* spectrum, int b) const;
    void ApplyEnvelopeShift(const float* envelope, float* spectrum, float shift) const;

private:
    CFFTSplitV3(float sampleRate, int channels, float splitHz, int fftSize, int bufferSize);
    void Initialise();
    void ApplyOrder(int o);

    float m_sampleRate;
    float m_splitHz;
    float m_shift = 1.0f;
    float m_channelSplitBin[kMaxChannels] = {};
    int m_channels;
    int m_inputFill;
    int m_outputFill;
    int m_bufferSize;
    int m_N;
    int m_hop;
    int m_splitBin;
    int m_envelopeBins = 0;
    int m_level;
    float* m_input[kMaxChannels] = {};
    float* m_wholeOverlap[kMaxChannels] = {};
    float* m_upperOverlap[kMaxChannels] = {};
    float* m_work = nullptr;
    float* m_work2 = nullptr;
    float* m_envelopeFrame = nullptr;
    float* m_window = nullptr;
    CwlfFFT_If* m_fft = nullptr;
    CSpectralEnvelopeV3* m_envelope = nullptr;
};
