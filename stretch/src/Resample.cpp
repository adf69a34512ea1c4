/*
 * Resamples audio with two engines. CFastResample interpolates block by block from four
 * neighbouring samples, using either Catmull-Rom Hermite or a cubic polynomial, and carries three
 * history samples and a fractional read position into the next block. CResampleSinc filters
 * interleaved float or int16 samples through a Kaiser-windowed sinc table that Allocate builds
 * once. CResampleBase holds the shared filter parameters, the counting helpers and the Create and
 * Destroy factory. Create allocates and resets the object; PrimeInput, when used, comes before the
 * first Process, and each Process appends its input, computes outputs, then slides the history
 * down.
 */
#include "Resample.h"

#include "EngineCodes.h"
#include "VecOps.h"

#include <cmath>
#include <cstring>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// CFastResample

CFastResample::CFastResample(int channels, int blockSize, int mode)
    : m_channels(channels), m_blockSize(blockSize), m_hermite(mode == 1)
{
    vecop_select_level(-1);
}

CFastResample::~CFastResample()
{
    FreeBuffers();
}

void CFastResample::FreeBuffers()
{
    if (m_buffers == nullptr)
        return;
    for (int c = 0; c < m_channels; ++c)
        if (m_buffers[c] != nullptr)
            engine_free(m_buffers[c]);
    engine_free(m_buffers);
    m_buffers = nullptr;
}

int CFastResample::Allocate(int blockSize)
{
    FreeBuffers();
    try
    {
        // Invalid sizes go through the same catch as an allocation failure, so they also leave
        // m_buffers null and return kWarpErrMemory.
        if (blockSize < 0 || m_channels < 1)
            throw std::bad_alloc();
        m_buffers = static_cast<float**>(engine_alloc(engine_bytes<float*>(m_channels), 8));
        // The pointer array is zeroed before any channel is allocated, so if a later allocation
        // throws, FreeBuffers in the catch frees only the channels that exist.
        std::memset(m_buffers, 0, sizeof(float*) * static_cast<size_t>(m_channels));
        for (int c = 0; c < m_channels; ++c)
        {
            // Slots 1..3 of each channel hold the last three samples of the previous block, and
            // the block itself starts at slot 4.
            m_buffers[c] = static_cast<float*>(
                engine_alloc(engine_bytes<float>(static_cast<long long>(blockSize) + kPadFrames), 8));
            std::memset(m_buffers[c], 0, sizeof(float) * (static_cast<size_t>(blockSize) + kPadFrames));
        }
        m_blockSize = blockSize;
        return kWarpOk;
    }
    catch (...)
    {
        FreeBuffers();
        return kWarpErrMemory;
    }
}

void CFastResample::Reset()
{
    // Position and fraction return to zero and the history slots are cleared, so the next block is
    // interpolated against silence.
    m_position = 0.0;
    m_whole = 0;
    m_fraction = 0.0f;
    if (m_buffers != nullptr)
        for (int c = 0; c < m_channels; ++c)
            std::memset(m_buffers[c], 0, 4 * sizeof(float));
}

namespace
{
// Read positions beyond this are past any block.
constexpr double kMostPosition = 4.0e18;
} // namespace

