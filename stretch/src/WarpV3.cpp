#include "WarpV3.h"

#include "EngineCodes.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// A block never needs more hops than this; only a broken core could get near it.
constexpr int kMaxHopsPerBlock = 1 << 20;
// Hops in a row beyond the stage count that may neither take input nor give output before a
// block gives up (as the drain does).
constexpr int kIdleHopsAllowed = 8;

bool validFactor(float f)
{
    return std::isfinite(f) && f > 0.0f;
}
} // namespace

CWarpV3::CWarpV3(CWarpCoreBase* core, int outputBlockSize, int channels)
    : m_driver(core, channels), m_outputBlockSize(outputBlockSize), m_maxOutputBlockSize(outputBlockSize),
      m_channels(channels)
{
}

int CWarpV3::Initialise()
{
    if (m_driver.Initialise() != 0)
        return kWarpErrMemory;
    const int fft = GetCore()->GetFftSize();
    const int maxInput = MaxInputFramesPerBlock();
    m_inputFifo.Allocate(m_channels, maxInput, 0, true);
    m_secondInputFifo.Allocate(m_channels, maxInput, 0, true);
    // A hop's output is pushed beside up to a block less one frame still waiting.
    const int hopOutput = GetCore()->MaxHopOutputFrames() + 4;
    const int outputFrames = 2 * (fft > m_maxOutputBlockSize ? fft : m_maxOutputBlockSize);
    m_outputFifo.Allocate(m_channels, std::max(outputFrames, hopOutput + m_maxOutputBlockSize), 0, true);
    // The start-up block is read whole into the work buffer, so it must fit there too.
    const int initial = m_driver.InitialInputFrames();
    m_work.Allocate(m_channels, std::max({initial, 2 * fft, hopOutput}));
    m_work.Zero();
    m_secondWork.Allocate(m_channels, 2 * fft);
    m_secondWork.Zero();
    ClearBuffers();
    return kWarpOk;
}

void CWarpV3::ClearBuffers()
{
    m_inputFifo.Clear(false);
    m_secondInputFifo.Clear(false);
    m_outputFifo.Clear(false);
    m_work.Zero();
    m_outputCount = 0;
    m_inputNeeded = 0;
    m_inputNeedFresh = 0;
    m_firstBlockPending = 1;
    m_tailQueued = 0;
    m_draining = 0;
}

int CWarpV3::StepOf(float synthesisFrames) const
{
    // Output per hop, kept at one frame or more so that a tiny factor cannot stall the loops.
    const float step = synthesisFrames - 1.0f;
    if (!(step >= 1.0f))
        return 1;
    return step > 1e9f ? 1000000000 : static_cast<int>(step);
}

bool CWarpV3::ChannelsValid(float* const* channels) const
{
    if (channels == nullptr)
        return false;
    for (int c = 0; c < m_channels; ++c)
        if (channels[c] == nullptr)
            return false;
    return true;
}

long long CWarpV3::ProjectedConsumption()
{
    CWarpCoreBase* core = GetCore();
    const int perHop =
        StepOf(static_cast<float>(core->GetCurrentSynthesisHop()) / core->GetResamplingRatio());
    long long projected = m_outputFifo.AvailableFrames();
    long long consumption = 0;
    if (m_firstBlockPending != 0)
    {
        projected += perHop - m_driver.LatencyFrames();
        consumption += m_driver.InitialInputFrames();
    }
    for (int i = 0; projected < m_outputBlockSize && i < kMaxHopsPerBlock; ++i)
    {
        consumption += m_driver.InputFramesOfHop(i);
        projected += perHop;
    }
    return consumption;
}

int CWarpV3::InputFramesForNextBlock()
{
    const long long needed = ProjectedConsumption() - m_inputFifo.AvailableFrames();
    m_inputNeeded = needed > 0 ? static_cast<int>(needed) : 0;
    if (m_inputNeeded > 0)
        m_latchedStretchFactor = m_stretchFactor;
    m_inputNeedFresh = 1;
    return m_inputNeeded;
}

