#include "WarpSoloV3.h"

#include "EngineCodes.h"
#include "PSOLAAnalysis.h"
#include "PSOLASynthesis.h"
#include "PitchMarks.h"
#include "VecOps.h"

#include <cmath>
#include <cstring>

namespace
{
// Above this many input frames per block the buffers would be out of proportion.
constexpr double kMostInputFrames = 1 << 26;
// The memory budget of an instance, as for the other modes.
constexpr double kMostInstanceBytes = 1024.0 * 1024.0 * 1024.0;

bool positiveAndFinite(float v)
{
    return std::isfinite(v) && v > 0.0f;
}
} // namespace

CWarpSoloV3::CWarpSoloV3(int blockFrames, int channels, float sampleRate, float minimumFactor, int mode)
    : m_blockSize(blockFrames), m_maxBlockSize(blockFrames), m_channels(channels), m_sampleRate(sampleRate),
      m_minimumFactor(minimumFactor), m_mode(mode)
{
    vecop_select_level(-1);
    if (sampleRate < 64000.0f)
        m_frame = 2048;
    else if (sampleRate < 128000.0f)
        m_frame = 4096;
    else if (sampleRate < 256000.0f)
        m_frame = 8192;
    else
        m_frame = 16384;
    m_synthesisStep = m_frame / 128;
    const int twoAndHalf = m_frame / 2 + 2 * m_frame;
    m_inputFloor = 2 * m_blockSize > twoAndHalf ? 2 * m_blockSize : twoAndHalf;
}

CWarpSoloV3::~CWarpSoloV3()
{
    Release();
}

void CWarpSoloV3::Release()
{
    if (m_analysis != nullptr)
        vecop_destroy(&m_analysis);
    if (m_synthesis != nullptr)
        vecop_destroy(&m_synthesis);
    if (m_marks != nullptr)
        vecop_destroy(&m_marks);
}

int CWarpSoloV3::MaxInputFor(int blockFrames) const
{
    const double frame = m_frame;
    // A block's need follows the stretch alone, and the setters take no stretch below the
    // range's lowest: a smaller minimum factor would size buffers that no block can fill.
    const float lowest = CWarpProV3If::minStretchFactor;
    const double smallest = m_minimumFactor > lowest ? m_minimumFactor : lowest;
    const double most = frame / smallest + 2.0 * (frame + blockFrames) + TrackerLookahead();
    const int floorFrames =
        2 * blockFrames > m_frame / 2 + 2 * m_frame ? 2 * blockFrames : m_frame / 2 + 2 * m_frame;
    const double result = most > floorFrames ? most : floorFrames;
    return result < kMostInputFrames ? static_cast<int>(result) : static_cast<int>(kMostInputFrames);
}

int CWarpSoloV3::Initialise()
{
    try
    {
        if (CPitchMarksIf::Create(&m_marks) != kWarpOk || m_marks->Reserve(2048) != kWarpOk)
            return kWarpErrMemory;
        // Sized for the largest block SetOutputBlockSize allows (the creation size), so that no
        // block makes a buffer grow (or input go missing) while processing.
        const int mostInput = MaxInputFor(m_maxBlockSize);
        if (mostInput >= static_cast<int>(kMostInputFrames))
            return kWarpErrMemory;
        const int synthesisCapacity =
            mostInput + 2 * 8192 + 4 * m_frame > 131072 ? mostInput + 2 * 8192 + 4 * m_frame : 131072;
        const int analysisCapacity = mostInput + 4 * m_frame;
        // Input and output buffers per channel in the synthesis, one or two mono copies in the
        // analysis: refuse before anything big is made.
        const double bytes = 4.0 * (2.0 * m_channels * (synthesisCapacity + 8192.0) +
                                    (m_mode == 3 ? 2.0 : 1.0) * analysisCapacity);
        if (bytes > kMostInstanceBytes)
            return kWarpErrMemory;
        m_synthesisStep = m_blockSize;
        if (PSOLASynthForWarpProV3::CPSOLASynthesisIf::Create(&m_synthesis, m_marks, m_blockSize, m_channels,
                                                              synthesisCapacity) != kWarpOk)
            return kWarpErrMemory;
        const bool tracked = m_mode == 3;
        // Room for the frames the analysis may still hold (up to three of its frames) on top of
        // the largest block's input.
        if (CPSOLAAnalysisIf::Create(&m_analysis, m_marks, m_sampleRate, tracked ? 2048 : 0, m_channels,
                                     tracked ? 1 : 0, 1, analysisCapacity) != kWarpOk)
            return kWarpErrMemory;
        if (tracked)
            m_synthesis->DisableGrainResampling(1);
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
    return kWarpOk;
}

int CWarpSoloV3::MaxInputFramesPerBlock()
{
    // At the creation's block size, as the buffers are: a smaller block set later keeps it.
    return MaxInputFor(m_maxBlockSize);
}

int CWarpSoloV3::InputFramesForNextBlock()
{
    m_synthesisStep = m_blockSize;
    int r = m_synthesis->SetSynthesisHop(2 * m_blockSize);
    r = r > -1 ? r : -1;
    if (r < 0)
    {
        const float stretch = m_stretch < 1.0f ? m_stretch : 1.0f;
        const float frames =
            static_cast<float>(m_frame) / stretch + static_cast<float>(m_frame + m_blockSize);
        const float floorFrames = static_cast<float>(m_inputFloor);
        const float chosen =
            (frames > floorFrames ? frames : floorFrames) + static_cast<float>(TrackerLookahead());
        r = chosen < static_cast<float>(kMostInputFrames) ? static_cast<int>(chosen)
                                                          : static_cast<int>(kMostInputFrames);
    }
    // Never ask for more than a block of this size may bring (factors below the minimum would).
    const int most = MaxInputFor(m_blockSize);
    r = r < most ? r : most;
    m_inputNeeded = r;
    m_synthesis->SetSynthesisHop(m_synthesisStep);
    return r;
}

int CWarpSoloV3::SetOutputBlockSize(int frames)
{
    if (frames < 1 || frames > m_maxBlockSize)
        return -1;
    m_blockSize = frames;
    const int twoAndHalf = m_frame / 2 + 2 * m_frame;
    m_inputFloor = 2 * frames > twoAndHalf ? 2 * frames : twoAndHalf;
    return InputFramesForNextBlock();
}

int CWarpSoloV3::SetFactors(float stretch, float pitch)
{
    // Outside the range a grain's filter step or the drain's length lose their bounds.
    if (!positiveAndFinite(stretch) || !positiveAndFinite(pitch) ||
        !CWarpProV3If::factorsInRange(stretch, pitch))
        return kWarpErrArgument;
    m_synthesis->SetStretchFactor(stretch);
    m_synthesis->SetPitchFactor(pitch);
    m_stretch = stretch;
    m_pitch = pitch;
    return kWarpOk;
}

int CWarpSoloV3::SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool)
{
    return SetFactors(stretch, pitch);
}

