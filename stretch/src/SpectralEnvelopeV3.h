// Smooth spectral envelope of one magnitude spectrum by iterative cepstral smoothing: the log
// spectrum is liftered, raised to the smoothed curve where it lies below, and liftered again
// until no bin lies more than one natural-log unit above the envelope (or a pass limit is hit).
#pragma once

#include "VecOps.h"

class CwlfFFT_If;

class CSpectralEnvelopeV3 : public CEngineObject
{
public:
    // 0, or 1000001 (out null) when an array or the FFT cannot be made. size: a power of two >= 8.
    static int Create(CSpectralEnvelopeV3** out, int size);
    ~CSpectralEnvelopeV3() override;

    // order clamped to 0..N/2; the lifter keeps c0 and the real parts of c1..c(order-1) with a
    // squared-cosine taper. Until it is called the lifter is zero.
    void SetOrder(int order);
    int GetOrder() const { return m_order; }
    // magnitudes: N floats, bins 0..N/2-1 in the first half; the whole array is overwritten.
    // envelope: N floats, bin k's linear value at 2k and 2k+1.
    void ComputeEnvelope(float* magnitudes, float* envelope);
    // Passes the last ComputeEnvelope took.
    int LastPassCount() const { return m_lastPasses; }
    int Size() const { return m_size; }

    // Enough for any spectrum that can converge; bounds the cost of one that cannot.
    static constexpr int kMaxPasses = 64;

private:
    explicit CSpectralEnvelopeV3(int size);

    int m_size;
    int m_order;
    int m_level;
    float m_threshold = 1.0f;
    int m_lastPasses = 0;
    float* m_work = nullptr;
    float* m_accumulated = nullptr;
    float* m_lifter = nullptr;
    CwlfFFT_If* m_fft = nullptr;
};
