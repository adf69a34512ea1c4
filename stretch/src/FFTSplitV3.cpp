/*
 * Splits multichannel audio into a whole band and the band above a split bin using windowed FFT
 * frames that overlap by half. Create validates its arguments, constructs the object and runs
 * Initialise, which allocates every buffer, builds the window, the transform and the envelope
 * object, then resets. Process appends input to each channel's buffer. For each whole frame it
 * transforms the frame, optionally flattens and shifts its spectral envelope, overlap-adds both
 * bands and emits a hop of each. The input starts with half a frame of zeros, which causes the
 * half-frame delay.
 */
#include "FFTSplitV3.h"

#include "EngineCodes.h"
#include "SpectralEnvelopeV3.h"
#include "WlfFFT.h"

#include <cmath>
#include <cstring>

// splitBin floors N·splitHz/rate: N 2048 and 1000 Hz at 44100 give floor(46.44) = 46.
CFFTSplitV3::CFFTSplitV3(float sampleRate, int channels, float splitHz, int fftSize, int bufferSize)
    : m_sampleRate(sampleRate), m_splitHz(splitHz), m_channels(channels), m_inputFill(fftSize / 2),
      m_outputFill(fftSize / 2), m_bufferSize(bufferSize), m_N(fftSize), m_hop(fftSize / 2),
      m_splitBin(static_cast<int>(std::floor(static_cast<float>(fftSize) * splitHz / sampleRate))),
      m_level(vecop_current_level())
{
}

CFFTSplitV3::~CFFTSplitV3()
{
    // Every slot up to kMaxChannels is passed; slots never allocated keep their null defaults.
    for (int c = 0; c < kMaxChannels; ++c)
    {
        vecop_free(&m_input[c]);
        vecop_free(&m_wholeOverlap[c]);
        vecop_free(&m_upperOverlap[c]);
    }
    vecop_free(&m_work);
    vecop_free(&m_work2);
    vecop_free(&m_envelopeFrame);
    vecop_free(&m_window);
    if (m_fft != nullptr)
        vecop_fft_destroy(&m_fft);
    if (m_envelope != nullptr)
        vecop_destroy(&m_envelope);
}

int CFFTSplitV3::BufferFramesFor(int fftSize, int bufferSize)
{
    // 0 means 32 frames of N, and any value is raised to 2N: N 1024 with 1500 gives 2048.
    if (bufferSize == 0)
        bufferSize = fftSize * 32;
    return bufferSize < 2 * fftSize ? 2 * fftSize : bufferSize; // a frame plus a hop must always fit
}

double CFFTSplitV3::PlannedBytes(int channels, int fftSize, int bufferSize)
{
    // Per channel the input and two overlaps; the work, envelope frame and window; the
    // envelope's three arrays.
    const double N = fftSize;
    // Two channels, N 1024 and bufferSize 0 give (2·(32768 + 2048) + 7168)·4 = 307200 bytes.
    const double perChannel = static_cast<double>(BufferFramesFor(fftSize, bufferSize)) + 2.0 * N;
    return (static_cast<double>(channels) * perChannel + 4.0 * N + 3.0 * N) * sizeof(float);
}

int CFFTSplitV3::Create(CFFTSplitV3** out, int sampleRate, int channels, float splitHz, int fftSize,
                        int bufferSize)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // The checks run in this order, so the first one that fails decides the code; a splitHz that
    // is not finite gets the argument code.
    if (sampleRate < 8000)
        return kWarpErrSampleRate;
    if (channels <= 0 || channels > kMaxChannels)
        return kWarpErrChannels;
    if (fftSize < 64 || fftSize > (1 << 20) || (fftSize & (fftSize - 1)) != 0 || bufferSize < 0 ||
        !std::isfinite(splitHz))
        return kWarpErrArgument;
    bufferSize = BufferFramesFor(fftSize, bufferSize);
    CFFTSplitV3* split = nullptr;
    try
    {
        // The level is selected before construction, whose initialiser records the level then
        // current.
        vecop_select_level(-1);
        split = new CFFTSplitV3(static_cast<float>(sampleRate), channels, splitHz, fftSize, bufferSize);
        split->Initialise();
    }
    catch (...)
    {
        // Deleting null does nothing; a split whose Initialise threw is deleted with whatever
        // members had been made.
        delete split;
        return kWarpErrMemory;
    }
    *out = split;
    return kWarpOk;
}

