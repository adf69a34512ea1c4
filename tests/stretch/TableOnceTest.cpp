// Built with ThreadSanitizer: the process-wide operation table is filled once, safely, when
// several threads create engine objects at the same moment as its first use.
#include "CWarpProV3If.h"
#include "TestCore.h"
#include "VecOps.h"
#include "VecOpsLevels.h"
#include "WarpProV3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(VecOpsTableOnce, ConcurrentFirstUseFillsTheTableOnce)
{
    // Level -1 means no selection has happened yet. The race below only exercises the first fill
    // if nothing earlier in the process touched the table.
    ASSERT_EQ(vecop_current_level(), -1) << "this program must not touch the table before the test";
    constexpr int kThreads = 8;
    // Spin barrier: each thread counts itself down, then waits until all eight have arrived, so
    // their first uses start together.
    std::atomic<int> waiting{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                {
                }
                // Even threads select directly and odd ones through engine creation, so both ways
                // of reaching the first fill race each other.
                if (t % 2 == 0)
                    vecop_select_level(-1);
                else
                {
                    // An engine instance makes the first selection itself.
                    CWarpProV3If* engine = nullptr;
                    if (CreateWarpInstance(&engine, 256, 1, 44100.0f, 0, 0.5f, MakeTestCore) != 0)
                        failures.fetch_add(1);
                    CWarpProV3If::DestroyInstance(engine);
                }
                if (vecop_current_level() < 0)
                    failures.fetch_add(1);
                float* block = vecop_alloc(64);
                vecop_zero(block, 64);
                vecop_add_const(block, 1.0f, 64);
                // 64 ones average to exactly 1.0 in float, so the exact comparison below is valid.
                float sum = 0.0f;
                vecop_mean(block, &sum, 64);
                if (sum != 1.0f)
                    failures.fetch_add(1);
                vecop_free(&block);
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // After the race the table holds the best level the processor supports.
    EXPECT_EQ(vecop_current_level(), vecop_supported_level());
}
