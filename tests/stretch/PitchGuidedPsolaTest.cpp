// The pitch-guided PSOLA analysis (mode 3's configuration) and the analysis that places marks
// one tracked period apart: the window rules, the energy alignment, marks a period apart on a
// voice with voicing told apart, reset, creation failures.
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "PSOLAAnalysis.h"
#include "SoloSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;

struct Tracked
{
    CPitchMarksIf* marks = nullptr;
    CPSOLAAnalysisIf* analysis = nullptr;
    int result;
    // kind 1 with frame 2048 and the tracker: SOLO mode 3; any other kind: one mark a period.
    explicit Tracked(int kind = 1, float rate = kRate, int channels = 1)
    {
        EXPECT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
        marks->Reserve(2048);
        result = CPSOLAAnalysisIf::Create(&analysis, marks, rate, 2048, channels, 1, kind, 65536);
    }
    ~Tracked()
    {
        if (analysis != nullptr)
            vecop_destroy(&analysis);
        vecop_destroy(&marks);
    }
    CPSOLAAnalysis* get() { return static_cast<CPSOLAAnalysis*>(analysis); }
    void feed(const std::vector<float>& x, int chunk = 1024)
    {
        for (size_t at = 0; at < x.size(); at += static_cast<size_t>(chunk))
        {
            const float* p[1] = {x.data() + at};
            analysis->Analyse(p,
                              static_cast<int>(std::min<size_t>(static_cast<size_t>(chunk), x.size() - at)));
        }
    }
};
} // namespace

TEST(PitchGuidedPsola, TheTrackedPeriodSetsWindowSearchRangeAndLag)
{
    Tracked t;
    ASSERT_EQ(t.result, kWarpOk);
    CPSOLAAnalysis* a = t.get();
    ASSERT_TRUE(a->HasTracker());
    ASSERT_EQ(a->FrameSize(), 2048);
    ASSERT_EQ(a->MinimumHop(), 32); // 16 per band, 44100 Hz being the second band
    EXPECT_EQ(a->AdapterSize(), 4096);
    EXPECT_FLOAT_EQ(a->TrackedPeriod(), 8192.0f / 4096.0f); // zero padding over two frames

    // A period of 100 frames: window 200, half 100, expected lag 0; search range
    // min(50, max(12 unvoiced or 6 voiced, m/4)).
    a->ApplyTrackedPeriod(100.0f, 0.0f);
    EXPECT_EQ(a->WindowLength(), 200);
    EXPECT_EQ(a->LastLag(), 0);
    EXPECT_EQ(a->SearchRange(), 12);
    a->ApplyTrackedPeriod(100.0f, 9.0f);
    EXPECT_EQ(a->SearchRange(), 8); // max(6, 32 / 4)
    // A short period keeps the window at two minimum hops.
    a->ApplyTrackedPeriod(20.0f, 9.0f);
    EXPECT_EQ(a->WindowLength(), 64);
    EXPECT_EQ(a->LastLag(), 32 - 20);
    // No pitch: a quarter frame of window, and a wide search range shrinks to P/32.
    a->ApplyTrackedPeriod(2000.0f, 0.0f);
    EXPECT_EQ(a->SearchRange(), 250);
    a->ApplyTrackedPeriod(-1.0f, 0.0f);
    EXPECT_EQ(a->WindowLength(), 512);
    EXPECT_EQ(a->SearchRange(), 64);
}

TEST(PitchGuidedPsola, EnergyAlignmentMovesTheLagOntoTheNearestPeak)
{
    Tracked t;
    CPSOLAAnalysis* a = t.get();
    a->ApplyTrackedPeriod(100.0f, 9.0f); // half window 100
    float* x = a->Buffer();
    struct Case
    {
        int peakOffset, lag, expected;
    };
    // From the candidate at h - lag = 90: +3 moves the lag to 7, beyond 4 it moves by 2 only.
    for (Case c : {Case{3, 10, 7}, Case{9, 10, 8}, Case{-9, 10, 12}, Case{-2, 10, 12}, Case{0, 10, 10}})
    {
        std::fill(x, x + 400, 0.01f);
        x[90 + c.peakOffset] = 1.0f;
        EXPECT_EQ(a->AlignToEnergy(c.lag), c.expected) << c.peakOffset;
    }
    // A sample at the candidate needs more than 1.25 times its square elsewhere to lose.
    std::fill(x, x + 400, 0.0f);
    x[90] = 1.0f;
    x[97] = 1.1f;
    EXPECT_EQ(a->AlignToEnergy(10), 10);
}

