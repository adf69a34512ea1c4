#include "WarpV3Direct.h"

#include "EngineCodes.h"
#include "VecOps.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kMaxBufferFrames = 1 << 28;
// Only a broken core could need more hops to reach the end of a cross-fade.
constexpr int kMaxSegmentHops = 1 << 16;

// Float rounding of a factor at an end of the range, as a share of the end.
constexpr float kRoundingShare = 1.0e-6f;
// Half steps of the grid up from the instance's minimum to the first point at or above it (two,
// or four where a coarser hop class starts); a bound, not a count the grid needs.
constexpr int kMaxHalfStepsUp = 8;
// Ulps a written-back factor is moved up so that its product with the factor kept is not below
// the instance's minimum (one); a bound, not a count the rounding needs.
constexpr int kMaxUlpsUp = 8;

int checkedFrames(double frames)
{
    if (!(frames >= 0.0) || frames > kMaxBufferFrames)
        throw std::bad_alloc();
    return static_cast<int>(frames);
}
} // namespace

CWarpV3Direct::CWarpV3Direct(CWarpCoreBase* core, int channels) : m_channels(channels), m_core(core) {}

CWarpV3Direct::~CWarpV3Direct()
{
    delete m_core;
}

CWarpV3Direct::Sizes CWarpV3Direct::PlanSizes()
{
    Sizes sizes;
    const int stepFrames = m_core->MaxStepInputFrames();
    // Twice a step: the end of the stream may queue a partial hop beside a start-up leftover.
    sizes.input = checkedFrames(2.0 * stepFrames);
    sizes.secondInput = checkedFrames(stepFrames);
    // The work buffer takes one hop in and one hop's output back: sized for the larger.
    const int hopOutput = m_core->MaxHopOutputFrames() + 4;
    const float outputFrames = static_cast<float>(m_core->HopInputFrames()) * m_core->GetMaxStageFactor() /
                               m_core->GetMinimumFactor();
    const double outputCapacity = static_cast<double>(outputFrames) > 2.0 * hopOutput
                                      ? static_cast<double>(outputFrames)
                                      : 2.0 * hopOutput;
    sizes.output = checkedFrames(outputCapacity);
    sizes.work = checkedFrames(hopOutput > stepFrames ? hopOutput : stepFrames);
    // The core codes the second input over a synthesis hop, which the range keeps within half
    // a frame.
    const int secondFrames = m_core->GetFftSize() / 2 + 1;
    sizes.secondWork = checkedFrames(secondFrames > stepFrames ? secondFrames : stepFrames);
    sizes.crossFade = m_core->GetFftSize();
    return sizes;
}

double CWarpV3Direct::PlannedBytes()
{
    const Sizes sizes = PlanSizes();
    return m_core->PlannedBytes() + CBuffSrc::PlannedBytes(m_channels, sizes.input) +
           CBuffSrc::PlannedBytes(m_channels, sizes.secondInput) +
           CBuffSrc::PlannedBytes(m_channels, sizes.output) +
           CTBuffer<float>::PlannedBytes(m_channels, sizes.work) +
           CTBuffer<float>::PlannedBytes(m_channels, sizes.secondWork) +
           CTBuffer<float>::PlannedBytes(m_channels, sizes.crossFade);
}

int CWarpV3Direct::Initialise()
{
    if (m_core->Initialise() != 0)
        return kWarpErrMemory;
    const Sizes sizes = PlanSizes();
    m_inputFifo.Allocate(m_channels, sizes.input, 0, false);
    m_secondInputFifo.Allocate(m_channels, sizes.secondInput, 0, false);
    m_outputFifo.Allocate(m_channels, sizes.output, 0, false);
    m_work.Allocate(m_channels, sizes.work);
    m_secondWork.Allocate(m_channels, sizes.secondWork);
    m_crossFade.Allocate(m_channels, sizes.crossFade);
    m_crossFade.Zero();
    ClearBuffers();
    return kWarpOk;
}

