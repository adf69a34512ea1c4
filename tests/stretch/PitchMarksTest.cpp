// The pitch-mark list: accessors at and beyond its ends, the nearest-mark walk, the search for
// the next mark beyond a distance, pruning, reservation rules and growth past the reservation.
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "PitchMarks.h"
#include "VecOps.h"

#include <gtest/gtest.h>

namespace
{
// Owns one mark list for a test: the constructor creates it through the factory, and the
// destructor destroys it only if a pointer was left, so a failed Create neither leaks nor crashes
// on teardown.
struct Marks
{
    CPitchMarksIf* list = nullptr;
    Marks() { EXPECT_EQ(CPitchMarksIf::Create(&list), kWarpOk); }
    ~Marks()
    {
        if (list != nullptr)
            vecop_destroy(&list);
    }
    CPitchMarksIf* operator->() { return list; }
    // Appends each position with voicing 1 and mean square 2. An ASSERT inside this void helper
    // returns only from the helper, so the calling test goes on after a failed append.
    void appendAt(std::initializer_list<int> positions)
    {
        for (int p : positions)
            ASSERT_EQ(list->AppendMark(p, 1.0f, 2.0f, 0.0f, 0.0f), kWarpOk);
    }
};
} // namespace

// An empty list answers -1 from every accessor, an index of -1 included, and removing from it
// leaves the count at 0 instead of failing.
TEST(PitchMarks, EmptyListAnswersMinusOne)
{
    Marks m;
    EXPECT_EQ(m->GetMarkCount(), 0);
    EXPECT_EQ(m->LastMarkPosition(), -1);
    EXPECT_EQ(m->MarkPosition(0), -1);
    EXPECT_EQ(m->MarkDistance(0), -1);
    EXPECT_EQ(m->NearestMarkIndex(0, 10), -1);
    EXPECT_EQ(m->MarkRiseStrength(0), -1.0f);
    EXPECT_EQ(m->MarkVoicing(-1), -1.0f);
    int i = 0;
    EXPECT_EQ(m->NextMarkBeyond(&i, 5), -1);
    m->RemoveLastMark();
    EXPECT_EQ(m->GetMarkCount(), 0);
}

TEST(PitchMarks, DistancesAndNearestMark)
{
    Marks m;
    m.appendAt({0, 100});
    EXPECT_EQ(m->MarkDistance(0), 100);
    EXPECT_EQ(m->MarkDistance(1), -1);
    // Walking from position 0 over marks 0 and 100, target 80 is 20 from mark 1 and 80 from mark
    // 0, so index 1; target 30 stays at index 0.
    EXPECT_EQ(m->NearestMarkIndex(0, 80), 1);
    EXPECT_EQ(m->NearestMarkIndex(0, 30), 0);
    EXPECT_EQ(m->NearestMarkIndex(1, 80), -1); // the walk cannot start at the last mark
    m.appendAt({200, 300});
    // From 0 toward 290 the walk passes 200 (90 away) and stops at 300 (10 away), index 3.
    EXPECT_EQ(m->NearestMarkIndex(0, 290), 3);
    EXPECT_EQ(m->NearestMarkIndex(0, 150), 1); // a tie stops the walk: the earlier mark wins
    EXPECT_EQ(m->NearestMarkIndex(2, 0), 2);   // never walks backwards
}

TEST(PitchMarks, NextMarkBeyondADistance)
{
    Marks m;
    m.appendAt({0, 100, 200, 300});
    int i = 0;
    // The first mark beyond 150 from position 0 is 200; the index moves onto it. A failed search
    // (1000, or a start past the end) leaves the index where it was.
    EXPECT_EQ(m->NextMarkBeyond(&i, 150), 200);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(m->NextMarkBeyond(&i, 1000), -1);
    EXPECT_EQ(i, 2);
    i = 4;
    EXPECT_EQ(m->NextMarkBeyond(&i, 0), -1);
    EXPECT_EQ(i, 4);
}

TEST(PitchMarks, RecordFieldsAndTruncatedCorrelationHop)
{
    Marks m;
    ASSERT_EQ(m->AppendMarkFull(7, 12.0f, 0.25f, 0.8f, 3.0f, 37.9f), kWarpOk);
    EXPECT_EQ(m->MarkPosition(0), 7);
    EXPECT_EQ(m->MarkVoicing(0), 12.0f);
    EXPECT_EQ(m->MarkMeanSquare(0), 0.25f);
    EXPECT_EQ(m->MarkRiseStrength(0), 0.8f);
    EXPECT_EQ(m->MarkPeakWidth(0), 3.0f);
    // The correlation hop is stored whole: 37.9 truncates to 37 rather than rounding to 38.
    EXPECT_EQ(m->MarkCorrelationHop(0), 37);
    EXPECT_EQ(m->MarkCorrelationHop(1), -1);
}

