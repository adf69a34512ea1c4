// PSOLA analysis and synthesis: marks of silence and of a pure tone, the onset rule, the end of
// a stream, reset, argument and capacity checks; grains that rebuild the input exactly at
// factor 1, repeat marks when stretching, stand still when frozen and move the pitch; the
// calls that produce nothing; mark-index offsets; input growth; allocation discipline.
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "PSOLAAnalysis.h"
#include "PSOLASynthesis.h"
#include "StretchSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using PSOLASynthForWarpProV3::CPSOLASynthesis;
using PSOLASynthForWarpProV3::CPSOLASynthesisIf;

namespace
{
// Sample rate for every analysis and synthesis here; kRate / P also turns the measured
// zero-crossing frequency into a pitch ratio, e.g. 44100 / 100 = 441 Hz for the unshifted tone.
constexpr float kRate = 44100.0f; // the combined core's analysis: P 512, marks of silence 256 apart

// Owns one mark list and one analysis that writes into it. The marks must exist before the
// analysis, because Create takes the list. The destructor frees the analysis before the marks and
// skips it while the pointer is still null, as it is when Create never set it.
struct Analysis
{
    CPitchMarksIf* marks = nullptr;
    CPSOLAAnalysisIf* analysis = nullptr;
    // Create's return code, kept rather than asserted so a test can check a refused argument
    // itself.
    int result;
    explicit Analysis(int channels = 1, int size = 0, float rate = kRate)
    {
        EXPECT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
        // Room for 2048 marks up front, so the marks a test produces fit in space already
        // reserved.
        marks->Reserve(2048);
        // The last argument is the input capacity: InputBeyondTheCapacityIsNotTaken passes 9000
        // and reads it back, while the other tests pass 0.
        result = CPSOLAAnalysisIf::Create(&analysis, marks, rate, -1, channels, 0, 1, size);
    }
    ~Analysis()
    {
        if (analysis != nullptr)
            vecop_destroy(&analysis);
        vecop_destroy(&marks);
    }
    // Feeds a single channel in chunks of `chunk` frames, with a shorter last chunk: 5000 frames
    // at 700 give seven calls of 700 and one of 100.
    void feed(const std::vector<float>& x, int chunk = 700)
    {
        for (size_t at = 0; at < x.size(); at += chunk)
        {
            const float* p[1] = {x.data() + at};
            // The min keeps the last call within the vector when chunk does not divide its size.
            analysis->Analyse(p, static_cast<int>(std::min<size_t>(chunk, x.size() - at)));
        }
    }
};

// Builds markCount marks at k * markSpacing, all with the same other values, then a synthesis over
// them with the given hop, channel count and capacity. It frees the synthesis before the marks it
// reads.
struct Synthesis
{
    CPitchMarksIf* marks = nullptr;
    CPSOLASynthesisIf* synthesis = nullptr;
    explicit Synthesis(int markSpacing, int markCount, int hop, int channels = 1, int capacity = 0)
    {
        EXPECT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
        marks->Reserve(markCount);
        for (int k = 0; k < markCount; ++k)
            marks->AppendMark(k * markSpacing, 12.0f, 0.1f, 0.0f, 0.0f);
        EXPECT_EQ(CPSOLASynthesisIf::Create(&synthesis, marks, hop, channels, capacity), kWarpOk);
    }
    ~Synthesis()
    {
        if (synthesis != nullptr)
            vecop_destroy(&synthesis);
        vecop_destroy(&marks);
    }
    // Lets a test call interface methods as s->Method().
    CPSOLASynthesisIf* operator->() { return synthesis; }
    // Downcast for accessors only the implementation has (Capacity, BufferedFrames, FadeTable,
    // Target). It assumes Create built a CPSOLASynthesis.
    CPSOLASynthesis* impl() { return static_cast<CPSOLASynthesis*>(synthesis); }
};

// A sine of the given period at amplitude 0.5 plus a 0.2 sine at 0.37 rad per frame, so its peak
// stays below 0.7 and it is never a pure tone.
std::vector<float> testSignal(int frames, double period)
{
    std::vector<float> x(frames);
    for (int i = 0; i < frames; ++i)
        x[i] = static_cast<float>(0.5 * std::sin(2 * kTestPi * i / period) + 0.2 * std::sin(0.37 * i));
    return x;
}

// Feeds x with a lead of `lead` frames (appended with hop 0), then `hop` frames per call, and
// returns the output (one hop per call) and the mark cursor after each call.
std::vector<float> synthesiseAll(Synthesis& s, const std::vector<float>& x, int hop, int lead,
                                 std::vector<int>* cursors = nullptr)
{
    // Block holds one hop. Each call's output is copied from it, so a call that writes nothing
    // would repeat the previous block.
    std::vector<float> out, block(hop);
    const float* in[1] = {x.data()};
    float* o[1] = {block.data()};
    // With hop 0 the first call only appends the lead frames (CallsThatProduceNothing shows hop 0
    // writes nothing). Grains then start with input already buffered around the first marks.
    s->SetSynthesisHop(0);
    s->Synthesise(in, lead, o);
    s->SetSynthesisHop(hop);
    // Stops once fewer than hop frames remain, so the output is a whole number of hops: 40000
    // frames, lead 200 and hop 512 give 77 calls, 39424 frames.
    for (size_t at = lead; at + hop <= x.size(); at += hop)
    {
        in[0] = x.data() + at;
        // A normal hop returns 0. CallsThatProduceNothing shows -1 once no mark can be found.
        EXPECT_EQ(s->Synthesise(in, hop, o), 0);
        out.insert(out.end(), block.begin(), block.end());
        if (cursors != nullptr)
            cursors->push_back(s->GetMarkCursor());
    }
    return out;
}
} // namespace