int CWarpV3Direct::ClearBuffers()
{
    m_inputFifo.Clear(false);
    m_outputFifo.Clear(false);
    m_crossFadeLength = m_core->GetAnalysisHop() >> 2;
    m_work.Zero();
    m_drainRemaining = -1;
    m_lastStepFrames = 0;
    m_started = 0;
    m_drainNotStarted = 1;
    m_startHop = m_core->GetAnalysisHop();
    m_latencyOffset = 0;
    m_outputCounter = -LatencyFrames();
    m_crossFadeCount = m_segmentAdjustment = m_pendingLeadIn = 0;
    m_segmentPending = m_segmentAdjustPending = m_segmentHopInputDue = 0;
    m_segmentRatio = 1.0f;
    return -LatencyFrames();
}

int CWarpV3Direct::InputFramesOfHop(int i)
{
    if (m_core->HopTakesInput(i) == 0)
        return 0;
    if (m_segmentPending == 0)
        return m_core->GetCurrentAnalysisHop();
    // Input for the hops that the cross-fade still needs.
    double p = static_cast<double>(m_crossFadeCount - m_crossFadeLength - SegmentShrinkFrames());
    const float pitch = m_core->GetPitchFactor();
    const float ratio = m_core->GetResamplingRatio();
    const double r = 1.0 / static_cast<double>(pitch > ratio ? pitch : ratio);
    const double perHop = static_cast<double>(m_core->GetCurrentSynthesisHop()) * r;
    if (!(perHop > 0.0))
        return m_core->HopInputFrames();
    int sum = 0;
    for (int j = 0; static_cast<long long>(p) < 1 && j < kMaxSegmentHops; ++j)
    {
        p += perHop;
        if (m_core->HopTakesInput(j) != 0)
            sum += m_core->HopInputFrames();
    }
    return sum;
}

int CWarpV3Direct::StepsForNextHop()
{
    if (m_segmentPending == 0)
        return m_core->StepCount(0);
    return m_core->StepCount(m_crossFadeLength - m_crossFadeCount + SegmentShrinkFrames());
}

int CWarpV3Direct::SegmentShrinkFrames()
{
    // The output frames that shrinking the hops back drops from the front.
    const int synthesis = m_core->GetSynthesisHop();
    const int shrink =
        static_cast<int>(static_cast<float>(synthesis) - static_cast<float>(synthesis) / m_segmentRatio);
    return static_cast<int>(static_cast<float>(shrink) / m_core->GetPitchFactor());
}

int CWarpV3Direct::OutputFramesOfLastStep()
{
    if (m_segmentPending == 0)
        return m_lastStepFrames;
    return m_lastStepFrames - SegmentShrinkFrames();
}

int CWarpV3Direct::ProcessFirstBlock(float** input, int frames, float** output)
{
    const int latency = LatencyFrames();
    if (m_started != 0)
        return 0;
    const int hop = m_core->HopInputFrames();
    const int q = hop > 0 ? InitialInputFrames() / hop : 0;
    m_startHop = m_core->GetAnalysisHop();
    m_outputCounter = -latency;
    m_inputFifo.AttachInput(input, frames);
    for (int i = 0; i < q - 1; ++i)
        if (m_inputFifo.Read(m_work.Channels(), hop))
            m_core->ProcessWholeHop(m_work.Channels());
    m_inputFifo.Read(m_work.Channels(), m_core->HopInputFrames());
    if (!m_inputFifo.CommitInput())
        m_inputFifo.DropInput(); // never keep a pointer into the caller's block
    const int steps = StepsForNextHop();
    for (int i = 0; i < steps; ++i)
        RunCoreStep();
    m_drainNotStarted = 1;
    const int written = output != nullptr ? ReadOutput(output) : 0;
    m_latencyOffset = LatencyOffsetFor(latency - written);
    m_started = 1;
    return written;
}