int CFastResample::Process(float* const* in, int frames, float* const* out, float step)
{
    // A rejected call returns 0 and changes no state; out[c] must have room for every sample
    // produced, about frames / step per channel.
    if (m_buffers == nullptr || in == nullptr || out == nullptr || frames < 0 || frames > m_blockSize ||
        !std::isfinite(step) || !(step > 0.0f))
        return 0;
    for (int c = 0; c < m_channels; ++c)
        std::memcpy(m_buffers[c] + 4, in[c], sizeof(float) * static_cast<size_t>(frames));
    int produced = 0;
    // The position in locals: the output stores could otherwise alias the members, which
    // would then be reloaded for every sample.
    double position = m_position;
    long long whole = m_whole;
    float fraction = m_fraction;
    const int channels = m_channels;
    const bool hermite = m_hermite;
    float* const* buffers = m_buffers;
    // y[-3..0] are slots whole+1..whole+4, so each output lies between y1 and y2. With step 0.5
    // and 4 frames, positions 0, 0.5 … 3.5 give 8 outputs; with step 2 and 5 frames, positions 0,
    // 2, 4 give 3.
    while (whole < frames)
    {
        const float f = fraction;
        const float f2 = f * f;
        const float f3 = f2 * f;
        for (int c = 0; c < channels; ++c)
        {
            const float* y = buffers[c] + 4 + whole;
            const float y0 = y[-3], y1 = y[-2], y2 = y[-1], y3 = y[0];
            float value;
            if (hermite)
            {
                // Each tangent is half the difference across its point; the basis gives y1 at f =
                // 0 and y2 at f = 1.
                const float m0 = ((y1 - y0) + y2 - y1) * 0.5f;
                const float m1 = ((y2 - y1) + y3 - y2) * 0.5f;
                const float h00 = 2.0f * f3 - 3.0f * f2 + 1.0f;
                const float h10 = f3 - 2.0f * f2 + f;
                const float h01 = 3.0f * f2 - 2.0f * f3;
                const float h11 = f3 - f2;
                value = y1 * h00 + m0 * h10 + m1 * h11 + y2 * h01;
            }
            else
            {
                // At f = 0 this gives a3 = y1, and at f = 1 the coefficients sum to y2.
                const float a0 = y3 - y2 - y0 + y1;
                const float a1 = y0 - y1 - a0;
                const float a2 = y2 - y0;
                const float a3 = y1;
                value = a0 * f * f2 + a1 * f2 + a2 * f + a3;
            }
            out[c][produced] = value;
        }
        ++produced;
        position += static_cast<double>(step);
        // 64-bit and clamped: any finite step keeps the conversion defined.
        whole = position < kMostPosition ? static_cast<long long>(position)
                                         : static_cast<long long>(kMostPosition);
        fraction = static_cast<float>(position - static_cast<double>(whole));
    }
    m_fraction = fraction;
    // With step 2 and 5 frames the loop stops at position 6, so the next block starts at whole 1
    // with fraction 0.
    m_position = position - frames;
    // The last three samples (of this block, or of the history when the block was shorter)
    // become the history of the next block.
    for (int c = 0; c < m_channels; ++c)
        std::memmove(m_buffers[c] + 1, m_buffers[c] + 1 + frames, 3 * sizeof(float));
    m_whole = m_position < kMostPosition ? static_cast<long long>(m_position)
                                         : static_cast<long long>(kMostPosition);
    return produced;
}

// ---------------------------------------------------------------------------------------------
// CResampleBase

float BesselI0(float x)
{
    // Power series of the modified Bessel function I0: each term is the previous one times
    // ((x/2)/k)^2, and summing stops once a term falls below 1e-21 of the sum.
    float sum = 1.0f;
    float term = 1.0f;
    int k = 1;
    do
    {
        const float t = (x * 0.5f) / static_cast<float>(k);
        term = term * (t * t);
        ++k;
        sum += term;
    } while (static_cast<double>(term) >= static_cast<double>(sum) * 1e-21);
    return sum;
}

// The table holds 256 entries per input sample of sinc argument, so at factor 1 each wing has
// width taps; the cutoff grows with width, e.g. 0.9 + 32 * 0.00078125 = 0.925 for width 32.
CResampleBase::CResampleBase(int width, int largestFrames, int channels)
    : m_width(width), m_largestFrames(largestFrames), m_maxChannels(channels), m_channels(channels),
      m_tableSize(256 * width), m_cutoff(0.9f + static_cast<float>(width) * 0.025f * 0.03125f),
      m_baseHistory(width + 1), m_xoff(2 * width + 2)
{
}

float CResampleBase::Sinc(float x) const
{
    if (x == 0.0f)
        return 1.0f;
    const float px = 3.1415927f * x;
    return std::sin(px * m_cutoff) / px;
}

float CResampleBase::KaiserWindow(int i, int n) const
{
    // r runs from 0 at the table centre to 1 at its last entry, so the window falls from 1 to 1 /
    // I0(beta); the clamp keeps rounding away from a negative square root.
    const float r = static_cast<float>(i) / static_cast<float>(n - 1);
    const float arg = 1.0f - r * r;
    return BesselI0(m_beta * std::sqrt(arg > 0.0f ? arg : 0.0f)) / BesselI0(m_beta);
}