TEST(PsolaAnalysis, CreationChecks)
{
    CPitchMarksIf* marks = nullptr;
    ASSERT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
    // Seeded with a non-null value, so the next check proves a refused Create writes null.
    CPSOLAAnalysisIf* a = reinterpret_cast<CPSOLAAnalysisIf*>(0x1);
    EXPECT_EQ(CPSOLAAnalysisIf::Create(&a, nullptr, kRate, -1, 1, 0, 1, 0), kWarpErrArgument);
    EXPECT_EQ(a, nullptr);
    // 512000 is refused and 511999 accepted, so the rate limit lies between them; the refused call
    // must also leave the mark list empty.
    EXPECT_EQ(CPSOLAAnalysisIf::Create(&a, marks, 512000.0f, -1, 1, 0, 1, 0), kWarpErrArgument);
    EXPECT_EQ(marks->GetMarkCount(), 0);
    ASSERT_EQ(CPSOLAAnalysisIf::Create(&a, marks, 511999.0f, -1, 1, 0, 1, 0), kWarpOk);
    EXPECT_EQ(marks->GetMarkCount(), 1); // the first mark, at 0
    EXPECT_EQ(marks->MarkPosition(0), 0);
    EXPECT_EQ(static_cast<CPSOLAAnalysis*>(a)->FrameSize(), 4096);
    vecop_destroy(&a);
    vecop_destroy(&marks);
}

TEST(PsolaAnalysis, SilenceGivesMarksHalfAFrameApart)
{
    Analysis a;
    ASSERT_EQ(a.result, kWarpOk);
    // 1023 frames is one short of two frames of the 512 noted at kRate.
    a.feed(std::vector<float>(1023, 0.0f));
    EXPECT_EQ(a.marks->GetMarkCount(), 1); // fewer than two frames buffered: no mark yet
    a.feed(std::vector<float>(20000, 0.0f));
    const int count = a.marks->GetMarkCount();
    // About 21000 frames of silence at 256 per mark give over 80 marks; 70 leaves room for frames
    // still buffered.
    ASSERT_GT(count, 70);
    for (int k = 1; k < count; ++k)
    {
        // Marks of silence fall on exact multiples of 256 and carry zero level, rise and voicing.
        EXPECT_EQ(a.marks->MarkPosition(k), 256 * k);
        EXPECT_EQ(a.marks->MarkMeanSquare(k), 0.0f);
        EXPECT_EQ(a.marks->MarkRiseStrength(k), 0.0f);
        EXPECT_EQ(a.marks->MarkVoicing(k), 0.0f);
    }
}