int CWarpV3Direct::LatencyOffsetFor(int outputFrames)
{
    const float perOutput = m_core->GetInversePitchFactor() * static_cast<float>(m_core->GetSynthesisHop());
    const float hopPerStage =
        static_cast<float>(m_core->GetAnalysisHop()) / static_cast<float>(m_core->GetStageCount());
    const float offset = -(static_cast<float>(outputFrames) / perOutput) * hopPerStage -
                         static_cast<float>(m_core->RawInputPosition());
    return static_cast<int>(offset);
}

int CWarpV3Direct::BeginSegment(float** leadIn, int frames, float** output, int mode)
{
    if (m_started != 0)
        return 0;
    if (leadIn == nullptr || output == nullptr || frames < 0)
        return 0;
    for (int c = 0; c < m_channels; ++c)
        if (leadIn[c] == nullptr || output[c] == nullptr)
            return 0;
    const int hop = m_core->HopInputFrames();
    const int q = hop > 0 ? InitialInputFrames() / hop : 0;
    const int oldSynthesis = m_core->GetSynthesisHop();

    // Prime the core with whole hops of the lead-in.
    m_inputFifo.AttachInput(leadIn, frames);
    for (int i = 0; i < q; ++i)
        if (m_inputFifo.Read(m_work.Channels(), hop))
            m_core->ProcessWholeHop(m_work.Channels());
    if (!m_inputFifo.CommitInput())
        m_inputFifo.DropInput(); // never keep a pointer into the caller's block
    m_startHop = m_core->GetAnalysisHop();

    // Longer first hops reach the cross-fade sooner (one stage only).
    m_segmentRatio = 1.0f;
    if (m_core->GetStageCount() == 1 && (mode == 0 || mode == 2))
    {
        const float analysis = static_cast<float>(m_core->GetAnalysisHop());
        const float synthesis = static_cast<float>(m_core->GetSynthesisHop());
        const float half = static_cast<float>(m_core->GetFftSize() / 2);
        const float quarter = static_cast<float>(m_core->GetFftSize() / 4);
        const float fade = static_cast<float>(m_crossFadeLength);
        float r = 2.0f;
        if (mode == 0 && analysis > synthesis)
            while (analysis * r <= half && synthesis * r + fade < half)
                r *= 2.0f;
        else if (mode == 0)
            while (analysis * r <= quarter && synthesis * r <= half)
                r *= 2.0f;
        else if (analysis > synthesis)
            while (analysis * r <= half && synthesis * r + fade <= half)
                r *= 2.0f;
        else
            while (analysis * r <= half && synthesis * r <= half)
                r *= 2.0f;
        r *= 0.5f;
        const float most = mode == 0 ? 2.0f : 4.0f;
        m_segmentRatio = r < most ? r : most;
        if (m_segmentRatio != 1.0f)
            m_core->ScaleHops(m_segmentRatio);
    }

    m_segmentPending = 1;
    m_crossFadeCount = 2 - LatencyFrames();
    m_pendingLeadIn = 0;
    const int synthesis = m_core->GetSynthesisHop();
    if (mode != 2 && m_segmentRatio != 1.0f && m_core->GetStageFactor() > 1.0f)
    {
        const int a = m_core->HopInputFrames();
        const int b = m_crossFadeLength - oldSynthesis + synthesis;
        const int lower = a < b ? a : b;
        const int other = synthesis + m_crossFadeLength - frames;
        m_pendingLeadIn = lower > other ? lower : other;
    }
    m_drainNotStarted = 1;
    m_segmentAdjustPending = 1;

    // The head of the lead-in goes out as it is (resampled); the next cross-fade length of it
    // is kept for the cross-fade. A short lead-in leaves silence where it ends.
    int head = synthesis - m_pendingLeadIn;
    head = head < 0 ? 0 : (head > m_work.Frames() ? m_work.Frames() : head);
    int fade = m_crossFadeLength < m_crossFade.Frames() ? m_crossFadeLength : m_crossFade.Frames();
    m_work.Zero();
    m_crossFade.Zero();
    const int available = frames < head + fade ? frames : head + fade;
    m_outputFifo.AttachInput(leadIn, available);
    m_outputFifo.Read(m_work.Channels(), available < head ? available : head);
    const int rest = m_outputFifo.AvailableFrames();
    m_outputFifo.Read(m_crossFade.Channels(), rest < fade ? rest : fade);
    m_outputFifo.DropInput();
    m_outputFifo.Clear(false);

    const float pitch = m_core->GetPitchFactor();
    const int written = m_core->Resample(m_work.Channels(), head, output, pitch);
    // Resampled in place through the resampler's own copy of its input.
    m_crossFadeLength = m_core->Resample(m_crossFade.Channels(), fade, m_crossFade.Channels(), pitch);
    m_outputCounter = written;
    m_pendingLeadIn = static_cast<int>(static_cast<float>(m_pendingLeadIn) / pitch);

    const float stages = static_cast<float>(m_core->GetStageCount());
    const float stageFactor = m_core->GetStageFactor();
    m_latencyOffset = static_cast<int>(static_cast<float>(written) / (stages * stageFactor / pitch) -
                                       static_cast<float>(m_core->RawInputPosition()));
    m_segmentAdjustment = static_cast<int>(
        static_cast<float>(LatencyOffsetFor(-(m_pendingLeadIn + written + m_crossFadeCount))) -
        2.0f * pitch / stageFactor);
    m_latencyOffset = static_cast<int>(static_cast<float>(m_latencyOffset) - 2.0f * pitch / stageFactor);

    const float d = static_cast<float>(synthesis - oldSynthesis) / pitch;
    m_pendingLeadIn = static_cast<int>(static_cast<float>(m_pendingLeadIn) + d);
    // The processed output joins where the passed lead-in ends: drop what lies before the input
    // position of the first cross-fade frame (the latency, then that position stretched).
    const float stretch = stages * stageFactor / pitch;
    // (The core was primed with one hop more than at a plain start; longer first hops move
    // their output the other way.)
    const float primed =
        m_segmentRatio > 1.0f ? static_cast<float>(m_startHop) : -static_cast<float>(m_startHop);
    const float joinAt = static_cast<float>(written) * pitch - 2.0f + primed;
    m_crossFadeCount = -(LatencyFrames() + static_cast<int>(std::lround(stretch * joinAt)));
    // The longer hops leave that many frames more, dropped when the hops shrink back.
    m_crossFadeCount = static_cast<int>(static_cast<float>(m_crossFadeCount) - d);

    // The first two frames are skipped.
    const int passed = written > 2 ? written - 2 : 0;
    for (int c = 0; c < m_channels; ++c)
        std::memmove(output[c], output[c] + (written - passed), sizeof(float) * static_cast<size_t>(passed));
    m_started = 1;
    return passed;
}