TEST(PitchMarks, KeepLastMarksMovesTheNewestToTheFront)
{
    Marks m;
    ASSERT_EQ(m->Reserve(2048), kWarpOk);
    for (int k = 0; k < 300; ++k)
        ASSERT_EQ(m->AppendMark(10 * k, 0.0f, static_cast<float>(k), 0.0f, 0.0f), kWarpOk);
    // Keeping 128 of 300 marks keeps marks 172 to 299, moved to indices 0 to 127; asking for 129
    // of the remaining 128 is an argument error and changes nothing.
    ASSERT_EQ(m->KeepLastMarks(128), kWarpOk);
    ASSERT_EQ(m->GetMarkCount(), 128);
    for (int k = 0; k < 128; ++k)
    {
        EXPECT_EQ(m->MarkPosition(k), 10 * (172 + k));
        EXPECT_EQ(m->MarkMeanSquare(k), static_cast<float>(172 + k));
    }
    EXPECT_EQ(m->KeepLastMarks(129), kWarpErrArgument);
    EXPECT_EQ(m->GetMarkCount(), 128);
    ASSERT_EQ(m->ClearMarks(), kWarpOk);
    EXPECT_EQ(m->GetMarkCount(), 0);
}

TEST(PitchMarks, ReservationRules)
{
    Marks m;
    EXPECT_EQ(m->Reserve(2048), kWarpOk);
    // Reserve succeeds only once per list.
    EXPECT_EQ(m->Reserve(2048), kWarpErrState);
    Marks unreserved;
    const PitchMark records[3] = {{0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {9, 0, 0, 0, 0, 0}};
    EXPECT_EQ(unreserved->CopyMarks(records, 3), kWarpOk);
    EXPECT_EQ(unreserved->GetMarkCount(), 3);
    // Distance from the mark at 5 to the one at 9 is 4.
    EXPECT_EQ(unreserved->MarkDistance(1), 4);
    EXPECT_EQ(unreserved->Reserve(10), kWarpErrState); // copying reserves as well
    Marks grown;
    grown.appendAt({1, 2});
    // Two appends grew this list to capacity 2, which cannot take three copied records; the count
    // stays 2.
    EXPECT_EQ(grown->CopyMarks(records, 3), kWarpErrArgument); // capacity 2 is not 3
    EXPECT_EQ(grown->GetMarkCount(), 2);
}

TEST(PitchMarks, AppendsWithinTheReservationAllocateNothingAndGrowthFailureDropsTheMark)
{
    Marks m;
    ASSERT_EQ(m->Reserve(4), kWarpOk);
    {
        ScopedAllocProbe probe;
        m.appendAt({0, 1, 2, 3});
        // Appends within a reservation of 4 allocate nothing.
        EXPECT_EQ(probe.Allocations(), 0);
    }
    {
        ScopedAllocProbe probe(0, true);
        // Under this probe the growth allocation fails: the fifth append reports a memory error
        // and the count stays at 4.
        EXPECT_EQ(m->AppendMark(4, 0.0f, 0.0f, 0.0f, 0.0f), kWarpErrMemory);
        EXPECT_EQ(m->GetMarkCount(), 4);
    }
    EXPECT_EQ(m->AppendMark(4, 0.0f, 0.0f, 0.0f, 0.0f), kWarpOk); // grows
    EXPECT_EQ(m->LastMarkPosition(), 4);
    {
        ScopedAllocProbe probe(0, true);
        // Starting from a non-null value proves that a failing Create clears its output.
        CPitchMarksIf* none = reinterpret_cast<CPitchMarksIf*>(0x1);
        EXPECT_EQ(CPitchMarksIf::Create(&none), kWarpErrMemory);
        EXPECT_EQ(none, nullptr);
    }
}

// Past its reservation the list doubles: a list that must grow does so a few times and then
// holds, instead of reallocating (and copying everything) for every mark. Nothing is lost on
// the way, and pruning keeps the grown room.
TEST(PitchMarks, GrowthPastTheReservationDoublesAndKeepsEveryMark)
{
    Marks m;
    ASSERT_EQ(m->Reserve(4), kWarpOk);
    auto* list = static_cast<CPitchMarks*>(m.list);
    {
        ScopedAllocProbe probe;
        for (int k = 0; k < 4096; ++k)
            ASSERT_EQ(m->AppendMark(3 * k, 0.0f, static_cast<float>(k), 0.0f, 0.0f), kWarpOk);
        // 4 to 8 to … to 4096 is ten doublings, one allocation each.
        EXPECT_EQ(probe.Allocations(), 10); // 4 doubled ten times is 4096
    }
    EXPECT_EQ(list->Capacity(), 4096);
    for (int k = 0; k < 4096; ++k)
    {
        ASSERT_EQ(m->MarkPosition(k), 3 * k);
        ASSERT_EQ(m->MarkMeanSquare(k), static_cast<float>(k));
    }
    // Pruning to 100 keeps the 4096 capacity, so 3996 more appends fill it exactly (100 + 3996 =
    // 4096) without allocating.
    ASSERT_EQ(m->KeepLastMarks(100), kWarpOk);
    {
        ScopedAllocProbe probe;
        for (int k = 0; k < 3996; ++k)
            ASSERT_EQ(m->AppendMark(20000 + k, 0.0f, 0.0f, 0.0f, 0.0f), kWarpOk);
        EXPECT_EQ(probe.Allocations(), 0);
    }
    // The first kept mark was mark 3996 (4096 - 100), at position 3 × 3996.
    EXPECT_EQ(m->MarkPosition(0), 3 * 3996);
    EXPECT_EQ(list->Capacity(), 4096);
}