TEST(PsolaAnalysis, PureToneGivesWholePeriodHops)
{
    // Each channel is fed the same tone, so stereo tests how channels combine.
    for (int channels : {1, 2})
    {
        Analysis a(channels);
        std::vector<float> x(30000);
        // 64 divides 256 and 30000 is exactly 60 calls of 500, so no frames are left unfed.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(0.4 * std::sin(2 * kTestPi * i / 64.0)); // 64 divides 256
        std::vector<const float*> p(channels, nullptr);
        for (size_t at = 0; at + 500 <= x.size(); at += 500)
        {
            for (auto& q : p)
                q = x.data() + at;
            a.analysis->Analyse(p.data(), 500);
        }
        const int count = a.marks->GetMarkCount();
        ASSERT_GT(count, 100);
        for (int k = 1; k < count; ++k)
        {
            EXPECT_EQ(a.marks->MarkPosition(k) - a.marks->MarkPosition(k - 1), 256) << k;
            EXPECT_EQ(a.marks->MarkCorrelationHop(k), 256) << k;
            EXPECT_EQ(a.marks->MarkVoicing(k), 12.0f) << k;
            // A 0.4 sine has mean square 0.08. The expectation scales with channels squared: 0.32
            // in stereo matches two equal channels summed to amplitude 0.8.
            EXPECT_NEAR(a.marks->MarkMeanSquare(k), 0.08f * channels * channels, 1e-3f) << k;
        }
    }
}

TEST(PsolaAnalysis, AStrongOnsetSilencesTheRiseOfTheNextTwoMarks)
{
    Analysis a;
    std::vector<float> x(40000, 0.0f);
    for (size_t i = 8000; i < x.size(); ++i) // a sudden burst whose level keeps growing
        x[i] = static_cast<float>(0.3 * std::exp((i - 8000) / 8000.0) * std::sin(0.3 * i));
    // The clamp bounds the growing burst: at the end exp(32000 / 8000) is about 54.6, so 0.3 times
    // that would reach about 16.
    for (float& v : x)
        v = std::fmax(-4.0f, std::fmin(4.0f, v));
    a.feed(x);
    const int count = a.marks->GetMarkCount();
    int onset = -1;
    // The first mark whose rise exceeds 0.7 is taken as the onset.
    for (int k = 0; k < count && onset < 0; ++k)
        if (a.marks->MarkRiseStrength(k) > 0.7f)
            onset = k;
    ASSERT_GT(onset, 0);
    // Three marks after the onset are needed for the checks below.
    ASSERT_LT(onset + 3, count);
    // The onset mark may sit at most 600 frames before the burst starts at 8000.
    EXPECT_GE(a.marks->MarkPosition(onset), 8000 - 600);
    EXPECT_EQ(a.marks->MarkRiseStrength(onset + 1), 0.0f);
    EXPECT_EQ(a.marks->MarkRiseStrength(onset + 2), 0.0f);
    EXPECT_GT(a.marks->MarkRiseStrength(onset + 3), 0.0f); // rising again once the two have passed
}

TEST(PsolaAnalysis, FinishPlacesTheClosingMarkAtTheEndOfTheInput)
{
    Analysis a;
    a.feed(testSignal(5000, 90.0));
    const int last = a.marks->LastMarkPosition();
    // Frames already taken but not yet passed by a mark; the closing mark must cover exactly
    // these.
    const int buffered = static_cast<CPSOLAAnalysis*>(a.analysis)->BufferedFrames();
    ASSERT_GT(buffered, 0);
    ASSERT_EQ(a.analysis->FinishAnalysis(), kWarpOk);
    const int count = a.marks->GetMarkCount();
    // last + buffered equals all 5000 frames fed, so the closing mark lands on the input's end.
    EXPECT_EQ(a.marks->LastMarkPosition(), last + buffered);
    EXPECT_EQ(a.marks->LastMarkPosition(), 5000);
    // The closing mark carries zero level and voicing, like a mark of silence.
    EXPECT_EQ(a.marks->MarkMeanSquare(count - 1), 0.0f);
    EXPECT_EQ(a.marks->MarkVoicing(count - 1), 0.0f);
    EXPECT_LT(a.marks->MarkPosition(count - 2), 5000);
}