int CResampleBase::BufferedFrames() const
{
    // After the first Process, the Xoff frames ahead of the read position are kept as look-ahead
    // and are not counted.
    return m_firstCall ? m_writePos - m_readPos : m_writePos - m_readPos - m_xoff;
}

int CResampleBase::HistoryNeeded(float factor) const
{
    const float inverse = 1.0f / factor;
    // Each wing spans width + 1 input frames and stretches by 1 / factor when downsampling: width
    // 8 at factor 0.5 gives 9 * 2 + 1 = 19.
    return static_cast<int>(static_cast<float>(m_width + 1) * (inverse > 1.0f ? inverse : 1.0f) + 1.0f);
}

int CResampleBase::OutputCountFor(int consumed, float factor)
{
    if (consumed <= 0)
        return 0;
    // Upsampling rounds consumed * factor to hundredths and takes the ceiling: 3 frames at 1.3333
    // give 400 hundredths, so 4 outputs.
    if (factor >= 1.0f)
    {
        const long long scaled = std::lrintf(static_cast<float>(consumed) * factor * 100.0f);
        return scaled <= 0 ? 0 : static_cast<int>((scaled + 99) / 100);
    }
    // The least h >= 1 whose input span (h / factor, in hundredths) reaches the consumed frames.
    const float inverse = 1.0f / factor;
    const long long target = 100LL * consumed;
    auto reaches = [&](long long h)
    { return std::lrintf(static_cast<float>(h) * inverse * 100.0f) >= target; };
    // The search starts two below consumed * factor, walks down, then up: 10 frames at factor 0.5
    // start at 3 and stop at 5, whose span 5 * 2 reaches the 1000-hundredth target.
    long long h = static_cast<long long>(static_cast<double>(consumed) * factor) - 2;
    if (h < 1)
        h = 1;
    while (h > 1 && reaches(h - 1))
        --h;
    while (!reaches(h))
        ++h;
    return static_cast<int>(h);
}

int CResampleBase::GetRequiredInput(int outputFrames, float inRate, float outRate)
{
    const double ratio = static_cast<double>(inRate) / static_cast<double>(outRate);
    double frames = static_cast<double>(outputFrames) * ratio;
    // The first call also needs the lead-in of max(history, Xoff). For width 8, 44100 to 11025 Hz
    // and 256 outputs, that is 1024 + 9 * 4 + 1 = 1061 frames. Later calls subtract what is
    // buffered, never going below 0.
    if (m_firstCall)
    {
        const double history = static_cast<double>(m_width + 1) * (ratio > 1.0 ? ratio : 1.0) + 1.0;
        frames += history > m_xoff ? history : static_cast<double>(m_xoff);
    }
    else
        frames -= BufferedFrames();
    const double needed = std::ceil(frames);
    return needed > 0.0 ? static_cast<int>(needed) : 0;
}

