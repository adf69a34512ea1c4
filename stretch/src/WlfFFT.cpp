/*
 * Implements the generic-level real FFT and the parts shared by every level's FFT object: window
 * building, size checks and creation of the cross-correlation object. RealFft treats N real
 * samples as M = N/2 complex pairs, runs an in-place radix-2 complex transform over them and
 * untangles the result into the packed real spectrum; the inverse runs those steps backwards.
 * CwlfFFTGen::SetUp must run before Forward or Inverse, since it allocates the window, the ip/w
 * tables that RealFft fills on first use, and the buffer that keeps Inverse off its input.
 */
#include "WlfFFT.h"

#include "EngineCodes.h"
#include "VecOps.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

bool isPowerOfTwo(int v)
{
    // v & (v - 1) clears the lowest set bit, so the result is zero only when exactly one bit is
    // set: 8 & 7 = 0, but 12 & 11 = 8. The v > 0 test refuses zero and negatives.
    return v > 0 && (v & (v - 1)) == 0;
}

// Tables: w[2m], w[2m+1] = cos, sin of 2 pi m / N for m < N/2 (N floats). Built in double and
// rounded once, so every twiddle is the nearest float.
void buildTables(int N, int* ip, float* w)
{
    // ip[0] records the size the tables were built for. SetUp zeroes it, so the first call builds
    // the tables and later calls of the same size return here at once.
    if (ip[0] >= N)
        return;
    const double step = 6.283185307179586476925286766559 / N;
    for (int m = 0; m < N / 2; ++m)
    {
        w[2 * m] = static_cast<float>(std::cos(step * m));
        w[2 * m + 1] = static_cast<float>(std::sin(step * m));
    }
    ip[0] = N;
    ip[1] = N / 4;
}

