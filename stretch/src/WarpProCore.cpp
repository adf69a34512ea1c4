#include "WarpProCore.h"

#include "CWarpProV3If.h"
#include "EngineCodes.h"

#include <cmath>

CWarpProCore::CWarpProCore(int channels, float sampleRate, float minimumFactor)
    : CWarpCoreBase(channels, sampleRate, minimumFactor), m_resampler(channels, 4096, 1)
{
    // The inner core and driver are small until initialised; the sizing queries need them.
    m_splitFftSize = m_fftSize >> 2;
    MakeInnerObjects();
}

void CWarpProCore::MakeInnerObjects()
{
    auto* inner = new CWarpEffV3Core(m_channels, m_sampleRate, m_minimumFactor);
    try
    {
        m_innerDriver = new CWarpV3Direct(inner, m_channels);
    }
    catch (...)
    {
        delete inner;
        throw;
    }
    m_inner = inner;
}

double CWarpProCore::PlannedBytes()
{
    const int psolaSize = MaxStepInputFrames();
    return m_innerDriver->PlannedBytes() + CTBuffer<float>::PlannedBytes(m_channels, m_fftSize) +
           CTBuffer<float>::PlannedBytes(m_channels, m_fftSize) +
           CBuffSrc::PlannedBytes(m_channels, m_fftSize / 2) + MarkReserve() * sizeof(PitchMark) +
           m_resampler.PlannedBytes(m_fftSize) +
           CPSOLAAnalysisIf::PlannedBytes(m_sampleRate, kPsolaFrame, 0, psolaSize) +
           PSOLASynthForWarpProV3::CPSOLASynthesisIf::PlannedBytes(m_channels, kSynthesisSpan * psolaSize) +
           CFFTSplitV3::PlannedBytes(m_channels, m_splitFftSize, psolaSize);
}

CWarpProCore::~CWarpProCore()
{
    DestroySubObjects();
}

void CWarpProCore::DestroySubObjects()
{
    DestroyBandObjects();
    delete m_innerDriver; // deletes the inner core
    m_innerDriver = nullptr;
    m_inner = nullptr;
}

void CWarpProCore::DestroyBandObjects()
{
    if (m_synthesis != nullptr)
        vecop_destroy(&m_synthesis);
    if (m_analysis != nullptr)
        vecop_destroy(&m_analysis);
    if (m_marks != nullptr)
        vecop_destroy(&m_marks);
    if (m_split != nullptr)
        vecop_destroy(&m_split);
}

void CWarpProCore::ReleaseResources()
{
    DestroySubObjects();
}

int CWarpProCore::SetUpVocoder()
{
    CWarpCoreBase::Reset();
    return 0;
}

int CWarpProCore::Initialise()
{
    // The inner pair made at construction serves; only a released core makes it again.
    DestroyBandObjects();
    if (CWarpCoreBase::Initialise() != 0)
        return 1;
    if (m_innerDriver == nullptr)
        MakeInnerObjects();
    if (m_innerDriver->Initialise() != 0)
    {
        DestroySubObjects();
        return kWarpErrMemory;
    }
    m_highBand.Allocate(m_channels, m_fftSize);
    m_highBand.Zero();
    m_fullBand.Allocate(m_channels, m_fftSize);
    m_fullBand.Zero();
    m_fullBandFifo.Allocate(m_channels, m_fftSize / 2, 0, true);
    TakeOverHops();
    m_psolaSize = MaxStepInputFrames();
    if (CPitchMarksIf::Create(&m_marks) != kWarpOk || m_marks->Reserve(MarkReserve()) != kWarpOk)
        return kWarpErrMemory;
    if (m_resampler.Allocate(m_fftSize) != 0)
        return 1;
    if (CPSOLAAnalysisIf::Create(&m_analysis, m_marks, m_sampleRate, kPsolaFrame, m_channels, 0, 1,
                                 m_psolaSize) != kWarpOk)
        return kWarpErrMemory;
    if (PSOLASynthForWarpProV3::CPSOLASynthesisIf::Create(&m_synthesis, m_marks, m_synthesisHop, m_channels,
                                                          kSynthesisSpan * m_psolaSize) != kWarpOk)
        return kWarpErrMemory;
    m_synthesis->DisableGrainResampling(1);
    m_synthesis->SetOnsetThreshold(0.7f);
    if (CFFTSplitV3::Create(&m_split, static_cast<int>(m_sampleRate), m_channels, kSplitHz, m_splitFftSize,
                            m_psolaSize) != kWarpOk)
        return kWarpErrMemory;
    ResetSubObjects();
    return 0;
}

