// Frame-level driver of one core: collects a hop of input, runs the core's steps, passes the
// frames of each hop out, keeps the latency offset between the core's input position and the
// output stream, and produces the tail after the input has ended. It can also start from a
// lead-in with a cross-fade (BeginSegment) and fit the stretch to a target (FitToTargetLength).
// Output arrays take up to the core's MaxHopOutputFrames per call. Nothing allocates after
// Initialise().
#pragma once

#include "BuffSrc.h"
#include "CTBuffer.h"
#include "WarpCoreBase.h"

#include <cstdint>

class CWarpV3DirectIf
{
public:
    virtual ~CWarpV3DirectIf() = default;
    virtual int ProcessFirstBlock(float** input, int frames, float** output) = 0;
    virtual int LatencyFrames() = 0;
    virtual int BeginSegment(float** leadIn, int frames, float** output, int mode) = 0;
    virtual int RunCoreStep() = 0;
    virtual int PushInput(float** input, int frames) = 0;
    virtual int ReadOutput(float** output) = 0;
    virtual int StepsForNextHop() = 0;
    virtual int OutputFramesOfLastStep() = 0;
    virtual int InitialInputFrames() = 0;
    virtual int NextHopInputFrames() = 0;
    virtual int MaxStepInputFrames() = 0;
    virtual int SetQuantizedStretchPitchFactor(float* stretch, float pitch, bool smooth) = 0;
    virtual int SetStretchPitchQFactor(float stretch, float* pitch, bool smooth) = 0;
    virtual int ResetState() = 0;
    virtual int64_t CurrentInputPosition() = 0;
    virtual int DrainOneStep(float** output) = 0;
    virtual int SetIndependentChannels(bool independent) = 0;
    virtual int SetUpperFrequencyLimit(float hz) = 0;
    virtual int SetCoreModeFlags(bool first, bool second) = 0;
    virtual int FitToTargetLength(int inputEnd, int outputEnd, float* pitch, bool flag) = 0;
    virtual void GetPositions(int* inputPosition, int* outputPosition) = 0;
    virtual bool IsCoreTransitionDone() = 0;
};

class CWarpV3Direct final : public CWarpV3DirectIf
{
public:
    TLS_ENGINE_ALLOCATED

    // Takes ownership of the core (deleted with the driver).
    CWarpV3Direct(CWarpCoreBase* core, int channels);
    ~CWarpV3Direct() override;

    int Initialise();
    // The bytes Initialise will make, the core's included (asked before Initialise).
    double PlannedBytes();
    int ClearBuffers();
    int InputFramesOfHop(int i);
    int ProcessHop(float** input, int frames, float** output);
    int ProcessHopWithSecondInput(float** input, float** secondInput, int frames, float** output);
    int PushInputWithSecond(float** input, float** secondInput, int frames);
    int64_t RawStreamPosition();
    int LatencyOffsetFor(int outputFrames);
    void ReleaseCore();
    // Hands input that arrived too late for a whole hop to the drain (end of stream), also once
    // the drain has begun, which then lasts as much longer. Returns the frames taken (all of
    // them when they fit beside what is queued: TailInputRoom).
    int QueueTailInput(float** input, int frames);
    // Frames QueueTailInput takes now: none once the drain has ended.
    int TailInputRoom() const
    {
        return m_drainNotStarted == 0 && m_drainRemaining < 0
                   ? 0
                   : m_inputFifo.Capacity() - m_inputFifo.AvailableFrames();
    }

    CWarpCoreBase* Core() { return m_core; }

