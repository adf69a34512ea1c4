/*
 * Computes the envelope by alternating FFT smoothing with raising the log spectrum. Create selects
 * the vector level and allocates three N-float arrays and an FFT. SetOrder fills the lifter.
 * ComputeEnvelope then iterates using the lifter and m_accumulated, which stay on the object
 * between calls. Without a prior SetOrder the lifter is zero, so the smoothed curve stays at zero.
 */
#include "SpectralEnvelopeV3.h"

#include "EngineCodes.h"
#include "WlfFFT.h"

#include <cmath>
#include <cstring>

CSpectralEnvelopeV3::CSpectralEnvelopeV3(int size)
    : m_size(size), m_order(size / 8), m_level(vecop_current_level())
{
}

CSpectralEnvelopeV3::~CSpectralEnvelopeV3()
{
    vecop_free(&m_lifter);
    vecop_free(&m_accumulated);
    vecop_free(&m_work);
    if (m_fft != nullptr)
        vecop_fft_destroy(&m_fft);
}

int CSpectralEnvelopeV3::Create(CSpectralEnvelopeV3** out, int size)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // Rejects sizes below 8 and any non-power of two; for size 12, 12 & 11 is 8, so it fails.
    if (size < 8 || (size & (size - 1)) != 0)
        return kWarpErrArgument;
    CSpectralEnvelopeV3* envelope = nullptr;
    try
    {
        // Selecting before the first vecop_alloc makes the arrays and the FFT come from the chosen
        // table, and the constructor then records that level in m_level.
        vecop_select_level(-1);
        envelope = new CSpectralEnvelopeV3(size);
        envelope->m_work = vecop_alloc(size);
        envelope->m_accumulated = vecop_alloc(size);
        envelope->m_lifter = vecop_alloc(size);
        vecop_zero(envelope->m_work, size);
        vecop_zero(envelope->m_accumulated, size);
        vecop_zero(envelope->m_lifter, size);
        if (vecop_fft_create(&envelope->m_fft, size, 1, 0) != kWarpOk)
        {
            delete envelope;
            return kWarpErrMemory;
        }
    }
    catch (...)
    {
        delete envelope;
        return kWarpErrMemory;
    }
    *out = envelope;
    return kWarpOk;
}

void CSpectralEnvelopeV3::SetOrder(int order)
{
    const int half = m_size / 2;
    m_order = order < 0 ? 0 : (order > half ? half : order);
    vecop_zero(m_lifter, m_size);
    // Example: order 4 gives span 7 and weights 1, about 0.81, 0.39 and 0.05 at indices 0, 2, 4
    // and 6, while the odd slots stay zero. Order 0 runs no iterations and leaves the lifter all
    // zero.
    const float span = static_cast<float>(2 * m_order - 1);
    for (int m = 0; m < m_order; ++m)
    {
        const float c = std::cos(static_cast<float>(m) * 3.1415927f / span);
        m_lifter[2 * m] = c * c;
    }
}

void CSpectralEnvelopeV3::ComputeEnvelope(float* p, float* out)
{
    const int N = m_size;
    const int half = N / 2;
    vecop_floor_ln(p, 1e-24f, 1e-24f, half);
    for (int k = 1; k < half; ++k)
        p[N - k] = p[k];
    p[half] = p[half - 1];
    vecop_zero(m_accumulated, N);
    const float inverseN = 1.0f / static_cast<float>(N);
    // Starting huge guarantees at least one pass, so out is always written.
    float excess = 1e24f;
    int passes = 0;
    while (excess > m_threshold && passes < kMaxPasses)
    {
        ++passes;
        m_fft->Forward(m_work, p);
        // These three steps move m_accumulated toward the transform of p only where the lifter is
        // nonzero: accumulated += lifter * (F(p) - accumulated).
        vecop_sub(m_work, m_accumulated, N);
        vecop_mul(m_work, m_lifter, N);
        vecop_add(m_work, m_accumulated, N);
        std::memcpy(m_accumulated, m_work, sizeof(float) * static_cast<size_t>(N));
        m_fft->Inverse(out, m_accumulated);
        vecop_mul_const(out, inverseN, N);
        // p only ever rises, and the excess measured next is how far p still stands above the new
        // smoothed curve.
        vecop_max_every(p, out, N);
        std::memcpy(m_work, p, sizeof(float) * static_cast<size_t>(N));
        vecop_sub(m_work, out, N);
        int at = 0;
        vecop_max_index(m_work, &excess, &at, N);
    }
    m_lastPasses = passes;
    // Bin k's value into the packed pair 2k, 2k+1; downwards, so every source is still unread.
    for (int u = N - 1; u >= 0; --u)
        out[u] = out[u / 2];
    vecop_exp(out, N);
}
