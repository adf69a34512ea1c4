// PSOLA analysis: cuts the mono sum of its input into pitch-synchronous hops and appends one
// pitch mark per hop to a shared list. Each hop comes from the normalised cross-correlation of
// two overlapping windows of the buffered input, so marks fall a whole number of periods apart;
// two one-pole filters give the onset (rise) and quiet (voicing) values of the mark.
// With the tracker flag (whole-signal configuration) a pitch tracker steers the window, the
// search range and the expected lag, and the marks carry its voicing and peak width;
// CPSOLAAnalysisRT places marks one tracked period apart without correlation.
// Everything is allocated in Create; Analyse allocates nothing.
#pragma once

#include "PitchMarks.h"
#include "PitchTrack.h"
#include "VecOps.h"

class CwlfCcf_If;

// y[k] = (1 - |c|) x[k] + c x[k-1]; state carries across calls.
class CSimpleFIRFilter : public CEngineObject
{
public:
    static int Create(CSimpleFIRFilter** out, float c);
    void Process(const float* in, float* out, int n);
    void Reset() { m_previousInput = 0.0f; }

private:
    explicit CSimpleFIRFilter(float c);
    float m_c;
    float m_gain;
    float m_previousInput = 0.0f;
};

// y[k] = (1 + c) x[k] - c y[k-1] + 1e-24; state carries across calls.
class CSimpleIIRFilter : public CEngineObject
{
public:
    static int Create(CSimpleIIRFilter** out, float c);
    void Process(const float* in, float* out, int n);
    void Reset() { m_previousOutput = 0.0f; }

private:
    explicit CSimpleIIRFilter(float c);
    float m_feedback;
    float m_gain;
    float m_previousOutput = 0.0f;
};

namespace wrpSPAdapter
{
// Correlation adapter: two windows and the correlation result of `size` floats each.
class CKKF : public CEngineObject
{
public:
    static int Create(CKKF** out, int size);
    ~CKKF() override;
    virtual int Init(int size);

    int Size() const { return m_size; }
    CwlfCcf_If* Ccf() { return m_ccf; }
    float* Window1() { return m_window1; }
    float* Window2() { return m_window2; }
    float* Result() { return m_result; }

private:
    CKKF() = default;
    int m_size = 0;
    CwlfCcf_If* m_ccf = nullptr;
    float* m_window1 = nullptr;
    float* m_window2 = nullptr;
    float* m_result = nullptr;
};
} // namespace wrpSPAdapter

class CPSOLAAnalysisIf : public CEngineObject
{
public:
    // frame -1: the combined core's configuration; 0 and > 0: whole-signal configurations
    // (the tracker flag counts only with frame > 0). kind 1: the correlation analysis; any
    // other kind: marks one tracked period apart (CPSOLAAnalysisRT). 5000003 for a null list or
    // a rate outside (0, 512000); 1000001 when something cannot be made (also a tracker below
    // 8000 Hz). size 0 picks a capacity by rate.
    static int Create(CPSOLAAnalysisIf** out, CPitchMarksIf* marks, float sampleRate, int frame, int channels,
                      int trackerFlag, int kind, int size);
    // The bytes of the buffers Create makes for kind 1 with these arguments (the transforms,
    // the pitch tracker and small objects aside).
    static double PlannedBytes(float sampleRate, int frame, int trackerFlag, int size);

    ~CPSOLAAnalysisIf() override = default;
    virtual int ResetAnalysis() = 0;
    // Appends the mono sum of `frames` frames (channels may be null) and analyses whole hops.
    // Frames beyond FreeInputFrames() are not taken.
    virtual int Analyse(const float* const* channels, int frames) = 0;
    virtual int AppendHopMark() = 0;
    virtual int FinishAnalysis() = 0;
    virtual int FreeInputFrames() = 0;
};

class CPSOLAAnalysisEnhIf : public CPSOLAAnalysisIf
{
};

class CPSOLAAnalysis : public CPSOLAAnalysisEnhIf
{
public:
    ~CPSOLAAnalysis() override;

    // The frame sizes Create and PlannedBytes share: the rate's band (0 below 32 kHz .. 4), the
    // analysis period of a frame argument and the buffer's capacity for a size argument.
    static int BandFor(float sampleRate);
    static int PeriodFramesFor(int band, int frame);
    static int CapacityFor(int band, int P, int size);

