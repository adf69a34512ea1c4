/*
 * Tracks pitch through a chain of three stages. CPTPreProcess optionally averages groups of input
 * samples, resamples to 11025 Hz, and band-limits with two wmono::CEQ biquads. CPitchTrack stores
 * the result in a ring and hands every complete window of m_L samples to CPTAnalysisNew, advancing
 * by m_hop. The analysis combines a magnitude spectrum, an autocorrelation of a peak-emphasised
 * spectrum, a harmonic product and a subharmonic sum to pick a bin, checks octave jumps against
 * recent estimates, and fills frequency, voicing, level, level change and peak width. Each Create
 * checks its arguments, turns allocation failures into an error code and deletes partly built
 * objects.
 */
#include "PitchTrack.h"

#include "EngineCodes.h"
#include "Resample.h"
#include "VecOps.h"
#include "WlfFFT.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kAnalysisRate = 11025.0f;
constexpr float kSqrt2 = 1.41421356f;

} // namespace

// ---- filter section ----------------------------------------------------------------------

namespace wmono
{
int CEqIf::Create(CEqIf** out, int sampleRate, int channels, int kind)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // Kind 3 gets the low-pass numerator and kind 4 the high-pass one in UpdateCoefficients.
    if ((kind != 3 && kind != 4) || sampleRate <= 0 || channels < 1 || channels > 48)
        return kWarpErrArgument;
    CEQ* eq = nullptr;
    try
    {
        vecop_select_level(-1);
        eq = new CEQ(sampleRate, channels, kind);
        eq->Allocate();
    }
    catch (...)
    {
        delete eq;
        return kWarpErrMemory;
    }
    *out = eq;
    return kWarpOk;
}

CEQ::CEQ(int sampleRate, int channels, int kind)
    : m_channels(channels), m_sampleRate(static_cast<float>(sampleRate)), m_kind(kind),
      m_frequency(kind == 4 ? 0.0f : 0.5f)
{
}

CEQ::~CEQ()
{
    vecop_free(&m_x1);
    vecop_free(&m_x2);
    vecop_free(&m_y1);
    vecop_free(&m_y2);
}

void CEQ::Allocate()
{
    m_x1 = vecop_alloc(m_channels);
    m_x2 = vecop_alloc(m_channels);
    m_y1 = vecop_alloc(m_channels);
    m_y2 = vecop_alloc(m_channels);
    ResetState();
}

void CEQ::ResetState()
{
    vecop_zero(m_x1, m_channels);
    vecop_zero(m_x2, m_channels);
    vecop_zero(m_y1, m_channels);
    vecop_zero(m_y2, m_channels);
}

void CEQ::SetParameters(float frequencyHz, float gainDb, float q)
{
    // Stored as a fraction of the sample rate; the coefficients are recomputed lazily at the next
    // Bypassed call. Gain and q are only stored and reported, since the coefficients use the
    // frequency alone.
    m_frequency = frequencyHz / m_sampleRate;
    m_gain = gainDb;
    m_q = q;
    m_dirty = true;
}

bool CEQ::Bypassed()
{
    if (m_dirty)
        UpdateCoefficients();
    return m_bypass;
}

void CEQ::GetParameters(float* frequencyHz, float* gainDb, float* q)
{
    if (frequencyHz != nullptr)
    {
        if (Bypassed())
            *frequencyHz = m_kind == 3 ? m_sampleRate * 0.5f : 0.0f;
        else
            *frequencyHz = m_frequency * m_sampleRate;
    }
    if (gainDb != nullptr)
        *gainDb = m_gain;
    if (q != nullptr)
        *q = m_q;
}

void CEQ::UpdateCoefficients()
{
    m_dirty = false;
    const float f = m_frequency;
    // Example: at 44100 Hz a 300 Hz high-pass is 0.0068 of the rate, below 0.01, so it is
    // bypassed.
    m_bypass = m_kind == 3 ? f > 0.45f : f < 0.01f;
    if (m_bypass)
        return;
    // Bilinear design with a prewarped tan(pi f) and the sqrt(2) damping of a second-order
    // Butterworth section.
    const float b = std::tan(3.1415927f * f);
    const float d = b * b;
    const float g = 1.0f / (1.0f + kSqrt2 * b + d);
    if (m_kind == 3)
    {
        m_b0 = m_b2 = g * d;
        m_b1 = 2.0f * g * d;
    }
    else
    {
        m_b0 = m_b2 = g;
        m_b1 = -2.0f * g;
    }
    // The feedback coefficients are stored negated so Step can simply add them.
    m_minusA1 = -(2.0f * g * (d - 1.0f));
    m_minusA2 = -(g * (1.0f - kSqrt2 * b + d));
}