int CWarpV3Direct::FitToTargetLength(int inputEnd, int outputEnd, float* pitch, bool flag)
{
    if (m_started == 0)
        return kWarpErrState;
    if (pitch == nullptr)
        return kWarpErrArgument;
    const long long half = m_core->GetFftSize() / 2;
    const long long position = m_core->RawInputPosition() + m_latencyOffset;
    long long done = m_outputCounter;
    if (done == position + 1)
        done = position;
    if (inputEnd - (position + half) < half || outputEnd - (m_outputCounter + half) < half)
        return kWarpErrArgument;
    const float span = static_cast<float>(inputEnd - (position + half));
    const float r0 = static_cast<float>(outputEnd - done - half) / span;
    const float p = *pitch;
    // Checked before the search below, which chooses hops for the pitch times the stretch.
    if (const int refused = FactorsRefusal(r0, p, 1); refused != kWarpOk)
        return refused;
    const float remembered = m_core->GetStageFactor();

    float s = p * r0;
    float asked = p * s;
    m_core->ChooseHops(&asked);
    int h = m_core->GetAnalysisHop() / m_core->StageCountForFactor(asked);
    float correction = 0.0f;
    if (std::fabs(s) > 0.001f)
    {
        // The hops change while the stretch settles: correct for the mean hop on the way.
        for (int passes = 0; passes <= 256; ++passes)
        {
            const float previous = s;
            m_core->ChooseHops(&s);
            h = (h + m_core->GetAnalysisHop() / m_core->StageCountForFactor(s)) >> 1;
            correction = -static_cast<float>(m_startHop - h) * previous / span;
            s = r0 + correction;
            if (std::fabs(s - previous) <= 0.001f)
                break;
        }
    }
    // Back to the hops in force; the factor setter below chooses the new ones.
    float restore = remembered;
    m_core->ChooseHops(&restore);
    // A refused fit changes nothing, the transition target included: the target is set only
    // once the core has taken the factors (it may refuse factors inside the range).
    if (const int refused = FactorsRefusal(r0 + correction, p, 1); refused != kWarpOk)
        return refused;
    const int latencyOffset = m_latencyOffset;
    if (const int result = SetStretchPitchQFactor(r0 + correction, pitch, true); result != kWarpOk)
        return result;
    m_core->SetTransitionTarget(static_cast<int>(inputEnd - position + latencyOffset), flag ? 1 : 0);
    return kWarpOk;
}