TEST(PsolaAnalysis, ResetGivesTheMarksOfAFreshAnalysis)
{
    const std::vector<float> x = testSignal(20000, 77.0);
    Analysis fresh;
    fresh.feed(x);
    Analysis reused;
    // A different length and period, so any state the reset failed to clear would change the marks
    // below.
    reused.feed(testSignal(13000, 51.0));
    ASSERT_EQ(reused.analysis->ResetAnalysis(), kWarpOk);
    // After the reset only the initial mark at 0 remains, as after Create.
    EXPECT_EQ(reused.marks->GetMarkCount(), 1);
    EXPECT_EQ(reused.marks->MarkPosition(0), 0);
    reused.feed(x);
    ASSERT_EQ(reused.marks->GetMarkCount(), fresh.marks->GetMarkCount());
    for (int k = 0; k < fresh.marks->GetMarkCount(); ++k)
    {
        EXPECT_EQ(reused.marks->MarkPosition(k), fresh.marks->MarkPosition(k));
        EXPECT_EQ(reused.marks->MarkRiseStrength(k), fresh.marks->MarkRiseStrength(k));
        EXPECT_EQ(reused.marks->MarkVoicing(k), fresh.marks->MarkVoicing(k));
    }
}

TEST(PsolaAnalysis, BadSamplesCountAsSilence)
{
    std::vector<float> bad = testSignal(20000, 77.0), zero = bad;
    // A NaN and an infinity at two frames; the twin signal has zeros there. Matching marks show
    // nonfinite samples are analysed as 0.
    bad[3000] = std::numeric_limits<float>::quiet_NaN();
    bad[3001] = std::numeric_limits<float>::infinity();
    zero[3000] = zero[3001] = 0.0f;
    Analysis a, b;
    a.feed(bad);
    b.feed(zero);
    ASSERT_EQ(a.marks->GetMarkCount(), b.marks->GetMarkCount());
    for (int k = 0; k < a.marks->GetMarkCount(); ++k)
    {
        EXPECT_EQ(a.marks->MarkPosition(k), b.marks->MarkPosition(k));
        EXPECT_EQ(a.marks->MarkMeanSquare(k), b.marks->MarkMeanSquare(k));
        EXPECT_EQ(a.marks->MarkVoicing(k), b.marks->MarkVoicing(k));
    }
}

TEST(PsolaAnalysis, InputBeyondTheCapacityIsNotTaken)
{
    Analysis a(1, 9000);
    auto* impl = static_cast<CPSOLAAnalysis*>(a.analysis);
    ASSERT_EQ(impl->Capacity(), 9000);
    std::vector<float> x(50000, 0.0f);
    const float* p[1] = {x.data()};
    // The probe starts after setup, so it counts only what Analyse allocates.
    ScopedAllocProbe probe;
    // 50000 frames are offered but only 9000 fit; marks and buffer together account for exactly
    // those 9000.
    a.analysis->Analyse(p, 50000); // silence: analysed down to fewer than two frames
    EXPECT_LT(impl->BufferedFrames(), 1024);
    EXPECT_EQ(a.marks->LastMarkPosition() + impl->BufferedFrames(), 9000);
    // Free space is capacity minus buffered, so frames passed by marks are released.
    EXPECT_EQ(a.analysis->FreeInputFrames(), 9000 - impl->BufferedFrames());
    EXPECT_EQ(probe.Allocations(), 0);
}

TEST(PsolaAnalysis, FailingAnyAllocationOfCreationLeavesNothing)
{
    CPitchMarksIf* marks = nullptr;
    ASSERT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
    ASSERT_EQ(marks->Reserve(2048), kWarpOk);
    // First counts the allocations of one successful two-channel Create, then fails each of them
    // in turn.
    int total = 0;
    {
        ScopedAllocProbe probe;
        CPSOLAAnalysisIf* a = nullptr;
        ASSERT_EQ(CPSOLAAnalysisIf::Create(&a, marks, kRate, -1, 2, 0, 1, 0), kWarpOk);
        vecop_destroy(&a);
        total = probe.Allocations();
    }
    // More than five allocations, so the loop tries several failure points.
    ASSERT_GT(total, 5);
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        CPSOLAAnalysisIf* a = reinterpret_cast<CPSOLAAnalysisIf*>(0x1);
        // For every k up to the counted total, Create must return kWarpErrMemory, null the pointer
        // and hold no allocation.
        EXPECT_EQ(CPSOLAAnalysisIf::Create(&a, marks, kRate, -1, 2, 0, 1, 0), kWarpErrMemory) << k;
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(probe.Live(), 0) << k;
    }
    vecop_destroy(&marks);
}

