/*
 * Implements the time-and-pitch core that runs one phase vocoder followed by a resampler, plus its
 * two concrete variants. SetStretchPitch previews the hop grid (PreviewHops, HopFor, gridFrames),
 * picks the stage count and quantised hops, configures the vocoder, and places the resampler's
 * target output position. ProcessStep then drives one hop as 5 sub-steps per channel. Later stages
 * run only the last parts of each channel. When a hop completes, it decodes and resamples by the
 * pitch factor, corrected for drift between the resampler's and the target's output positions.
 * StepCount simulates that same bookkeeping ahead of time, and ChooseHops restores the hops
 * remembered by RememberHops.
 */
#include "WarpEffV3Core.h"

#include "EngineCodes.h"

#include <cmath>

namespace
{
// The synthesis hop of the grid for `frames` = hop x stage factor (at least 1, finite).
int gridFrames(float frames)
{
    // Clamping at 2^30 before the cast keeps the float-to-int conversion defined for huge
    // products.
    int whole = frames < 1073741824.0f ? static_cast<int>(frames) : 1073741824;
    // Only where the tolerance is well below a step (every hop of the range).
    const float below = static_cast<float>(whole) + 1.0f - frames;
    // A value just under an integer, such as 511.9999, truncates to 511 and then rounds up to 512
    // when the gap (0.0001) is within frames x kGridRounding; at 65536 frames and above, the plain
    // truncation stands.
    if (frames < 65536.0f && below <= frames * CWarpCoreBase::kGridRounding)
        ++whole;
    return whole;
}
} // namespace

// The resampler is built here but only gets its buffers in Initialise, which sizes them from the
// FFT size.
template <typename Vocoder>
CWarpVocoderCoreT<Vocoder>::CWarpVocoderCoreT(int channels, float sampleRate, float minimumFactor)
    : CWarpCoreBase(channels, sampleRate, minimumFactor), m_resampler(channels, 4096, 1)
{
}