void CWarpProCore::ResetSubObjects()
{
    m_resampler.Reset();
    m_innerDriver->ResetState();
    m_marks->ClearMarks();
    m_analysis->ResetAnalysis();
    m_split->Reset();
    m_synthesis->ResetSynthesis();
    m_fullBandFifo.Clear(false);
    m_highBand.Zero();
    m_fullBand.Zero();
    m_inner->SetResamplingOff(1);
    m_inner->SetSplitFrequency(kSplitHz);
    m_innerSplitHz = kSplitHz;
    m_stepsOfHop = 4;
    m_hopScale = 1.0f;
    m_splitFrames = 0;
    m_writeOffset = 0;
    m_stepOffset = 3;
    m_inputExhausted = 0;
    TakeOverHops();
}

void CWarpProCore::Reset()
{
    CWarpCoreBase::Reset();
    if (m_innerDriver != nullptr)
        ResetSubObjects();
}

void CWarpProCore::ComputeInnerPartLength()
{
    const int ah = m_analysisHop > 0 ? m_analysisHop : 1;
    const int n = (m_analysisHop > m_currentAnalysisHop ? m_analysisHop : m_currentAnalysisHop) / ah;
    const int index = m_inner->GetStageIndex();
    const int count = m_inner->GetStageCount() > 0 ? m_inner->GetStageCount() : 1;
    const bool first = m_inner->GetFirstModeFlag() != 0;
    int total = 0;
    for (int i = 0; i < n; ++i)
    {
        const bool partial = first ? (index + i) != 0 : (index + i) % count != 0;
        total += (partial ? m_inner->StepsPerPartialHop() : m_inner->StepsPerFullHop()) + 1;
    }
    m_innerPartLength = total;
}

void CWarpProCore::TakeOverHops()
{
    const int innerAnalysis = m_inner->GetAnalysisHop();
    m_analysisHop = innerAnalysis;
    m_synthesisHop = m_inner->GetSynthesisHop();
    const int half = m_splitFftSize / 2;
    m_currentAnalysisHop = innerAnalysis > half ? innerAnalysis : half;
    const int perOuter = innerAnalysis > 0 ? m_currentAnalysisHop / innerAnalysis : 1;
    // A huge minimum factor gives inner hops near the int range: saturate at the inner core's cap.
    const long long outerSynthesis = static_cast<long long>(m_synthesisHop) * (perOuter > 1 ? perOuter : 1);
    m_currentSynthesisHop = outerSynthesis < 1073741824LL ? static_cast<int>(outerSynthesis) : 1073741824;
    m_innerSteps = m_innerDriver->StepsForNextHop();
    ComputeInnerPartLength();
}

int CWarpProCore::HopTakesInput(int k)
{
    const int ah = m_analysisHop > 0 ? m_analysisHop : 1;
    const int d = (m_analysisHop > m_currentAnalysisHop ? m_analysisHop : m_currentAnalysisHop) / ah;
    if (m_inner->GetSecondModeFlag() != 0)
        return 1;
    const int index = m_inner->GetStageIndex();
    const int count = m_inner->GetStageCount() > 0 ? m_inner->GetStageCount() : 1;
    for (int j = k * d; j < (k + 1) * d; ++j)
        if ((j + index) % count == 0)
            return m_fullBandFifo.AvailableFrames() < (k + 1) * m_currentAnalysisHop ? 1 : 0;
    return 0;
}

int CWarpProCore::HopInputFrames()
{
    if (HopTakesInput(0) == 0)
        return 0;
    return m_analysisHop > m_currentAnalysisHop ? m_analysisHop : m_currentAnalysisHop;
}