int CWarpV3::ProcessBlock(float** input, int frames, float** output)
{
    if (m_draining != 0)
        return kWarpErrState;
    if (m_inputNeedFresh == 0 || !ChannelsValid(input) || !ChannelsValid(output) || frames < m_inputNeeded)
        return kWarpErrArgument;
    // What the block leaves unread must fit the input ring, or it could not be kept. The
    // factors may have changed since the need was asked for: project with those in force.
    const long long leftover =
        static_cast<long long>(m_inputFifo.AvailableFrames()) + frames - ProjectedConsumption();
    if (leftover > m_inputFifo.Capacity())
        return kWarpErrArgument;
    try
    {
        const int result = ProcessBlockImpl(input, nullptr, frames, output);
        m_inputNeedFresh = 0;
        return result;
    }
    catch (...)
    {
        return kWarpErrMemory;
    }
}

void CWarpV3::PushProduced(int produced)
{
    if (produced <= 0)
        return;
    m_outputCount += produced;
    if (m_outputCount <= 0)
        return; // still inside the start-up latency
    const int keep = m_outputCount < produced ? m_outputCount : produced;
    m_outputFifo.AttachInput(m_work.ViewAt(produced - keep), keep);
    if (!m_outputFifo.CommitInput())
        m_outputFifo.DropInput();
}

int CWarpV3::ProcessBlockImpl(float** input, float** secondInput, int frames, float** output)
{
    if (frames < m_inputNeeded)
        return kWarpErrArgument;
    m_inputFifo.AttachInput(input, frames);
    if (secondInput != nullptr)
        m_secondInputFifo.AttachInput(secondInput, m_outputBlockSize);
    if (m_firstBlockPending != 0)
    {
        const int initial = m_driver.InitialInputFrames();
        m_inputFifo.Read(m_work.Channels(), initial);
        const int produced = m_driver.ProcessFirstBlock(m_work.Channels(), initial, m_work.Channels());
        PushProduced(produced);
        m_firstBlockPending = 0;
    }
    int idleHops = 0;
    for (int hops = 0; m_outputFifo.AvailableFrames() < m_outputBlockSize && hops < kMaxHopsPerBlock; ++hops)
    {
        const int hopFrames = m_driver.NextHopInputFrames();
        if (!m_inputFifo.Read(m_work.Channels(), hopFrames))
            break; // the projection fell short; never run a hop on stale input
        int produced;
        if (secondInput == nullptr)
            produced = m_driver.ProcessHop(m_work.Channels(), hopFrames, m_work.Channels());
        else
        {
            m_secondInputFifo.Read(m_secondWork.Channels(), GetCore()->GetSynthesisHop());
            produced = m_driver.ProcessHopWithSecondInput(m_work.Channels(), m_secondWork.Channels(),
                                                          hopFrames, m_work.Channels());
        }
        PushProduced(produced);
        // A block's work is bounded by what it can give: a staged hop gives output without
        // input, so more hops in a row than there are stages that neither take input nor give
        // output mean the core gives nothing now. The block ends, padded with silence.
        idleHops = hopFrames > 0 || produced > 0 ? 0 : idleHops + 1;
        if (idleHops > GetCore()->GetStageCount() + kIdleHopsAllowed)
            break;
    }
    if (!m_inputFifo.CommitInput())
        m_inputFifo.DropInput(); // never keep a pointer into the caller's block
    if (!m_secondInputFifo.CommitInput())
        m_secondInputFifo.DropInput();
    const int available = m_outputFifo.AvailableFrames();
    if (available >= m_outputBlockSize)
        m_outputFifo.Read(output, m_outputBlockSize);
    else
    {
        m_outputFifo.Read(output, available);
        for (int c = 0; c < m_channels; ++c)
            for (int i = available; i < m_outputBlockSize; ++i)
                output[c][i] = 0.0f;
    }
    return kWarpOk;
}