    int ResetAnalysis() override;
    int Analyse(const float* const* channels, int frames) override;
    int AppendHopMark() override;
    int FinishAnalysis() override;
    int FreeInputFrames() override { return m_capacity - m_buffered; }

    int FrameSize() const { return m_P; }
    int WindowLength() const { return m_n; }
    int SearchRange() const { return m_e; }
    int MinimumHop() const { return m_m; }
    bool HasTracker() const { return m_pitchTrack != nullptr; }
    float TrackedPeriod() const { return m_trackedPeriod; }
    int AdapterSize() const { return m_kkf != nullptr ? m_kkf->Size() : 0; }
    int HopMarkSpacing() const { return m_S; }
    int Capacity() const { return m_capacity; }
    int BufferedFrames() const { return m_buffered; }
    int LastLag() const { return m_previousLag; }

    // The window, search range and expected lag for a tracked period (-1: no pitch); public
    // for the tests of the rules.
    void ApplyTrackedPeriod(float period, float voicing);
    // Moves a chosen lag onto the nearest energy peak of the buffered hop (voiced hops only).
    int AlignToEnergy(int lag) const;
    float* Buffer() { return m_buffer; }

protected:
    // The bare object of the tracker-only kind: no buffers, correlation or filters.
    CPSOLAAnalysis(CPitchMarksIf* marks, float sampleRate, int channels);

    CPitchMarksIf* m_marks;
    int m_channels;
    float m_sampleRate;
    int m_P = 0, m_m = 0, m_S = 0, m_capacity = 0;
    int m_lastMarkPosition = 0;

private:
    friend class CPSOLAAnalysisIf;
    CPSOLAAnalysis(CPitchMarksIf* marks, float sampleRate, int frame, int channels, int trackerFlag,
                   int size);
    void Allocate();
    void RunHops(bool broughtInput);
    void MarkHop(int hop, bool quietLowsAreUnvoiced);
    void AnalyseHops();
    void AnalyseTrackedHops(bool broughtInput);
    bool FeedTracker(bool broughtInput);
    int ChooseLag();
    void SelectAdapter();

    int m_tracker = 0;
    int m_n = 0, m_h = 0, m_quarter = 0, m_e = 0;
    int m_n0 = 0, m_h0 = 0, m_quarter0 = 0, m_e0 = 0;
    int m_Z = 0;
    float* m_buffer = nullptr;
    int m_buffered = 0;
    float* m_filterWork = nullptr;
    int m_candidate = 0;
    int m_previousLag = 0;
    int m_previousHop = 0;
    int m_hop = 0;
    wrpSPAdapter::CKKF* m_kkf = nullptr;    // the adapter in use (owned only without tracker)
    wrpSPAdapter::CKKF* m_adapters[5] = {}; // sizes P/4 .. 4P, with the tracker
    CPitchTrack* m_pitchTrack = nullptr;
    float* m_pitchInput = nullptr; // mono frames not yet tracked
    int m_pitchCount = 0;
    int m_trackerPosition = 0;
    PitchEstimate m_estimate;
    float m_trackedPeriod = -1.0f;
    CSimpleFIRFilter* m_highPass = nullptr;
    CSimpleIIRFilter* m_lowPass = nullptr;
    float m_previousHighPeak = 0.0f;
    float m_previousLowPeak = 0.0f;
    int m_riseFlagOlder = 0;
    int m_riseFlagNewer = 0;
    float m_voicing = 0.0f;
    float m_meanSquare = 0.0f;
    float m_peakWidth = 0.0f;
};

// Marks one tracked period apart, without correlation.
class CPSOLAAnalysisRT final : public CPSOLAAnalysis
{
public:
    ~CPSOLAAnalysisRT() override;
    int ResetAnalysis() override;
    int Analyse(const float* const* channels, int frames) override;
    int FreeInputFrames() override { return m_capacity; }

private:
    friend class CPSOLAAnalysisIf;
    CPSOLAAnalysisRT(CPitchMarksIf* marks, float sampleRate, int channels);
    void AllocateStaging();

    float* m_staging = nullptr;
    int m_totalInput = 0;
    double m_nextMark = 0.0;
    float m_lastPeriod = 0.0f;
    CPitchTrack* m_rtTracker = nullptr;
    PitchEstimate m_rtEstimate;
};