TEST(PitchGuidedPsola, MarksFallAPeriodApartWithTheTrackersVoicing)
{
    const Voice v = makeVowel(kRate, 3.0, 196.0, 20.0, true);
    Tracked t;
    t.feed(v.samples);
    PitchMark* marks = nullptr;
    const int count = t.marks->GetMarks(&marks);
    ASSERT_GT(count, 300);
    int voiced = 0, voicedCalledVoiced = 0, unvoiced = 0, unvoicedCalledUnvoiced = 0, periodLike = 0;
    for (int k = 1; k < count; ++k)
    {
        const int position = marks[k].position;
        const float f0 = v.f0[static_cast<size_t>(position)];
        const size_t after = std::min(static_cast<size_t>(position) + 2000, v.f0.size() - 1);
        const bool steadyVoiced =
            position > 2000 && v.f0[static_cast<size_t>(position - 2000)] > 0.0f && v.f0[after] > 0.0f;
        if (steadyVoiced && f0 > 0.0f)
        {
            ++voiced;
            voicedCalledVoiced += marks[k].voicing > 0.0f ? 1 : 0;
            const double period = kRate / f0;
            const int distance = marks[k].position - marks[k - 1].position;
            periodLike += std::fabs(distance - period) <= 3.0 ? 1 : 0;
        }
        else if (f0 == 0.0f && position > 0)
        {
            ++unvoiced;
            unvoicedCalledUnvoiced += marks[k].voicing == 0.0f ? 1 : 0;
        }
    }
    ASSERT_GT(voiced, 200);
    ASSERT_GT(unvoiced, 10);
    EXPECT_GE(periodLike, voiced * 9 / 10) << "marks one period apart";
    EXPECT_GE(voicedCalledVoiced, voiced * 9 / 10);
    EXPECT_GE(unvoicedCalledUnvoiced, unvoiced * 7 / 10);
    // The window follows the period: 2 x 225 frames fits the adapter of half a frame.
    EXPECT_EQ(t.get()->AdapterSize(), 1024);

    // A reset gives the marks of a fresh analysis.
    std::vector<PitchMark> before(marks, marks + count);
    t.analysis->ResetAnalysis();
    EXPECT_EQ(t.marks->GetMarkCount(), 1);
    EXPECT_FLOAT_EQ(t.get()->TrackedPeriod(), 2.0f);
    t.feed(v.samples);
    const int again = t.marks->GetMarks(&marks);
    ASSERT_EQ(again, count);
    for (int k = 0; k < count; ++k)
    {
        EXPECT_EQ(marks[k].position, before[static_cast<size_t>(k)].position) << k;
        EXPECT_EQ(marks[k].voicing, before[static_cast<size_t>(k)].voicing) << k;
    }
    // The end of the stream closes the list at the last input frame.
    t.analysis->FinishAnalysis();
    EXPECT_EQ(t.marks->LastMarkPosition(), static_cast<int>(v.samples.size()));
}

// Periods of 28 to 110 frames, rarely whole: the correlation alone gives whole-frame hops that
// drift against the waveform (0.2 frames a period for 196 Hz at 8000 Hz), so each voiced mark
// is pulled onto the energy peak for short periods as for long ones. On a steady voice every
// mark then keeps its place in the period, and the marks' mean distance is the period itself.
TEST(PitchGuidedPsola, MarksStayOnTheWaveformWhenPeriodsAreShort)
{
    struct Case
    {
        float rate;
        double f0;
    };
    for (Case c : {Case{8000.0f, 196.0}, Case{11025.0f, 250.0}, Case{11025.0f, 400.0}, Case{22050.0f, 400.0},
                   Case{44100.0f, 400.0}})
    {
        const Voice v = makeGlide(c.rate, 2.0, c.f0, c.f0);
        Tracked t(1, c.rate);
        ASSERT_EQ(t.result, kWarpOk);
        t.feed(v.samples);
        PitchMark* marks = nullptr;
        const int count = t.marks->GetMarks(&marks);
        const double period = c.rate / c.f0;
        // Where each mark falls in its period, relative to the first mark looked at.
        std::vector<double> places;
        int first = -1, last = -1;
        for (int k = 1; k < count; ++k)
        {
            if (marks[k].position < static_cast<int>(0.3 * c.rate) || marks[k].voicing <= 0.0f)
                continue;
            first = first < 0 ? k : first;
            last = k;
            const double inPeriod = std::fmod(marks[k].position, period);
            const double reference = places.empty() ? inPeriod : places.front();
            places.push_back(reference + std::remainder(inPeriod - reference, period));
        }
        ASSERT_GT(places.size(), 200u) << c.rate << " " << c.f0;
        const auto [lowest, highest] = std::minmax_element(places.begin(), places.end());
        EXPECT_LE(*highest - *lowest, 3.0)
            << c.rate << " Hz, " << c.f0 << " Hz: marks slide along the period";
        const double meanDistance =
            static_cast<double>(marks[last].position - marks[first].position) / (last - first);
        EXPECT_NEAR(meanDistance, period, 0.02) << c.rate << " Hz, " << c.f0 << " Hz";
    }
}