int CWarpV3::DrainOutput(float** output)
{
    if (!ChannelsValid(output))
        return -1;
    m_inputNeedFresh = 0;
    m_draining = 1;
    try
    {
        while (m_outputFifo.AvailableFrames() < m_outputBlockSize)
        {
            if (m_tailQueued == 0)
            {
                // Input left in this layer's FIFO still belongs to the stream: whole hops run
                // as usual, the last partial hop goes to the driver's drain.
                const int hopFrames = m_driver.NextHopInputFrames();
                if (m_firstBlockPending == 0 && hopFrames > 0 && m_inputFifo.AvailableFrames() >= hopFrames)
                {
                    m_inputFifo.Read(m_work.Channels(), hopFrames);
                    PushProduced(m_driver.ProcessHop(m_work.Channels(), hopFrames, m_work.Channels()));
                    continue;
                }
                const int rest = m_inputFifo.AvailableFrames();
                if (rest > 0 && m_inputFifo.Read(m_work.Channels(), rest))
                    m_driver.QueueTailInput(m_work.Channels(), rest);
                m_tailQueued = 1;
            }
            const int drained = m_driver.DrainOneStep(m_work.Channels());
            if (drained <= 0)
                break;
            PushProduced(drained);
        }
    }
    catch (...)
    {
        return -1;
    }
    const int available = m_outputFifo.AvailableFrames();
    if (available >= m_outputBlockSize)
    {
        m_outputFifo.Read(output, m_outputBlockSize);
        return m_outputBlockSize;
    }
    if (available > 0)
    {
        m_outputFifo.Read(output, available);
        return available;
    }
    return -1;
}

int CWarpV3::SetOutputBlockSize(int frames)
{
    if (frames < 1 || frames > m_maxOutputBlockSize)
        return -1;
    m_outputBlockSize = frames;
    return InputFramesForNextBlock();
}

int CWarpV3::MaxInputFramesPerBlock()
{
    CWarpCoreBase* core = GetCore();
    float remembered = core->GetStageFactor();
    // Until factors are set (and after a reset) the core runs at 1, below a minimum above 1.
    float minimum = std::fmin(core->GetMinimumFactor(), 1.0f);
    core->ChooseHops(&minimum);
    const long long hopFrames = m_driver.NextHopInputFrames();
    const int step = StepOf(static_cast<float>(core->GetSynthesisHop()));
    long long result = m_driver.InitialInputFrames();
    for (long long p = -m_driver.LatencyFrames(); p < m_maxOutputBlockSize; p += step)
        result += hopFrames;
    core->ChooseHops(&remembered);
    return result > (1 << 28) ? (1 << 28) : static_cast<int>(result);
}

int CWarpV3::SetStretchPitchQFactor(float stretch, float& pitch, bool smooth)
{
    if (!validFactor(stretch) || !validFactor(pitch))
        return kWarpErrArgument;
    float quantised = pitch;
    const int result = m_driver.SetStretchPitchQFactor(stretch, &quantised, smooth);
    if (result != 0)
        return result;
    pitch = quantised;
    m_stretchFactor = stretch;
    m_pitchFactor = quantised;
    if (m_firstBlockPending != 0)
        m_outputCount = -m_driver.LatencyFrames();
    return kWarpOk;
}

int CWarpV3::SetQuantizedStretchPitchFactor(float& stretch, float pitch, bool smooth)
{
    if (!validFactor(stretch) || !validFactor(pitch))
        return kWarpErrArgument;
    float quantised = stretch;
    const int result = m_driver.SetQuantizedStretchPitchFactor(&quantised, pitch, smooth);
    if (result != 0)
        return result;
    stretch = quantised;
    m_stretchFactor = quantised;
    m_pitchFactor = pitch;
    if (m_firstBlockPending != 0)
        m_outputCount = -m_driver.LatencyFrames();
    return kWarpOk;
}

int CWarpV3::ResetState()
{
    ClearBuffers();
    return m_driver.ResetState();
}

int64_t CWarpV3::CurrentInputPosition()
{
    const float position = static_cast<float>(m_driver.CurrentInputPosition()) -
                           static_cast<float>(BufferedOutputFrames()) / m_latchedStretchFactor;
    // A defined conversion whatever the position holds.
    if (!(std::fabs(position) < 9.0e18f))
        return 0;
    return static_cast<int64_t>(position);
}
