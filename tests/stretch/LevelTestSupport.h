// The level test program runs once per processor level, each in its own process (the selection
// only moves down). Its main reads "--max-level=N" (the cap handed to the selection before any
// test runs) and, for runs on an emulated processor, "--expect-level=N" (the level the selection
// must reach there).
#pragma once

#include "VecOps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

struct LevelRun
{
    int maxLevel = 6;
    int expectedLevel = -1; // -1: min(cap, what this processor supports)
};
LevelRun& levelRun();

// The level this process was asked to test.
int testedLevel();

// Distance in units in the last place between two floats (0 for equal values and for two NaNs).
inline std::int64_t ulpDistance(float a, float b)
{
    if (a != a || b != b)
        return (a != a && b != b) ? 0 : INT64_MAX;
    if (a == b)
        return 0;
    auto ordered = [](float x)
    {
        std::int32_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? -static_cast<std::int64_t>(i & 0x7fffffff) : static_cast<std::int64_t>(i);
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