int CWarpSoloV3::SetStretchPitchQFactor(float stretch, float& pitch, bool)
{
    return SetFactors(stretch, pitch);
}

int CWarpSoloV3::ResetState()
{
    m_finished = 0;
    m_stretch = m_pitch = 1.0f;
    m_analysis->ResetAnalysis();
    return m_synthesis->ResetSynthesis();
}

int CWarpSoloV3::RenderBlock(float** input, int frames, float** output)
{
    auto* synthesis = static_cast<PSOLASynthForWarpProV3::CPSOLASynthesis*>(m_synthesis);
    int produced = 0;
    for (int c = 0; c < m_blockSize; c += m_synthesisStep)
    {
        for (int ch = 0; ch < m_channels; ++ch)
            m_views[ch] = output[ch] + c;
        // -1: no mark at the target. Before the end of the input that means the marks have not
        // come yet (a stretch below the minimum factor outruns the input a block brings).
        const int r = synthesis->Synthesise(input, frames, m_views);
        frames = 0;
        const int written = r == -1 ? 0 : synthesis->LastWrittenFrames();
        if (written < m_synthesisStep)
            break; // nothing was ready; later calls of this block would leave a gap
        produced = c + written;
    }
    if (m_finished != 0 && produced < m_blockSize)
    {
        // After the end of the input no grain will complete these frames: give them out.
        for (int ch = 0; ch < m_channels; ++ch)
            m_views[ch] = output[ch] + produced;
        produced += synthesis->TakeReadyOutput(m_views, m_blockSize - produced);
    }
    // What was not produced is silence, never the caller's old contents.
    for (int ch = 0; ch < m_channels; ++ch)
        if (produced < m_blockSize)
            vecop_zero(output[ch] + produced, m_blockSize - produced);
    // Only after the end of the input can a block with nothing in it be the end.
    return m_finished != 0 && produced == 0 ? -1 : produced;
}

int CWarpSoloV3::ProcessBlock(float** input, int frames, float** output)
{
    if (output == nullptr || frames < 0)
        return kWarpErrArgument;
    for (int ch = 0; ch < m_channels; ++ch)
        if (output[ch] == nullptr || (input != nullptr && input[ch] == nullptr))
            return kWarpErrArgument;
    if (input != nullptr && frames > MaxInputFramesPerBlock())
        return kWarpErrArgument;
    if (input != nullptr && frames > 0 && m_finished != 0)
        return kWarpErrState;
    try
    {
        if (input != nullptr)
            m_analysis->Analyse(input, frames);
        else
        {
            if (m_finished == 0)
                m_analysis->FinishAnalysis();
            m_finished = 1;
            frames = 0;
        }
        const int produced = RenderBlock(input, frames, output);
        // Keep the mark list short: drop every mark the synthesis has passed, not a fixed number,
        // since one block can bring hundreds (a short period read at a small stretch).
        const int passed =
            static_cast<PSOLASynthForWarpProV3::CPSOLASynthesis*>(m_synthesis)->FirstMarkInUse();
        if (m_finished == 0 && m_marks->GetMarkCount() > 1024 && passed > 0)
        {
            m_marks->KeepLastMarks(m_marks->GetMarkCount() - passed);
            m_synthesis->OffsetMarkIndex(-passed);
        }
        return produced < 0 ? -1 : kWarpOk;
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

int CWarpSoloV3::DrainOutput(float** output)
{
    if (output == nullptr)
        return -1;
    for (int ch = 0; ch < m_channels; ++ch)
        if (output[ch] == nullptr)
            return -1;
    try
    {
        if (m_finished == 0)
            m_analysis->FinishAnalysis();
        m_finished = 1;
        const int produced = RenderBlock(nullptr, 0, output);
        // A call that can produce nothing ends the drain, so a drain loop always ends.
        return produced > 0 ? produced : -1;
    }
    catch (...)
    {
        return -1;
    }
}

int CWarpSoloV3::BufferedOutputFrames()
{
    return m_synthesis->ReadyOutputFrames();
}

int64_t CWarpSoloV3::CurrentInputPosition()
{
    const double position = m_synthesis != nullptr ? m_synthesis->GetPosition() : 0.0;
    // A defined conversion whatever the position holds.
    if (!(std::fabs(position) < 9.0e18))
        return 0;
    return static_cast<int64_t>(position);
}