float CEQ::Step(int c, float x)
{
    // Direct form I, with two input and two output history values for each channel.
    const float y = m_b0 * x + m_b1 * m_x1[c] + m_b2 * m_x2[c] + m_minusA1 * m_y1[c] + m_minusA2 * m_y2[c];
    m_x2[c] = m_x1[c];
    m_x1[c] = x;
    m_y2[c] = m_y1[c];
    m_y1[c] = y;
    return y;
}

void CEQ::ProcessChannels(float* const* in, float* const* out, int count)
{
    if (in == nullptr || out == nullptr || count <= 0)
        return;
    const bool bypass = Bypassed();
    for (int c = 0; c < m_channels; ++c)
    {
        if (bypass)
        {
            // memmove, so in-place processing works.
            if (out[c] != in[c])
                std::memmove(out[c], in[c], sizeof(float) * static_cast<size_t>(count));
            continue;
        }
        for (int i = 0; i < count; ++i)
            out[c][i] = Step(c, in[c][i]);
    }
}

void CEQ::ProcessInterleaved(const float* in, float* out, int count)
{
    if (in == nullptr || out == nullptr || count <= 0)
        return;
    const size_t total = static_cast<size_t>(count) * static_cast<size_t>(m_channels);
    if (Bypassed())
    {
        if (out != in)
            std::memmove(out, in, sizeof(float) * total);
        return;
    }
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < m_channels; ++c)
        {
            const size_t at = static_cast<size_t>(i) * m_channels + c;
            // The tiny offset is also written back as feedback state, so it enters the recursion.
            const float y = Step(c, in[at]) + 1e-24f;
            m_y1[c] = y;
            out[at] = y;
        }
}
} // namespace wmono

// ---- pre-processing ----------------------------------------------------------------------

int CPTPreProcess::Create(CPTPreProcess** out, int sampleRate, int averageFactor)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // The averaged rate, rate divided by the factor, must be at least 1.
    if (averageFactor < 1 || sampleRate / averageFactor < 1)
        return kWarpErrArgument;
    CPTPreProcess* pre = nullptr;
    try
    {
        vecop_select_level(-1);
        pre = new CPTPreProcess(sampleRate, averageFactor);
        pre->Allocate();
    }
    catch (...)
    {
        delete pre;
        return kWarpErrMemory;
    }
    *out = pre;
    return kWarpOk;
}

CPTPreProcess::CPTPreProcess(int sampleRate, int averageFactor) : m_rate(sampleRate), m_average(averageFactor)
{
}

CPTPreProcess::~CPTPreProcess()
{
    CResampleBase::Destroy(&m_resampler);
    if (m_lowPass != nullptr)
        vecop_destroy(&m_lowPass);
    if (m_highPass != nullptr)
        vecop_destroy(&m_highPass);
    vecop_free(&m_averaged);
}

void CPTPreProcess::Allocate()
{
    // Up-sampling (rates below 11025 Hz) makes more samples than it takes: the buffer the
    // tracker resamples into is sized for the largest block at this rate, with the look-ahead
    // the resampler can release.
    const double ratio = static_cast<double>(kAnalysisRate) * m_average / m_rate;
    // Example: at 8000 Hz with no averaging the ratio is 11025/8000, about 1.38, so the capacity
    // is ceil(1.38 times (kLargestBlock+64)) plus 16.
    const double most = std::ceil((kLargestBlock + 64.0) * (ratio > 1.0 ? ratio : 1.0)) + 16.0;
    m_outputCapacity = static_cast<int>(most);
    if (m_average > 1)
        m_averaged = vecop_alloc(kLargestBlock);
    if (CResampleBase::CreateWithWidth(&m_resampler, 3, kLargestBlock, 1, 0) != kWarpOk)
        throw std::bad_alloc();
    if (wmono::CEqIf::Create(&m_lowPass, kTargetRate, 1, 3) != kWarpOk)
        throw std::bad_alloc();
    if (wmono::CEqIf::Create(&m_highPass, kTargetRate, 1, 4) != kWarpOk)
        throw std::bad_alloc();
    // The pass band is 30 Hz to 4000 Hz, and both filters are set before any Process call.
    m_lowPass->SetParameters(4000.0f, 0.0f, 1.0f);
    m_highPass->SetParameters(30.0f, 0.0f, 1.0f);
}