// Complex transform of M interleaved pairs in place; sign -1 forward (e^-i), +1 inverse.
// Twiddle e^(-+2 pi i j / len) is table entry m = j * N / len (N = 2M).
void complexFft(int M, float sign, float* a, const float* w)
{
    // Bit-reversal permutation: j steps through the bit-reversed counterpart of i by adding one at
    // the top bit and carrying downward. For M = 8, i = 1 pairs with j = 4 and i = 3 with j = 6.
    // Swapping only when i < j moves each pair once.
    for (int i = 0, j = 0; i < M; ++i)
    {
        if (i < j)
        {
            std::swap(a[2 * i], a[2 * j]);
            std::swap(a[2 * i + 1], a[2 * j + 1]);
        }
        int bit = M >> 1;
        while (bit > 0 && (j & bit) != 0)
        {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
    const int N = 2 * M;
    // Butterfly stages run from length 2 up to M. A length-len stage uses table entry j * N/len;
    // with N = 16 and len = 8 the stride is 2, giving entries 0, 2, 4 and 6, always below N/2.
    for (int len = 2; len <= M; len <<= 1)
    {
        const int half = len / 2;
        const int stride = N / len;
        for (int start = 0; start < M; start += len)
            for (int j = 0; j < half; ++j)
            {
                const float wr = w[2 * j * stride];
                // The table holds cos and +sin. Scaling sin by sign gives the conjugate twiddle
                // for the forward pass (-1) and the plain one for the inverse (+1).
                const float wi = sign * w[2 * j * stride + 1];
                float* u = a + 2 * (start + j);
                float* v = a + 2 * (start + j + half);
                const float vr = v[0] * wr - v[1] * wi;
                const float vi = v[0] * wi + v[1] * wr;
                v[0] = u[0] - vr;
                v[1] = u[1] - vi;
                u[0] += vr;
                u[1] += vi;
            }
    }
}
} // namespace

void RealFft(int N, int direction, float* a, int* ip, float* w)
{
    buildTables(N, ip, w);
    const int M = N / 2;
    if (direction >= 0)
    {
        // The even and odd samples form M complex values; split their transform into the
        // spectrum of the real sequence: X(k) = E + W^k O, X(M-k) = conj(E - W^k O).
        complexFft(M, -1.0f, a, w);
        // Bins k and M-k are untangled together, so the loop stops below M/2. Bin 0, the Nyquist
        // bin and bin M/2 are finished after it. For N = 8 (M = 4) only k = 1 runs.
        for (int k = 1; k < M / 2; ++k)
        {
            float* zk = a + 2 * k;
            float* zc = a + 2 * (M - k);
            const float er = 0.5f * (zk[0] + zc[0]);
            const float ei = 0.5f * (zk[1] - zc[1]);
            const float orr = 0.5f * (zk[1] + zc[1]);
            const float oi = -0.5f * (zk[0] - zc[0]);
            const float c = w[2 * k], s = w[2 * k + 1]; // W^k = c - i s
            const float tr = c * orr + s * oi;
            const float ti = c * oi - s * orr;
            zk[0] = er + tr;
            zk[1] = ei + ti;
            zc[0] = er - tr;
            zc[1] = -(ei - ti);
        }
        // Z(0) = E(0) + i O(0), with both sums real, so the DC bin is their sum and the Nyquist
        // bin, kept in a[1], is their difference.
        const float r0 = a[0], i0 = a[1];
        a[0] = r0 + i0;
        a[1] = r0 - i0;
        // At k = M/2 the two pairs coincide and W^(M/2) = -i, so X(M/2) = conj Z(M/2). Only its
        // imaginary part, at float index M + 1, changes sign.
        a[M + 1] = -a[M + 1];
    }
    else
    {
        for (int k = 1; k < M / 2; ++k)
        {
            float* xk = a + 2 * k;
            float* xc = a + 2 * (M - k);
            // E = (X(k) + conj X(M-k)) / 2, O = conj(W^k) (X(k) - conj X(M-k)) / 2
            const float er = 0.5f * (xk[0] + xc[0]);
            const float ei = 0.5f * (xk[1] - xc[1]);
            const float dr = 0.5f * (xk[0] - xc[0]);
            const float di = 0.5f * (xk[1] + xc[1]);
            const float c = w[2 * k], s = w[2 * k + 1]; // conj(W^k) = c + i s
            const float orr = c * dr - s * di;
            const float oi = c * di + s * dr;
            // Z(k) = E + i O, Z(M-k) = conj(E - i O)
            xk[0] = er - oi;
            xk[1] = ei + orr;
            xc[0] = er + oi;
            xc[1] = -(ei - orr);
        }
        const float x0 = a[0], xm = a[1];
        a[0] = 0.5f * (x0 + xm);
        a[1] = 0.5f * (x0 - xm);
        a[M + 1] = -a[M + 1];
        // This inverse of size M is unscaled, so each sample comes out M = N/2 times too large;
        // CwlfFFTGen::Inverse doubles it.
        complexFft(M, 1.0f, a, w);
    }
}

CwlfFFT_If::CwlfFFT_If(int frameLength, int zeroPadFactor, int windowType)
    : m_fftSize(frameLength * zeroPadFactor), m_frameLength(frameLength), m_windowType(windowType)
{
}

CwlfFFT_If::~CwlfFFT_If()
{
    vecop_free(&m_window);
}

void CwlfFFT_If::SetUp()
{
    m_window = vecop_alloc(m_frameLength);
    BuildWindow(m_windowType);
}

void CwlfFFT_If::BuildWindow(int windowType)
{
    const int N = m_frameLength;
    float* w = m_window;
    switch (windowType)
    {
        case 0:
            for (int i = 0; i < N; ++i)
                w[i] = 1.0f;
            break;
        case 1:
            for (int i = 0; i < N; ++i)
                w[i] = std::sin(kPi * static_cast<float>(i + 1) / static_cast<float>(N + 1));
            break;
        case 2:
            for (int i = 0; i < N; ++i)
                w[i] =
                    (1.0f - std::cos(kTwoPi * static_cast<float>(i + 1) / static_cast<float>(N + 1))) * 0.5f;
            break;
        case 3:
            for (int i = 0; i < N; ++i)
                w[i] = 0.54f - 0.46f * std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(N - 1));
            break;
        case 4:
            for (int i = 0; i < N; ++i)
            {
                const float x = static_cast<float>(i) / static_cast<float>(N - 1);
                w[i] = 0.42f - 0.5f * std::cos(kTwoPi * x) + 0.08f * std::cos(2.0f * kTwoPi * x);
            }
            break;
        // Triangle (5) or squared triangle (6), built as mirrored halves. Frame lengths that pass
        // CheckSizes are even, so the two halves cover every sample. For N = 4, a = 1.5 and type 5
        // gives 0, 1/3, 1/3, 0.
        case 5:
        case 6:
            if (N < 2)
                break;
            for (int i = 0; i < N / 2; ++i)
            {
                const float a = static_cast<float>(N - 1) * 0.5f;
                float v = 1.0f - (a - static_cast<float>(i)) / a;
                if (windowType == 6)
                    v *= v;
                w[i] = v;
                w[N - 1 - i] = v;
            }
            break;
        case 7:
            vecop_zero(w, N);
            break;
        default:
            break; // left as allocated
    }
}

int CwlfFFT_If::OrderOf(int n)
{
    int order = 0;
    // Finds the smallest order with 2^order >= n, shifting in long long so a large n cannot
    // overflow the shift. Both 1024 and 1000 give 10, and any n <= 1 gives 0.
    while ((1LL << order) < static_cast<long long>(n))
        ++order;
    return order;
}

