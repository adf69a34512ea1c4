/*
 * Runs the vector library's real-FFT kernels behind the CwlfFFT_If interface, with one class per
 * SIMD level, all sharing CwlfFFTLevel. Each level class only chooses a FftKernelSet. SetUp
 * allocates the window and the frame copy, then InitTransform asks the kernel for its buffer
 * sizes, allocates those buffers and builds the set-up record m_spec. If that fails, m_spec stays
 * null, UsesKernel reports false and createFftObject deletes the object, so a handed-out object
 * starts with a set-up record.
 */
#include "WlfFFTLevels.h"

#include "EngineCodes.h"
#include "VecOps.h"

#include <cstring>

namespace
{
// The last field is the byte alignment passed to engine_alloc for the kernel's buffers: 32 for AVX
// and 16 for both SSE sets.
const FftKernelSet kAvxKernels = {vec_fft_get_size_avx, vec_fft_init_avx, vec_fft_forward_avx,
                                  vec_fft_inverse_avx, 32};
const FftKernelSet kSse42Kernels = {vec_fft_get_size_sse42, vec_fft_init_sse42, vec_fft_forward_sse42,
                                    vec_fft_inverse_sse42, 16};
const FftKernelSet kSse3Kernels = {vec_fft_get_size_sse3, vec_fft_init_sse3, vec_fft_forward_sse3,
                                   vec_fft_inverse_sse3, 16};

constexpr int kNoScaling = VecFftNoScaling; // the engine scales spectra itself
constexpr int kHint = 1;

// Frees the block if present and nulls the pointer, so a second call on the same block does
// nothing.
void freeBlock(void*& block)
{
    if (block != nullptr)
        engine_free(block);
    block = nullptr;
}
} // namespace

CwlfFFTLevel::CwlfFFTLevel(const FftKernelSet& kernels, int frameLength, int zeroPadFactor, int windowType)
    : CwlfFFT_If(frameLength, zeroPadFactor, windowType), m_kernels(kernels)
{
}

CwlfFFTLevel::~CwlfFFTLevel()
{
    vecop_free(&m_frame);
    // Inside the destructor this virtual call resolves to CwlfFFTLevel::FreeTransform, which
    // releases the kernel's buffers.
    FreeTransform();
}

void CwlfFFTLevel::SetUp()
{
    CwlfFFT_If::SetUp(); // window, built for the window type
    m_frame = vecop_alloc(m_fftSize);
    vecop_zero(m_frame, m_fftSize);
    // A failed kernel build sets an error bit in m_status and leaves m_spec null; createFftObject
    // sees this through UsesKernel.
    m_status |= InitTransform();
}

int CwlfFFTLevel::InitTransform()
{
    // After CheckSizes the FFT size is a power of two, so 2^order equals it exactly: 4096 gives
    // 12.
    const int order = OrderOf(m_fftSize);
    int specBytes = 0, initBytes = 0, workBytes = 0;
    const int align = m_kernels.alignment;
    if (m_kernels.getSize(order, kNoScaling, kHint, &specBytes, &initBytes, &workBytes) == VEC_OK)
    {
        m_specBuffer = engine_alloc(specBytes, align);
        // The init and work buffers are allocated only when the kernel reports a positive size;
        // otherwise null is passed to the kernel.
        m_initBuffer = initBytes > 0 ? engine_alloc(initBytes, align) : nullptr;
        m_workBuffer = workBytes > 0 ? engine_alloc(workBytes, align) : nullptr;
        FftRealSpec* spec = nullptr;
        if (m_kernels.init(&spec, order, kNoScaling, kHint, m_specBuffer, m_initBuffer) == VEC_OK)
            m_spec = spec;
    }
    // A failure in either getSize or init lands here with m_spec null. All three blocks are
    // released, so a refused object holds no kernel memory.
    if (m_spec == nullptr)
    {
        freeBlock(m_workBuffer);
        freeBlock(m_initBuffer);
        freeBlock(m_specBuffer);
        return kWarpErrArgument;
    }
    return 0;
}