float CWarpProCore::DriftRatio(double resamplerPosition, double targetPosition) const
{
    const double difference = resamplerPosition - targetPosition;
    if (static_cast<long long>(difference) == 0)
        return m_pitchFactor;
    const float diff = static_cast<float>(difference);
    const float m = std::fmax(static_cast<float>(m_fftSize / 2), kDriftSpan * std::fabs(diff));
    return (m + diff) / m * m_pitchFactor;
}

int CWarpProCore::ProcessStepSingle(float** input, float** output, int t)
{
    const int b = m_innerPartLength + 4;
    m_stepIndex = (t + 1) % b;
    if (t == 0)
    {
        const int e =
            m_split->Process(input, m_fullBand.Channels(), m_highBand.Channels(), HopInputFrames(), 0.0f);
        m_splitFrames = e;
        if (e > 0)
            m_fullBandFifo.AttachInput(m_fullBand.Channels(), e);
        if (m_inner->GetStageCount() > 1 || m_inner->GetSecondModeFlag() != 0 || m_hopScale > 1.0f)
            m_inner->SetSecondInputEnabled(0);
        else if (m_inner->GetStageIndex() == 0)
            m_inner->SetSecondInputEnabled(1);
        m_writeOffset = 0;
        return 0;
    }
    if (t == 1)
    {
        m_analysis->Analyse(m_highBand.Channels(), m_splitFrames);
        const int count = m_marks->GetMarkCount();
        if (count > 256 && m_synthesis->GetMarkCursor() > 128)
        {
            // 128 at a time keeps history for a position set back before the cursor. The cursor
            // reads 0 from such a set-back to the next grain, though, and at the smallest factors
            // a grain spans hundreds of hops: more than 128 marks come between prunes, so a list
            // past 512 drops every mark the synthesis has passed.
            const int passed =
                static_cast<PSOLASynthForWarpProV3::CPSOLASynthesis*>(m_synthesis)->FirstMarkInUse();
            const int drop = count > kMarksKeptBeforeDrop && passed > 128 ? passed : 128;
            m_marks->KeepLastMarks(count - drop);
            m_synthesis->OffsetMarkIndex(-drop);
        }
        return 0;
    }
    if (t == 2)
    {
        m_synthesis->SetPosition(
            static_cast<double>(m_inner->GetAnalysisHop() + m_innerDriver->RawStreamPosition()));
        m_synthesis->SetSynthesisHop(m_currentSynthesisHop);
        m_synthesis->Synthesise(m_highBand.Channels(), m_splitFrames, m_highBand.Channels());
        m_stepOffset = 3;
        m_splitFrames = 0;
        m_inputExhausted = 0;
        return 0;
    }
    if (t < b - 1)
    {
        if (m_inputExhausted != 0)
            return 0;
        const int k = (t - m_stepOffset) % (m_innerSteps + 1);
        if (k == 0)
        {
            const int n = m_innerDriver->NextHopInputFrames();
            // The inner hop's output lands at the write offset; it must stay inside the buffer.
            if (m_writeOffset + m_synthesisHop > m_fftSize || !m_fullBandFifo.Read(input, n))
            {
                m_inputExhausted = 1;
                return 0;
            }
            float** views = m_highBand.ViewAt(m_writeOffset);
            m_innerDriver->PushInputWithSecond(input, views, n);
            m_innerDriver->RunCoreStep();
        }
        else if (k == m_innerSteps)
        {
            m_innerDriver->ReadOutput(m_highBand.ViewAt(m_writeOffset));
            m_stepOffset += m_innerSteps + 1;
            m_innerSteps = m_innerDriver->StepsForNextHop();
            m_writeOffset += m_synthesisHop;
        }
        else
            m_innerDriver->RunCoreStep();
        return 0;
    }
    // Last step: resample the outer hop's output by the pitch factor, correcting drift.
    if (!m_fullBandFifo.CommitInput())
        m_fullBandFifo.DropInput();
    m_innerSteps = m_innerDriver->StepsForNextHop();
    ComputeInnerPartLength();
    m_notStarted = 0;
    float ratio = DriftRatio(m_resamplerOutputPosition, m_targetOutputPosition);
    const int v = m_currentSynthesisHop < m_fftSize ? m_currentSynthesisHop : m_fftSize;
    // The hop's output must fit the buffers downstream, whatever the correction asks.
    const float slowest = static_cast<float>(v) / static_cast<float>(MaxHopOutputFrames() - 2);
    if (ratio < slowest)
        ratio = slowest;
    m_resamplingRatio = ratio;
    m_targetOutputPosition += v / m_pitchFactor;
    m_nominalOutputPosition += v / m_pitchFactor;
    m_resamplerOutputPosition += v / ratio;
    return Resample(m_highBand.Channels(), v, output, ratio);
}

