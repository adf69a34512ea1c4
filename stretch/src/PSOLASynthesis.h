// PSOLA synthesis: rebuilds a signal from the input the analysis saw by overlap-adding grains
// cut around the marks of a shared pitch-mark list. A target position walks through the marks
// at 1/stretch input frames per output frame; each grain is faded in over the previous grain's
// spacing and out over its period, and spaced by the period over the pitch (in whole frames, the
// rounding carried from grain to grain so that the mean spacing is exact).
// Create allocates everything; Synthesise grows its input buffers only when one call brings
// more than they hold (and drops what cannot be kept if that growth fails).
#pragma once

#include "PitchMarks.h"
#include "VecOps.h"

namespace PSOLASynthForWarpProV3
{
class CPSOLASynthesisIf : public CEngineObject
{
public:
    // 0, or 1000001 (out null). capacity 0 means 131072 frames; hop below 0 becomes 0.
    static int Create(CPSOLASynthesisIf** out, CPitchMarksIf* marks, int hop, int channels, int capacity);
    // The bytes of the buffers and tables Create makes with these channels and capacity.
    static double PlannedBytes(int channels, int capacity);

    ~CPSOLASynthesisIf() override = default;
    virtual int StartAtPosition(int position) = 0;
    virtual int ResetSynthesis() = 0;
    virtual int OffsetMarkIndex(int delta) = 0;
    // Appends `frames` input frames, makes grains until a hop is ready and writes exactly one
    // hop to out (which may be the input arrays). -1 when no mark can be found; 0 otherwise,
    // also when nothing was ready (out untouched).
    virtual int Synthesise(const float* const* in, int frames, float* const* out) = 0;
    virtual int SetSynthesisHop(int hop) = 0;
    virtual int RequiredInputFrames() = 0;
    virtual int SetPitchFactor(float pitch) = 0;
    virtual int DisableGrainResampling(int on) = 0;
    virtual float SetStretchFactor(float stretch) = 0;
    virtual void SetOnsetGrains(int on) = 0;
    virtual void SetOnsetGrainLength(int frames) = 0;
    virtual void SetOnsetThreshold(float threshold) = 0;
    virtual int ReadyOutputFrames() = 0;
    virtual float CurrentPeriod() = 0;
    virtual float CurrentMeanSquare() = 0;
    virtual float CurrentPeakWidth() = 0;
    virtual void SetFreeze(int on) = 0;
    virtual double GetPosition() = 0;
    virtual float SetPosition(double position) = 0;
    virtual void StoreSynthesisHop(int hop) = 0;
    virtual int GetMarkCursor() = 0;
};

class CPSOLASynthesis final : public CPSOLASynthesisIf
{
public:
    static constexpr int kFront = 8192;
    static constexpr int kFadeSize = 16384;
    static constexpr int kSincSize = 768;
    // The frames each array holds for a capacity argument (0: 131072).
    static constexpr int CapacityFor(int capacity) { return capacity > 0 ? capacity : 131072; }
    // Shifted plain grains are spaced by the mean of their mark distance and up to this many
    // distances either side.
    static constexpr int kSpacingMarks = 2;

    ~CPSOLASynthesis() override;