int CwlfFFT_If::CheckSizes(int frameLength, int zeroPadFactor)
{
    // A power of two that is also a multiple of 4 is at least 4, the smallest size RealFft
    // handles. Because the pad factor is a power of two, the FFT size is one too.
    if (!isPowerOfTwo(frameLength) || frameLength % 4 != 0 || !isPowerOfTwo(zeroPadFactor))
        return kWarpErrArgument;
    // Keeps the FFT size and its byte counts inside int.
    if (static_cast<long long>(frameLength) * zeroPadFactor > (1LL << 26))
        return kWarpErrArgument;
    return kWarpOk;
}

CwlfFFTGen::~CwlfFFTGen()
{
    vecop_free(&m_inverseBuffer);
    if (m_twiddles != nullptr)
        engine_free(m_twiddles);
    if (m_workTable != nullptr)
        engine_free(m_workTable);
}

void CwlfFFTGen::SetUp()
{
    CwlfFFT_If::SetUp();
    const int workEntries = 2 + static_cast<int>(std::sqrt(static_cast<double>(m_fftSize / 2)));
    m_workTable = static_cast<int*>(engine_alloc(engine_bytes<int>(workEntries), 8));
    m_workTable[0] = 0; // tables not built yet
    m_workTable[1] = 0;
    // Holds more than the N floats that buildTables writes: 81 floats for N = 64.
    m_twiddles = static_cast<float*>(engine_alloc(engine_bytes<float>(m_fftSize / 4 * 5 + 1), 8));
    // Inverse copies the spectrum here so that RealFft, which works in place, never overwrites the
    // caller's input.
    m_inverseBuffer = vecop_alloc(m_fftSize);
}

void CwlfFFTGen::Forward(float* dst, const float* src)
{
    // Works in place when dst equals src. Otherwise only the frame-length samples are copied, and
    // the rest of dst is zeroed as padding: for frame 1024 and pad factor 4, 3072 zeros follow the
    // samples.
    if (dst != src)
        std::memcpy(dst, src, sizeof(float) * static_cast<size_t>(m_frameLength));
    vecop_zero(dst + m_frameLength, m_fftSize - m_frameLength);
    // Type 0 is all ones, so the multiply is skipped. The window covers only the real samples,
    // never the padding.
    if (m_windowType != 0)
        vecop_mul(dst, m_window, m_frameLength);
    RealFft(m_fftSize, 1, dst, m_workTable, m_twiddles);
}

void CwlfFFTGen::Inverse(float* dst, const float* src)
{
    std::memcpy(m_inverseBuffer, src, sizeof(float) * static_cast<size_t>(m_fftSize));
    RealFft(m_fftSize, -1, m_inverseBuffer, m_workTable, m_twiddles);
    std::memcpy(dst, m_inverseBuffer, sizeof(float) * static_cast<size_t>(m_frameLength));
    vecop_mul_const(dst, 2.0f, m_frameLength); // the transform's N/2 scaling becomes N
}

int vecop_fft_create_generic(CwlfFFT_If** out, int frameLength, int zeroPadFactor, int windowType)
{
    return createFftObject<CwlfFFTGen>(out, frameLength, zeroPadFactor, windowType);
}

int vecop_fft_destroy_generic(CwlfFFT_If** object)
{
    return destroyFftObject<CwlfFFTGen>(object);
}

CwlfCcf_If::~CwlfCcf_If()
{
    vecop_free(&m_work2);
    vecop_free(&m_work1);
    if (m_fft != nullptr)
        vecop_fft_destroy(&m_fft);
}

int vecop_ccf_create_generic(CwlfCcf_If** out, int length, int normalisation)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // A length of at most 2^24 keeps the padded size at most 2^25, inside the 2^26 limit of
    // CheckSizes.
    if (length <= 0 || length > (1 << 24))
        return kWarpErrArgument;
    auto* ccf = new CwlfCcf_If();
    try
    {
        ccf->m_length = length;
        ccf->m_mode = normalisation;
        // Picks the smallest power of two of at least 2 * length, so a correlation of two
        // length-long blocks does not wrap around. Length 300 needs 600 and gets 1024.
        int size = 1;
        while (size < 2 * length)
            size <<= 1;
        ccf->m_fftSize = size;
        const int made = vecop_fft_create(&ccf->m_fft, size, 1, 0);
        if (made != kWarpOk)
        {
            delete ccf;
            return made;
        }
        ccf->m_work1 = vecop_alloc(size);
        ccf->m_work2 = vecop_alloc(size);
    }
    catch (...)
    {
        // Deleting frees the FFT object and any buffer made before the throw. The exception then
        // reaches the caller with *out still null.
        delete ccf;
        throw;
    }
    *out = ccf;
    return kWarpOk;
}