void CFFTSplitV3::Initialise()
{
    const int N = m_N;
    for (int c = 0; c < m_channels; ++c)
    {
        m_input[c] = vecop_alloc(m_bufferSize);
        vecop_zero(m_input[c], m_bufferSize);
        // Only a frame of overlap is ever held.
        m_wholeOverlap[c] = vecop_alloc(N);
        m_upperOverlap[c] = vecop_alloc(N);
        vecop_zero(m_wholeOverlap[c], N);
        vecop_zero(m_upperOverlap[c], N);
    }
    m_work = vecop_alloc(N);
    m_work2 = vecop_alloc(N);
    m_envelopeFrame = vecop_alloc(N);
    vecop_zero(m_work, N);
    vecop_zero(m_work2, N);
    vecop_zero(m_envelopeFrame, N);
    m_window = vecop_alloc(N);
    // Each window is sqrt(1/N)·sin(πj/N). Applied twice it gives sin²/N, and two frames a hop
    // apart sum to 1/N because sin² + cos² = 1. The unshifted path's factor N cancels that.
    const float scale = std::sqrt(1.0f / static_cast<float>(N));
    for (int j = 0; j < N; ++j)
        m_window[j] = scale * std::sin(3.1415927f * static_cast<float>(j) / static_cast<float>(N));
    if (vecop_fft_create(&m_fft, N, 1, 0) != kWarpOk)
        throw std::bad_alloc();
    if (CSpectralEnvelopeV3::Create(&m_envelope, N) != kWarpOk)
        throw std::bad_alloc();
    // The default order is 128 at 44100, scaled by the rate, so 48000 gives 139.
    ApplyOrder(static_cast<int>(m_sampleRate / 44100.0f * 128.0f));
    Reset();
}

void CFFTSplitV3::ApplyOrder(int o)
{
    // N 2048 with order 128 gives 16 low bins that keep their own envelope value.
    if (o > m_N / 4)
        o = m_N / 4;
    m_envelope->SetOrder(o);
    m_envelopeBins = o > 0 && m_N / o >= 1 ? m_N / o : 0;
}

void CFFTSplitV3::SetEnvelopeOrder(int order)
{
    // Capped in float: a huge order must not overflow the conversion (ApplyOrder caps at N / 4).
    const float o = static_cast<float>(order > 16 ? order : 16) * m_sampleRate / 44100.0f;
    const float cap = static_cast<float>(m_N / 4);
    ApplyOrder(static_cast<int>(o < cap ? o : cap));
}

int CFFTSplitV3::GetEnvelopeOrder() const
{
    return m_envelope->GetOrder();
}

int CFFTSplitV3::SetEnvelopeShiftFactor(float factor)
{
    if (!std::isfinite(factor) || factor <= 0.0f || factor > kMaxEnvelopeShift)
        return kWarpErrArgument;
    m_shift = factor;
    return kWarpOk;
}

void CFFTSplitV3::Reset()
{
    for (int c = 0; c < m_channels; ++c)
    {
        m_channelSplitBin[c] = static_cast<float>(m_splitBin);
        vecop_zero(m_input[c], m_bufferSize); // also what a flush without input reads
        vecop_zero(m_wholeOverlap[c], m_N);
        vecop_zero(m_upperOverlap[c], m_N);
    }
    m_inputFill = m_N / 2;
    m_outputFill = m_N / 2;
    // Reset also returns the shift factor to 1.
    m_shift = 1.0f;
    vecop_zero(m_work, m_N);
}

void CFFTSplitV3::ZeroBelowSplit(float* X, int b) const
{
    // f is the ramp width in bins: 16 for N of 1088 or more, else N/64, so 512 gives 8.
    const int f = m_N >= 1088 ? 16 : (m_N >> 6);
    // Each bin is a pair of floats, so 2b - f floats clear the bins below b - f/2, and the next
    // f/2 bins get gains 2i/f. With N 2048 and b 46, bins 0..37 are zeroed, 38..45 scale by 0,
    // 0.125, …, 0.875, and bin 46 upward is kept.
    const int cleared = 2 * b - f;
    if (cleared > 0)
        vecop_zero(X, cleared < m_N ? cleared : m_N);
    for (int i = 0; i < f / 2; ++i)
    {
        int k = b - f / 2 + i;
        // Clamping to 0 means a split below f/2 ramps bin 0 again instead of indexing before the
        // array.
        if (k < 0)
            k = 0;
        if (2 * k + 1 >= m_N)
            break;
        const float gain = static_cast<float>(2 * i) / static_cast<float>(f);
        X[2 * k] *= gain;
        X[2 * k + 1] *= gain;
    }
}

void CFFTSplitV3::ApplyEnvelopeShift(const float* e, float* X, float shift) const
{
    const int half = m_N / 2;
    // Bins below m_envelopeBins take their own envelope value. A higher bin k takes the value at
    // bin m = round(k·shift), read from e[2m]: at shift 1.5, bin 100 uses e[300].
    const int kept = m_envelopeBins < half ? m_envelopeBins : half;
    for (int k = 0; k < kept; ++k)
    {
        X[2 * k] *= e[2 * k];
        X[2 * k + 1] *= e[2 * k];
    }
    for (int k = kept; k < half; ++k)
    {
        // The source bin is compared in float: past the top of the frame means no gain.
        const float m = std::floor(static_cast<float>(k) * shift + 0.5f);
        // A source bin past the top of the frame gives gain 0.
        const float g = 2.0f * m < static_cast<float>(m_N) ? e[2 * static_cast<int>(m)] : 0.0f;
        X[2 * k] *= g;
        X[2 * k + 1] *= g;
    }
}