// Below 32000 Hz the frame pair the hop loop keeps is the whole zero padding of the end, and
// the tracker's lead can leave more than that buffered when the stream ends. Those frames get
// marks a period apart like the rest, not one mark at the end of the stream.
TEST(PitchGuidedPsola, TheEndOfAStreamIsMarkedWhenMoreThanThePaddingIsBuffered)
{
    const float rate = 11025.0f;
    const Voice v = makeGlide(rate, 18432.0 / rate, 165.0, 165.0);
    Tracked t(1, rate);
    t.feed(v.samples, 9216); // the SOLO front end's input per block here
    ASSERT_GT(t.get()->BufferedFrames(), 4096) << "the case this test is about";
    t.analysis->FinishAnalysis();
    EXPECT_EQ(t.marks->LastMarkPosition(), 18432);
    PitchMark* marks = nullptr;
    const int count = t.marks->GetMarks(&marks);
    const double period = rate / 165.0;
    for (int k = 1; k < count; ++k)
        if (marks[k - 1].position > 2000)
        {
            EXPECT_LE(marks[k].position - marks[k - 1].position, 1.5 * period)
                << "between the marks at " << marks[k - 1].position << " and " << marks[k].position;
        }
}

TEST(PitchGuidedPsola, FailingAnyAllocationOfCreationLeavesNothing)
{
    for (int kind : {1, 2})
    {
        int total = 0;
        {
            ScopedAllocProbe probe;
            Tracked t(kind);
            ASSERT_EQ(t.result, kWarpOk);
            total = probe.Allocations();
        }
        ASSERT_GT(total, 10);
        for (int k = 3; k <= total; ++k) // the first two make the list and its reservation
        {
            ScopedAllocProbe probe(k);
            {
                Tracked t(kind);
                EXPECT_EQ(t.result, kWarpErrMemory) << kind << " " << k;
                EXPECT_EQ(t.analysis, nullptr);
            }
            EXPECT_EQ(probe.Live(), 0) << "leak after failing allocation " << k;
        }
    }
}

TEST(PeriodMarks, ASteadyToneGetsAMarkEveryPeriod)
{
    // 441 Hz at 44100 Hz: a period of 100 frames.
    const Voice v = makeGlide(kRate, 2.0, 441.0, 441.0);
    Tracked t(2);
    ASSERT_EQ(t.result, kWarpOk);
    EXPECT_EQ(t.marks->GetMarkCount(), 1);
    EXPECT_EQ(t.analysis->FreeInputFrames(), 8192);
    t.feed(v.samples, 2048);
    PitchMark* marks = nullptr;
    const int count = t.marks->GetMarks(&marks);
    ASSERT_GT(count, 600);
    int exact = 0;
    for (int k = count / 4; k < count; ++k)
    {
        const int distance = marks[k].position - marks[k - 1].position;
        EXPECT_NEAR(distance, 100, 1) << k;
        EXPECT_NEAR(marks[k].correlationHop, 100.0f, 1.0f) << k;
        EXPECT_EQ(marks[k].riseStrength, 0.0f);
        EXPECT_GT(marks[k].voicing, 0.0f);
        exact += distance == 100 ? 1 : 0;
    }
    EXPECT_GE(exact, (count - count / 4) * 8 / 10);
    EXPECT_LE(t.marks->LastMarkPosition(), static_cast<int>(v.samples.size()));
    EXPECT_GT(t.marks->LastMarkPosition(), static_cast<int>(v.samples.size()) - 101);
    t.analysis->FinishAnalysis();
    EXPECT_EQ(t.marks->LastMarkPosition(), t.marks->MarkPosition(t.marks->GetMarkCount() - 1));
    t.analysis->ResetAnalysis();
    EXPECT_EQ(t.marks->GetMarkCount(), 1);
    t.feed(v.samples, 2048);
    EXPECT_EQ(t.marks->GetMarkCount(), count) << "a reset stream marks like a fresh one";
    // Rates above the table continue its pattern.
    Tracked high(2, 384000.0f);
    EXPECT_EQ(high.result, kWarpOk);
    EXPECT_EQ(high.analysis->FreeInputFrames(), 65536);
}