    int ProcessFirstBlock(float** input, int frames, float** output) override;
    int LatencyFrames() override { return m_core->LatencyFrames(); }
    // Starts a fresh driver from a lead-in (the end of what played before): primes the core
    // with it, writes the lead-in resampled by the pitch to `output` (room for a synthesis hop
    // over the pitch, at most MaxHopOutputFrames) and cross-fades its tail into the first
    // processed output. Modes 0 and 2 may enlarge the first hops. Returns the frames written
    // (0 once started); factor changes are refused (2) until the next ReadOutput.
    int BeginSegment(float** leadIn, int frames, float** output, int mode) override;
    int RunCoreStep() override;
    int PushInput(float** input, int frames) override;
    int ReadOutput(float** output) override;
    int StepsForNextHop() override;
    int OutputFramesOfLastStep() override;
    int InitialInputFrames() override { return m_started != 0 ? 0 : m_core->InitialInputFrames(); }
    int NextHopInputFrames() override { return InputFramesOfHop(0); }
    int MaxStepInputFrames() override { return m_core->MaxStepInputFrames(); }
    int SetQuantizedStretchPitchFactor(float* stretch, float pitch, bool smooth) override;
    int SetStretchPitchQFactor(float stretch, float* pitch, bool smooth) override;
    // For an outer core whose own factors were checked: its combined factor as this core's
    // stretch at pitch 1 (quantised and written back), without the range of the setters above.
    int SetCombinedFactor(float* factor);
    int ResetState() override;
    int64_t CurrentInputPosition() override { return m_core->InputPosition() + m_latencyOffset; }
    int DrainOneStep(float** output) override;
    int SetIndependentChannels(bool independent) override;
    int SetUpperFrequencyLimit(float hz) override;
    int SetCoreModeFlags(bool first, bool second) override;
    // Sets the stretch that makes the input up to inputEnd fill the output up to outputEnd
    // (stream positions) and tells the core where that transition lies. 5000002 before the
    // first block; 5000003 when either end is less than half a frame beyond the current
    // position plus half a frame; the setters' refusal, with nothing changed, for a pitch or a
    // fitted stretch outside their range; else the factor setter's result (the pitch is
    // written back).
    int FitToTargetLength(int inputEnd, int outputEnd, float* pitch, bool flag) override;
    void GetPositions(int* inputPosition, int* outputPosition) override;
    bool IsCoreTransitionDone() override { return m_core->IsTransitionDone() && m_segmentPending == 0; }
    bool SegmentPending() const { return m_segmentPending != 0; }
    float SegmentRatio() const { return m_segmentRatio; }

private:
    // Frames of each buffer Initialise makes, from the core's sizing queries.
    struct Sizes
    {
        int input = 0, secondInput = 0, output = 0, work = 0, secondWork = 0, crossFade = 0;
    };
    Sizes PlanSizes();
    // 0 when the setters may take these factors, else their refusal. `which` names the factor
    // the grid moves (0 stretch, 1 pitch): below its low end it is taken where the grid gives
    // its product at least the point it gives the end's; it is refused where the grid's point
    // at the minimum would carry it past its high end. When taken, *sent (if given) is the
    // factor to send the core for the one the grid moves (see ProductInForce).
    int FactorsRefusal(float stretch, float pitch, int which, float* sent = nullptr) const;
    // The product the setters put in force for `moved` x `kept` (0 where the core refuses it
    // for its hops), and in *sent the factor they send the core for `moved`.
    float ProductInForce(float moved, float kept, float* sent) const;
    // The factors set with one of them on the hop grid; that one written back (it may lie
    // below the low end of its range, never above the high end).
    int SetOnGrid(float stretch, float pitch, int which, bool smooth, float* written);
    int ReadSegmentOutput(float** output);
    int SegmentShrinkFrames();

    int m_channels;
    CWarpCoreBase* m_core;
    CBuffSrc m_inputFifo;
    CBuffSrc m_secondInputFifo;
    CBuffSrc m_outputFifo;
    CTBuffer<float> m_work;
    CTBuffer<float> m_secondWork;
    CTBuffer<float> m_crossFade;
    int m_lastStepFrames = 0;
    int m_drainRemaining = -1;
    int m_drainIdleHops = 0; // drain hops in a row that took no input
    int m_crossFadeLength = 0;
    int m_latencyOffset = 0;
    int m_startHop = 0;
    int m_outputCounter = 0;
    int m_started = 0;
    int m_drainNotStarted = 1;
    // Segment start (BeginSegment until the next ReadOutput).
    int m_crossFadeCount = 0;
    int m_segmentAdjustment = 0;
    int m_pendingLeadIn = 0;
    int m_segmentPending = 0;
    int m_segmentAdjustPending = 0;
    int m_segmentHopInputDue = 0; // a cross-fade hop ended: the next one reads its input
    float m_segmentRatio = 1.0f;
};
