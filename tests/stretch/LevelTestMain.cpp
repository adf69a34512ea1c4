// Main of the level test program: caps the processor level before any test runs.
#include "LevelTestSupport.h"
#include "VecOpsLevels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

LevelRun& levelRun()
{
    static LevelRun run;
    return run;
}

int testedLevel()
{
    const LevelRun& run = levelRun();
    if (run.expectedLevel >= 0)
        return run.expectedLevel;
    const int supported = vecop_supported_level();
    return run.maxLevel < 3 ? 0 : std::min(run.maxLevel, supported);
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--max-level=", 0) == 0)
            levelRun().maxLevel = std::atoi(arg.c_str() + 12);
        else if (arg.rfind("--expect-level=", 0) == 0)
            levelRun().expectedLevel = std::atoi(arg.c_str() + 15);
        else
        {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    vecop_select_level(levelRun().maxLevel);
    std::printf("operation table at level %d (cap %d, processor supports %d)\n", vecop_current_level(),
                levelRun().maxLevel, vecop_supported_level());
    if (GTEST_FLAG_GET(filter) != "*")
        return RUN_ALL_TESTS();
    // Run as a whole (no filter), LevelDown, which moves the selection down for good, comes
    // last in a pass of its own: the order suites register in differs between toolchains.
    GTEST_FLAG_SET(filter, "-LevelDown.*");
    const int others = RUN_ALL_TESTS();
    GTEST_FLAG_SET(filter, "LevelDown.*");
    const int levelDown = RUN_ALL_TESTS();
    return others != 0 ? others : levelDown;
}