// Returns 1 when either the base or the resampler allocation fails. On success the upper frequency
// limit starts at Nyquist and the hop starts as a full hop of 5 steps per channel.
template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::Initialise()
{
    // The base runs first because the resampler allocation below needs the FFT size it settles.
    if (CWarpCoreBase::Initialise() != 0)
        return 1;
    if (m_resampler.Allocate(m_fftSize) != 0)
        return 1;
    m_resampler.Reset();
    // For example, a 48000 Hz rate gives a 24000 Hz limit.
    m_upperFrequencyLimit = m_sampleRate * 0.5f;
    m_stepsOfHop = 5 * m_channels;
    return 0;
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::SetUpVocoder()
{
    // The vocoder is set up with a stage factor of 1; SetStretchPitch later passes the real one
    // through SetHops.
    if (m_vocoder.SetUp(m_fftSize, m_analysisHop, m_synthesisHop, 1.0f, m_channels) != 0)
        return 1;
    CWarpCoreBase::Reset();
    // This records the hops in force, so a later ChooseHops for the same stage factor restores
    // exactly these.
    RememberHops();
    return 0;
}

// Returns the core to the state Initialise leaves, without allocating anything.
template <typename Vocoder> void CWarpVocoderCoreT<Vocoder>::Reset()
{
    CWarpCoreBase::Reset();
    RememberHops();
    m_resampler.Reset();
    m_upperFrequencyLimit = m_sampleRate * 0.5f;
    m_stepsOfHop = 5 * m_channels;
}

template <typename Vocoder>
float CWarpVocoderCoreT<Vocoder>::CorrectedRatio(double resamplerPosition, double targetPosition) const
{
    // A resampler ahead of its target is slowed (and one behind sped up) by at most the
    // difference over half a frame per hop.
    float ratio = m_pitchFactor;
    const double difference = resamplerPosition - targetPosition;
    // Truncation toward zero means any gap under one frame in either direction keeps the plain
    // pitch factor.
    if (static_cast<long long>(difference) != 0)
    {
        const float diff = static_cast<float>(difference);
        const float half = static_cast<float>(m_fftSize / 2);
        // With fftSize 4096 and a gap of 100 frames, m is at least 2048. When m is 2048, the ratio
        // is 2148/2048, about 1.049 x pitch. The resampler position then advances by v/ratio, so
        // it moves less than the target and the gap closes.
        const float m = std::fmax(half, kDriftSpan * std::fabs(diff));
        ratio = (m + diff) / m * m_pitchFactor;
    }
    return ratio;
}

template <typename Vocoder>
int CWarpVocoderCoreT<Vocoder>::ProcessStep(float** input, float** secondInput, float** output, int stepIndex)
{
    const int cycle = 5 * m_channels;
    m_stepIndex = stepIndex;
    // Input is taken only at the first sub-step of a cycle. The second input is encoded with the
    // synthesis hop's length.
    if (stepIndex == 0)
    {
        m_inputPosition += m_currentAnalysisHop;
        EncodeChannels(input, m_analysisHop);
        if (secondInput != nullptr)
            EncodeChannels(secondInput, m_synthesisHop);
    }
    // In second mode, a stage other than 0 still consumes a whole analysis hop at the point where
    // its partial hop starts.
    if (m_secondModeFlag != 0 && m_stageIndex != 0 && m_stepIndex == m_hopStartIndex)
        ProcessWholeHop(input);
    if constexpr (kMobile)
        m_vocoder.ProcessSubStep(input, output, m_stepIndex);
    else
        m_vocoder.ProcessSubStep(input, secondInput, output, m_stepIndex);
    // The stage advances at the cycle's last sub-step. First mode pins it to 1; otherwise it
    // cycles through the stage count.
    if (m_stepIndex % cycle == cycle - 1)
        m_stageIndex = m_firstModeFlag != 0 ? 1 : (m_stageIndex + 1) % m_stageCount;
    if (m_stageIndex != 0)
    {
        // In a stage other than 0, each channel skips from its part 4 to part 3 of the next
        // channel. With 2 channels (cycle 10): step 4 becomes 7 and then 8, so the second channel
        // starts at part 3. Step 9 becomes 12 and then 13 % 10 = 3, which equals the hop start, so
        // the hop ends.
        if (m_stepIndex % 5 == 4)
            m_stepIndex += m_partialStartPart;
        m_hopStartIndex = m_partialStartPart;
    }
    else
        m_hopStartIndex = 0;
    m_stepIndex = (m_stepIndex + 1) % cycle;
    // Until the sub-step index comes back round to the hop start, no output is ready, and the call
    // returns 0.
    if (m_stepIndex != m_hopStartIndex)
        return 0;

    m_stepsOfHop = (5 - m_hopStartIndex) * m_channels;
    float ratio = CorrectedRatio(m_resamplerOutputPosition, m_targetOutputPosition);
    const int v = m_currentSynthesisHop;
    // One hop's output must fit the frame buffers downstream, whatever the correction asks.
    const float slowest = static_cast<float>(v) / static_cast<float>(MaxHopOutputFrames() - 2);
    if (ratio < slowest)
        ratio = slowest;
    m_resamplingRatio = ratio;
    m_notStarted = 0;
    // The nominal and target positions advance by the uncorrected pitch. The resampler position
    // advances by the ratio actually used, which is the drift that CorrectedRatio later sees.
    m_nominalOutputPosition += v / m_pitchFactor;
    m_targetOutputPosition += v / m_pitchFactor;
    m_resamplerOutputPosition += v / ratio;
    DecodeChannels(output);
    // With resampling off, the decoded hop of v frames is the output, and the pitch factor is not
    // applied.
    if (m_resamplingOff != 0)
        return v;
    return Resample(output, v, output, ratio);
}

template <typename Vocoder> void CWarpVocoderCoreT<Vocoder>::ProcessWholeHop(float** input)
{
    EncodeChannels(input, m_analysisHop);
    m_inputPosition += m_currentAnalysisHop;
    // Each channel runs once, with indices -1 to -channels (kept apart from the 0-based sub-step
    // indices) and with no output buffer.
    for (int c = 0; c < m_channels; ++c)
    {
        if constexpr (kMobile)
            m_vocoder.ProcessSubStep(input, nullptr, -c - 1);
        else
            m_vocoder.ProcessSubStep(input, nullptr, nullptr, -c - 1);
    }
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::StepCount(int frames)
{
    // A frame count of 0 asks only for the steps of the hop in progress.
    if (frames == 0)
        return m_stepsOfHop;
    double d = -static_cast<double>(frames);
    double target = m_targetOutputPosition;
    double resampler = m_resamplerOutputPosition;
    const int count = m_stageCount > 0 ? m_stageCount : 1;
    const int v = m_currentSynthesisHop;
    int steps = 0;
    // The loop simulates hops on copies of the positions until at least one whole frame beyond the
    // requested count would be produced. It is capped at 2^20 hops so that a tiny output per hop
    // cannot spin forever.
    for (int i = 0; static_cast<long long>(d) <= 0 && i < (1 << 20); ++i)
    {
        // Each simulated hop counts as partial or full depending on which stage it would fall in,
        // as ProcessStep does.
        steps += (m_stageIndex + i) % count != 0 ? StepsPerPartialHop() : StepsPerFullHop();
        const float ratio = CorrectedRatio(resampler, target);
        target += v / m_pitchFactor;
        resampler += v / ratio;
        d += GetCurrentSynthesisHop() / ratio;
    }
    return steps;
}

// With fftSize 4096 (non-mobile), a factor of 2.0 gives a hop of 512 and a factor of 3.0 gives
// 256. Multi-stage runs and factors above m_maxStageFactor always use fftSize/32.
template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::HopFor(double factor, int stageCount) const
{
    if (stageCount > 1 || factor > static_cast<double>(m_maxStageFactor))
        return m_fftSize / 32;
    if (kMobile && factor <= 1.5)
        return m_fftSize / 4;
    if (factor <= 2.2)
        return m_fftSize / 8;
    if (factor <= 3.2)
        return m_fftSize / 16;
    if (factor <= 5.2)
        return m_fftSize / 32;
    return m_fftSize / 64;
}

template <typename Vocoder>
bool CWarpVocoderCoreT<Vocoder>::PreviewHops(float combined, int* stages, int* analysisHop, int* synthesisHop)
{
    // NaN, infinities, zero and negative factors are refused before any stage or hop arithmetic.
    if (!std::isfinite(combined) || !(combined > 0.0f))
        return false;
    const int n = combined > m_maxStageFactor ? StageCountForFactor(combined) : 1;
    const float stageFactor = combined / static_cast<float>(n);
    // Split factors give stages of at most 4 unless the stage count ran out (above about 4
    // million): a larger stage's hop would outgrow the per-hop buffers sized at creation.
    if (n > 1 && !(stageFactor <= kMaxSplitStageFactor))
        return false;
    const int hop = HopFor(static_cast<double>(stageFactor), n);
    // Checked in float first: a huge factor must not reach the integer conversion.
    const float synthesis = static_cast<float>(hop) * stageFactor;
    // With fftSize 4096 and a single stage at 2.0, the hop is 512 and the synthesis is 1024, which
    // lies inside [1, 2049).
    if (!(synthesis >= 1.0f) || !(synthesis < static_cast<float>(m_fftSize / 2 + 1)))
        return false;
    *stages = n;
    *analysisHop = hop;
    *synthesisHop = gridFrames(synthesis);
    return true;
}

// Grid products are synthesis/hop x stages with an integer synthesis, so adjacent products differ
// by stages/hop; for example, 1/512 for one stage with a hop of 512.
template <typename Vocoder> float CWarpVocoderCoreT<Vocoder>::ProductGridStepAt(float product)
{
    const int n = product > m_maxStageFactor ? StageCountForFactor(product) : 1;
    return static_cast<float>(n) / static_cast<float>(HopFor(static_cast<double>(product / n), n));
}

template <typename Vocoder> float CWarpVocoderCoreT<Vocoder>::ProductOnGrid(float product)
{
    int stages = 1, hop = 0, synthesis = 0;
    // Returns 0 for a product outside the range, and otherwise the product the hop grid would
    // actually run.
    if (!PreviewHops(product, &stages, &hop, &synthesis))
        return 0.0f;
    return static_cast<float>(synthesis) / static_cast<float>(hop) * static_cast<float>(stages);
}

template <typename Vocoder> void CWarpVocoderCoreT<Vocoder>::RememberHops()
{
    m_hopsAnalysis = m_analysisHop;
    m_hopsSynthesis = m_synthesisHop;
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::ChooseHops(float* factor)
{
    // This branch leaves *factor untouched: it is already the quantised factor that the remembered
    // hops came from.
    if (*factor == m_stageFactor && m_hopsAnalysis > 0)
    {
        m_analysisHop = m_hopsAnalysis;
        m_synthesisHop = m_hopsSynthesis;
        if constexpr (kMobile)
        {
            m_currentAnalysisHop = m_analysisHop;
            m_currentSynthesisHop = m_synthesisHop;
        }
        return m_synthesisHop;
    }
    return ChooseHopsFor(factor);
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::ChooseHopsFor(float* factor)
{
    const int hop = HopFor(static_cast<double>(*factor), m_stageCount);
    m_analysisHop = hop;
    // With fftSize 4096 (non-mobile) and a factor of 1.3, the hop is 512 and the synthesis is
    // 665.6, which becomes 665 unless the grid rounds up. The factor then becomes 665/512, about
    // 1.2988.
    const float synthesis = static_cast<float>(hop) * *factor;
    // Only sizing asks for factors outside the range; keep the conversion defined for them
    // (NaN included) and the hop at one frame or more.
    m_synthesisHop = synthesis >= 1.0f ? gridFrames(synthesis) : 1;
    *factor = static_cast<float>(m_synthesisHop) / static_cast<float>(hop);
    if constexpr (kMobile)
    {
        m_currentAnalysisHop = m_analysisHop;
        m_currentSynthesisHop = m_synthesisHop;
    }
    return m_synthesisHop;
}

template <typename Vocoder>
int CWarpVocoderCoreT<Vocoder>::SetStretchPitch(float* stretch, float* pitch, int adjustPitch, int smooth)
{
    const float x = *stretch * *pitch;
    // Refusing below the minimum factor happens before the preview, so it returns
    // kWarpFactorRefused rather than the argument error.
    if (x < m_minimumFactor)
        return kWarpFactorRefused;
    // Range: preview the hop grid and refuse what one hop's output could not be kept for.
    {
        int stages = 1, hop = 0, synthesis = 0;
        if (!PreviewHops(x, &stages, &hop, &synthesis))
            return kWarpErrArgument;
        const float quantised = static_cast<float>(synthesis) / static_cast<float>(hop);
        const float newPitch = adjustPitch != 0 ? quantised * static_cast<float>(stages) / *stretch : *pitch;
        const float hopOutput = static_cast<float>(synthesis) / newPitch;
        // Written as a negated comparison, the check also refuses a NaN hop output.
        if (!(hopOutput <= static_cast<float>(MaxHopOutputFrames())))
            return kWarpErrArgument;
    }
    // A restart of the stage cycle starts a full hop: the hop start goes back to its first part
    // with the step, or a later mode switch counts a partial hop from part 0 and every hop ends
    // in the middle of the next one (its output lost).
    if (x > m_maxStageFactor)
    {
        const int n = StageCountForFactor(x);
        if (n != m_stageCount)
        {
            m_stageIndex = m_stepIndex = m_hopStartIndex = 0;
            m_stepsOfHop = 5 * m_channels;
        }
        m_stageCount = n;
    }
    else
    {
        // In first mode the stage count is forced back to 2 at the end, so the cycle is kept
        // rather than restarted.
        if (m_firstModeFlag == 0 && m_stageCount != 1)
        {
            m_stageIndex = m_stepIndex = m_hopStartIndex = 0;
            m_stepsOfHop = 5 * m_channels;
        }
        m_stageCount = 1;
    }
    m_pitchFactor = *pitch;
    m_inversePitchFactor = 1.0f / *pitch;
    m_stageFactor = *pitch * *stretch / static_cast<float>(m_stageCount);
    // The stage factor is replaced by its quantised value, and the stretch or pitch below is
    // derived from it so that the product matches the grid.
    ChooseHopsFor(&m_stageFactor);
    RememberHops();
    m_inverseStageFactor = 1.0f / m_stageFactor;
    if (adjustPitch != 0)
    {
        m_pitchFactor = m_stageFactor * static_cast<float>(m_stageCount) / *stretch;
        m_inversePitchFactor = 1.0f / m_pitchFactor;
        *pitch = m_pitchFactor;
    }
    else
        *stretch = m_stageFactor * m_inversePitchFactor * static_cast<float>(m_stageCount);
    // Before the first hop, the input position starts half a frame early, at -fftSize/2.
    if (m_notStarted != 0)
    {
        m_stepCounter = 0;
        m_inputPosition = -static_cast<double>(m_fftSize / 2);
        m_inputPositionInt = -(m_fftSize / 2);
        if constexpr (!kMobile)
            m_startAnalysisHop = m_analysisHop;
    }
    m_vocoder.SetHops(m_fftSize, m_analysisHop, m_synthesisHop, m_stageFactor);
    // The stored limit is kept (keepStored is 1), while the vocoder gets at most Nyquist divided
    // by the pitch. For example, at 48000 Hz with pitch 2, that is 12000 Hz.
    SetUpperFrequencyLimit(std::fmin(m_upperFrequencyLimit, m_sampleRate * 0.5f * m_inversePitchFactor), 1);
    if constexpr (kMobile)
        m_vocoder.SetPeakPerBin(m_stageCount > 6 ? 1 : 0);
    else
        m_vocoder.SetPeakPerBin(m_stageCount > 6 || m_firstModeFlag != 0 ? 1 : 0);
    m_currentAnalysisHop = m_analysisHop;
    m_currentSynthesisHop = m_synthesisHop;

    const int P = m_fftSize / 2;
    const double d =
        kMobile ? static_cast<double>(P) : static_cast<double>(m_analysisHop - m_startAnalysisHop + P);
    // For the mobile variant, with fftSize 4096 and pitch 2, d is 2048, and d/pitch - d = -1024,
    // so J = nominal + 1024.
    const double J = m_nominalOutputPosition - (d * static_cast<double>(m_inversePitchFactor) - d);
    float ratio;
    // A change after the start keeps the resampler where it is and lets CorrectedRatio close the
    // gap to the new target over later hops. Otherwise the resampler jumps onto the target.
    if (smooth != 0 && m_notStarted == 0)
    {
        ratio = CorrectedRatio(m_resamplerOutputPosition, J);
        if constexpr (!kMobile)
            m_inputPositionOffset = static_cast<int>(
                d - static_cast<double>(m_pitchFactor * m_inverseStageFactor) * P - m_initialOffset);
    }
    else
    {
        m_resamplerOutputPosition = J;
        ratio = m_pitchFactor;
        if constexpr (!kMobile)
        {
            const double e = d - P * static_cast<double>(m_inverseStageFactor);
            if (m_notStarted != 0)
            {
                // The first setting stores the offset; later settings give the input offset
                // relative to it.
                m_initialOffset = static_cast<int>(e);
                m_inputPositionOffset = 0;
            }
            else
                m_inputPositionOffset = static_cast<int>(e - m_initialOffset);
        }
    }
    m_targetOutputPosition = J;
    m_resamplingRatio = ratio;
    if (m_firstModeFlag != 0)
        m_stageCount = 2;
    return kWarpOk;
}

template <typename Vocoder> void CWarpVocoderCoreT<Vocoder>::SetUpperFrequencyLimit(float hz, int keepStored)
{
    if (keepStored == 0)
        m_upperFrequencyLimit = hz;
    float share = hz / m_sampleRate;
    // Comparisons with NaN are false, so NaN passes through the clamp and needs the check that
    // follows. At 48000 Hz with 12000 Hz and fftSize 4096, the bin is 1024.
    share = share < 0.0f ? 0.0f : (share > 1.0f ? 1.0f : share);
    if (std::isnan(share))
        share = 0.0f;
    m_vocoder.SetBinLimit(static_cast<int>(share * static_cast<float>(m_fftSize)));
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::SetModeFlags(int first, int second)
{
    if (first != m_firstModeFlag)
    {
        m_firstModeFlag = first;
        // The flag has already been written, so a refusal clears both flags rather than leaving
        // first mode half set.
        if (first != 0 && m_stageCount > 1)
        {
            m_firstModeFlag = m_secondModeFlag = 0;
            return kWarpErrArgument;
        }
        if (first != 0)
        {
            m_vocoder.SetPeakPerBin(1);
            m_stageCount = 2;
        }
        else
        {
            m_vocoder.SetPeakPerBin(0);
            m_stageCount = 1;
            m_stageIndex = m_hopStartIndex = m_stepIndex = 0;
        }
        // Leaving first mode restarts the cycle at part 0, so the hop spans all 5 parts per
        // channel again.
        m_stepsOfHop = (5 - m_hopStartIndex) * m_channels;
    }
    // Second mode is honoured only while first mode is on.
    m_secondModeFlag = m_firstModeFlag != 0 && second != 0 ? 1 : 0;
    return kWarpOk;
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::LatencyFrames()
{
    int latency = m_fftSize / 2;
    // With fftSize 4096 and pitch 2, the latency is 1024, plus 2 when resampling is on.
    if (m_targetOutputPosition == m_resamplerOutputPosition)
        latency = static_cast<int>(static_cast<float>(m_fftSize / 2) * m_inversePitchFactor);
    return m_resamplingOff != 0 ? latency : latency + 2;
}

template <typename Vocoder>
float CWarpVocoderCoreT<Vocoder>::StartLatencyFrames(float /*product*/, float pitch)
{
    // Before the first hop the resampler sits on its target (LatencyFrames).
    return static_cast<float>(m_fftSize / 2) / pitch + (m_resamplingOff != 0 ? 0.0f : 2.0f);
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::MaxStepInputFrames()
{
    const float a = static_cast<float>(HopInputFrames());
    const float frames = static_cast<float>(InitialInputFrames() + m_currentSynthesisHop);
    // With a = 512, frames = 2048 + 1024 and a minimum factor of 0.5, this gives 512 x (3072/256 +
    // 1) = 6656 frames.
    return static_cast<int>(a * (frames / (a * m_minimumFactor) + 1.0f));
}

template <typename Vocoder> int CWarpVocoderCoreT<Vocoder>::HopTakesInput(int k)
{
    const int count = m_stageCount > 0 ? m_stageCount : 1;
    // With 3 stages at stage index 1, the hop 2 ahead takes input, since (1 + 2) % 3 = 0. In
    // second mode every hop takes input.
    return (m_stageIndex + k) % count == 0 || m_secondModeFlag != 0 ? 1 : 0;
}

// The template is defined in this file, so both vocoder variants are instantiated here.
template class CWarpVocoderCoreT<CPhaseVocoderV3>;
template class CWarpVocoderCoreT<CPhaseVocoderV3mobile>;

CWarpEffV3Core::CWarpEffV3Core(int channels, float sampleRate, float minimumFactor)
    : CWarpVocoderCoreT<CPhaseVocoderV3>(channels, sampleRate, minimumFactor)
{
    // The second input starts off; the combined core switches it on where it blends a band in.
    m_vocoder.SetSecondInputEnabled(0);
}

void CWarpEffV3Core::RebuildVocoder()
{
    m_vocoder.Reset();
    // Builds the right half of the second-input window and leaves the second input off.
    m_vocoder.SetSecondInputEnabled(1);
    m_vocoder.SetHops(m_fftSize, m_analysisHop, m_synthesisHop, 1.0f);
    m_vocoder.SetSecondInputEnabled(0);
}

int CWarpEffV3Core::ScaleHops(float x)
{
    // Both hops are truncated after scaling; for example, x = 2 turns 512/1024 into 1024/2048.
    // They are then remembered, so ChooseHops restores the scaled pair.
    m_synthesisHop = m_currentSynthesisHop = static_cast<int>(static_cast<float>(m_synthesisHop) * x);
    m_analysisHop = m_currentAnalysisHop = static_cast<int>(static_cast<float>(m_analysisHop) * x);
    RememberHops();
    return static_cast<int>(m_vocoder.SetHops(m_fftSize, m_analysisHop, m_synthesisHop, m_stageFactor));
}

void CWarpEffV3Core::SetSplitFrequency(float hz)
{
    float share = hz / m_sampleRate;
    // This uses the same clamp and NaN handling as SetUpperFrequencyLimit, giving a bin in the
    // range 0 to fftSize.
    share = share < 0.0f ? 0.0f : (share > 1.0f ? 1.0f : share);
    if (std::isnan(share))
        share = 0.0f;
    m_vocoder.SetSplitBin(static_cast<int>(share * static_cast<float>(m_fftSize)));
}

// Unlike the non-mobile core, this variant has no second-input window to build.
void CWarpEffV3mobileCore::RebuildVocoder()
{
    m_vocoder.Reset();
    m_vocoder.SetHops(m_fftSize, m_analysisHop, m_synthesisHop, 1.0f);
}

int CWarpEffV3mobileCore::ScaleHops(float x)
{
    m_synthesisHop = m_currentSynthesisHop = static_cast<int>(static_cast<float>(m_synthesisHop) * x);
    m_analysisHop = m_currentAnalysisHop = static_cast<int>(static_cast<float>(m_analysisHop) * x);
    RememberHops();
    // The vocoder's result is not passed on; this variant always reports 0.
    m_vocoder.SetHops(m_fftSize, m_analysisHop, m_synthesisHop, m_stageFactor);
    return 0;
}