int CPTPreProcess::Process(const float* in, int count, float* out)
{
    if (in == nullptr || out == nullptr || count <= 0)
        return 0;
    // Input past kLargestBlock is dropped, not deferred.
    if (count > kLargestBlock)
        count = kLargestBlock;
    const float* source = in;
    if (m_average > 1)
    {
        // Leftover samples are discarded. Example: count 10 with factor 4 gives 2 groups, and the
        // last 2 samples are dropped.
        const int groups = count / m_average;
        for (int g = 0; g < groups; ++g)
        {
            float sum = 0.0f;
            for (int k = 0; k < m_average; ++k)
                sum += in[g * m_average + k] + 1e-15f;
            m_averaged[g] = sum / static_cast<float>(m_average);
        }
        source = m_averaged;
        count = groups;
    }
    const float inRate = static_cast<float>(m_rate) / static_cast<float>(m_average);
    // Resamples from the averaged rate to 11025 Hz; n is the number of output samples, which the
    // filters then process in place.
    const int n = m_resampler->Process(source, out, inRate, kAnalysisRate, 1, count);
    m_lowPass->ProcessInterleaved(out, out, n);
    m_highPass->ProcessInterleaved(out, out, n);
    return n;
}

int CPTPreProcess::RequiredInput(int outputFrames)
{
    const float inRate = static_cast<float>(m_rate) / static_cast<float>(m_average);
    // Converts the output frames still needed back to averaged input frames, then to raw frames by
    // multiplying by the averaging factor.
    return m_resampler->GetRequiredInput(outputFrames, inRate, kAnalysisRate) * m_average;
}

void CPTPreProcess::Reset()
{
    m_resampler->Reset();
    m_lowPass->ResetState();
    m_highPass->ResetState();
}

// ---- analysis of one window --------------------------------------------------------------

int CPTAnalysisNew::Create(CPTAnalysisNew** out, int rate, int fftSize, int windowLength)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // The transform size must be a power of two of at least 64, and the window must fit inside it.
    if (fftSize < 64 || (fftSize & (fftSize - 1)) != 0 || windowLength < 2 || windowLength > fftSize)
        return kWarpErrArgument;
    CPTAnalysisNew* analysis = nullptr;
    try
    {
        vecop_select_level(-1);
        analysis = new CPTAnalysisNew(rate, fftSize, windowLength);
        analysis->Allocate();
    }
    catch (...)
    {
        delete analysis;
        return kWarpErrMemory;
    }
    *out = analysis;
    return kWarpOk;
}

CPTAnalysisNew::CPTAnalysisNew(int rate, int fftSize, int windowLength)
    : m_rate(rate), m_N(fftSize), m_L(windowLength), m_kLow(fftSize * 44 / 8192), m_kMin(fftSize * 28 / 8192)
{
}

CPTAnalysisNew::~CPTAnalysisNew()
{
    if (m_fft != nullptr)
        vecop_fft_destroy(&m_fft);
    if (m_fft2 != nullptr)
        vecop_fft_destroy(&m_fft2);
    vecop_free(&m_hann);
    vecop_free(&m_magnitude);
    vecop_free(&m_score);
    vecop_free(&m_sums);
    vecop_free(&m_peaks);
    vecop_free(&m_product);
}

