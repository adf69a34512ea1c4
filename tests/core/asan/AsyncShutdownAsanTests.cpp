// The task pool's shut-down and job ownership under AddressSanitizer (and its leak checker):
// no job is used after it was freed, nothing a running job uses is freed under it, and jobs
// removed before they ran are freed.
#include "QloAsync.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

using tls::test::CapturingLogger;
using tls::test::pumpUntil;

namespace
{
// Frees itself on the message thread after its completion, as the waveform, refresh and
// purchase jobs do.
struct SelfDeletingJob : juce::ThreadPoolJob, juce::AsyncUpdater
{
    explicit SelfDeletingJob(std::atomic<int>& completions)
        : juce::ThreadPoolJob("self deleting"), done(completions)
    {
    }
    JobStatus runJob() override
    {
        triggerAsyncUpdate();
        return jobHasFinished;
    }
    void handleAsyncUpdate() override
    {
        ++done;
        delete this;
    }
    std::atomic<int>& done;
};

// What an owner gives its job: freed by the owner right after the pool shut down.
struct OwnerState
{
    std::vector<int> samples = std::vector<int>(1024, 0);
};
} // namespace

TEST(QloAsyncSanitized, ShutdownOutlastsAJobThatIgnoresItsExitFlag)
{
    CapturingLogger logger;
    auto async = std::make_unique<QloAsync>();
    auto owner = std::make_unique<OwnerState>();
    std::atomic<bool> started{false};

    async->addJob("stubborn job",
                  [&started, state = owner.get()]
                  {
                      started = true;
                      juce::Thread::sleep(2700); // past the 500 ms and 2000 ms waits
                      for (auto& sample : state->samples)
                          ++sample; // the owner must still exist
                  });
    // The other threads are held by jobs that honour their exit flag, so what follows stays
    // queued until the shut-down removes it.
    for (int i = 1; i < QloAsync::numThreads; ++i)
        async->addJob("cooperative",
                      []
                      {
                          auto* self = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                          while (!self->shouldExit())
                              juce::Thread::sleep(1);
                      });
    // Queued jobs the pool does not own, never run: freed by the shut-down.
    std::atomic<int> completions{0};
    for (int i = 0; i < QloAsync::numThreads + 3; ++i)
    {
        async->addJob(
            "queued follow-up", [] { return true; }, [](bool) {});
        async->addPoolJob(std::make_unique<SelfDeletingJob>(completions), "queued self-deleting", false);
    }
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }));

    async->shutdown();
    EXPECT_EQ(completions.load(), 0);
    owner.reset(); // what the context does next with the job's owner
    async.reset();

    EXPECT_TRUE(logger.contains("Job Running / Queued after shutdown timer stubborn job"));
    EXPECT_TRUE(logger.contains("jobs STILL running at cold shutdown."));
    EXPECT_TRUE(logger.contains("Job: stubborn job"));
}

TEST(QloAsyncSanitized, SelfDeletingJobsAreNeverTouchedAfterTheyFreedThemselves)
{
    QloAsync async;
    std::atomic<int> completions{0};
    constexpr int numJobs = 300;
    for (int i = 0; i < numJobs; ++i)
        async.addPoolJob(std::make_unique<SelfDeletingJob>(completions), "self deleting", false);
    EXPECT_TRUE(pumpUntil([&] { return completions.load() == numJobs; }, 20000));
}

TEST(QloAsyncSanitized, CancellingRacesWithFinishingJobs)
{
    QloAsync async;
    std::atomic<int> completions{0};
    for (int round = 0; round < 200; ++round)
    {
        const auto plain = async.addJob("plain", [] {});
        const auto followUp = async.addJob(
            "follow-up", [] { return true; }, [](bool) {});
        const auto foreign =
            async.addPoolJob(std::make_unique<SelfDeletingJob>(completions), "foreign", false);
        if (round % 3 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        async.cancelTasks({foreign, followUp, plain});
    }
    async.shutdown();
    pumpUntil([] { return false; }, 50);
}