    int StartAtPosition(int position) override;
    int ResetSynthesis() override;
    int OffsetMarkIndex(int delta) override;
    int Synthesise(const float* const* in, int frames, float* const* out) override;
    int SetSynthesisHop(int hop) override;
    int RequiredInputFrames() override;
    int SetPitchFactor(float pitch) override;
    int DisableGrainResampling(int on) override;
    float SetStretchFactor(float stretch) override;
    void SetOnsetGrains(int on) override { m_onsetGrains = on != 0 ? 1 : 0; }
    void SetOnsetGrainLength(int frames) override { m_onsetLength = frames > 1 ? frames : 1; }
    void SetOnsetThreshold(float threshold) override { m_onsetThreshold = threshold; }
    int ReadyOutputFrames() override { return m_ready; }
    float CurrentPeriod() override;
    float CurrentMeanSquare() override { return m_marks->MarkMeanSquare(m_cursor); }
    float CurrentPeakWidth() override;
    void SetFreeze(int on) override;
    double GetPosition() override { return m_target - m_writeEnd * static_cast<double>(m_a); }
    float SetPosition(double position) override;
    void StoreSynthesisHop(int hop) override { m_hop = hop > 0 ? hop : 0; }
    int GetMarkCursor() override { return m_previousIndex; }
    // Marks before this index are never read again: the grain spacing reads kSpacingMarks
    // behind the cursor, the period report one. An owner may drop them (then OffsetMarkIndex).
    int FirstMarkInUse() const
    {
        const int oldest = m_cursor < m_previousIndex ? m_cursor : m_previousIndex;
        return oldest > kSpacingMarks ? oldest - kSpacingMarks : 0;
    }

    int Capacity() const { return m_capacity; }
    int BufferedFrames() const { return m_buffered; }
    int WriteEnd() const { return m_writeEnd; }
    // Frames the last Synthesise call wrote to its output (0 or the hop).
    int LastWrittenFrames() const { return m_lastWritten; }
    // Writes up to `most` of the ready frames to out without making grains (the end of a
    // stream, where no grain will complete a hop); returns how many.
    int TakeReadyOutput(float* const* out, int most);
    int RepeatCount() const { return m_repeat; }
    double Target() const { return m_target; }
    const float* FadeTable() const { return m_fade; }

private:
    friend class CPSOLASynthesisIf;
    CPSOLASynthesis(CPitchMarksIf* marks, int hop, int channels, int capacity);
    void Allocate();
    bool Grow(int capacity);
    float InputAt(int c, int index) const;
    float Interpolate(int c, double t) const;
    // Moves `frames` ready frames out to out.
    void PassOutput(float* const* out, int frames);
    void PlainGrain(int i);
    void ResamplingGrain(int i);
    bool OnsetGrain(int i);
    // The period that spaces a shifted plain grain at mark `cursor` (its distance `period`).
    double SpacingPeriod(int cursor, int period) const;
    float Fade(int j, float step) const
    {
        return m_fade[static_cast<int>(static_cast<float>(j) * step + 0.5f)];
    }

    CPitchMarksIf* m_marks;
    int m_channels;
    int m_hop;
    float* m_inArrays[48] = {};
    float* m_outArrays[48] = {};
    int m_capacity;
    int m_outCapacity;
    int m_buffered = 0;
    int m_totalInput = 0;
    int m_writeEnd = 0;
    int m_ready = 0;
    int m_lastWritten = 0;
    double m_target = 0.0;
    int m_cursor = 0;
    int m_previousIndex = 0;
    int m_markPosition = 0;
    int m_period = 0;
    int m_spacing = 0;
    int m_advance = 0;           // output advance of the grain being made
    double m_advanceCarry = 0.0; // rounding remainder of the advances so far, within +-0.5
    int m_repeat = 1;
    int m_previousOnsetMark = 0;
    int m_lastWasOnset = 0;
    float m_stretch = 1.0f;
    float m_a = 1.0f;
    float m_pitch = 1.0f;
    float m_inversePitch = 1.0f;
    float m_maxInversePitch = 1.0f;
    float m_minPitch = 1.0f;
    float m_maxInverseStretch = 1.0f;
    float m_gain = 0.99f;
    int m_dh = 32768;
    int m_frozen = 0;
    int m_plainGrains = 0;
    int m_onsetGrains = 0;
    float m_onsetThreshold = 0.7f;
    int m_onsetLength = 1024;
    float* m_fade = nullptr;
    float* m_sinc = nullptr;
    float* m_sincDifference = nullptr;
};
} // namespace PSOLASynthForWarpProV3