void CPTAnalysisNew::Allocate()
{
    m_hann = vecop_alloc(m_L);
    for (int j = 0; j < m_L; ++j)
        m_hann[j] = static_cast<float>((1.0 - std::cos(2.0 * 3.14159265358979 * j / (m_L - 1))) * 0.5);
    m_magnitude = vecop_alloc(m_N);
    m_score = vecop_alloc(m_N);
    m_sums = vecop_alloc(m_N);
    m_peaks = vecop_alloc(m_N);
    m_product = vecop_alloc(m_N / 2);
    if (vecop_fft_create(&m_fft, m_N, 1, 0) != kWarpOk)
        throw std::bad_alloc();
    if (vecop_fft_create(&m_fft2, m_N, 1, 0) != kWarpOk)
        throw std::bad_alloc();
    Reset();
}

void CPTAnalysisNew::Reset()
{
    m_previousLevel = 0.0f;
    m_prev1 = m_prev2 = m_voicedPrev1 = 0.0f;
    for (float& h : m_history)
        h = 0.0f;
    m_octaveFlag = false;
}

namespace
{
// First maximum of x[from .. to-1].
int firstMaximum(const float* x, int from, int to)
{
    int best = from;
    for (int k = from + 1; k < to; ++k)
        if (x[k] > x[best])
            best = k;
    return best;
}
} // namespace

float CPTAnalysisNew::SubBinOffset(int a) const
{
    // Edge bins get no correction.
    if (a <= 0 || a + 1 >= m_N / 2)
        return 0.0f;
    // Quadratic through (0, M[a-1]), (30, M[a]), (60, M[a+1]), walked up in steps of 1/30 bin.
    const float y0 = m_magnitude[a - 1], y1 = m_magnitude[a], y2 = m_magnitude[a + 1];
    // Example: neighbours 1, 2, 1 give a curve peaking at x=30, so the method returns 1.0, which
    // the caller reads as exactly bin a.
    const float c2 = (y2 - 2.0f * y1 + y0) / 1800.0f;
    const float c1 = (y1 - y0) / 30.0f - 30.0f * c2;
    float previous = -1e-25f;
    for (int x = 0; x <= 60; ++x)
    {
        const float v = y0 + c1 * x + c2 * static_cast<float>(x * x);
        if (!(v > previous))
            return static_cast<float>(x - 1) / 30.0f;
        previous = v;
    }
    return 0.0f;
}

