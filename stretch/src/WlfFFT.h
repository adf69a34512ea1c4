// Real FFT objects of the engine. Objects are made and destroyed only through the table's
// vecop_fft_create / vecop_fft_destroy, so the selected processor level decides the class.
// Spectra are packed: N floats, [0] DC, [1] Nyquist, then re/im of bins 1..N/2-1, with
// X(k) = sum x(j) e^(-2 pi i j k / N). Neither direction is scaled: forward then inverse
// returns the frame times N.
#pragma once

#include "EngineCodes.h"
#include "EngineMemory.h"

#include <typeinfo>

class CwlfFFT_If : public CEngineObject
{
public:
    CwlfFFT_If(int frameLength, int zeroPadFactor, int windowType);
    ~CwlfFFT_If() override;

    // frame-length samples in (zero-padded to the FFT size, windowed unless type 0), packed
    // spectrum out; dst may equal src (then src holds FFT-size floats).
    virtual void Forward(float* dst, const float* src) = 0;
    // Packed spectrum in (unchanged), the first frame-length samples of the result out.
    virtual void Inverse(float* dst, const float* src) = 0;
    virtual int InitTransform() = 0;
    virtual void FreeTransform() = 0;
    // Allocates the window and the class's buffers; called once by the create operation.
    virtual void SetUp();

    void BuildWindow(int windowType);
    static int OrderOf(int n);
    // 0, or 5000003 for sizes no class accepts (shared by every level's create operation).
    static int CheckSizes(int frameLength, int zeroPadFactor);

    int FftSize() const { return m_fftSize; }
    int FrameLength() const { return m_frameLength; }
    int WindowType() const { return m_windowType; }
    const float* Window() const { return m_window; }

protected:
    int m_fftSize;
    int m_frameLength;
    float* m_window = nullptr;
    int m_windowType;
};

// Plain implementation of the generic level.
class CwlfFFTGen final : public CwlfFFT_If
{
public:
    using CwlfFFT_If::CwlfFFT_If;
    ~CwlfFFTGen() override;

    void Forward(float* dst, const float* src) override;
    void Inverse(float* dst, const float* src) override;
    int InitTransform() override { return 0; }
    void FreeTransform() override {}
    void SetUp() override;

private:
    int* m_workTable = nullptr;
    float* m_twiddles = nullptr;
    float* m_inverseBuffer = nullptr;
};

// In-place real transform of N (a power of two, at least 4) floats. Forward (+1) gives the
// packed spectrum; inverse (-1) takes one and gives N/2 times the time signal. The tables are
// built on first use inside ip (2 + sqrt(N/2) ints) and w (N floats).
void RealFft(int N, int direction, float* a, int* ip, float* w);

// Cross-correlation object: only its creation lives here; the correlation belongs to PSOLA.
class CwlfCcf_If : public CEngineObject
{
public:
    ~CwlfCcf_If() override;

    int Length() const { return m_length; }
    int Mode() const { return m_mode; }
    // Writes lengths[0] + lengths[1] - 1 values (lags -(min-1) upward) to out when it is not
    // null; normalised by min(length) and both standard deviations unless the mode is 2.
    // Defined beside the PSOLA analysis, its one user.
    void CrossCorrelate(float* out, const float* a, const float* b, const int lengths[2]);
    int FftSize() const { return m_fftSize; }
    CwlfFFT_If* Fft() const { return m_fft; }

private:
    friend int vecop_ccf_create_generic(CwlfCcf_If**, int, int);
    int m_length = 0;
    int m_mode = 0;
    int m_fftSize = 0;
    CwlfFFT_If* m_fft = nullptr;
    float* m_work1 = nullptr;
    float* m_work2 = nullptr;
};

// The create and destroy slots of every level, in one shape; T is the level's class. Sizes no
// class accepts give 5000003 and no object (CheckSizes also refuses counts <= 0); so does a
// class with UsesKernel() whose kernel refused the size, rather than hand out an object that
// cannot transform. std::bad_alloc from SetUp passes through, nothing kept.
template <typename T>
int createFftObject(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    const int check = CwlfFFT_If::CheckSizes(frameLength, zeroPadFactor);
    if (check != kWarpOk)
        return check;
    auto* fft = new T(frameLength, zeroPadFactor, windowType);
    try
    {
        fft->SetUp();
    }
    catch (...)
    {
        delete fft;
        throw;
    }
    if constexpr (requires(const T& made) { made.UsesKernel(); })
    {
        if (!fft->UsesKernel())
        {
            delete fft;
            return kWarpErrArgument;
        }
    }
    *out = fft;
    return kWarpOk;
}

// The exact class decides: a level destroys only its own objects (a CwlfFFTSSE2 is not a
// CwlfFFTSSE3), and refuses a null one.
template <typename T> int destroyFftObject(CwlfFFT_If** object)
{
    if (object == nullptr || *object == nullptr || typeid(**object) != typeid(T))
        return kWarpErrArgument;
    delete *object;
    *object = nullptr;
    return kWarpOk;
}

int vecop_fft_create_generic(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType);
int vecop_fft_destroy_generic(CwlfFFT_If** object);
int vecop_ccf_create_generic(CwlfCcf_If** out, int length, int normalisation);