TEST(PsolaSynthesis, FactorOneRebuildsTheInputExactly)
{
    // Spacings of 100 and 257 with hops of 64 and 512, so grains cross call boundaries in
    // different ways.
    for (int spacing : {100, 257})
        for (int hop : {64, 512})
        {
            Synthesis s(spacing, 400, hop);
            const std::vector<float> x = testSignal(40000, 61.0);
            // A lead of two spacings puts the first two marks' input in place before the first
            // hop.
            const std::vector<float> y = synthesiseAll(s, x, hop, 2 * spacing);
            ASSERT_GT(y.size(), 30000u);
            // At factor 1 the overlap-added grains must equal the input frame for frame, within
            // 2e-6 of float rounding.
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_NEAR(y[i], x[i], 2e-6f) << "spacing " << spacing << " hop " << hop << " frame " << i;
        }
}

TEST(PsolaSynthesis, StretchRepeatsEveryMarkAndFreezeHoldsIt)
{
    const int P = 200;
    {
        // Marks 200 apart with a hop of 200 give one grain per call.
        Synthesis s(P, 400, P);
        s->SetStretchFactor(2.0f);
        std::vector<int> cursors;
        synthesiseAll(s, testSignal(30000, 50.0), P, 2 * P, &cursors);
        // One grain per call: each mark serves two grains in a row, and no mark is skipped.
        ASSERT_GT(cursors.size(), 100u);
        std::vector<int> runs;
        // Splits the cursors into runs of equal values; each run is the number of calls one mark
        // served.
        for (size_t k = 0; k < cursors.size();)
        {
            size_t e = k;
            while (e < cursors.size() && cursors[e] == cursors[k])
                ++e;
            // The first and last runs are skipped because the start and end of the output can cut
            // them short.
            if (k > 0 && e < cursors.size())
            {
                EXPECT_EQ(e - k, 2u) << "mark " << cursors[k];
                EXPECT_EQ(cursors[k], cursors[k - 1] + 1);
            }
            k = e;
        }
    }
    {
        Synthesis s(P, 400, P);
        // While frozen the cursor never moves and the target position stays at 0.
        s->SetFreeze(1);
        std::vector<int> cursors;
        synthesiseAll(s, testSignal(10000, 50.0), P, 2 * P, &cursors);
        for (int c : cursors)
            EXPECT_EQ(c, cursors.front());
        EXPECT_EQ(s.impl()->Target(), 0.0);
    }
}