int CWarpV3Direct::RunCoreStep()
{
    m_segmentAdjustPending = 0;
    if (m_segmentHopInputDue != 0)
    {
        // Another hop of this cross-fade run starts: it takes its input now (silence when the
        // caller gave too little).
        m_segmentHopInputDue = 0;
        const int hop = m_core->HopInputFrames();
        if (m_core->HopTakesInput(0) != 0 && !m_inputFifo.Read(m_work.Channels(), hop))
            m_work.Zero();
    }
    const int produced = m_core->ProcessStep(m_work.Channels(), m_secondWork.Channels(), m_work.Channels(),
                                             m_core->CurrentStepIndex());
    if (m_segmentPending == 0)
    {
        m_lastStepFrames = produced;
        return 0;
    }
    // While the cross-fade is pending the kept frames gather in the output FIFO.
    if (produced == 0)
        return 0;
    m_crossFadeCount += produced;
    if (m_crossFadeCount > 0)
    {
        // Frames before the cross-fade point belong to the lead-in: drop them.
        const int keep = m_crossFadeCount < produced ? m_crossFadeCount : produced;
        if (keep < produced)
            for (int c = 0; c < m_channels; ++c)
                std::memmove(m_work.Channels()[c], m_work.Channels()[c] + (produced - keep),
                             sizeof(float) * static_cast<size_t>(keep));
        m_outputFifo.AttachInput(m_work.Channels(), keep);
        if (!m_outputFifo.CommitInput())
            m_outputFifo.DropInput();
        m_lastStepFrames = m_outputFifo.AvailableFrames();
        m_latencyOffset = m_segmentAdjustment;
    }
    else
        m_lastStepFrames = 0;
    m_segmentHopInputDue = 1;
    return 0;
}

int CWarpV3Direct::PushInput(float** input, int frames)
{
    m_started = 1;
    m_inputFifo.AttachInput(input, frames);
    const int hop = m_core->HopInputFrames();
    if (m_inputFifo.AvailableFrames() >= hop)
        m_inputFifo.Read(m_work.Channels(), hop);
    if (!m_inputFifo.CommitInput())
        m_inputFifo.DropInput();
    return 0;
}

int CWarpV3Direct::ReadOutput(float** output)
{
    if (m_segmentPending != 0)
        return ReadSegmentOutput(output);
    const int frames = m_lastStepFrames;
    m_outputFifo.AttachInput(m_work.Channels(), frames);
    m_outputFifo.Read(output, frames);
    if (!m_outputFifo.CommitInput())
        m_outputFifo.DropInput();
    m_outputCounter += frames;
    return frames;
}

