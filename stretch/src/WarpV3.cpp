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
// Products on the grid walked for the input bound; only a broken core could need more.
constexpr int kMaxGridPoints = 1 << 22;
// Float rounding in a factor in force (a quantised product over the factor kept), relative.
constexpr float kFactorRounding = 1.0e-5f;
// The resampling ratio over the pitch at its highest: the drift correction's most.
constexpr float kMostDriftRatio = (1.0f + 1.0f / CWarpCoreBase::kDriftSpan) * (1.0f + kFactorRounding);
// The most frames an input queue may hold.
constexpr double kMaxQueueFrames = 1 << 28;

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

CWarpV3::Sizes CWarpV3::PlanSizes()
{
    CWarpCoreBase* core = GetCore();
    const int fft = core->GetFftSize();
    Sizes sizes;
    sizes.input = m_maxInputFrames;
    // A hop's output is pushed beside up to a block less one frame still waiting.
    const int hopOutput = core->MaxHopOutputFrames() + 4;
    const int outputFrames = 2 * (fft > m_maxOutputBlockSize ? fft : m_maxOutputBlockSize);
    sizes.output = std::max(outputFrames, hopOutput + m_maxOutputBlockSize);
    // The start-up block is read whole into the work buffer, so it must fit there too.
    sizes.work = std::max({m_driver.InitialInputFrames(), 2 * fft, hopOutput});
    sizes.secondWork = 2 * fft;
    return sizes;
}

double CWarpV3::PlannedBytes()
{
    const Sizes sizes = PlanSizes();
    const double fft = GetCore()->GetFftSize();
    return m_driver.PlannedBytes() + 2.0 * CBuffSrc::PlannedBytes(m_channels, sizes.input) +
           CBuffSrc::PlannedBytes(m_channels, sizes.output) +
           CTBuffer<float>::PlannedBytes(m_channels, sizes.work) +
           CTBuffer<float>::PlannedBytes(m_channels, sizes.secondWork) + kTableBytesPerFftPoint * fft +
           kObjectBytes;
}