void CwlfFFTLevel::FreeTransform()
{
    m_spec = nullptr;
    freeBlock(m_workBuffer);
    freeBlock(m_initBuffer);
    freeBlock(m_specBuffer);
}

void CwlfFFTLevel::Forward(float* dst, const float* src)
{
    // The kernels take any float alignment and work in place: an unpadded, unwindowed frame
    // goes to them as it is, without the working copy.
    if (m_fftSize == m_frameLength && m_windowType == 0)
    {
        // Without a set-up record the call leaves dst untouched.
        if (m_spec != nullptr)
            m_kernels.forward(src, dst, m_spec, m_workBuffer);
        return;
    }
    std::memcpy(m_frame, src, sizeof(float) * static_cast<size_t>(m_frameLength));
    // Zeroes only when there is padding; with pad factor 1 the copy already fills the frame.
    if (m_fftSize > m_frameLength)
        vecop_zero(m_frame + m_frameLength, m_fftSize - m_frameLength);
    if (m_windowType != 0)
        vecop_mul(m_frame, m_window, m_frameLength);
    if (m_spec != nullptr)
        m_kernels.forward(m_frame, dst, m_spec, m_workBuffer);
}

void CwlfFFTLevel::Inverse(float* dst, const float* src)
{
    if (m_spec == nullptr)
        return;
    if (m_fftSize == m_frameLength) // dst takes the whole result
    {
        m_kernels.inverse(src, dst, m_spec, m_workBuffer);
        return;
    }
    // Padded sizes go through m_frame, so only the first frame-length samples reach dst, which may
    // be shorter than the FFT size.
    m_kernels.inverse(src, m_frame, m_spec, m_workBuffer);
    std::memcpy(dst, m_frame, sizeof(float) * static_cast<size_t>(m_frameLength));
}

CwlfFFTAVX::CwlfFFTAVX(int frameLength, int zeroPadFactor, int windowType)
    : CwlfFFTLevel(kAvxKernels, frameLength, zeroPadFactor, windowType)
{
}

CwlfFFTSSE4::CwlfFFTSSE4(int frameLength, int zeroPadFactor, int windowType)
    : CwlfFFTLevel(kSse42Kernels, frameLength, zeroPadFactor, windowType)
{
}

CwlfFFTSSE3::CwlfFFTSSE3(int frameLength, int zeroPadFactor, int windowType)
    : CwlfFFTLevel(kSse3Kernels, frameLength, zeroPadFactor, windowType)
{
}

int vecop_fft_create_avx(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType)
{
    return createFftObject<CwlfFFTAVX>(out, frameLength, zeroPadFactor, windowType);
}
int vecop_fft_destroy_avx(CwlfFFT_If** object)
{
    return destroyFftObject<CwlfFFTAVX>(object);
}
int vecop_fft_create_sse4(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType)
{
    return createFftObject<CwlfFFTSSE4>(out, frameLength, zeroPadFactor, windowType);
}
int vecop_fft_destroy_sse4(CwlfFFT_If** object)
{
    return destroyFftObject<CwlfFFTSSE4>(object);
}
int vecop_fft_create_sse3(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType)
{
    return createFftObject<CwlfFFTSSE3>(out, frameLength, zeroPadFactor, windowType);
}
int vecop_fft_destroy_sse3(CwlfFFT_If** object)
{
    return destroyFftObject<CwlfFFTSSE3>(object);
}
int vecop_fft_create_sse2(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType)
{
    // This slot makes CwlfFFTSSE2, which runs the SSE3 kernels. Its destroy slot checks the exact
    // type, so it refuses plain CwlfFFTSSE3 objects.
    return createFftObject<CwlfFFTSSE2>(out, frameLength, zeroPadFactor, windowType);
}
int vecop_fft_destroy_sse2(CwlfFFT_If** object)
{
    return destroyFftObject<CwlfFFTSSE2>(object);
}