int CWarpV3Direct::ReadSegmentOutput(float** output)
{
    const float pitch = m_core->GetPitchFactor();
    if (m_segmentRatio != 1.0f)
    {
        // Back to the hops of the factors; what the shorter synthesis hop no longer covers is
        // dropped from the front.
        const int analysis = m_core->GetAnalysisHop(), synthesis = m_core->GetSynthesisHop();
        m_core->ScaleHops(1.0f / m_segmentRatio);
        m_latencyOffset -= analysis - m_core->GetAnalysisHop();
        int drop = static_cast<int>(static_cast<float>(synthesis - m_core->GetSynthesisHop()) / pitch);
        drop = drop < 0 ? 0 : (drop > m_outputFifo.AvailableFrames() ? m_outputFifo.AvailableFrames() : drop);
        m_outputFifo.Skip(drop);
        m_lastStepFrames -= drop;
    }
    // At most one hop's worth goes out now (what the caller's block holds); the rest stays
    // queued ahead of the next hops.
    int frames = m_lastStepFrames;
    const int most = m_core->MaxHopOutputFrames();
    frames =
        frames < 0 ? 0 : (frames > m_outputFifo.AvailableFrames() ? m_outputFifo.AvailableFrames() : frames);
    frames = frames < most ? frames : most;
    m_outputFifo.Read(output, frames);
    m_segmentPending = 0;
    m_segmentHopInputDue = 0;
    m_segmentRatio = 1.0f;
    const int n = frames < m_crossFadeLength ? frames : m_crossFadeLength;
    for (int c = 0; c < m_channels; ++c)
    {
        const float* lead = m_crossFade.Channels()[c];
        float* out = output[c];
        for (int i = 0; i < n; ++i)
            out[i] = (static_cast<float>(n - i) * lead[i] + static_cast<float>(i) * out[i]) /
                     static_cast<float>(n);
    }
    m_lastStepFrames = frames;
    m_outputCounter += frames;
    return frames;
}

int CWarpV3Direct::ProcessHop(float** input, int frames, float** output)
{
    PushInput(input, frames);
    const int steps = StepsForNextHop();
    for (int i = 0; i < steps; ++i)
        RunCoreStep();
    return output != nullptr ? ReadOutput(output) : 0;
}

int CWarpV3Direct::PushInputWithSecond(float** input, float** secondInput, int frames)
{
    const int hop = m_core->GetSynthesisHop();
    m_secondInputFifo.AttachInput(secondInput, hop);
    m_secondInputFifo.Read(m_secondWork.Channels(), hop);
    if (!m_secondInputFifo.CommitInput())
        m_secondInputFifo.DropInput();
    return PushInput(input, frames);
}

int CWarpV3Direct::ProcessHopWithSecondInput(float** input, float** secondInput, int frames, float** output)
{
    PushInputWithSecond(input, secondInput, frames);
    const int steps = StepsForNextHop();
    for (int i = 0; i < steps; ++i)
        RunCoreStep();
    return output != nullptr ? ReadOutput(output) : 0;
}

int64_t CWarpV3Direct::RawStreamPosition()
{
    return m_core->RawInputPosition() + m_latencyOffset;
}

void CWarpV3Direct::ReleaseCore()
{
    m_core->ReleaseResources();
}

int CWarpV3Direct::QueueTailInput(float** input, int frames)
{
    const int room = TailInputRoom();
    const int taken = frames < room ? frames : room;
    if (taken <= 0 || !m_inputFifo.AttachInput(input, taken))
        return 0;
    if (!m_inputFifo.CommitInput())
    {
        m_inputFifo.DropInput();
        return 0;
    }
    if (m_drainNotStarted == 0)
        m_drainRemaining += taken;
    return taken;
}