void CPTAnalysisNew::Analyse(float* v, PitchEstimate& estimate)
{
    const int N = m_N, half = N / 2;
    const float binHz = static_cast<float>(m_rate) / static_cast<float>(N);

    // Level (the floor also stands for every sample at or below it).
    float sum = 0.0f;
    for (int j = 0; j < m_L; ++j)
        sum += v[j] > 1e-24f ? v[j] * v[j] : 1e-24f;
    const float level = std::sqrt(sum / static_cast<float>(m_L));
    // Relative to the current level. Example: 0.1 followed by 0.2 gives 0.5.
    const float levelChange = (level - m_previousLevel) / (level + 1e-32f);
    m_previousLevel = level;

    // Magnitude spectrum of the windowed, zero-padded frame.
    float* frame = m_peaks;
    std::memcpy(frame, v, sizeof(float) * static_cast<size_t>(m_L));
    vecop_mul(frame, m_hann, m_L);
    vecop_zero(frame + m_L, N - m_L);
    m_fft->Forward(frame, frame);
    float* M = m_magnitude;
    vecop_magnitude(M, frame, half);

    // Peak emphasis: low bins floored, the peaks below 200 Hz kept with their flanks, the rest
    // of the spectrum as it is.
    float* S = m_sums;
    vecop_zero(S, N);
    // Example: N=4096 gives hz25=9 and l=74; N=8192 gives 18 and 148.
    const int hz25 = N * 25 / 11025;
    const int lowEnd = hz25 > 6 ? hz25 : 6;
    const int l = N * 200 / 11025;
    for (int k = 0; k < lowEnd; ++k)
        S[k] = 1e-25f;
    for (int k = lowEnd; k < l; ++k)
        if (M[k] > M[k - 1] && M[k] >= M[k + 1])
            std::memcpy(S + k - 4, M + k - 4, sizeof(float) * 9);
    std::memcpy(S + l - 4, M + l - 4, sizeof(float) * static_cast<size_t>(half - (l - 4)));

    // Autocorrelation of that spectrum: its power spectrum, transformed back.
    m_fft2->Forward(S, S);
    // Each bin becomes its power with a zero imaginary part, so the inverse transform yields the
    // autocorrelation of S.
    S[0] = S[0] * S[0];
    S[1] = 0.0f;
    for (int k = 1; k < half; ++k)
    {
        const float re = S[2 * k], im = S[2 * k + 1];
        S[2 * k] = re * re + im * im;
        S[2 * k + 1] = 0.0f;
    }
    float* A = m_peaks;
    m_fft2->Inverse(A, S);

    // Score: normalised spectrum plus normalised autocorrelation.
    float maxM = 0.0f, maxA = 0.0f;
    int at = 0;
    vecop_max_index(M + 1, &maxM, &at, half - 1);
    vecop_max_index(A + 1, &maxA, &at, half - 1);
    maxM = maxM > 1e-25f ? maxM : 1e-25f;
    maxA = maxA > 1e-25f ? maxA : 1e-25f;
    // M is normalised in place; the harmonic ratio below is unaffected because it divides by a
    // mean of the same M.
    vecop_mul_const(M, 1.0f / maxM, half);
    float* score = m_score;
    for (int k = 0; k < half; ++k)
        score[k] = 0.25f * M[k] + A[k] / maxA;
    vecop_zero(score + half, N - half);

    // The lag-0 lobe goes: everything below its first minimum (and below 25 Hz).
    int k0 = 0;
    if (N >= 16)
        for (int k = 1; k < N / 8 - 1; ++k)
            if (score[k] < score[k + 1] && score[k] < score[k - 1])
            {
                k0 = k;
                break;
            }
    const int cut = hz25 > k0 ? hz25 : k0;
    // Example: N=4096 with the first minimum at bin 5 cuts at bin 9, the 25 Hz bin.
    vecop_zero(score, cut);

    // Harmonic product over the first three multiples.
    float* H = m_product;
    for (int k = 0; k < half; ++k)
    {
        // The 0.15 floor keeps a missing harmonic, or one beyond the half spectrum, from zeroing
        // the product.
        const float second = 2 * k < half ? (score[2 * k] + 0.15f) / 2.0f : 0.15f / 2.0f;
        const float third = 3 * k < half ? (score[3 * k] + 0.15f) / 3.0f : 0.15f / 3.0f;
        H[k] = 2.0f * score[k] * second * third;
    }
    // Ties keep the lowest bin.
    int a = firstMaximum(H, 0, half);

    // Subharmonic sum.
    float* U = m_sums;
    vecop_zero(U, N);
    const int cEnd = N * 4000 / 11025;
    // Candidates run from kMin up to the 4000 Hz bin, 1486 at N=4096. Up to nine multiples are
    // weighted 31/(j+30), from 1 down to about 0.79. Scores at the half, two-thirds and one-third
    // bins are then subtracted, which penalises a candidate sitting on an overtone.
    for (int c = m_kMin > 1 ? m_kMin : 1; c < cEnd && c < half; ++c)
    {
        const int n = (N - 1) / c < 9 ? (N - 1) / c : 9;
        float total = 0.0f;
        for (int j = 1; j <= n; ++j)
            total += score[j * c] * 31.0f / static_cast<float>(j + 30);
        total -= 0.25f * score[c / 2] + 0.1f * score[static_cast<int>(0.6666f * c)] +
                 0.1f * score[static_cast<int>(0.3333f * c)];
        U[c] = total / static_cast<float>(n);
    }
    const int s = firstMaximum(U, 0, half);

    // Octave check against the recent voiced frequencies.
    if (m_prev1 > 0.0f && m_prev2 > 0.0f &&
        (static_cast<float>(a) * binHz > (m_prev1 + m_prev2) * 1.8f * 0.5f || m_octaveFlag))
    {
        m_octaveFlag = false;
        // After a jump above 1.8 times the mean of the last two frequencies, or right after a
        // correction, a becomes s when a lies within 30% of 2s. Example: a=200, s=98 gives
        // |200-196| = 4, at most 60, so a becomes 98 if 98 exceeds kLow.
        if (s > m_kLow && 0.3f * static_cast<float>(a) >= std::fabs(static_cast<float>(a - 2 * s)))
        {
            a = s;
            m_octaveFlag = true;
        }
    }
    else
        m_octaveFlag = false;

    // Peak shape: width at a quarter of the height and the peak over the geometric mean of
    // its neighbourhood.
    float peakWidth = 2.0f;
    const float top = H[a];
    {
        int down = a, up = a;
        // Walks outward while H stays at or above a quarter of the peak, and divides that span by
        // the larger of a/8 and hz25.
        while (down > 0 && !(H[down] < 0.25f * top))
            --down;
        while (up < half - 1 && !(H[up] < 0.25f * top))
            ++up;
        const int scale = a / 8 > hz25 ? a / 8 : hz25;
        const float width = static_cast<float>(up - down) / static_cast<float>(scale > 0 ? scale : 1);
        const int lo = a - hz25 > 1 ? a - hz25 : 1;
        const int hi = a + hz25 < half ? a + hz25 : half;
        float t = 0.0f;
        if (top > 0.0f && hi > lo)
        {
            double logSum = 0.0;
            for (int k = lo; k < hi; ++k)
            {
                const double ratio = static_cast<double>(H[k]) / top;
                logSum += std::log(ratio > 1e-30 ? ratio : 1e-30);
            }
            // t is the peak over the geometric mean of H within hz25 bins of it. When t reaches 2
            // or more, peakWidth is just the width.
            const double q = std::exp(logSum / (hi - lo));
            t = static_cast<float>(1.0 / q);
        }
        peakWidth = 2.0f - (t < 2.0f ? t : 2.0f) + width;
    }

    // Harmonic ratio of the spectrum at the multiples of the chosen bin.
    const float fa0 = static_cast<float>(a) * binHz;
    float ratio = 1.0f;
    // Measured only for a narrow peak, for a frequency within a factor 0.75 of the last one or
    // when there is none, and above a minimum level; otherwise the ratio stays 1, which gives
    // voicing 0.
    if ((peakWidth <= 1.0f || (fa0 > 0.75f * m_prev1 && fa0 < m_prev1 / 0.75f) || m_prev1 <= 0.0f) && a > 0 &&
        level * level > 1e-7f)
    {
        float mean = 0.0f;
        for (int k = a; k < half; ++k)
            mean += M[k];
        mean /= static_cast<float>(half - a);
        float harmonics = 0.0f;
        int count = 0;
        // Sums M at a, 2a and so on below N/4, compared with the mean of M from a up to half.
        for (int k = a; k < N / 4; k += a, ++count)
            harmonics += M[k];
        ratio = count > 0 ? harmonics / ((mean > 1e-30f ? mean : 1e-30f) * static_cast<float>(count)) : 0.0f;
    }
    float voicing = ratio > 0.0f ? std::log(ratio) * 4.3429446f : -1000.0f;

    // Decision.
    const float F = estimate.frequency;
    const bool unvoiced = (voicing < 3.5f && fa0 < 160.0f) || (voicing < 0.0f && fa0 >= 160.0f);
    if (unvoiced)
    {
        if (std::fabs(F - fa0) > 0.2f * F)
            a = static_cast<int>(static_cast<float>(N) * m_history[5] / 11025.0f + 0.5f);
        m_prev1 = F;
        voicing = 0.0f;
    }
    else
    {
        // A voiced frame shifts the history and stores the previous voiced frequency at its front.
        for (int k = 9; k > 0; --k)
            m_history[k] = m_history[k - 1];
        m_prev2 = m_voicedPrev1;
        m_history[0] = m_prev2;
        m_prev1 = F;
        m_voicedPrev1 = F;
    }
    const float p = a > 0 ? SubBinOffset(a) : 0.0f;
    // p spans 0 to 2 from bin a-1, so p=1 means exactly bin a.
    estimate.frequency = (static_cast<float>(a) - 1.0f + p) * binHz;
    estimate.voicing = voicing;
    estimate.level = level;
    estimate.levelChange = levelChange;
    estimate.peakWidth = peakWidth;
}

