// The FFT classes of the SIMD levels: each runs its level's real-FFT kernels of the vector
// library (AVX, SSE4.2, SSE3; the SSE2 level runs the SSE3 kernels, which are built for the
// x86-64 baseline). Same contract as every CwlfFFT_If: packed spectrum, unscaled both ways.
// Made and destroyed only through the operation table of the level that installed them.
#pragma once

#include "WlfFFT.h"

#include <vec_fft.h>

// The four kernels of one real-FFT copy and the alignment of its buffers.
struct FftKernelSet
{
    VecStatus (*getSize)(int order, int flag, int hint, int* specBytes, int* initBytes, int* workBytes);
    VecStatus (*init)(FftRealSpec** spec, int order, int flag, int hint, void* specBuffer, void* initBuffer);
    VecStatus (*forward)(const float* src, float* dst, const FftRealSpec* spec, void* work);
    VecStatus (*inverse)(const float* src, float* dst, const FftRealSpec* spec, void* work);
    int alignment;
};

// What the four level classes share: the kernel's set-up record and its three buffers, and a
// frame buffer (the transforms' working copy). The kernels build every size the engine can ask
// for (up to 2^26); a size a kernel refuses is refused by the create slot (5000003), never
// transformed some other way.
class CwlfFFTLevel : public CwlfFFT_If
{
public:
    ~CwlfFFTLevel() override;

    void Forward(float* dst, const float* src) override;
    void Inverse(float* dst, const float* src) override;
    int InitTransform() override;
    void FreeTransform() override;
    void SetUp() override;

    // True when the level's kernel built its set-up record (the object can transform).
    bool UsesKernel() const { return m_spec != nullptr; }

protected:
    CwlfFFTLevel(const FftKernelSet& kernels, int frameLength, int zeroPadFactor, int windowType);

private:
    const FftKernelSet& m_kernels;
    int m_status = 0;
    FftRealSpec* m_spec = nullptr;
    void* m_workBuffer = nullptr;
    void* m_initBuffer = nullptr;
    void* m_specBuffer = nullptr;
    float* m_frame = nullptr;
};

class CwlfFFTAVX final : public CwlfFFTLevel
{
public:
    CwlfFFTAVX(int frameLength, int zeroPadFactor, int windowType);
};

class CwlfFFTSSE4 final : public CwlfFFTLevel
{
public:
    CwlfFFTSSE4(int frameLength, int zeroPadFactor, int windowType);
};

class CwlfFFTSSE3 : public CwlfFFTLevel
{
public:
    CwlfFFTSSE3(int frameLength, int zeroPadFactor, int windowType);
};

// The methods of CwlfFFTSSE3; a class of its own so that each level destroys only its objects.
class CwlfFFTSSE2 final : public CwlfFFTSSE3
{
public:
    using CwlfFFTSSE3::CwlfFFTSSE3;
};

// The two FFT slots of each level: 5000003 for sizes no class accepts, and for destroying an
// object of another class (a CwlfFFTSSE2 is not a CwlfFFTSSE3) or a null one.
int vecop_fft_create_avx(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType);
int vecop_fft_destroy_avx(CwlfFFT_If** object);
int vecop_fft_create_sse4(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType);
int vecop_fft_destroy_sse4(CwlfFFT_If** object);
int vecop_fft_create_sse3(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType);
int vecop_fft_destroy_sse3(CwlfFFT_If** object);
int vecop_fft_create_sse2(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType);
int vecop_fft_destroy_sse2(CwlfFFT_If** object);