int CWarpV3Direct::FactorsRefusal(float stretch, float pitch, int which, float* sent) const
{
    if (!std::isfinite(stretch) || !(stretch > 0.0f) || !std::isfinite(pitch) || !(pitch > 0.0f))
        return kWarpErrArgument;
    const float moved = which == 0 ? stretch : pitch;
    const float kept = which == 0 ? pitch : stretch;
    if (!CWarpProV3If::factorsInRange(stretch, pitch))
    {
        // Below its low end the factor the grid moves is taken where the grid gives its
        // product at least the point it gives the end's: what it writes back then lies on that
        // point or above (moved up at the minimum) and is taken again.
        const float lowest = which == 0 ? CWarpProV3If::minStretchFactor : CWarpProV3If::minPitchFactor;
        const bool keptInRange = which == 0 ? CWarpProV3If::factorsInRange(lowest, pitch)
                                            : CWarpProV3If::factorsInRange(stretch, lowest);
        if (!keptInRange || !(moved < lowest))
            return m_core->FactorRangeRefusal();
        const float atEnd = m_core->ProductOnGrid(lowest * kept);
        if (!(atEnd > 0.0f) || !(m_core->ProductOnGrid(moved * kept) >= atEnd))
            return m_core->FactorRangeRefusal();
    }
    // The grid's point at the minimum may carry the factor written back past its high end.
    const float highest = which == 0 ? CWarpProV3If::maxStretchFactor : CWarpProV3If::maxPitchFactor;
    float factor = moved;
    if (ProductInForce(moved, kept, &factor) / kept > highest * (1.0f + kRoundingShare))
        return m_core->FactorRangeRefusal();
    if (sent != nullptr)
        *sent = factor;
    return m_segmentPending != 0 ? kWarpFactorRefused : kWarpOk;
}

float CWarpV3Direct::ProductInForce(float moved, float kept, float* sent) const
{
    // The grid rounds the product down. Where it rounds a product asked at or above the
    // instance's minimum below it, the factor sent to the core is the first one up from the
    // minimum, by half a step of the grid there at a time, whose product the grid puts at or
    // above the minimum. That depends on the minimum alone, so the factor written back lands
    // there again when it is sent again, though it may split into other stages or its step
    // reach a coarser hop class. (The core refuses a product asked below the minimum.)
    const float minimum = m_core->GetMinimumFactor();
    float factor = moved;
    float product = m_core->ProductOnGrid(factor * kept);
    if (product > 0.0f && product < minimum && !(moved * kept < minimum))
    {
        const float halfStep = 0.5f * m_core->ProductGridStepAt(minimum);
        for (int steps = 1; steps <= kMaxHalfStepsUp && product < minimum; ++steps)
        {
            factor = (minimum + static_cast<float>(steps) * halfStep) / kept;
            product = m_core->ProductOnGrid(factor * kept);
        }
    }
    *sent = factor;
    return product;
}

// The core sets the factors once and the factor it quantised is written back: the grid rounds
// the product down, so that factor can lie below the low end of its range, where the setters
// take it again (FactorsRefusal). At the instance's minimum the factor sent is moved up first
// (ProductInForce). The factor written back is the product in force over the factor kept, whose
// product with that factor float rounding can put an ulp below the product in force: where that
// is the minimum (a minimum on the grid), the pair sent again would be refused, so the factor is
// written back an ulp up, which the grid takes as the same point. At the high ends float
// rounding can carry it past the end, and it is written back as the end. `which` names the
// factor the grid moves (0 stretch, 1 pitch); the other is kept.
int CWarpV3Direct::SetOnGrid(float stretch, float pitch, int which, bool smooth, float* written)
{
    float sent = 0.0f;
    if (const int refused = FactorsRefusal(stretch, pitch, which, &sent); refused != kWarpOk)
        return refused;
    float s = which == 0 ? sent : stretch;
    float p = which == 0 ? pitch : sent;
    if (const int result = m_core->SetStretchPitch(&s, &p, which, smooth ? 1 : 0); result != kWarpOk)
        return result;
    const float highest = which == 0 ? CWarpProV3If::maxStretchFactor : CWarpProV3If::maxPitchFactor;
    const float kept = which == 0 ? pitch : stretch;
    float quantised = which == 0 ? s : p;
    for (int ulps = 0; ulps < kMaxUlpsUp && quantised * kept < m_core->GetMinimumFactor(); ++ulps)
        quantised = std::nextafter(quantised, std::numeric_limits<float>::max());
    *written = quantised > highest ? highest : quantised;
    return kWarpOk;
}