// ---- tracker -----------------------------------------------------------------------------

int CPitchTrack::Create(CPitchTrack** out, int sampleRate, int averageFactor, int mode)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // Rates below 8000 Hz get their own error code.
    if (sampleRate < 8000)
        return kWarpErrSampleRate;
    if ((mode != 0 && mode != 1) || averageFactor < 1)
        return kWarpErrArgument;
    CPitchTrack* tracker = nullptr;
    try
    {
        vecop_select_level(-1);
        tracker = new CPitchTrack(sampleRate, mode);
        tracker->Allocate(averageFactor);
    }
    catch (...)
    {
        delete tracker;
        return kWarpErrMemory;
    }
    *out = tracker;
    return kWarpOk;
}

CPitchTrack::CPitchTrack(int sampleRate, int mode)
    : m_rate(sampleRate), m_N(mode == 0 ? 4096 : 8192), m_hop(mode == 0 ? 256 : 128), m_L(1024)
{
}

CPitchTrack::~CPitchTrack()
{
    if (m_pre != nullptr)
        vecop_destroy(&m_pre);
    if (m_analysis != nullptr)
        vecop_destroy(&m_analysis);
    vecop_free(&m_ring);
    vecop_free(&m_frame);
    vecop_free(&m_scratch);
}

void CPitchTrack::Allocate(int averageFactor)
{
    if (CPTPreProcess::Create(&m_pre, m_rate, averageFactor) != kWarpOk)
        throw std::bad_alloc();
    if (CPTAnalysisNew::Create(&m_analysis, 11025, m_N, m_L) != kWarpOk)
        throw std::bad_alloc();
    m_ring = vecop_alloc(m_ringSize);
    m_frame = vecop_alloc(m_L);
    // Sized for the largest output one Process call can make, so a whole block fits.
    m_scratch = vecop_alloc(m_pre->OutputCapacity());
    Reset();
}

