#include "WarpV3Direct.h"

#include "EngineCodes.h"
#include "VecOps.h"

namespace
{
constexpr double kMaxBufferFrames = 1 << 28;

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

int CWarpV3Direct::Initialise()
{
    if (m_core->Initialise() != 0)
        return kWarpErrMemory;
    const int stepFrames = m_core->MaxStepInputFrames();
    // Twice a step: the end of the stream may queue a partial hop beside a start-up leftover.
    m_inputFifo.Allocate(m_channels, checkedFrames(2.0 * stepFrames), 0, false);
    m_secondInputFifo.Allocate(m_channels, checkedFrames(stepFrames), 0, false);
    const float outputFrames = static_cast<float>(m_core->HopInputFrames()) * m_core->GetMaxStageFactor() /
                               m_core->GetMinimumFactor();
    m_outputFifo.Allocate(m_channels, checkedFrames(static_cast<double>(outputFrames)), 0, false);
    const double workFrames = static_cast<double>(m_core->HopInputFrames()) *
                              static_cast<double>(m_core->GetMinimumFactor()) * 1000.0;
    m_work.Allocate(m_channels, checkedFrames(workFrames > stepFrames ? workFrames : stepFrames));
    m_secondWork.Allocate(m_channels, checkedFrames(stepFrames));
    m_crossFade.Allocate(m_channels, m_core->GetFftSize());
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
    return -LatencyFrames();
}

int CWarpV3Direct::InputFramesOfHop(int i)
{
    if (m_core->HopTakesInput(i) == 0)
        return 0;
    return m_core->GetCurrentAnalysisHop();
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

int CWarpV3Direct::BeginSegment(float** /*leadIn*/, int /*frames*/, float** /*output*/, int /*mode*/)
{
    // Segment starts with a lead-in cross-fade are not part of this engine; no client uses them.
    return 0;
}

int CWarpV3Direct::FitToTargetLength(int /*inputEnd*/, int /*outputEnd*/, float* /*pitch*/, bool /*flag*/)
{
    return kWarpErrState; // target fitting is not part of this engine
}

int CWarpV3Direct::RunCoreStep()
{
    m_lastStepFrames = m_core->ProcessStep(m_work.Channels(), m_secondWork.Channels(), m_work.Channels(),
                                           m_core->CurrentStepIndex());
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
    const int frames = m_lastStepFrames;
    m_outputFifo.AttachInput(m_work.Channels(), frames);
    m_outputFifo.Read(output, frames);
    if (!m_outputFifo.CommitInput())
        m_outputFifo.DropInput();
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
    const int room = m_inputFifo.Capacity() - m_inputFifo.AvailableFrames();
    const int taken = frames < room ? frames : room;
    if (taken <= 0 || !m_inputFifo.AttachInput(input, taken))
        return 0;
    if (!m_inputFifo.CommitInput())
    {
        m_inputFifo.DropInput();
        return 0;
    }
    return taken;
}

int CWarpV3Direct::SetQuantizedStretchPitchFactor(float* stretch, float pitch, bool smooth)
{
    float pitchCopy = pitch;
    return m_core->SetStretchPitch(stretch, &pitchCopy, 0, smooth ? 1 : 0);
}

int CWarpV3Direct::SetStretchPitchQFactor(float stretch, float* pitch, bool smooth)
{
    float stretchCopy = stretch;
    return m_core->SetStretchPitch(&stretchCopy, pitch, 1, smooth ? 1 : 0);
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
    }
    if (m_drainRemaining < 0)
        return -1;
    m_work.Zero();
    const int hop = NextHopInputFrames();
    m_drainRemaining -= hop;
    // A last partial hop is fed with silence after it, not replaced by silence.
    const int available = m_inputFifo.AvailableFrames();
    m_inputFifo.Read(m_work.Channels(), available < hop ? available : hop);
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
    m_core->SetUpperFrequencyLimit(hz, 1);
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
