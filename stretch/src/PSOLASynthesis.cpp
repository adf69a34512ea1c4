/*
 * Rebuilds a signal by overlap-adding pitch-synchronous grains of buffered input into an output
 * buffer, which it hands out one hop at a time. Synthesise appends input, then makes grains until
 * a hop is ready. Each grain asks the shared mark list for the mark nearest a target position.
 * PlainGrain, ResamplingGrain or OnsetGrain then writes the grain, and the target moves on by m_a
 * (1/stretch, 0 when frozen) times the grain's spacing. m_writeEnd ends the written output and
 * m_ready counts the finished frames; PassOutput moves the first frames out and shifts both back.
 * RequiredInputFrames replays the same walk without writing, to tell how much input it needs.
 */
#include "PSOLASynthesis.h"

#include "EngineCodes.h"
#include "Resample.h"

#include <cmath>
#include <cstring>

namespace PSOLASynthForWarpProV3
{
namespace
{
// No grain loop may run away on a degenerate mark list; a hop never needs this many grains.
constexpr int kMaxGrainsPerCall = 1 << 16;
// The sinc is sin(pi x c) / (pi x) with c this cutoff, so its value at x = 0, stored as m_sinc[0],
// is c itself.
constexpr float kSincCutoff = 0.90234375f;
constexpr float kKaiserBeta = 9.0f;

// Float to int for frame counts and positions: extreme factors (the PSOLA-only modes take any
// finite factor) put quotients far beyond int, which saturate here instead of overflowing.
int saturatedInt(double v)
{
    // Truncates toward zero inside the int range and clamps outside it: 3e9 gives 2147483647, -2.7
    // gives -2, -inf gives the int minimum, and NaN, which fails v == v, gives 0.
    if (v >= 2147483647.0)
        return 2147483647;
    if (v > -2147483648.0)
        return static_cast<int>(v);
    return v == v ? -2147483647 - 1 : 0;
}
} // namespace

int CPSOLASynthesisIf::Create(CPSOLASynthesisIf** out, CPitchMarksIf* marks, int hop, int channels,
                              int capacity)
{
    if (out == nullptr)
        return kWarpErrArgument;
    *out = nullptr;
    // The per-channel pointer tables hold 48 entries, which caps channels; *out is cleared first,
    // so a failed call never leaves a stale object there.
    if (marks == nullptr || channels < 1 || channels > 48 || capacity < 0 || capacity > (1 << 26))
        return kWarpErrArgument;
    CPSOLASynthesis* synthesis = nullptr;
    try
    {
        vecop_select_level(-1);
        synthesis = new CPSOLASynthesis(marks, hop, channels, CPSOLASynthesis::CapacityFor(capacity));
        synthesis->Allocate();
    }
    catch (...)
    {
        // The destructor releases what Allocate got before the throw.
        delete synthesis;
        return kWarpErrMemory;
    }
    *out = synthesis;
    return kWarpOk;
}

// Example: 2 channels and capacity 0 (131072 frames) give 2 × 2 × (131072 + 8192) + 16384 + 2 ×
// 768 = 574976 floats, 2299904 bytes. The sinc size counts twice because of its difference table.
double CPSOLASynthesisIf::PlannedBytes(int channels, int capacity)
{
    using S = CPSOLASynthesis;
    // Per channel the input and the output array, each with its front; the fade and sinc tables.
    const double perChannel = 2.0 * (static_cast<double>(S::CapacityFor(capacity)) + S::kFront);
    return (static_cast<double>(channels) * perChannel + S::kFadeSize + 2.0 * S::kSincSize) * sizeof(float);
}

CPSOLASynthesis::CPSOLASynthesis(CPitchMarksIf* marks, int hop, int channels, int capacity)
    : m_marks(marks), m_channels(channels), m_hop(hop > 0 ? hop : 0), m_capacity(capacity),
      m_outCapacity(capacity)
{
}

CPSOLASynthesis::~CPSOLASynthesis()
{
    for (int c = 0; c < 48; ++c)
    {
        if (m_inArrays[c] != nullptr)
            engine_free(m_inArrays[c]);
        vecop_free(&m_outArrays[c]);
    }
    vecop_free(&m_fade);
    vecop_free(&m_sinc);
    vecop_free(&m_sincDifference);
}

void CPSOLASynthesis::Allocate()
{
    for (int c = 0; c < m_channels; ++c)
    {
        m_inArrays[c] = static_cast<float*>(
            engine_alloc(engine_bytes<float>(static_cast<long long>(m_capacity) + kFront), 8));
        // The front of each input array is zeroed here and on reset and is never written
        // otherwise, so InputAt reads silence for indices -kFront to -1.
        std::memset(m_inArrays[c], 0, sizeof(float) * (static_cast<size_t>(m_capacity) + kFront));
        m_outArrays[c] = vecop_alloc(m_outCapacity + kFront);
        vecop_zero(m_outArrays[c], m_outCapacity + kFront);
    }
    m_fade = vecop_alloc(kFadeSize);
    // A sin-cubed rise over a quarter period: m_fade[0] is 0 and m_fade[16383] is 1. Fade maps a
    // grain's first to last frame onto that range.
    for (int k = 0; k < kFadeSize; ++k)
    {
        const float s = std::sin(static_cast<float>(k) * (3.1415927f / 2.0f) / 16383.0f);
        m_fade[k] = s * s * s;
    }
    // The windowed-sinc table of the resamplers: 3 zero crossings of 256 points each.
    m_sinc = vecop_alloc(kSincSize);
    m_sincDifference = vecop_alloc(kSincSize);
    // Each point is the sinc at x = i / 256 frames times a Kaiser window I0(beta sqrt(1 - r^2)) /
    // I0(beta), where r runs from 0 at the centre to 1 at the last point.
    const float i0Beta = BesselI0(kKaiserBeta);
    m_sinc[0] = kSincCutoff;
    for (int i = 1; i < kSincSize; ++i)
    {
        const float x = static_cast<float>(i) / 256.0f;
        const float px = 3.1415927f * x;
        const float sinc = std::sin(px * kSincCutoff) / px;
        const float r = static_cast<float>(i) / static_cast<float>(kSincSize - 1);
        const float arg = 1.0f - r * r;
        m_sinc[i] = sinc * BesselI0(kKaiserBeta * std::sqrt(arg > 0.0f ? arg : 0.0f)) / i0Beta;
        // The differences let Interpolate interpolate linearly between table points; the last
        // entry is 0, so reading point 767 adds nothing.
        m_sincDifference[i - 1] = m_sinc[i] - m_sinc[i - 1];
    }
    m_sincDifference[kSincSize - 1] = 0.0f;
    ResetSynthesis();
}

bool CPSOLASynthesis::Grow(int capacity)
{
    for (int c = 0; c < m_channels; ++c)
    {
        try
        {
            m_inArrays[c] = static_cast<float*>(engine_realloc(
                m_inArrays[c], engine_bytes<float>(static_cast<long long>(capacity) + kFront), 8));
        }
        catch (...)
        {
            return false; // the arrays already grown stay valid and larger than needed
        }
    }
    m_capacity = capacity;
    return true;
}

float CPSOLASynthesis::InputAt(int c, int index) const
{
    // Indices count from the oldest buffered frame: from -kFront up they read the array's front,
    // and from m_buffered on they read 0.
    if (index < -kFront || index >= m_buffered)
        return 0.0f;
    return m_inArrays[c][kFront + index];
}

float CPSOLASynthesis::Interpolate(int c, double t) const
{
    // Read positions lie within the buffered input; anything else (NaN included) reads silence
    // and keeps the fixed-point conversions below defined.
    if (!(std::fabs(t) < 1073741824.0))
        return 0.0f;
    // Fixed point at 1/32768 frame: t = 10.25 gives q = 335872, frame 10 and phase 8192. h steps
    // the table in 1/128 of a point. At pitch 1, m_dh is 32768, one input frame per 256 points. So
    // the left taps fall 0.25, 1.25 and 2.25 frames away (frames 10, 9, 8), and the right taps
    // 0.75, 1.75 and 2.75 away (frames 11 to 13).
    const long long q = static_cast<long long>(t * 32768.0 + 0.5);
    const int frame = static_cast<int>(q >> 15);
    const int phase = static_cast<int>(q & 0x7FFF);
    const int limit = kSincSize * 128;
    float sum = 0.0f;
    int k = 0;
    for (long long h = (static_cast<long long>(m_dh) * phase) >> 15; h < limit; h += m_dh, ++k)
    {
        const int at = static_cast<int>(h >> 7);
        const float coefficient = m_sinc[at] + m_sincDifference[at] * static_cast<float>(h & 0x7F) / 128.0f;
        sum += coefficient * InputAt(c, frame - k);
    }
    long long h = (static_cast<long long>(m_dh) * ((-q) & 0x7FFF)) >> 15;
    // At phase 0 the right distances would start at 0, the frame the left loop already took, so
    // they start one input frame out.
    if (phase == 0)
        h += m_dh;
    for (k = 0; h < limit - 128; h += m_dh, ++k)
    {
        const int at = static_cast<int>(h >> 7);
        const float coefficient = m_sinc[at] + m_sincDifference[at] * static_cast<float>(h & 0x7F) / 128.0f;
        sum += coefficient * InputAt(c, frame + 1 + k);
    }
    return sum;
}

// Fades the grain in over s frames before the mark, added onto the previous grain's tail. It fades
// out over L = min(period, advance) frames from the mark, and these overwrite. The rest of the
// advance, plus one frame past it, is cleared; PassOutput's keep count carries that extra frame
// along.
void CPSOLASynthesis::PlainGrain(int i)
{
    int s = m_spacing;
    const int P = m_period;
    // Example: s = 100 at pitch 0.8 becomes 80.
    if (m_pitch < 1.0f)
    {
        const int scaled = static_cast<int>(std::floor(static_cast<float>(s) * m_pitch + 0.5f));
        s = scaled < s ? scaled : s;
    }
    const int advance = m_advance;
    const int L = P < advance ? P : advance;
    const int start = m_writeEnd - s;
    m_ready = start;
    const float inStep = s < 2 ? 16384.0f : 16383.0f / static_cast<float>(s - 1);
    const float outStep = L < 2 ? 16384.0f : 16383.0f / static_cast<float>(L - 1);
    const int zeroEnd = advance + 1;
    for (int c = 0; c < m_channels; ++c)
    {
        float* out = m_outArrays[c] + kFront;
        for (int j = 0; j < s; ++j)
            out[start + j] += (s < 2 ? 0.0f : Fade(j, inStep)) * InputAt(c, i - s + j);
        const int ready = start + s;
        for (int j = 0; j < L; ++j)
            out[ready + j] = (1.0f - (L < 2 ? 0.0f : Fade(j, outStep))) * InputAt(c, i + j);
        for (int j = L; j < zeroEnd; ++j)
            out[ready + j] = 0.0f;
    }
    // start + s is the old m_writeEnd: ordinary grains no longer add to frames before it, and this
    // grain ends advance frames further on.
    m_ready = start + s;
    m_writeEnd = m_ready + advance;
}

// Reads input through Interpolate at step p. The s fade-in frames start b = s × p input frames
// before the mark (s = 100, p = 1.5: from i - 150 in steps of 1.5) and crossfade with what is
// already there rather than adding. The advance frames then follow from the mark.
void CPSOLASynthesis::ResamplingGrain(int i)
{
    const int s = m_spacing;
    const float p = m_pitch;
    const int b = saturatedInt(std::floor(static_cast<float>(s) * p + 0.5f));
    const int start = m_writeEnd - s;
    const int length = m_advance;
    const float step = s < 2 ? 16384.0f : 16383.0f / static_cast<float>(s - 1);
    for (int c = 0; c < m_channels; ++c)
    {
        float* out = m_outArrays[c] + kFront;
        for (int j = 0; j < s; ++j)
        {
            const float f = s < 2 ? 0.0f : Fade(j, step);
            const float v = Interpolate(c, static_cast<double>(i) - b + static_cast<double>(j) * p);
            out[start + j] = out[start + j] * (1.0f - f) + m_gain * f * v;
        }
        const int ready = start + s;
        for (int j = 0; j < length; ++j)
            out[ready + j] = m_gain * Interpolate(c, static_cast<double>(i) + static_cast<double>(j) * p);
    }
    m_ready = start + s;
    m_writeEnd = m_ready + length;
}

// Copies the input around a strong rise, either unchanged or resampled at the pitch. It returns
// false when no end mark is found, and the caller then makes an ordinary grain. o counts frames
// from this mark and is cut short at the first mark in between whose rise passes the threshold.
bool CPSOLASynthesis::OnsetGrain(int i)
{
    int k = m_cursor;
    int o = m_marks->NextMarkBeyond(&k, saturatedInt(static_cast<float>(m_onsetLength) / m_pitch));
    if (o < 0)
        return false;
    for (int j = m_cursor + 1; j < k; ++j)
        if (m_marks->MarkRiseStrength(j) > m_onsetThreshold)
        {
            o = m_marks->MarkPosition(j) - m_markPosition;
            break;
        }
    // The grain reaches back at most half the distance to the previous onset mark and at most the
    // repeat × spacing frames Synthesise keeps ready. Example: w = 320 crossfades over g = 20
    // frames; with o = 500 it then copies 800 more.
    const int lead = (m_markPosition - m_previousOnsetMark) >> 1;
    int w = m_repeat * m_spacing;
    w = w < lead ? w : lead;
    if (w < 0)
        w = 0;
    const int start = m_writeEnd - w;
    const int g = w / 16;
    const float step = w < 32 ? 16384.0f : 16383.0f / static_cast<float>(g - 1);
    const bool resample = m_plainGrains == 0 && m_pitch != 1.0f;
    for (int c = 0; c < m_channels; ++c)
    {
        float* out = m_outArrays[c] + kFront;
        for (int j = 0; j < g; ++j)
        {
            const float f = w < 32 ? 0.0f : Fade(j, step);
            out[start + j] = (1.0f - f) * out[start + j] + f * InputAt(c, i - w + j);
        }
        for (int j = 0; j < w + o - g; ++j)
            out[start + g + j] = resample ? m_gain * Interpolate(c, static_cast<double>(i - w + g) +
                                                                        static_cast<double>(j) * m_pitch)
                                          : InputAt(c, i - w + g + j);
    }
    // Only o frames past the start count as ready; the copy beyond them is overlapped later, and
    // Synthesise derives the next spacing from m_period.
    m_writeEnd = start + w + o;
    m_ready = start + o;
    m_previousOnsetMark = m_markPosition;
    m_period = o;
    return true;
}

int CPSOLASynthesis::Synthesise(const float* const* in, int frames, float* const* out)
{
    m_lastWritten = 0;
    if (frames < 0 || (frames > 0 && in == nullptr))
        frames = 0;
    // Example: with capacity 131072, 130000 buffered and 2048 arriving, Grow(132048) is tried; if
    // it fails, only 1072 frames are kept.
    if (m_capacity - m_buffered < frames && !Grow(m_buffered + frames))
        frames = m_capacity - m_buffered; // what cannot be kept is dropped, never written past
    const bool hadInput = m_buffered + frames > 0;
    for (int c = 0; c < m_channels && frames > 0; ++c)
        std::memcpy(m_inArrays[c] + kFront + m_buffered, in[c], sizeof(float) * static_cast<size_t>(frames));
    m_buffered += frames;
    m_totalInput += frames;

    if (hadInput)
    {
        for (int grains = 0; grains < kMaxGrainsPerCall; ++grains)
        {
            // With onset grains, the next grain may reach back repeat × spacing frames into ready
            // output, so that many more frames must be ready before a hop goes out.
            const int wanted = m_hop + (m_onsetGrains != 0 ? m_spacing * m_repeat : 0);
            if (m_ready >= wanted)
                break;
            int cursor = m_marks->NearestMarkIndex(m_previousIndex, saturatedInt(m_target));
            // When the marks run out, the last mark may be reused once; a second repeat, or no
            // previous mark, ends the call with -1.
            if (cursor < 0)
            {
                if (m_repeat != 1 || m_previousIndex < 0)
                    return -1;
                cursor = m_previousIndex;
            }
            // A jump past the next mark would skip a strong rise just before the cursor, so the
            // grain steps back onto it.
            if (m_onsetGrains != 0 && cursor > m_previousIndex + 1 &&
                m_marks->MarkRiseStrength(cursor - 1) > m_onsetThreshold)
                --cursor;
            m_cursor = cursor;
            int period = m_marks->MarkDistance(cursor);
            if (period < 0)
                period = saturatedInt(static_cast<float>(m_spacing) * m_pitch + 0.5f);
            m_period = period;
            m_markPosition = m_marks->MarkPosition(cursor);
            const int i = m_markPosition - (m_totalInput - m_buffered);
            // The output advance of a plain or resampling grain is period / pitch in whole frames; the
            // rounding remainder is carried to the next grain, so that the mean spacing, and with it
            // the pitch, stays exact instead of rounding every period the same way. At pitch 1 the
            // quotient is whole and nothing is carried.
            const double spacingPeriod =
                m_plainGrains != 0 && m_pitch != 1.0f ? SpacingPeriod(cursor, period) : period;
            const double exactAdvance = spacingPeriod / static_cast<double>(m_pitch) + m_advanceCarry;
            // Example: period 101 at pitch 1.2 gives 84.17, rounded to 84 with carry 0.17. Next,
            // 84.33 gives 84 (carry 0.33), then 84.5 gives 85 (carry -0.5): a mean of 84.33.
            const double roundedAdvance = std::floor(exactAdvance + 0.5);
            // Beyond the output buffer the grain is refused below (and the cast stays defined).
            const double mostAdvance = m_outCapacity + 1.0;
            // A rounded advance beyond the buffer becomes m_outCapacity + 1, which the size check
            // below always refuses.
            m_advance = roundedAdvance > 0.0
                            ? static_cast<int>(roundedAdvance < mostAdvance ? roundedAdvance : mostAdvance)
                            : 0;
            // A grain must fit the output buffer; stop short rather than write past it.
            const long long grainEnd =
                static_cast<long long>(m_writeEnd) + 2 + m_advance +
                (m_onsetGrains != 0 ? m_onsetLength * 2LL + saturatedInt(m_onsetLength / m_pitch) : 0LL);
            // grainEnd adds 2 frames and, with onset grains, room for an onset grain. The fade-in
            // start must also stay inside the output array's front.
            if (grainEnd > m_outCapacity || m_writeEnd - m_spacing < -kFront)
                break;
            bool made = false;
            if (m_onsetGrains != 0 && m_lastWasOnset == 0 &&
                m_marks->MarkRiseStrength(cursor) > m_onsetThreshold)
                made = OnsetGrain(i);
            m_lastWasOnset = made ? 1 : 0;
            if (!made)
            {
                if (m_plainGrains == 0 && m_pitch != 1.0f)
                    ResamplingGrain(i);
                else
                    PlainGrain(i);
            }
            m_repeat = cursor == m_previousIndex ? m_repeat + 1 : 1;
            m_previousIndex = cursor;
            if (made)
            {
                const int spacing = saturatedInt(std::floor(static_cast<float>(m_period) / m_pitch + 0.5f));
                m_spacing = spacing > 0 ? spacing : 0;
            }
            else
            {
                m_spacing = m_advance;
                const double carry = exactAdvance - m_advance;
                // A carry outside half a frame means the advance was clamped, so it is dropped.
                m_advanceCarry = carry >= -0.5 && carry <= 0.5 ? carry : 0.0;
            }
            // m_a is 1/stretch input frames per output frame and 0 when frozen, so a frozen target
            // stays on its mark and the repeat count grows.
            m_target += static_cast<double>(m_a) * m_spacing;
        }
        // Keep only 8192 frames plus the current overlap before the mark.
        const int markIndex = m_markPosition - (m_totalInput - m_buffered);
        // Example: for a mark at index 20000 with spacing 100 and repeat 2, the first 11608 frames
        // are dropped and the rest moved down. m_totalInput stays the same, so the absolute frame
        // of index 0 rises by 11608.
        int e = markIndex - m_spacing * m_repeat - kFront;
        if (e > m_buffered)
            e = m_buffered;
        if (e > 0)
        {
            for (int c = 0; c < m_channels; ++c)
                std::memmove(m_inArrays[c] + kFront, m_inArrays[c] + kFront + e,
                             sizeof(float) * static_cast<size_t>(m_buffered - e));
            m_buffered -= e;
        }
    }
    if (m_ready < m_hop)
        return 0;
    if (m_hop > 0)
        PassOutput(out, m_hop);
    return 0;
}

void CPSOLASynthesis::PassOutput(float* const* out, int frames)
{
    // The written part plus the one cleared frame past m_writeEnd moves down: with m_writeEnd 700
    // and 512 frames out, 189 frames are kept. Callers pass at most m_ready frames, so m_ready
    // stays at or above 0.
    const int keep = m_writeEnd - frames + 1 > 0 ? m_writeEnd - frames + 1 : 0;
    for (int c = 0; c < m_channels; ++c)
    {
        float* buffer = m_outArrays[c] + kFront;
        std::memcpy(out[c], buffer, sizeof(float) * static_cast<size_t>(frames));
        std::memmove(buffer, buffer + frames, sizeof(float) * static_cast<size_t>(keep));
    }
    m_writeEnd -= frames;
    m_ready -= frames;
    m_lastWritten = frames;
}

int CPSOLASynthesis::TakeReadyOutput(float* const* out, int most)
{
    m_lastWritten = 0;
    const int frames = m_ready < most ? m_ready : most;
    if (frames <= 0)
        return 0;
    PassOutput(out, frames);
    return frames;
}

double CPSOLASynthesis::SpacingPeriod(int cursor, int period) const
{
    // Marks lie on whole frames, so one period apart they alternate between the two whole
    // numbers around a period that is rarely whole. The marks a shift repeats or skips are not
    // a fair sample of those distances, and spacing each grain by its own distance moves the
    // pitch by a cent or more when periods are short. The mean over the same number of
    // distances either side, whatever this one is, spaces grains by the period itself; a
    // distance that is not about one period (a skipped hop, an unvoiced stretch) ends the span.
    if (period <= 0)
        return period;
    // A distance counts when it is within an eighth of the period, and at least within 2 frames:
    // for period 100, that is 88 to 112.
    const int tolerance = period / 8 > 2 ? period / 8 : 2;
    auto consistent = [&](int index)
    {
        const int d = m_marks->MarkDistance(index);
        return d > 0 && (d > period ? d - period : period - d) <= tolerance;
    };
    int first = cursor, last = cursor + 1; // the span's first and last mark
    for (int step = 0; step < kSpacingMarks; ++step)
    {
        // Grown on both sides together, so that the span stays centred on this grain.
        if (first < 1 || !consistent(first - 1) || !consistent(last))
            break;
        --first;
        ++last;
    }
    // The mean distance across the span: marks at 0, 100, 201, 301, 402 and 502 as first to last
    // give 502 / 5 = 100.4.
    return static_cast<double>(m_marks->MarkPosition(last) - m_marks->MarkPosition(first)) / (last - first);
}

int CPSOLASynthesis::StartAtPosition(int position)
{
    // From a non-negative position, synthesis starts at the nearest mark, with m_totalInput set so
    // that the mark lies m_spacing frames into the input. A negative position puts the target
    // there with no input counted. m_writeEnd, m_ready and m_spacing are kept.
    m_cursor = m_marks->NearestMarkIndex(0, position);
    if (position >= 0)
    {
        m_target = m_marks->MarkPosition(m_cursor);
        m_totalInput = saturatedInt(m_target - m_spacing);
    }
    else
    {
        m_target = position;
        m_totalInput = 0;
    }
    m_buffered = 0;
    m_period = 0;
    m_advanceCarry = 0.0;
    m_previousOnsetMark = 0;
    m_previousIndex = 0;
    m_lastWasOnset = 0;
    m_repeat = 1;
    return saturatedInt(m_target);
}

int CPSOLASynthesis::ResetSynthesis()
{
    m_target = 0.0;
    m_buffered = m_totalInput = 0;
    m_writeEnd = m_ready = 0;
    m_spacing = m_period = 0;
    m_advance = 0;
    m_advanceCarry = 0.0;
    m_cursor = m_previousIndex = m_markPosition = m_previousOnsetMark = 0;
    m_repeat = 1;
    // Freeze is cleared before the stretch is set, since SetStretchFactor leaves m_a alone while
    // frozen. Hop, capacities and the grain and onset settings are kept.
    m_frozen = 0;
    SetStretchFactor(1.0f);
    SetPitchFactor(1.0f);
    m_lastWasOnset = 0;
    // Stale buffer contents are never read, but a reset stream should not even hold them.
    for (int c = 0; c < m_channels; ++c)
    {
        std::memset(m_inArrays[c], 0, sizeof(float) * (static_cast<size_t>(m_capacity) + kFront));
        vecop_zero(m_outArrays[c], m_outCapacity + kFront);
    }
    return kWarpOk;
}

int CPSOLASynthesis::OffsetMarkIndex(int delta)
{
    // Shifts the kept mark indices by delta after the owner drops marks (see FirstMarkInUse),
    // clamped at 0. A delta not below m_previousIndex changes nothing.
    if (delta < m_previousIndex)
    {
        m_cursor += delta;
        m_previousIndex += delta;
        if (m_cursor < 0)
            m_cursor = 0;
        if (m_previousIndex < 0)
            m_previousIndex = 0;
    }
    return kWarpOk;
}

int CPSOLASynthesis::SetSynthesisHop(int hop)
{
    m_hop = hop > 0 ? hop : 0;
    return RequiredInputFrames();
}

// Replays the grain loop on copies of its state: d is the ready output, t the frames the next
// grain adds to it, T the target and g the last mark. It returns the furthest any grain reaches
// past all input received so far, until a hop would be ready. It returns -1 when a mark or its
// distance is missing.
int CPSOLASynthesis::RequiredInputFrames()
{
    // Grain lengths saturate at the int range for extreme pitches; their sum must not overflow.
    long long d = m_ready;
    const int e = m_spacing;
    int c = m_repeat;
    int g = m_previousIndex;
    int t = m_writeEnd - m_ready;
    double T = m_target;
    int need = 0;
    for (int iteration = 0; iteration < kMaxGrainsPerCall; ++iteration)
    {
        if (d >= m_hop + (m_onsetGrains != 0 ? static_cast<long long>(e) * c : 0LL))
            return need > 0 ? need : 0;
        int k = m_marks->NearestMarkIndex(g, saturatedInt(T));
        if (k >= 0 && k == g && m_marks->MarkRiseStrength(k) > m_onsetThreshold)
            k = g + 1;
        if (k < 0 || m_marks->MarkDistance(k) < 0)
            return -1;
        const int distance = m_marks->MarkDistance(k);
        // The reach is widened by the largest inverse pitch and inverse stretch. Example: a mark
        // at 10000 with distance 100, inverse pitch 1.25, stretch 1 and 9800 frames received
        // reaches 325 frames ahead.
        const int reach =
            saturatedInt(static_cast<double>(m_marks->MarkPosition(k)) +
                         std::floor(static_cast<float>(distance) * m_maxInversePitch * m_maxInverseStretch) -
                         m_totalInput);
        need = reach > need ? reach : need;
        c = k == g ? c + 1 : 1;
        d += t;
        const int next = saturatedInt(std::floor(static_cast<float>(distance) / m_pitch + 0.5f));
        t = next > 2 ? next : 2;
        T += std::floor(static_cast<float>(m_period) / m_pitch * m_a);
        g = k;
    }
    return need > 0 ? need : 0;
}

int CPSOLASynthesis::SetPitchFactor(float p)
{
    if (!std::isfinite(p) || p <= 0.0f)
        return m_dh;
    m_pitch = p;
    const float r = 1.0f / p;
    m_inversePitch = r;
    // Table step per input frame: 32768 (256 points) at pitch 1 or below. Pitch 2 gives 16384, so
    // the kernel spans twice as many input frames and its cutoff halves.
    m_dh = static_cast<int>((r < 1.0f ? 256.0f * r : 256.0f) * 128.0f + 0.5f);
    if (m_dh < 1)
        m_dh = 1; // the interpolation loops advance by it
    if (r > 1.0f)
    {
        m_gain = 0.99f;
        m_maxInversePitch = r;
        m_minPitch = p;
    }
    else
    {
        // With that narrower step the taps sum to about 1/r, which 0.99 × r offsets.
        // m_maxInversePitch feeds the reach in RequiredInputFrames.
        m_gain = 0.99f * r;
        m_maxInversePitch = 1.0f;
        m_minPitch = 1.0f;
    }
    return m_dh;
}

int CPSOLASynthesis::DisableGrainResampling(int on)
{
    m_plainGrains = on != 0 ? 1 : 0;
    return m_plainGrains == 0 ? 1 : 0;
}

float CPSOLASynthesis::SetStretchFactor(float s)
{
    if (std::isfinite(s) && s > 0.0f)
    {
        m_stretch = s;
        if (m_frozen == 0)
            m_a = 1.0f / s;
        const float inverse = 1.0f / s;
        m_maxInverseStretch = inverse > 1.0f ? inverse : 1.0f;
    }
    return 1.0f / m_stretch;
}

void CPSOLASynthesis::SetFreeze(int on)
{
    m_frozen = on != 0 ? 1 : 0;
    if (m_frozen != 0)
        m_a = 0.0f;
    else
    {
        m_a = 1.0f / m_stretch;
        const float inverse = 1.0f / m_stretch;
        m_maxInverseStretch = inverse > 1.0f ? inverse : 1.0f;
    }
}

float CPSOLASynthesis::SetPosition(double x)
{
    if (x < m_target)
        m_previousIndex = 0;
    // The inverse of GetPosition: m_writeEnd 300 at m_a 0.5 gives written 150, so
    // SetPosition(1000) sets the target to 1150 and GetPosition then returns 1000. A backward move
    // restarts the mark search from index 0.
    const double written = m_writeEnd * static_cast<double>(m_a);
    m_target = x + written;
    return static_cast<float>(written);
}

float CPSOLASynthesis::CurrentPeriod()
{
    // Searches from one mark before the cursor; unvoiced marks report -1.
    const int from = m_cursor > 0 ? m_cursor - 1 : 0;
    const int k = m_marks->NearestMarkIndex(from, saturatedInt(m_target));
    if (k < 0)
        return -1.0f;
    return m_marks->MarkVoicing(k) > 0.0f ? static_cast<float>(m_marks->MarkCorrelationHop(k)) : -1.0f;
}

float CPSOLASynthesis::CurrentPeakWidth()
{
    return std::fabs(m_marks->MarkPeakWidth(m_cursor));
}
} // namespace PSOLASynthForWarpProV3
