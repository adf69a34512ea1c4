/*
 * Keeps pitch marks in one engine-allocated array with a count, a capacity and a reserved flag.
 * Reserve and CopyMarks each replace the array once, AppendMarkFull writes into spare room and
 * doubles the array only when full, and KeepLastMarks and RemoveLastMark shrink the count without
 * freeing. The searches scan positions linearly from a given index on the assumption that
 * positions ascend.
 */
#include "PitchMarks.h"

#include "EngineCodes.h"
#include "VecOps.h"

#include <cstdlib>
#include <cstring>

namespace
{
// A mark buffer for n marks (room for one at least); null when it cannot be allocated.
PitchMark* AllocateMarks(int n)
{
    // Allocation exceptions become a null result so the callers can return an error code.
    try
    {
        return static_cast<PitchMark*>(engine_alloc(engine_bytes<PitchMark>(n > 0 ? n : 1), 8));
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

int CPitchMarksIf::Create(CPitchMarksIf** out)
{
    return CreateEngineObject(out,
                              []() -> CPitchMarksIf*
                              {
                                  vecop_select_level(-1);
                                  return new CPitchMarks();
                              });
}

CPitchMarks::~CPitchMarks()
{
    if (m_marks != nullptr)
        engine_free(m_marks);
}

int CPitchMarks::ClearMarks()
{
    // Zeroes the whole capacity but keeps the array.
    if (m_marks != nullptr)
        std::memset(m_marks, 0, sizeof(PitchMark) * static_cast<size_t>(m_capacity));
    m_count = 0;
    return kWarpOk;
}

int CPitchMarks::KeepLastMarks(int n)
{
    if (n < 0 || n > m_count)
        return kWarpErrArgument;
    // memmove because the ranges overlap when n exceeds half the count. Example: count 10, n 3
    // moves marks 7 to 9 to slots 0 to 2.
    std::memmove(m_marks, m_marks + (m_count - n), sizeof(PitchMark) * static_cast<size_t>(n));
    m_count = n;
    return kWarpOk;
}

int CPitchMarks::Reserve(int n)
{
    // Only the first Reserve succeeds; a successful CopyMarks also sets the flag.
    if (m_reserved != 0)
        return kWarpErrState;
    if (n < 0)
        return kWarpErrArgument;
    PitchMark* fresh = AllocateMarks(n);
    if (fresh == nullptr)
        return kWarpErrMemory;
    if (m_marks != nullptr)
    {
        // Shrinking keeps the first, oldest n marks.
        const int kept = m_count < n ? m_count : n;
        std::memcpy(fresh, m_marks, sizeof(PitchMark) * static_cast<size_t>(kept));
        m_count = kept;
        engine_free(m_marks);
    }
    m_marks = fresh;
    m_capacity = n;
    m_reserved = 1;
    return kWarpOk;
}

int CPitchMarks::GetMarks(PitchMark** marks)
{
    if (marks != nullptr)
        *marks = m_marks;
    return m_count;
}

int CPitchMarks::CopyMarks(const PitchMark* marks, int n)
{
    if (n < 0 || (n > 0 && marks == nullptr))
        return kWarpErrArgument;
    // An unreserved list that already has room (grown by appends) accepts only a copy of the same
    // size.
    if (m_reserved == 0 && m_capacity != 0 && m_capacity != n)
        return kWarpErrArgument;
    PitchMark* fresh = AllocateMarks(n);
    if (fresh == nullptr)
        return kWarpErrMemory;
    if (n > 0)
        std::memcpy(fresh, marks, sizeof(PitchMark) * static_cast<size_t>(n));
    if (m_marks != nullptr)
        engine_free(m_marks);
    m_marks = fresh;
    m_capacity = m_count = n;
    m_reserved = 1;
    return kWarpOk;
}

int CPitchMarks::AppendMarkFull(int position, float voicing, float meanSquare, float riseStrength,
                                float peakWidth, float correlationHop)
{
    if (m_count >= m_capacity)
    {
        // Only a fallback: owners prune before the reserved room runs out. Doubled, so that a
        // list that must grow does so a few times and then holds, not once per mark.
        const long long most = 0x7fffffffLL / static_cast<long long>(sizeof(PitchMark));
        // Capacity goes 0 to 1, 2, 4 and so on, capped so the byte size fits an int. Once at that
        // cap and full, appends fail.
        long long grown = m_capacity > 0 ? 2LL * m_capacity : 1LL;
        grown = grown < most ? grown : most;
        if (grown <= m_count)
            return kWarpErrMemory;
        try
        {
            m_marks = static_cast<PitchMark*>(engine_realloc(m_marks, engine_bytes<PitchMark>(grown), 8));
        }
        catch (...)
        {
            return kWarpErrMemory;
        }
        m_capacity = static_cast<int>(grown);
    }
    PitchMark& mark = m_marks[m_count++];
    mark.position = position;
    mark.meanSquare = meanSquare;
    mark.riseStrength = riseStrength;
    mark.voicing = voicing;
    mark.peakWidth = peakWidth;
    mark.correlationHop = correlationHop;
    return kWarpOk;
}

int CPitchMarks::RemoveLastMark()
{
    if (m_count > 0)
        --m_count;
    return kWarpOk;
}

int CPitchMarks::NearestMarkIndex(int i, int position)
{
    if (m_count < 2 || i >= m_count - 1)
        return -1;
    if (i < 0)
        i = 0;
    // The difference is taken in long long so distant positions cannot overflow int.
    long long best = std::llabs(static_cast<long long>(m_marks[i].position) - position);
    // Example: positions 0, 100, 200, 300, target 180, i=0 gives distances 180, 80, 20, then 120,
    // so the method returns 2.
    for (int j = i + 1; j < m_count; ++j)
    {
        const long long d = std::llabs(static_cast<long long>(m_marks[j].position) - position);
        if (d >= best)
            return j - 1;
        best = d;
    }
    return m_count - 1;
}

int CPitchMarks::NextMarkBeyond(int* i, int distance)
{
    if (i == nullptr || *i < 0 || *i >= m_count)
        return -1;
    // Example: positions 0, 100, 200, *i=0, distance 150 gives a limit of 150; mark 2 at 200 is
    // the first beyond it, so *i becomes 2 and the method returns 200.
    const long long limit = static_cast<long long>(m_marks[*i].position) + distance;
    for (int j = *i; j < m_count; ++j)
        if (m_marks[j].position > limit)
        {
            const int result = m_marks[j].position - m_marks[*i].position;
            *i = j;
            return result;
        }
    return -1;
}