void CWarpProCore::ProcessWholeHop(float** input)
{
    const int e =
        m_split->Process(input, m_fullBand.Channels(), m_highBand.Channels(), HopInputFrames(), 0.0f);
    m_analysis->Analyse(m_highBand.Channels(), e);
    m_synthesis->SetSynthesisHop(0);
    m_synthesis->Synthesise(m_highBand.Channels(), e, m_highBand.Channels());
    if (e > 0)
        m_fullBandFifo.AttachInput(m_fullBand.Channels(), e);
    // The high band is not needed again this hop: it serves as the inner core's scratch block
    // (which encodes its channels in place).
    while (m_fullBandFifo.Read(m_highBand.Channels(), m_analysisHop))
        m_inner->ProcessWholeHop(m_highBand.Channels());
    if (!m_fullBandFifo.CommitInput())
        m_fullBandFifo.DropInput();
}

int CWarpProCore::StepCount(int frames)
{
    if (frames == 0)
        return m_innerPartLength + 4;
    double d = -static_cast<double>(frames);
    double target = m_targetOutputPosition;
    double resampler = m_resamplerOutputPosition;
    const int ah = m_analysisHop > 0 ? m_analysisHop : 1;
    const int n = m_currentAnalysisHop / ah > 1 ? m_currentAnalysisHop / ah : 1;
    const int count = m_inner->GetStageCount() > 0 ? m_inner->GetStageCount() : 1;
    int index = m_inner->GetStageIndex();
    int steps = 0;
    for (int guard = 0; static_cast<long long>(d) <= 0 && guard < (1 << 20); ++guard)
    {
        for (int i = 0; i < n; ++i, ++index)
            steps += (index % count != 0 ? m_inner->StepsPerPartialHop() : m_inner->StepsPerFullHop()) + 1;
        steps += 4;
        const float ratio = DriftRatio(resampler, target);
        target += m_currentSynthesisHop / m_pitchFactor;
        resampler += m_currentSynthesisHop / ratio;
        d += GetCurrentSynthesisHop() / ratio;
    }
    return steps;
}

int CWarpProCore::FactorRangeRefusal() const
{
    return kWarpFactorRefused; // this core refuses everything with 2
}