int CWarpV3Direct::SetQuantizedStretchPitchFactor(float* stretch, float pitch, bool smooth)
{
    if (stretch == nullptr)
        return kWarpErrArgument;
    return SetOnGrid(*stretch, pitch, 0, smooth, stretch);
}

int CWarpV3Direct::SetStretchPitchQFactor(float stretch, float* pitch, bool smooth)
{
    if (pitch == nullptr)
        return kWarpErrArgument;
    return SetOnGrid(stretch, *pitch, 1, smooth, pitch);
}

int CWarpV3Direct::SetCombinedFactor(float* factor)
{
    if (m_segmentPending != 0)
        return kWarpFactorRefused;
    float pitch = 1.0f;
    return m_core->SetStretchPitch(factor, &pitch, 0, 0);
}

int CWarpV3Direct::ResetState()
{
    m_core->Reset();
    return ClearBuffers();
}

int CWarpV3Direct::DrainOneStep(float** output)
{
    if (m_drainNotStarted != 0)
    {
        const int fft = m_core->GetFftSize();
        const int synthesisHop = m_core->GetSynthesisHop() > 0 ? m_core->GetSynthesisHop() : 1;
        m_drainRemaining =
            (fft / 2 / synthesisHop + 1) * m_core->GetAnalysisHop() + fft / 2 + m_inputFifo.AvailableFrames();
        m_drainNotStarted = 0;
        m_drainIdleHops = 0;
    }
    if (m_drainRemaining < 0)
        return -1;
    m_work.Zero();
    const int hop = NextHopInputFrames();
    m_drainRemaining -= hop;
    // Hops that take no input do not bring the end nearer; more of them in a row than a
    // staged hop has stages means the core takes none any more: nothing more can come.
    m_drainIdleHops = hop > 0 ? 0 : m_drainIdleHops + 1;
    if (m_drainIdleHops > m_core->GetStageCount() + 8)
    {
        m_drainRemaining = -1;
        return -1;
    }
    // A last partial hop is fed with silence after it, not replaced by silence. While a segment
    // is pending, `hop` spans every hop of the cross-fade: only the first goes to the work
    // buffer, the later ones take theirs from the queue (RunCoreStep), as in ProcessHop.
    const int first =
        m_segmentPending != 0 && m_core->HopInputFrames() < hop ? m_core->HopInputFrames() : hop;
    const int available = m_inputFifo.AvailableFrames();
    m_inputFifo.Read(m_work.Channels(), available < first ? available : first);
    const int steps = StepsForNextHop();
    for (int i = 0; i < steps; ++i)
        RunCoreStep();
    return ReadOutput(output);
}

int CWarpV3Direct::SetIndependentChannels(bool independent)
{
    m_core->SetIndependentChannels(independent ? 1 : 0);
    return 0;
}

int CWarpV3Direct::SetUpperFrequencyLimit(float hz)
{
    m_core->SetUpperFrequencyLimit(hz, 0); // stored: later factor changes keep it
    return 0;
}

int CWarpV3Direct::SetCoreModeFlags(bool first, bool second)
{
    return m_core->SetModeFlags(first ? 1 : 0, second ? 1 : 0);
}

void CWarpV3Direct::GetPositions(int* inputPosition, int* outputPosition)
{
    if (inputPosition != nullptr)
        *inputPosition =
            static_cast<int>(m_core->RawInputPosition() + m_core->GetFftSize() + m_latencyOffset);
    if (outputPosition != nullptr)
        *outputPosition = m_core->GetFftSize() + m_outputCounter;
}