void CPitchTrack::Reset()
{
    vecop_zero(m_ring, m_ringSize);
    vecop_zero(m_frame, m_L);
    m_write = 0;
    // Example: L=1024, hop=256 gives -768, so the first window is complete after 256 new samples.
    m_read = m_hop - m_L; // the first window holds L - hop samples of silence
    m_estimate = PitchEstimate();
    // The resampler is reset rather than made again: a reset may run on the audio thread.
    m_pre->Reset();
    m_analysis->Reset();
}

int CPitchTrack::GetRequiredInput()
{
    // Example: right after Reset this is 1024 - 768 = 256 samples, converted to input frames; it
    // is at least 1.
    const int missing = m_L - (m_write - m_read);
    return m_pre->RequiredInput(missing > 0 ? missing : 1);
}

void CPitchTrack::AnalyseWindows()
{
    while (m_write - m_read >= m_L)
    {
        const int start = m_read & m_mask;
        // The window may wrap, so it is copied in up to two pieces; read advances by one hop, so
        // consecutive windows overlap by L - hop.
        const int first = m_ringSize - start < m_L ? m_ringSize - start : m_L;
        std::memcpy(m_frame, m_ring + start, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(m_frame + first, m_ring, sizeof(float) * static_cast<size_t>(m_L - first));
        // m_estimate is both input and output, which carries the previous frequency into the next
        // analysis.
        m_analysis->Analyse(m_frame, m_estimate);
        m_read += m_hop;
    }
}

int CPitchTrack::Process(const float* input, int count, PitchEstimate& estimate)
{
    // A count of 0 is allowed and only reports the last estimate.
    if (count > kLargestBlock || (count > 0 && input == nullptr))
        return kWarpErrArgument;
    const int n = count > 0 ? m_pre->Process(input, count, m_scratch) : 0;
    // Appended in pieces that fit the ring; every complete window is analysed on the way.
    for (int done = 0; done < n;)
    {
        // Writes at most the free room so unread samples are never overwritten; analysing after
        // each piece advances read and frees room for the next.
        const int room = m_ringSize - (m_write - m_read);
        const int piece = n - done < room ? n - done : room;
        const int start = m_write & m_mask;
        const int first = m_ringSize - start < piece ? m_ringSize - start : piece;
        std::memcpy(m_ring + start, m_scratch + done, sizeof(float) * static_cast<size_t>(first));
        std::memcpy(m_ring, m_scratch + done + first, sizeof(float) * static_cast<size_t>(piece - first));
        m_write += piece;
        done += piece;
        AnalyseWindows();
    }
    // This is the last complete window's estimate, unchanged when no window completed during this
    // call.
    estimate = m_estimate;
    return kWarpOk;
}
