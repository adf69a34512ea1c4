/*
 * Holds the rate-based sizing and shared bookkeeping of every core: frame and hop sizes from the
 * sample rate, the reset of positions and factors, the input position reported partway through
 * staged hops, splitting a large factor into stages, and the reversible mixing of channels before
 * and after processing. The constructor and Initialise both size frames, so the sizing queries
 * agree before and after set-up. Reset restores the hops, positions and factors, then has the
 * concrete core rebuild its vocoder.
 */
#include "WarpCoreBase.h"

#include "EngineCodes.h"
#include "VecOps.h"

#include <cmath>

CWarpCoreBase::CWarpCoreBase(int channels, float sampleRate, float minimumFactor)
    : m_minimumFactor(minimumFactor), m_sampleRate(sampleRate), m_channels(channels)
{
    vecop_select_level(-1); // the first engine object fills the operation table
    SetFrameSizesForRate();
}

void CWarpCoreBase::SetFrameSizesForRate()
{
    // One analysis frame covers about the same time at every rate; the hop is an eighth.
    int fft = 32768;
    // 44100 Hz gives a 4096-point frame and a 512-frame hop; 96000 Hz gives 8192; 256000 Hz and
    // above give 32768.
    if (m_sampleRate < 32000.0f)
        fft = 2048;
    else if (m_sampleRate < 64000.0f)
        fft = 4096;
    else if (m_sampleRate < 128000.0f)
        fft = 8192;
    else if (m_sampleRate < 256000.0f)
        fft = 16384;
    m_fftSize = fft;
    m_analysisHop = m_startAnalysisHop = m_synthesisHop = fft / 8;
    // The hops in force as Reset leaves them: the sizing queries read them before Initialise.
    m_currentAnalysisHop = m_currentSynthesisHop = fft / 8;
}

int CWarpCoreBase::Initialise()
{
    SetFrameSizesForRate();
    return SetUpVocoder();
}

void CWarpCoreBase::Reset()
{
    m_analysisHop = m_synthesisHop = m_currentAnalysisHop = m_currentSynthesisHop = m_fftSize >> 3;
    m_halfFftSize = m_fftSize / 2;
    m_stepIndex = m_stepsOfHop = m_hopStartIndex = m_stepCounter = 0;
    m_inputPositionOffset = m_initialOffset = m_resamplingOff = m_inputPositionInt = 0;
    m_nominalOutputPosition = m_resamplerOutputPosition = m_targetOutputPosition = 0.0;
    m_firstModeFlag = m_secondModeFlag = 0;
    // Input starts half a frame before zero, for example -2048 for a 4096-point frame.
    m_inputPosition = -static_cast<double>(m_fftSize / 2);
    m_stageFactor = m_pitchFactor = m_resamplingRatio = m_inversePitchFactor = 1.0f;
    m_inverseStageFactor = m_furtherFactor = 1.0f;
    m_stageCount = 1;
    m_stageIndex = 0;
    m_notStarted = 1;
    // Called last, so the concrete core rebuilds from the values just reset.
    RebuildVocoder();
}

int64_t CWarpCoreBase::RawInputPosition()
{
    const int count = m_stageCount > 0 ? m_stageCount : 1;
    // Uses (stage - 1) mod count; with 3 stages, stage 0 gives 2/3 of the current analysis hop.
    const float fraction = static_cast<float>((m_stageIndex + count - 1) % count) / static_cast<float>(count);
    return static_cast<int64_t>(static_cast<double>(fraction * static_cast<float>(m_currentAnalysisHop)) +
                                m_inputPosition);
}

int CWarpCoreBase::StageCountForFactor(float factor)
{
    // A NaN factor also fails this test and gets one stage.
    if (!(factor > m_maxStageFactor))
        return 1;
    // The smallest n >= 2 for which factor / n is at most 4 and not a whole number.
    int n = 2;
    float a = factor * 0.5f;
    // With a factor of 10, n = 2 gives 5 (too big), so the loop ends at n = 3. With 8, n = 2 gives
    // a whole 4, so it also ends at n = 3. The count is capped at 2^20.
    while ((a > kMaxSplitStageFactor || std::trunc(a) == a) && n < (1 << 20))
    {
        ++n;
        a = factor / static_cast<float>(n);
    }
    return n;
}

void CWarpCoreBase::EncodeChannels(float** c, int frames)
{
    if (m_channels == 2)
    {
        if (m_independentChannels != 0)
            return;
        for (int i = 0; i < frames; ++i)
        {
            const float a = c[0][i], b = c[1][i];
            // DecodeChannels undoes this: (x + y) / 1.2 gives a back and (x - y) / 0.8 gives b.
            c[0][i] = 0.6f * a + 0.4f * b;
            c[1][i] = 0.6f * a - 0.4f * b;
        }
    }
    else if (m_channels >= 3)
    {
        // Running j downwards makes each channel the sum of itself and every later one, as the
        // later ones are already summed.
        for (int i = 0; i < frames; ++i)
            for (int j = m_channels - 2; j >= 0; --j)
                c[j][i] += c[j + 1][i];
    }
}

void CWarpCoreBase::DecodeChannels(float** c)
{
    const int frames = m_synthesisHop;
    if (m_channels == 2)
    {
        if (m_independentChannels != 0)
            return;
        for (int i = 0; i < frames; ++i)
        {
            const float x = c[0][i], y = c[1][i];
            c[0][i] = (x + y) / 1.2f;
            c[1][i] = (x - y) / 0.8f;
        }
    }
    else if (m_channels >= 3)
    {
        // Running j upwards subtracts the next channel while it still holds its sum, which
        // restores the originals.
        for (int i = 0; i < frames; ++i)
            for (int j = 0; j <= m_channels - 2; ++j)
                c[j][i] -= c[j + 1][i];
    }
}

int CWarpCoreBase::FactorRangeRefusal() const
{
    // The base class gives this code for every refusal.
    return kWarpErrArgument;
}