int CWarpProCore::SetStretchPitch(float* stretch, float* pitch, int quantisePitch, int smooth)
{
    if (m_minimumFactor > *pitch * *stretch)
        return kWarpFactorRefused;
    float stage = *pitch * *stretch;
    // One outer hop gives its inner hops' output resampled by the pitch: refuse a pair whose
    // hop would not fit the frame buffers (a long stretch with a deep pitch drop).
    {
        int stages = 1, hop = 0, synthesis = 0;
        if (!m_inner->PreviewHops(stage, &stages, &hop, &synthesis))
            return kWarpFactorRefused;
        const int half = m_splitFftSize / 2;
        const int perOuter = (hop > half ? hop : half) / hop;
        const long long outerSynthesis = static_cast<long long>(synthesis) * (perOuter > 1 ? perOuter : 1);
        const float quantised =
            static_cast<float>(synthesis) / static_cast<float>(hop) * static_cast<float>(stages);
        const float newPitch = quantisePitch != 0 ? quantised / *stretch : *pitch;
        const float hopOutput = static_cast<float>(outerSynthesis) / newPitch;
        if (outerSynthesis > m_fftSize || !(hopOutput + 2.0f <= static_cast<float>(MaxHopOutputFrames())))
            return kWarpFactorRefused;
    }
    const int secondWas = m_inner->IsSecondInputEnabled();
    m_inner->SetSecondInputEnabled(1);
    const int refused = m_innerDriver->SetCombinedFactor(&stage);
    m_inner->SetSecondInputEnabled(secondWas);
    if (refused != 0)
    {
        TakeOverHops();
        return kWarpFactorRefused;
    }
    m_pitchFactor = *pitch;
    m_inversePitchFactor = 1.0f / *pitch;
    TakeOverHops();
    m_inverseStageFactor = 1.0f / stage;
    if (quantisePitch != 0)
    {
        m_pitchFactor = stage / *stretch;
        m_inversePitchFactor = 1.0f / m_pitchFactor;
        *pitch = m_pitchFactor;
    }
    else
        *stretch = stage * m_inversePitchFactor;
    m_synthesis->SetStretchFactor(stage);
    SetUpperFrequencyLimit(m_sampleRate * 0.5f * m_inversePitchFactor, 0);
    // Above a stretch of 2 the PSOLA band is blended in only higher up (not at all from ~3.45).
    if (*stretch <= 2.0f)
        m_innerSplitHz = kSplitHz;
    else
    {
        const float x = *stretch - 1.0f;
        m_innerSplitHz = std::fmin(x * x * x * kSplitHz, m_sampleRate * 0.5f);
    }
    m_inner->SetSplitFrequency(m_innerSplitHz);
    // As in the inner core: the start hop is the hop in force when the stream starts.
    if (m_notStarted != 0)
        m_startAnalysisHop = m_analysisHop;
    const float A = static_cast<float>(m_fftSize / 2 + m_analysisHop - m_startAnalysisHop);
    const double v = m_nominalOutputPosition - static_cast<double>(A * m_inversePitchFactor - A);
    if (smooth != 0 && m_notStarted == 0)
        m_resamplingRatio = DriftRatio(m_resamplerOutputPosition, v);
    else
    {
        m_resamplerOutputPosition = v;
        m_resamplingRatio = m_pitchFactor;
    }
    m_targetOutputPosition = v;
    m_stageFactor = m_inner->GetStageFactor();
    TakeOverHops();
    return kWarpOk;
}

void CWarpProCore::SetUpperFrequencyLimit(float hz, int keepStored)
{
    if (keepStored == 0)
        m_upperFrequencyLimit = hz;
    m_innerDriver->SetUpperFrequencyLimit(hz);
}

int CWarpProCore::SetModeFlags(int first, int second)
{
    if (m_innerDriver->SetCoreModeFlags(first != 0, second != 0) != 0)
        return kWarpErrArgument;
    TakeOverHops();
    return kWarpOk;
}

int64_t CWarpProCore::RawInputPosition()
{
    if (m_innerDriver == nullptr)
        return CWarpCoreBase::RawInputPosition();
    return m_innerDriver->RawStreamPosition() - m_splitFftSize / 2;
}

int64_t CWarpProCore::InputPosition()
{
    if (m_innerDriver == nullptr)
        return CWarpCoreBase::InputPosition();
    return m_innerDriver->CurrentInputPosition() - m_splitFftSize / 2;
}

int CWarpProCore::SetEnvelopeShiftFactor(float factor)
{
    return m_split->SetEnvelopeShiftFactor(factor);
}

float CWarpProCore::GetEnvelopeShiftFactor()
{
    return m_split->GetEnvelopeShiftFactor();
}

int CWarpProCore::SetEnvelopeOrder(int order)
{
    m_split->SetEnvelopeOrder(order);
    return kWarpOk;
}

int CWarpProCore::GetEnvelopeOrder()
{
    return m_split->GetEnvelopeOrder();
}

int CWarpProCore::ScaleHops(float x)
{
    const int secondWas = m_inner->IsSecondInputEnabled();
    m_inner->SetSecondInputEnabled(1);
    m_inner->ScaleHops(x);
    m_inner->SetSecondInputEnabled(secondWas);
    m_hopScale = x;
    TakeOverHops();
    return 0;
}

