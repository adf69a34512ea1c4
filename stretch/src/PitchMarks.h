// Pitch-mark list: the hand-over from the PSOLA analysis (which appends one mark per analysed
// hop) to the PSOLA synthesis (which places grains at the marks). Positions increase; the owner
// reserves room once and prunes the oldest marks while it runs, so appends do not allocate.
#pragma once

#include "EngineMemory.h"

#include <cstdint>

struct PitchMark
{
    int32_t position;     // absolute input frame
    float meanSquare;     // of the mono input since the previous mark
    float riseStrength;   // onset measure, 0 when the level did not rise
    float voicing;        // dB of harmonicity; 12 from the plain correlation, 0 for quiet stretches
    float peakWidth;      // 0 without pitch tracker
    float correlationHop; // hop the correlation chose (whole number)
};
static_assert(sizeof(PitchMark) == 24, "one mark is 24 bytes");

class CPitchMarksIf : public CEngineObject
{
public:
    // 0, or 1000001 (out null).
    static int Create(CPitchMarksIf** out);

    ~CPitchMarksIf() override = default;
    virtual int ClearMarks() = 0;
    // Keeps the last n marks (0 <= n <= count), moved to the front.
    virtual int KeepLastMarks(int n) = 0;
    // 5000002 when already reserved or copied; 1000001 when the array cannot be made.
    virtual int Reserve(int n) = 0;
    virtual int GetMarks(PitchMark** marks) = 0;
    virtual int GetMarkCount() = 0;
    // 5000003 when the list is not reserved and holds a different non-zero capacity.
    virtual int CopyMarks(const PitchMark* marks, int n) = 0;
    // Appends; doubles the array when full (1000001, mark dropped, if that fails).
    virtual int AppendMarkFull(int position, float voicing, float meanSquare, float riseStrength,
                               float peakWidth, float correlationHop) = 0;
    virtual int AppendMark(int position, float voicing, float meanSquare, float riseStrength,
                           float peakWidth) = 0;
    virtual int RemoveLastMark() = 0;
    virtual int LastMarkPosition() = 0;
    // Accessors answer -1 (or -1.0) outside the list.
    virtual int MarkPosition(int i) = 0;
    virtual int MarkDistance(int i) = 0;
    virtual int MarkCorrelationHop(int i) = 0;
    virtual float MarkRiseStrength(int i) = 0;
    virtual float MarkMeanSquare(int i) = 0;
    virtual float MarkVoicing(int i) = 0;
    virtual float MarkPeakWidth(int i) = 0;
    // From mark i on, the last index before |position(j) - position| stops decreasing; -1 with
    // fewer than two marks or i at or beyond the last mark.
    virtual int NearestMarkIndex(int i, int position) = 0;
    // First mark j >= *i beyond position(*i) + distance: stores j, returns the distance to it.
    virtual int NextMarkBeyond(int* i, int distance) = 0;
};

class CPitchMarks final : public CPitchMarksIf
{
public:
    CPitchMarks() = default;
    ~CPitchMarks() override;

    int ClearMarks() override;
    int KeepLastMarks(int n) override;
    int Reserve(int n) override;
    int GetMarks(PitchMark** marks) override;
    int GetMarkCount() override { return m_count; }
    int CopyMarks(const PitchMark* marks, int n) override;
    int AppendMarkFull(int position, float voicing, float meanSquare, float riseStrength, float peakWidth,
                       float correlationHop) override;
    int AppendMark(int position, float voicing, float meanSquare, float riseStrength,
                   float peakWidth) override
    {
        return AppendMarkFull(position, voicing, meanSquare, riseStrength, peakWidth, 0.0f);
    }
    int RemoveLastMark() override;
    int LastMarkPosition() override { return m_count > 0 ? m_marks[m_count - 1].position : -1; }
    int MarkPosition(int i) override { return Valid(i) ? m_marks[i].position : -1; }
    int MarkDistance(int i) override
    {
        return i >= 0 && i < m_count - 1 ? m_marks[i + 1].position - m_marks[i].position : -1;
    }
    int MarkCorrelationHop(int i) override
    {
        return Valid(i) ? static_cast<int>(m_marks[i].correlationHop) : -1;
    }
    float MarkRiseStrength(int i) override { return Valid(i) ? m_marks[i].riseStrength : -1.0f; }
    float MarkMeanSquare(int i) override { return Valid(i) ? m_marks[i].meanSquare : -1.0f; }
    float MarkVoicing(int i) override { return Valid(i) ? m_marks[i].voicing : -1.0f; }
    float MarkPeakWidth(int i) override { return Valid(i) ? m_marks[i].peakWidth : -1.0f; }
    int NearestMarkIndex(int i, int position) override;
    int NextMarkBeyond(int* i, int distance) override;

    int Capacity() const { return m_capacity; }

private:
    bool Valid(int i) const { return i >= 0 && i < m_count; }

    int m_capacity = 0;
    int m_count = 0;
    PitchMark* m_marks = nullptr;
    int m_reserved = 0;
};
