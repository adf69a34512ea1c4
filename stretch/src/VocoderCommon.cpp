/*
 * Implements the shared vocoder steps declared in VocoderCommon.h: the FFT holder, the cosine and
 * Hamming-power windows, accumulator shifting and the per-frame phase analysis. Vector work goes
 * through the vecop table. VocAnalysePhase is the only step that keeps state across frames: it
 * replaces the stored analysis phase and rotates the magnitude history so that the newest frame
 * sits at history[0].
 */
#include "VocoderCommon.h"

#include "VecOps.h"

#include <cstring>

CFFT::CFFT(int length)
{
    const int made = vecop_fft_create(&m_fft, length, 1, 0);
    // A nonzero status and a null object are both treated as failure.
    if (made != 0 || m_fft == nullptr)
        throw std::bad_alloc();
}

CFFT::~CFFT()
{
    if (m_fft != nullptr)
        vecop_fft_destroy(&m_fft);
}

void BuildCosineTable(float* cosTable, float* angles, float* sines, int N)
{
    // Dividing by N - 1 puts the last angle at exactly 2 pi, so both ends of the window match. For
    // example, N = 5 gives steps of pi/2 from 0 to 2 pi.
    const float step = kVocTwoPi / static_cast<float>(N - 1);
    for (int i = 0; i < N; ++i)
        angles[i] = static_cast<float>(i) * step;
    vecop_sin_cos(sines, cosTable, angles, N);
}

void BuildHammingPower(float* window, float* work, const float* cosTable, int N, int power)
{
    std::memcpy(work, cosTable, sizeof(float) * static_cast<size_t>(N));
    // Builds 0.53836 - 0.46164 cos. The window starts as one copy and is multiplied by it power -
    // 1 times, so power 3 takes two multiplies and power <= 1 leaves the plain Hamming window.
    vecop_mul_const(work, -0.46164f, N);
    vecop_add_const(work, 0.53836f, N);
    std::memcpy(window, work, sizeof(float) * static_cast<size_t>(N));
    for (int i = 1; i < power; ++i)
        vecop_mul(window, work, N);
}

void ShiftLeft(float* data, int n, int shift)
{
    if (shift <= 0)
        return;
    // A shift that covers the whole buffer only zeroes it, which avoids a copy with a negative
    // length.
    if (shift >= n)
    {
        vecop_zero(data, n);
        return;
    }
    // memmove is needed because the source and destination overlap.
    std::memmove(data, data + shift, sizeof(float) * static_cast<size_t>(n - shift));
    vecop_zero(data + n - shift, shift);
}

int VocNextPowerOfTwo(int n)
{
    int p = 1;
    // Returns 1 for n <= 1; n = 1000 gives 1024.
    while (p < n)
        p <<= 1;
    return p;
}

void VocCopyFloats(float* dst, const float* src, int n)
{
    std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(n));
}

void VocAnalysePhase(int c, int H, const VocPhaseAnalysisBuffers& b)
{
    float* scratch = b.phaseScratch.Channel(0);
    const float* spectrum = b.spectrum.Channel(c);
    float* magnitude = b.magnitude.Channel(c);
    // Every channel writes its phase into the scratch of channel 0.
    vecop_phase(scratch, spectrum, H);
    vecop_magnitude(magnitude, spectrum, H);
    // The packed spectrum keeps the real DC and Nyquist values in slots 0 and 1, so their
    // magnitudes come from those values, halved.
    magnitude[0] = std::fabs(spectrum[0]) * 0.5f;
    magnitude[H] = std::fabs(spectrum[1]) * 0.5f;
    if (c == 0)
    {
        float* previous = b.analysisPhase.Channel(0);
        const float* advance = b.expectedAdvance.Channel(0);
        // previous becomes scratch - (previous + advance): the deviation of this frame's phase
        // from the expected advance.
        vecop_add(previous, advance, H);
        vecop_mul_const(previous, -1.0f, H);
        vecop_add(previous, scratch, H);
        float* frequency = b.instantFrequency.Channel(0);
        vecop_wrap_phase(frequency, previous, H);
        frequency[0] = 0.0f;
        // Once wrapped, with the DC bin set to 0, the expected advance is added back to give
        // radians per hop.
        vecop_add(frequency, advance, H);
        float** history = b.magnitudeHistory.Channels();
        float* oldest = history[kVocHistoryFrames - 1];
        // Rotates the pointers so the oldest buffer is reused for the newest frame without
        // allocating.
        std::memmove(history + 1, history, sizeof(float*) * (kVocHistoryFrames - 1));
        history[0] = oldest;
        VocCopyFloats(oldest, magnitude, H + 1);
    }
    // These are set after the channel-0 step, which therefore read the phase as vecop_phase left
    // it. The stored phase is 0 or pi, by sign.
    scratch[0] = spectrum[0] >= 0.0f ? 0.0f : kVocPi;
    scratch[H] = spectrum[1] >= 0.0f ? 0.0f : kVocPi;
    VocCopyFloats(b.analysisPhase.Channel(c), scratch, H + 1);
}

void VocBuildExpectedAdvance(float* advance, int L, int analysisHop)
{
    for (int k = 0; k < L; ++k)
        advance[k] = static_cast<float>(k);
    // With L = 4096 and a hop of 512, bin k advances by k pi/4.
    vecop_mul_const(advance, static_cast<float>(analysisHop) * kVocTwoPi / static_cast<float>(L), L);
}

void VocZeroPhaseFrame(float* dst, const float* frame, const float* window, int half, int L)
{
    VocCopyFloats(dst, frame + half, half);
    vecop_mul(dst, window + half, half);
    // With half = 1024 and L = 4096, the first half lands at dst + 3072.
    VocCopyFloats(dst + L - half, frame, half);
    vecop_mul(dst + L - half, window, half);
}

void VocForwardScaled(CwlfFFT_If* fft, float* spectrum, const float* frame, int L)
{
    fft->Forward(spectrum, frame);
    vecop_mul_const(spectrum, 1.0f / static_cast<float>(L), L);
}

void VocScatterRotations(CTBuffer<float>& sinCos, const int* peakList, int peakCount, float* rotation,
                         float* rotCos, float* rotSin)
{
    const float* angles = sinCos.Channel(0);
    vecop_sin_cos(sinCos.Channel(1), sinCos.Channel(2), angles, peakCount);
    const float* sines = sinCos.Channel(1);
    const float* cosines = sinCos.Channel(2);
    for (int i = 0; i < peakCount; ++i)
    {
        const int p = peakList[i];
        rotation[p] = angles[i];
        rotSin[p] = sines[i];
        rotCos[p] = cosines[i];
    }
}

void VocEmitHop(float* const* out, int c, float* accumulator, int N, int hs)
{
    // With no output, or no output for this channel, the hop is dropped, but the accumulator still
    // moves on.
    if (out != nullptr && out[c] != nullptr)
        VocCopyFloats(out[c], accumulator, hs);
    ShiftLeft(accumulator, N, hs);
}