int CFFTSplitV3::Process(float* const* input, float* const* whole, float* const* upper, int n, float offset)
{
    const int N = m_N;
    const int hop = m_hop;
    if (input != nullptr)
    {
        if (n < 0)
            n = 0;
        // Input beyond the buffer's free room is cut.
        const int room = m_bufferSize - m_inputFill;
        if (n > room)
            n = room;
        for (int c = 0; c < m_channels; ++c)
        {
            float* dst = m_input[c] + m_inputFill;
            const float* src = input[c];
            // A NaN or infinite sample becomes 0: it would otherwise reach every band and the
            // PSOLA branch's filters, whose state would never recover.
            for (int i = 0; i < n; ++i)
                dst[i] = (std::isfinite(src[i]) ? src[i] : 0.0f) + offset;
        }
        m_inputFill += n;
    }
    else
    {
        // With null input the fill advances over zeros already in the buffer, since Reset and
        // every hop zero the free tail.
        m_inputFill += hop;
        if (m_inputFill > m_bufferSize)
            m_inputFill = m_bufferSize;
    }
    if (m_inputFill < N)
        return 0;
    int written = 0;
    const float scaleN = static_cast<float>(N);
    // From fill 512 with N 1024, adding 2048 frames gives 2560, so four frames run and 2048 frames
    // are written; each output must hold that many.
    while (m_inputFill >= N)
    {
        for (int c = 0; c < m_channels; ++c)
        {
            float* x = m_input[c];
            std::memcpy(m_work, x, sizeof(float) * static_cast<size_t>(N));
            vecop_mul(m_work, m_window, N);
            m_fft->Forward(m_work, m_work);
            // With a shift, the spectrum is divided by its envelope and scaled by the shifted
            // envelope. The whole band is its inverse, and the upper band below starts from the
            // same altered spectrum.
            if (m_shift != 1.0f)
            {
                vecop_magnitude(m_work2, m_work, N / 2);
                m_envelope->ComputeEnvelope(m_work2, m_envelopeFrame);
                vecop_div(m_work, m_envelopeFrame, N);
                ApplyEnvelopeShift(m_envelopeFrame, m_work, m_shift);
                m_fft->Inverse(m_work2, m_work);
            }
            else
            {
                // Without a shift the whole band skips the transforms: it is the input frame times
                // N and the analysis window, with the synthesis window applied below.
                std::memcpy(m_work2, x, sizeof(float) * static_cast<size_t>(N));
                vecop_mul_const(m_work2, scaleN, N);
                vecop_mul(m_work2, m_window, N);
            }
            vecop_mul(m_work2, m_window, N);
            vecop_add(m_wholeOverlap[c], m_work2, N);
            // The split bin is reloaded from m_splitBin every frame.
            m_channelSplitBin[c] = static_cast<float>(m_splitBin);
            ZeroBelowSplit(m_work, static_cast<int>(std::floor(m_channelSplitBin[c])));
            m_fft->Inverse(m_work, m_work);
            vecop_mul(m_work, m_window, N);
            vecop_add(m_upperOverlap[c], m_work, N);
        }
        // The first hop of each overlap is now complete and is copied out at written. The overlaps
        // then move down by m_outputFill, half a frame, with the vacated part zeroed. The input
        // moves down by a hop.
        m_inputFill -= hop;
        for (int c = 0; c < m_channels; ++c)
        {
            std::memmove(m_input[c], m_input[c] + hop, sizeof(float) * static_cast<size_t>(m_inputFill));
            vecop_zero(m_input[c] + m_inputFill, hop);
            std::memcpy(whole[c] + written, m_wholeOverlap[c], sizeof(float) * static_cast<size_t>(hop));
            std::memcpy(upper[c] + written, m_upperOverlap[c], sizeof(float) * static_cast<size_t>(hop));
            std::memmove(m_wholeOverlap[c], m_wholeOverlap[c] + hop,
                         sizeof(float) * static_cast<size_t>(m_outputFill));
            vecop_zero(m_wholeOverlap[c] + m_outputFill, N - m_outputFill);
            std::memmove(m_upperOverlap[c], m_upperOverlap[c] + hop,
                         sizeof(float) * static_cast<size_t>(m_outputFill));
            vecop_zero(m_upperOverlap[c] + m_outputFill, N - m_outputFill);
        }
        written += hop;
    }
    return written;
}