TEST(PsolaSynthesis, PitchMovesTheToneWhileTheInputSpeedStays)
{
    // Marks one period apart; grains spaced by period / pitch raise the tone by the pitch.
    const int P = 100;
    struct Case
    {
        float pitch;
        int plain;
    };
    // Pitch 2 runs with plain grains, 1.5 and 0.8 with resampled ones.
    for (Case c : {Case{2.0f, 1}, Case{1.5f, 0}, Case{0.8f, 0}})
    {
        Synthesis s(P, 800, 256);
        s->SetPitchFactor(c.pitch);
        EXPECT_EQ(s->DisableGrainResampling(c.plain), c.plain != 0 ? 0 : 1);
        std::vector<float> x(60000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(0.5 * std::sin(2 * kTestPi * i / P));
        const std::vector<float> y = synthesiseAll(s, x, 256, 2 * P);
        // Frequency is measured 2000 frames in from both ends to skip start-up and the last
        // grains. For pitch 1.5 the expected frequency is 441 × 1.5 = 661.5 Hz.
        const double f = zeroCrossingFrequency(y, 2000, y.size() - 2000, kRate);
        EXPECT_NEAR(f / (kRate / P), c.pitch, 0.01) << c.pitch;
        // Output frames per input frame stay 1 / stretch: the input position of the next output
        // frame is the output delivered so far (plus the lead-in's first mark at 0).
        EXPECT_NEAR(s->GetPosition(), static_cast<double>(y.size()), 2.0 * P) << c.pitch;
    }
}

TEST(PsolaSynthesis, CallsThatProduceNothing)
{
    {
        Synthesis s(100, 50, 256);
        // -7 marks output the call must leave untouched.
        std::vector<float> out(256, -7.0f);
        float* o[1] = {out.data()};
        EXPECT_EQ(s->Synthesise(nullptr, 0, o), 0); // nothing buffered, nothing ready
        for (float v : out)
            EXPECT_EQ(v, -7.0f);
        const std::vector<float> x = testSignal(3000, 40.0);
        const float* in[1] = {x.data()};
        s->SetSynthesisHop(0);
        EXPECT_EQ(s->Synthesise(in, 3000, o), 0); // hop 0: appends only
        for (float v : out)
            EXPECT_EQ(v, -7.0f);
        EXPECT_EQ(s->ReadyOutputFrames(), 0);
        // Hop 0 keeps all 3000 frames and makes nothing ready.
        EXPECT_EQ(s.impl()->BufferedFrames(), 3000);
    }
    {
        Synthesis s(100, 1, 64); // a single mark: no grain can be placed
        // With one mark no grain period exists, so no input requirement can be given and -1 is
        // returned.
        EXPECT_EQ(s->RequiredInputFrames(), -1);
        const std::vector<float> x = testSignal(300, 40.0);
        const float* in[1] = {x.data()};
        std::vector<float> out(64);
        float* o[1] = {out.data()};
        // The one mark serves one empty grain, then no mark can be found.
        EXPECT_EQ(s->Synthesise(in, 300, o), -1);
        EXPECT_EQ(s->ReadyOutputFrames(), 0);
    }
}

TEST(PsolaSynthesis, MarkIndexOffsetsAndRequiredInput)
{
    Synthesis s(100, 400, 512);
    const std::vector<float> x = testSignal(40000, 61.0);
    // A lead of 200 covers the first two marks 100 apart.
    synthesiseAll(s, x, 512, 200);
    const int cursor = s->GetMarkCursor();
    // Above 300, so moving the cursor back by 128 stays well above 0.
    ASSERT_GT(cursor, 300);
    s->OffsetMarkIndex(-128);
    EXPECT_EQ(s->GetMarkCursor(), cursor - 128);
    s->OffsetMarkIndex(cursor); // not below the cursor: nothing changes
    EXPECT_EQ(s->GetMarkCursor(), cursor - 128);

    // A fresh synthesis has no grain period yet, so its estimate reaches the end of mark 0's
    // period only.
    Synthesis fresh(100, 400, 512);
    // With no grain period yet, the estimate reaches only 100 frames, the end of mark 0's spacing.
    EXPECT_EQ(fresh->RequiredInputFrames(), 100);
}

TEST(PsolaSynthesis, InputGrowsOnDemandAndAFailedGrowthDropsInput)
{
    // Two channels fed from the same data, starting with a 1000-frame capacity.
    Synthesis s(100, 400, 64, 2, 1000);
    const std::vector<float> x = testSignal(5000, 61.0);
    const float* in[2] = {x.data(), x.data()};
    std::vector<float> a(64), b(64);
    float* o[2] = {a.data(), b.data()};
    s->SetSynthesisHop(0);
    {
        // While this probe is active, 5000 frames offered to 1000 frames of room leave the
        // capacity unchanged and at most 1000 frames buffered, and the call still returns 0.
        ScopedAllocProbe failing(0, true);
        EXPECT_EQ(s->Synthesise(in, 5000, o), 0);
        EXPECT_EQ(s.impl()->Capacity(), 1000);
        EXPECT_LE(s.impl()->BufferedFrames(), 1000);
    }
    // The reset empties the buffer, so the retry appends all 5000 frames and the capacity grows to
    // hold them.
    s->ResetSynthesis();
    EXPECT_EQ(s->Synthesise(in, 5000, o), 0);
    EXPECT_GE(s.impl()->Capacity(), 5000);
    EXPECT_EQ(s.impl()->BufferedFrames(), 5000);
}

TEST(PsolaSynthesis, OnsetGrainsStayBoundedAndKeepTheOutputGoing)
{
    // Onset grains copy the input around a rising mark unwindowed; whatever the factors, the
    // output must stay finite, bounded by the input's level and keep coming one hop per call.
    for (float stretch : {0.7f, 1.0f, 1.6f})
    {
        Synthesis s(100, 900, 256);
        PitchMark* marks = nullptr;
        s.marks->GetMarks(&marks);
        // Marks 50, 200 and 400 sit at frames 5000, 20000 and 40000, all inside the 50000-frame
        // input. Each is given a rise of 0.9 to trigger onset grains.
        for (int k : {50, 200, 400})
            marks[k].riseStrength = 0.9f;
        s->SetOnsetGrains(1);
        s->SetOnsetGrainLength(512);
        s->SetStretchFactor(stretch);
        const std::vector<float> x = testSignal(50000, 100.0);
        const std::vector<float> y = synthesiseAll(s, x, 256, 2048);
        // 1.5 is more than twice testSignal's peak of under 0.7, so it still catches grains that
        // pile up without a window.
        ASSERT_GT(y.size(), 40000u);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_LE(std::fabs(y[i]), 1.5f) << stretch << " " << i;
    }
}

TEST(PsolaSynthesis, FactorSettersAndFadeTable)
{
    Synthesis s(100, 4, 64);
    EXPECT_EQ(s->SetPitchFactor(2.0f), 16384);
    EXPECT_EQ(s->SetPitchFactor(0.5f), 32768);
    // SetStretchFactor returns the reciprocal: 4 gives 0.25.
    EXPECT_FLOAT_EQ(s->SetStretchFactor(4.0f), 0.25f);
    const float* F = s.impl()->FadeTable();
    EXPECT_EQ(F[0], 0.0f);
    EXPECT_NEAR(F[16383], 1.0f, 1e-6f);
    // The fade rises from 0 to 1 as sin^3(i·(π/2)/16383); at 8192 that is about 0.707 cubed,
    // 0.354.
    EXPECT_NEAR(F[8192], std::pow(std::sin(8192 * (kTestPi / 2) / 16383), 3), 1e-6);
}

TEST(PsolaSynthesis, TheGrainFilterStepIsAtLeastOneEntry)
{
    // At a pitch above 65536 the step through the interpolation table rounded to 0, and the
    // grain loops never ended; the step stays at one entry or more, and a hop ends.
    for (float pitch : {7e4f, 1e5f, 1e9f, std::numeric_limits<float>::max()})
    {
        Synthesis s(100, 400, 256);
        // Even at the largest float pitch the returned step is at least 1.
        EXPECT_GE(s->SetPitchFactor(pitch), 1) << pitch;
        const std::vector<float> x = testSignal(6000, 100.0);
        const std::vector<float> y = synthesiseAll(s, x, 256, 2048);
        // Non-empty output shows every call returned.
        EXPECT_FALSE(y.empty());
    }
}

TEST(PsolaSynthesis, FailingAnyAllocationOfCreationLeavesNothing)
{
    CPitchMarksIf* marks = nullptr;
    ASSERT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
    int total = 0;
    {
        ScopedAllocProbe probe;
        CPSOLASynthesisIf* s = nullptr;
        // Counts the allocations of one successful two-channel Create with a 4096-frame capacity,
        // then fails each of them in turn.
        ASSERT_EQ(CPSOLASynthesisIf::Create(&s, marks, 256, 2, 4096), kWarpOk);
        vecop_destroy(&s);
        total = probe.Allocations();
    }
    ASSERT_GT(total, 5);
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        CPSOLASynthesisIf* s = reinterpret_cast<CPSOLASynthesisIf*>(0x1);
        EXPECT_EQ(CPSOLASynthesisIf::Create(&s, marks, 256, 2, 4096), kWarpErrMemory) << k;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(probe.Live(), 0) << k;
    }
    vecop_destroy(&marks);
}
