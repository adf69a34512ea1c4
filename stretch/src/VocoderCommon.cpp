#include "VocoderCommon.h"

#include "VecOps.h"

#include <cstring>

CFFT::CFFT(int length)
{
    const int made = vecop_fft_create(&m_fft, length, 1, 0);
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
    const float step = kVocTwoPi / static_cast<float>(N - 1);
    for (int i = 0; i < N; ++i)
        angles[i] = static_cast<float>(i) * step;
    vecop_sin_cos(sines, cosTable, angles, N);
}

void BuildHammingPower(float* window, float* work, const float* cosTable, int N, int power)
{
    std::memcpy(work, cosTable, sizeof(float) * static_cast<size_t>(N));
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
    if (shift >= n)
    {
        vecop_zero(data, n);
        return;
    }
    std::memmove(data, data + shift, sizeof(float) * static_cast<size_t>(n - shift));
    vecop_zero(data + n - shift, shift);
}