int CWarpV3::Initialise()
{
    // The budget is decided before anything big is made, from what each part says it will
    // make: first without the input queues (a quick refusal), then with them.
    m_maxInputFrames = 0;
    if (PlannedBytes() > kMaxInstanceBytes)
        return kWarpErrMemory;
    // The input queues keep what any block can need.
    m_maxInputFrames = MostInputPerBlock();
    if (m_maxInputFrames <= 0 || PlannedBytes() > kMaxInstanceBytes)
        return kWarpErrMemory;
    if (m_driver.Initialise() != 0)
        return kWarpErrMemory;
    const Sizes sizes = PlanSizes();
    m_inputFifo.Allocate(m_channels, sizes.input, 0, true);
    m_secondInputFifo.Allocate(m_channels, sizes.input, 0, true);
    m_outputFifo.Allocate(m_channels, sizes.output, 0, true);
    m_work.Allocate(m_channels, sizes.work);
    m_work.Zero();
    m_secondWork.Allocate(m_channels, sizes.secondWork);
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

int CWarpV3::MostInputPerBlock()
{
    // Every product the grid can put in force is visited, from the lower of the minimum and 1
    // (in force until factors are set) to the highest in range: point by point within a class
    // of hops (stage count, hop input and grid step); where another class starts before the
    // next point, its first point is found by halving the gap.
    CWarpCoreBase* core = GetCore();
    struct Hops
    {
        bool valid = false;
        int stages = 1, input = 0, output = 0;
        float step = 0.0f;
    };
    const auto preview = [core](float product)
    {
        Hops h;
        h.valid =
            core->PreviewHopFrames(product, &h.stages, &h.input, &h.output) && h.input > 0 && h.output > 0;
        if (h.valid)
        {
            // A core without a grid of its own quantises to whole output frames.
            h.step = core->ProductGridStepAt(product);
            if (!(h.step > 0.0f))
                h.step = static_cast<float>(h.stages) / static_cast<float>(h.input);
        }
        return h;
    };
    const auto sameClass = [](const Hops& a, const Hops& b)
    {
        return a.valid == b.valid &&
               (!a.valid || (a.stages == b.stages && a.input == b.input && a.step == b.step));
    };
    const float highest =
        CWarpProV3If::maxStretchFactor * CWarpProV3If::maxPitchFactor * (1.0f + kFactorRounding);
    // The grid step of the lowest products: how far a factor written back below the low end of
    // its range can take the product below the end's.
    const float lowStep =
        core->ProductGridStepAt(CWarpProV3If::minStretchFactor * CWarpProV3If::minPitchFactor);
    double most = 0.0;
    float asked = std::fmin(core->GetMinimumFactor(), 1.0f);
    Hops hops = preview(asked);
    for (int points = 0; asked <= highest && points < kMaxGridPoints; ++points)
    {
        float next = asked * (1.0f + kFactorRounding); // past a product the core refuses
        if (hops.valid)
        {
            const float inForce = static_cast<float>(hops.stages) * static_cast<float>(hops.output) /
                                  static_cast<float>(hops.input);
            most = std::max(most, MostInputOfHops(inForce, lowStep, hops.input, hops.output));
            next = inForce + hops.step;
        }
        if (!(next > asked))
            next = std::nextafter(asked, 2.0f * highest);
        Hops following = preview(next);
        if (!sameClass(hops, following))
        {
            float below = asked, above = next;
            for (;;)
            {
                const float middle = below + 0.5f * (above - below);
                if (!(middle > below && middle < above))
                    break;
                (sameClass(hops, preview(middle)) ? below : above) = middle;
            }
            next = above;
            following = preview(next);
        }
        asked = next;
        hops = following;
    }
    return most < kMaxQueueFrames ? static_cast<int>(std::ceil(most)) : 0;
}

double CWarpV3::MostInputOfHops(float product, float lowStep, int input, int output)
{
    CWarpCoreBase* core = GetCore();
    // A factor written back below the low end of its range comes with a product at least the
    // grid's point at or below the end's product, less than `lowStep` below it: so no product in
    // force lies further below 1/1024, and the pitch in force is at most 16 and the product
    // (plus that step) over 1/64.
    if (product < CWarpProV3If::minStretchFactor * CWarpProV3If::minPitchFactor - lowStep)
        return 0.0;
    const float highestPitch =
        std::fmin(CWarpProV3If::maxPitchFactor, (product + lowStep) / CWarpProV3If::minStretchFactor) *
        (1.0f + kFactorRounding);
    const double block = m_maxOutputBlockSize;
    const double frames = static_cast<double>(output);
    // A block after the first counts hops of the least output, every one taking input: at the
    // highest pitch, the drift correction slowing the resampler at its most.
    const int slowest = StepOf(static_cast<float>(frames / (highestPitch * kMostDriftRatio)));
    const double later = input * std::ceil(block / slowest);
    // The first block runs at the pitch itself and counts its start-up latency too, which grows
    // as the pitch falls: over the pitches that give the least output per hop, it is largest
    // at the lowest of them (the pitch where one frame more per hop begins).
    const int perHop = StepOf(static_cast<float>(frames / highestPitch));
    const double latency = core->StartLatencyFrames(product, static_cast<float>(frames / (perHop + 2.0)));
    const double startHops = std::ceil((block + latency - perHop) / perHop);
    const double first = core->InitialInputFrames() + input * std::max(startHops, 0.0);
    return std::max(later, first);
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
    // The block is kept whole or refused: the input queue must hold it beside what it already
    // holds, whatever the hops end up reading (fewer than projected when a core idles or the
    // factors changed since the ask). A need never takes the two past the queue's size.
    if (frames > m_inputFifo.Capacity() - m_inputFifo.AvailableFrames())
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
        ReadInput(initial);
        const int produced = m_driver.ProcessFirstBlock(m_work.Channels(), initial, m_work.Channels());
        PushProduced(produced);
        m_firstBlockPending = 0;
    }
    int idleHops = 0;
    for (int hops = 0; m_outputFifo.AvailableFrames() < m_outputBlockSize && hops < kMaxHopsPerBlock; ++hops)
    {
        const int hopFrames = m_driver.NextHopInputFrames();
        if (!ReadInput(hopFrames))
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
    if (!m_inputFifo.CommitInput()) // the rest fits, as ProcessBlock checks
        m_inputFifo.DropInput();    // never keep a pointer into the caller's block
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
                // as usual until the next hop takes none or finds too little; the rest goes to
                // the driver's drain.
                const int hopFrames = m_driver.NextHopInputFrames();
                if (m_firstBlockPending == 0 && hopFrames > 0 && ReadInput(hopFrames))
                {
                    PushProduced(m_driver.ProcessHop(m_work.Channels(), hopFrames, m_work.Channels()));
                    continue;
                }
                m_tailQueued = 1;
            }
            QueueTailInput();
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

bool CWarpV3::ReadInput(int frames)
{
    return frames <= m_work.Frames() && m_inputFifo.Read(m_work.Channels(), frames);
}

void CWarpV3::QueueTailInput()
{
    for (;;)
    {
        const int piece =
            std::min({m_inputFifo.AvailableFrames(), m_driver.TailInputRoom(), m_work.Frames()});
        if (piece <= 0 || !ReadInput(piece))
            return;
        m_driver.QueueTailInput(m_work.Channels(), piece);
    }
}

int CWarpV3::SetOutputBlockSize(int frames)
{
    if (frames < 1 || frames > m_maxOutputBlockSize)
        return -1;
    m_outputBlockSize = frames;
    return InputFramesForNextBlock();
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