int CResampleBase::Create(CResampleBase** out, int kind, int width, int largestFrames, int channels)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    if ((kind != 0 && kind != 1) || width < 1 || width > 120 || largestFrames < 1 || channels < 1)
        return kWarpErrArgument;
    try
    {
        vecop_select_level(-1);
        CResampleBase* made =
            kind == 0 ? static_cast<CResampleBase*>(new CResampleFloat(width, largestFrames, channels))
                      : static_cast<CResampleBase*>(new CResampleInt(width, largestFrames, channels));
        // When Allocate fails the object is deleted and *out stays null; an exception from new
        // lands in the catch.
        const int result = made->Allocate();
        if (result != kWarpOk)
        {
            delete made;
            return result;
        }
        *out = made;
        return kWarpOk;
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

int CResampleBase::CreateWithWidth(CResampleBase** out, int width, int largestFrames, int channels, int kind)
{
    if (out != nullptr)
        *out = nullptr;
    if (width < 1 || width > 120)
        return kWarpErrArgument;
    return Create(out, kind, width, largestFrames, channels);
}

int CResampleBase::Destroy(CResampleBase** object)
{
    // The caller's pointer is nulled, so a second Destroy on the same variable does nothing.
    if (object != nullptr && *object != nullptr)
    {
        delete *object;
        *object = nullptr;
    }
    return kWarpOk;
}

// ---------------------------------------------------------------------------------------------
// CResampleSinc (CResampleFloat, CResampleInt)

namespace
{
int16_t saturate16(long long v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

template <typename Sample> Sample toSample(float x)
{
    if constexpr (std::is_same_v<Sample, float>)
        return x;
    else
    {
        // Int16 storage takes floats on the 16-bit integer scale: non-finite values become 0, and
        // the rest are clamped to -32768..32767 and rounded.
        if (!std::isfinite(x))
            return 0;
        return static_cast<int16_t>(std::lrint(x > 32767.0f ? 32767.0f : (x < -32768.0f ? -32768.0f : x)));
    }
}

template <typename Sample> Sample* allocSamples(long long count)
{
    if constexpr (std::is_same_v<Sample, float>)
        return vecop_alloc(engine_bytes<float>(count) / static_cast<int>(sizeof(float)));
    else
        return static_cast<Sample*>(engine_alloc(engine_bytes<Sample>(count), 8));
}
} // namespace

template <typename Sample> int CResampleSinc<Sample>::Allocate()
{
    FreeBuffers();
    try
    {
        // The reserve ahead of m_start takes history growth and the history that Process moves
        // below m_start; the area holds the largest block plus look-ahead.
        m_reserveFrames = 1000 * (m_width + 1) + 1;
        m_areaFrames = m_largestFrames + 1002 * m_width + 1003;
        m_samples =
            allocSamples<Sample>((static_cast<long long>(m_reserveFrames) + m_areaFrames) * m_maxChannels);
        m_table = static_cast<Sample*>(engine_alloc(engine_bytes<Sample>(m_tableSize), 8));
        m_differences = static_cast<Sample*>(engine_alloc(engine_bytes<Sample>(m_tableSize), 8));
        BuildFilterTable(m_tableSize);
        Reset();
        return kWarpOk;
    }
    catch (...)
    {
        FreeBuffers();
        return kWarpErrMemory;
    }
}

template <typename Sample> void CResampleSinc<Sample>::FreeBuffers()
{
    if (m_samples != nullptr)
        engine_free(m_samples);
    if (m_table != nullptr)
        engine_free(m_table);
    if (m_differences != nullptr)
        engine_free(m_differences);
    m_samples = nullptr;
    m_table = nullptr;
    m_differences = nullptr;
}

template <typename Sample> int CResampleSinc<Sample>::BuildFilterTable(int n)
{
    if (n < 1)
        return 0;
    if constexpr (std::is_same_v<Sample, float>)
    {
        // Entry 0 is the limit of sin(pi x cutoff) / (pi x) at 0, which is the cutoff; entry i is
        // the windowed sinc at i / 256 input samples.
        m_table[0] = m_cutoff;
        for (int i = 1; i < n; ++i)
        {
            m_table[i] = Sinc(static_cast<float>(i) / 256.0f) * KaiserWindow(i, n);
            // Each difference is the slope to the next entry, used by FilterAt for linear
            // interpolation; the last is 0.
            m_differences[i - 1] = m_table[i] - m_table[i - 1];
        }
    }
    else
    {
        m_table[0] = static_cast<int16_t>(m_cutoff * 32767.0f);
        for (int i = 1; i < n; ++i)
        {
            const float value = Sinc(static_cast<float>(i) / 256.0f) * KaiserWindow(i, n);
            m_table[i] = saturate16(std::lrint(value * 32767.0f));
            m_differences[i - 1] = static_cast<int16_t>(m_table[i] - m_table[i - 1]);
        }
    }
    m_differences[n - 1] = 0;
    return 0;
}

template <typename Sample> int CResampleSinc<Sample>::Reset()
{
    if (m_samples != nullptr)
        std::memset(m_samples, 0,
                    sizeof(Sample) * (static_cast<size_t>(m_reserveFrames) + m_areaFrames) * m_maxChannels);
    // The first input lands at frame Xoff after Xoff zero frames, and the first output time is
    // that same frame.
    m_start = m_reserveFrames;
    m_xoff = 2 * m_width + 2;
    m_inputTime = m_xoff;
    m_writePos = m_readPos = m_xoff;
    m_firstCall = true;
    m_channels = m_maxChannels;
    m_lastOutputCount = 0;
    return 0;
}

template <typename Sample>
int CResampleSinc<Sample>::PrimeInput(const float* frames, int channels, int frameCount)
{
    if (m_samples == nullptr || frames == nullptr || channels < 1 || channels > m_maxChannels ||
        frameCount < 0 || frameCount > m_areaFrames)
        return 0;
    // This replaces the zero lead-in with the given frames at frame 0, and the return value counts
    // samples, not frames.
    Sample* dst = m_samples + static_cast<size_t>(m_start) * channels;
    for (long long i = 0; i < static_cast<long long>(channels) * frameCount; ++i)
        dst[i] = toSample<Sample>(frames[i]);
    m_channels = channels;
    m_writePos = frameCount;
    return channels * frameCount;
}

template <typename Sample>
int CResampleSinc<Sample>::GetOutputCount(int inputFrames, float inRate, float outRate)
{
    const float factor = outRate / inRate;
    // For later calls this sum equals Process's consumed count; on the first call the lead-in is
    // subtracted as Process would after any history growth.
    int frames = inputFrames + BufferedFrames();
    if (m_firstCall)
    {
        const float ratio = inRate / outRate;
        const int history =
            static_cast<int>(static_cast<float>(m_width + 1) * (ratio > 1.0f ? ratio : 1.0f) + 1.0f);
        frames -= history > m_xoff ? history : m_xoff;
    }
    return OutputCountFor(frames, factor);
}

template <typename Sample> float CResampleSinc<Sample>::FilterAt(double time, int channel, float factor) const
{
    const int stride = m_channels;
    const Sample* x = m_samples + static_cast<ptrdiff_t>(m_start) * stride + channel;
    // Time carries 15 fractional bits and dh, the table step per input frame, carries 7. At factor
    // 1, dh is 256 * 128, one sinc zero-crossing per frame and width taps per wing. At factor 0.5
    // it halves, doubling the taps so the cutoff follows the output rate.
    const float scaled = factor * 256.0f < 256.0f ? factor * 256.0f : 256.0f;
    const long long dh = static_cast<long long>(scaled * 128.0f + 0.5f);
    const long long p = static_cast<long long>(time * 32768.0);
    const long long index = p >> 15;
    const long long phase = p & 0x7FFF;
    const long long end = 128LL * m_tableSize;
    // For factor 1 at time 10.25, index is 10. The left wing starts at entry 64 over x[10], x[9]
    // …, and the right wing at entry 192 over x[11], x[12] ….
    long long hRight = (dh * ((-p) & 0x7FFF)) >> 15;
    // At phase 0, entry 0 belongs only to x[index], so the right wing starts a full step in.
    if (phase == 0)
        hRight += dh;
    if constexpr (std::is_same_v<Sample, float>)
    {
        float left = 0.0f, right = 0.0f;
        long long j = 0;
        for (long long h = (dh * phase) >> 15; h < end; h += dh, ++j)
            left += (m_table[h >> 7] + m_differences[h >> 7] * static_cast<float>(h & 0x7F) / 128.0f) *
                    x[(index - j) * stride];
        j = 0;
        for (long long h = hRight; h < end - 128; h += dh, ++j)
            right += (m_table[h >> 7] + m_differences[h >> 7] * static_cast<float>(h & 0x7F) / 128.0f) *
                     x[(index + 1 + j) * stride];
        // The min(factor, 1) in m_lastGain offsets the extra taps a stretched filter sums.
        return (left + right) * m_lastGain;
    }
    else
    {
        long long left = 0, right = 0, j = 0;
        for (long long h = (dh * phase) >> 15; h < end; h += dh, ++j)
        {
            // Q15 coefficients times int16 samples, shifted by 8 and then by 7, come back to the
            // int16 scale before the Q15 gain is applied.
            const long long coefficient = m_table[h >> 7] + ((m_differences[h >> 7] * (h & 0x7F)) >> 7);
            left += (coefficient * x[(index - j) * stride]) >> 8;
        }
        j = 0;
        for (long long h = hRight; h < end - 128; h += dh, ++j)
        {
            const long long coefficient = m_table[h >> 7] + ((m_differences[h >> 7] * (h & 0x7F)) >> 7);
            right += (coefficient * x[(index + 1 + j) * stride]) >> 8;
        }
        const long long gain = static_cast<long long>(m_lastGain * 32768.0f);
        return static_cast<float>(saturate16((gain * ((left + right) >> 7)) >> 15));
    }
}

template <typename Sample>
int CResampleSinc<Sample>::Process(const float* in, float* out, float inRate, float outRate, int channels,
                                   int frames)
{
    if (m_samples == nullptr || in == nullptr || out == nullptr || channels < 1 || channels > m_maxChannels ||
        frames < 0 || frames > m_largestFrames || !std::isfinite(inRate) || !std::isfinite(outRate) ||
        !(inRate > 0.0f) || !(outRate > 0.0f))
        return 0;
    const float factor = outRate / inRate;
    if (!(factor > 0.0f) || !std::isfinite(factor))
        return 0;
    const int needed = HistoryNeeded(factor);
    // m_start moves back into the reserve by the growth while every position moves forward by it,
    // so stored samples keep their addresses.
    if (needed > m_xoff)
    {
        // The history moves into the reserve; beyond 501 (w + 1) frames it would not fit there.
        if (needed > 501 * (m_width + 1))
            return 0;
        const int growth = needed - m_xoff;
        m_xoff = needed;
        m_writePos += growth;
        m_readPos += growth;
        m_inputTime += growth;
        m_start -= growth;
    }
    m_channels = channels;
    const int stride = m_channels;
    if (m_writePos + frames > m_reserveFrames - m_start + m_areaFrames)
        return 0;
    m_lastGain = m_gain * (factor < 1.0f ? factor : 1.0f);

    // The input is copied in first, so out may be in.
    Sample* dst = m_samples + static_cast<ptrdiff_t>(m_start + m_writePos) * stride;
    if constexpr (std::is_same_v<Sample, float>)
        std::memmove(dst, in, sizeof(float) * static_cast<size_t>(frames) * stride);
    else
        for (long long i = 0; i < static_cast<long long>(frames) * stride; ++i)
            dst[i] = toSample<Sample>(in[i]);
    m_writePos += frames;
    // For width 8 (Xoff 18) and a first block of 100 frames, the write position goes from 18 to
    // 118, so 82 frames are consumed and 82 outputs are made at factor 1.
    const int consumed = m_writePos - m_readPos - m_xoff;
    m_firstCall = false;
    const int outputs = OutputCountFor(consumed, factor);
    // Each channel restarts at m_inputTime, so time ends where the last channel stopped.
    const double timeStep = static_cast<double>(1.0f / factor);
    double time = m_inputTime;
    for (int c = 0; c < stride; ++c)
    {
        time = m_inputTime;
        for (int o = 0; o < outputs; ++o)
        {
            out[static_cast<size_t>(o) * stride + c] = FilterAt(time, c, factor);
            time += timeStep;
        }
    }
    m_lastOutputCount = outputs;
    if (consumed > 0)
    {
        m_readPos += consumed;
        m_inputTime = time - consumed;
    }
    else
        m_inputTime = time;
    // This moves the whole part of inputTime beyond Xoff into the read position, leaving inputTime
    // in [Xoff, Xoff + 1).
    const int creep = static_cast<int>(std::floor(m_inputTime)) - m_xoff;
    m_inputTime -= creep;
    m_readPos += creep;
    // Keep 2 Xoff frames of history before the read position, which lands on frame Xoff.
    const int shift = m_readPos - m_xoff;
    // Continuing the example: read 100 gives shift 82 and from 64, so 54 frames move to frame -18
    // in the reserve. Write becomes 36 and read 18.
    const int from = m_readPos - 2 * m_xoff;
    const int count = m_writePos - from;
    if (shift != 0 && count > 0)
        std::memmove(m_samples + static_cast<ptrdiff_t>(m_start + from - shift) * stride,
                     m_samples + static_cast<ptrdiff_t>(m_start + from) * stride,
                     sizeof(Sample) * static_cast<size_t>(count) * stride);
    m_writePos -= shift;
    m_readPos = m_xoff;
    return outputs;
}

// The member definitions above are instantiated for float and int16_t storage.
template class CResampleSinc<float>;
template class CResampleSinc<int16_t>;