void CWarpProCore::SetTransitionTarget(int position, int enable)
{
    if (m_inner != nullptr)
        m_inner->SetTransitionTarget(position, enable);
}

int CWarpProCore::LatencyFrames()
{
    // The split delays the full band by half its frame; the priming hops make up one inner
    // analysis hop of it, so what is left is that half frame minus one inner hop, stretched by
    // the stage factor and resampled by the pitch.
    const int half = m_splitFftSize / 2;
    const float e = half > m_analysisHop ? static_cast<float>(half - m_analysisHop) : 0.0f;
    const int f = m_inner->LatencyFrames();
    if (m_targetOutputPosition == m_resamplerOutputPosition)
        return static_cast<int>(e * m_stageFactor * m_inversePitchFactor +
                                (static_cast<float>(f) - static_cast<float>(m_targetOutputPosition)) + 2.0f);
    return static_cast<int>(static_cast<float>(f) - e * m_stageFactor * m_inversePitchFactor) + 2;
}

bool CWarpProCore::PreviewHopFrames(float product, int* stages, int* inputFrames, int* outputFrames)
{
    int hop = 0, synthesis = 0;
    if (!m_inner->PreviewHops(product, stages, &hop, &synthesis))
        return false;
    // An outer hop spans half a split frame of inner hops at least (TakeOverHops).
    const int half = m_splitFftSize / 2;
    const int perOuter = hop < half ? half / hop : 1;
    *inputFrames = hop * perOuter;
    *outputFrames = synthesis * perOuter;
    return true;
}

float CWarpProCore::StartLatencyFrames(float product, float pitch)
{
    // LatencyFrames before the first hop: the resampler on its target at the output position
    // that drops the inner core's half frame, plus the split's delay beyond one inner hop.
    int stages = 1, hop = 0, synthesis = 0;
    if (!m_inner->PreviewHops(product, &stages, &hop, &synthesis))
        return 0.0f;
    const int half = m_splitFftSize / 2;
    const float beyond = half > hop ? static_cast<float>(half - hop) : 0.0f;
    const float stage = static_cast<float>(synthesis) / static_cast<float>(hop);
    return (beyond * stage + static_cast<float>(m_fftSize / 2)) / pitch + 3.0f;
}

int CWarpProCore::MarkReserve()
{
    // Between prunes the list holds what a prune keeps and the marks the synthesis may still
    // read: a grain passes about 1/product of them (its advance over the product, over a mark
    // distance about as long as that advance), it reads back from the grain before, and the
    // analysis runs ahead. Eight grains' worth at the smallest product the instance can run
    // holds them with room; the list then never grows on the audio thread.
    const float smallest =
        std::fmax(m_minimumFactor, CWarpProV3If::minStretchFactor * CWarpProV3If::minPitchFactor);
    const double marks = kMarksKeptBeforeDrop + kGrainsReserved / static_cast<double>(smallest);
    return marks > kLeastMarkReserve ? static_cast<int>(std::ceil(marks)) : kLeastMarkReserve;
}

int CWarpProCore::MaxStepInputFrames()
{
    float minimum = m_minimumFactor;
    m_inner->ChooseHops(&minimum);
    TakeOverHops();
    int a = HopInputFrames();
    if (a <= 0)
        a = m_currentAnalysisHop;
    const float frames = static_cast<float>(InitialInputFrames() + m_currentSynthesisHop);
    const double result =
        static_cast<double>(a) * (frames / (static_cast<float>(a) * m_minimumFactor) + 1.0f);
    float stage = m_inner->GetStageFactor();
    m_inner->ChooseHops(&stage);
    TakeOverHops();
    return result > (1 << 26) ? (1 << 26) : static_cast<int>(result);
}

int CWarpProCore::ChooseHops(float* factor)
{
    const int result = m_inner->ChooseHops(factor);
    TakeOverHops();
    return result;
}

int CWarpProCore::StepsPerFullHop()
{
    const int minHop = m_inner->GetMinAnalysisHop() > 0 ? m_inner->GetMinAnalysisHop() : 1;
    return (m_splitFftSize / 2 / minHop) * (m_inner->StepsPerFullHop() + 1) + 4;
}
