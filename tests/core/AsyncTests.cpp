#include "QloAsync.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using tls::test::CapturingLogger;
using tls::test::pumpUntil;

namespace
{
// A gate that jobs wait on until the test opens it (with a deadline, so nothing hangs).
struct Gate
{
    juce::WaitableEvent opened{true};
    void open() { opened.signal(); }
    bool wait() { return opened.wait(5000); }
};

// A job handed in ready-made; counts its own destruction.
struct CountingJob : juce::ThreadPoolJob
{
    CountingJob(std::atomic<int>& runs, std::atomic<int>& deletions)
        : juce::ThreadPoolJob("counting"), ran(runs), deleted(deletions)
    {
    }
    ~CountingJob() override { ++deleted; }
    JobStatus runJob() override
    {
        ++ran;
        return jobHasFinished;
    }
    std::atomic<int>& ran;
    std::atomic<int>& deleted;
};
} // namespace

TEST(QloAsync, TasksStartInSubmissionOrderOnFiveThreadsWithFollowUpsOnTheMessageThread)
{
    QloAsync async;
    constexpr int numTasks = 12;
    std::vector<std::unique_ptr<Gate>> gates;
    for (int i = 0; i < numTasks; ++i)
        gates.push_back(std::make_unique<Gate>());

    std::mutex mutex;
    std::vector<int> startOrder;
    std::set<std::thread::id> threads;
    std::vector<int> followUpOrder;
    bool followUpsOnMessageThread = true;
    const auto started = [&]
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return startOrder.size();
    };

    // Every task holds its thread until its own gate opens.
    for (int i = 0; i < numTasks; ++i)
    {
        async.addJob(
            "task " + juce::String(i),
            [&, i]
            {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    startOrder.push_back(i);
                    threads.insert(std::this_thread::get_id());
                }
                EXPECT_TRUE(gates[static_cast<size_t>(i)]->wait());
                return i % 2 == 0;
            },
            [&, i](bool result)
            {
                followUpsOnMessageThread =
                    followUpsOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
                EXPECT_EQ(result, i % 2 == 0);
                followUpOrder.push_back(i);
            });
    }

    // Five run at once, the first five submitted; the rest wait.
    ASSERT_TRUE(pumpUntil([&] { return started() == QloAsync::numThreads; }));
    pumpUntil([] { return false; }, 30);
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(startOrder.size(), static_cast<size_t>(QloAsync::numThreads));
        EXPECT_EQ(std::set<int>(startOrder.begin(), startOrder.end()), (std::set<int>{0, 1, 2, 3, 4}));
    }

    // Each freed thread takes the oldest waiting task.
    for (int i = 0; i + QloAsync::numThreads < numTasks; ++i)
    {
        gates[static_cast<size_t>(i)]->open();
        ASSERT_TRUE(
            pumpUntil([&] { return started() == static_cast<size_t>(QloAsync::numThreads + i + 1); }));
        const std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(startOrder.back(), QloAsync::numThreads + i);
    }
    for (auto& gate : gates)
        gate->open();

    EXPECT_TRUE(pumpUntil([&] { return followUpOrder.size() == numTasks; }));
    EXPECT_TRUE(followUpsOnMessageThread);
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(threads.size(), static_cast<size_t>(QloAsync::numThreads));
}

TEST(QloAsync, LogsPoolFullOnlyWhenMoreThanFiveJobsWait)
{
    CapturingLogger logger;
    QloAsync async;
    Gate gate;
    for (int i = 0; i < 6; ++i)
        async.addJob("blocker " + juce::String(i), [&] { gate.wait(); });
    // Six in the pool: the seventh is logged as queued behind a full pool.
    async.addJob("seventh", [] {});
    gate.open();

    const auto lines = logger.getLines();
    EXPECT_TRUE(lines.contains("Async task added: blocker 5")); // five counted before it
    EXPECT_TRUE(lines.contains("Pool full, async task queued: seventh"));
    EXPECT_FALSE(logger.contains("Pool full, async task queued: blocker"));
}

TEST(QloAsync, CancelledTasksNeitherRunNorGetTheirFollowUp)
{
    CapturingLogger logger;
    QloAsync async;
    Gate gate;
    for (int i = 0; i < QloAsync::numThreads; ++i)
        async.addJob("blocker", [&] { gate.wait(); });

    // Queued behind the blockers: cancelled before it starts.
    std::atomic<bool> queuedWorkRan{false};
    bool queuedFollowUpRan = false;
    const auto queued = async.addJob(
        "queued", [&] { return queuedWorkRan = true; }, [&](bool) { queuedFollowUpRan = true; });
    EXPECT_TRUE(async.cancelTask(queued));
    EXPECT_TRUE(logger.contains("Cancelled Task queued"));
    gate.open();

    // Running and honouring its exit flag: the work ends early, the follow-up never runs.
    std::atomic<bool> started{false}, sawExit{false};
    bool runningFollowUpRan = false;
    const auto runningTask = async.addJob(
        "cooperative",
        [&]
        {
            auto* self = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            started = true;
            for (int i = 0; i < 1000 && !self->shouldExit(); ++i)
                juce::Thread::sleep(2);
            sawExit = self->shouldExit();
            return false;
        },
        [&](bool) { runningFollowUpRan = true; });
    EXPECT_TRUE(pumpUntil([&] { return started.load(); }));
    EXPECT_TRUE(async.cancelTask(runningTask));
    EXPECT_TRUE(sawExit.load());
    EXPECT_TRUE(logger.contains("Cancelled Task cooperative"));

    pumpUntil([] { return false; }, 100);
    EXPECT_FALSE(queuedWorkRan.load());
    EXPECT_FALSE(queuedFollowUpRan);
    EXPECT_FALSE(runningFollowUpRan);
}

TEST(QloAsync, AQueuedTaskCancelledBeforeItRunsIsFreedUnrun)
{
    QloAsync async;
    Gate gate;
    for (int i = 0; i < QloAsync::numThreads; ++i)
        async.addJob("blocker", [&] { gate.wait(); });

    // Three kinds of queued task: plain work, work with a follow-up, and ready-made jobs
    // owned and not owned by the pool.
    std::atomic<int> ran{0}, deleted{0};
    bool followUpRan = false;
    auto sentinel = std::make_shared<int>(0); // held by the functions; freed with them
    std::weak_ptr<int> watch = sentinel;
    const auto plain = async.addJob("plain", [&, sentinel] { ++ran; });
    const auto withFollowUp = async.addJob(
        "with follow-up",
        [&, sentinel]
        {
            ++ran;
            return true;
        },
        [&, sentinel](bool) { followUpRan = true; });
    sentinel.reset();
    const auto owned = async.addPoolJob(std::make_unique<CountingJob>(ran, deleted), "owned", true);
    const auto notOwned = async.addPoolJob(std::make_unique<CountingJob>(ran, deleted), "not owned", false);

    for (const auto* handle : {&plain, &withFollowUp, &owned, &notOwned})
        EXPECT_TRUE(async.cancelTask(*handle)) << handle->name;

    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(deleted.load(), 2);
    gate.open();
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(followUpRan);
}

TEST(QloAsync, CancelEdgeCases)
{
    CapturingLogger logger;
    QloAsync async;

    // The empty handle: true, silently.
    EXPECT_TRUE(async.cancelTask(QloAsyncTaskHandle{}));
    EXPECT_TRUE(logger.getLines().isEmpty());

    // A task that finished long ago counts as removed.
    std::atomic<bool> done{false};
    const auto finished = async.addJob("finished", [&] { done = true; });
    EXPECT_TRUE(pumpUntil([&] { return done.load() && async.getNumJobs() == 0; }));
    EXPECT_TRUE(async.cancelTask(finished));
    EXPECT_TRUE(logger.contains("Cancelled Task finished"));

    // A task that ignores its exit flag beyond the 200 ms wait.
    Gate gate;
    std::atomic<bool> started{false};
    const auto stubborn = async.addJob("stubborn",
                                       [&]
                                       {
                                           started = true;
                                           gate.wait();
                                       });
    EXPECT_TRUE(pumpUntil([&] { return started.load(); }));
    const auto before = juce::Time::getMillisecondCounter();
    EXPECT_FALSE(async.cancelTasks({stubborn, QloAsyncTaskHandle{}}));
    EXPECT_GE(juce::Time::getMillisecondCounter() - before, 190u);
    EXPECT_TRUE(logger.contains("Could not stop task in time: stubborn"));
    gate.open();
}

TEST(QloAsync, FollowUpGetsFalseWhenTheWorkFails)
{
    QloAsync async;
    std::optional<bool> outcome;
    async.addJob(
        "failing", [] { return false; }, [&](bool result) { outcome = result; });
    EXPECT_TRUE(pumpUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
}

TEST(QloAsync, AfterShutdownEveryAddIsRefusedAndRunsNothing)
{
    QloAsync async;
    async.shutdown();

    std::atomic<int> ran{0}, deleted{0};
    bool followUpRan = false;
    const auto a = async.addJob("a", [&] { ++ran; });
    const auto b = async.addJob(
        "b",
        [&]
        {
            ++ran;
            return true;
        },
        [&](bool) { followUpRan = true; });
    const auto c = async.addPoolJob(std::make_unique<CountingJob>(ran, deleted), "c", false);
    for (const auto* handle : {&a, &b, &c})
    {
        EXPECT_EQ(handle->name, "Empty Task");
        EXPECT_EQ(handle->job, nullptr);
    }
    EXPECT_EQ(deleted.load(), 1); // the refused job is destroyed unrun
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(followUpRan);
}

TEST(QloAsync, ShutdownCancelsFollowUpsAlreadyPosted)
{
    auto async = std::make_unique<QloAsync>();
    std::atomic<bool> workDone{false};
    bool followUpRan = false;
    async->addJob(
        "posted", [&] { return workDone = true; }, [&](bool) { followUpRan = true; });
    // The work ends and posts its follow-up, but the message loop does not run before shutdown.
    while (!workDone.load() || async->getNumJobs() > 0)
        juce::Thread::sleep(1);
    async.reset();
    pumpUntil([] { return false; }, 50);
    EXPECT_FALSE(followUpRan);
}

TEST(QloAsync, DestructionWaitsForAPoolThreadStillFreeingAJob)
{
    // The job's work is done and it has left the queue, but freeing it takes longer than the
    // time the pool's own destructor gives a thread before killing it.
    struct SlowToFree
    {
        explicit SlowToFree(std::atomic<bool>& flag) : freed(flag) {}
        std::atomic<bool>& freed;
        ~SlowToFree()
        {
            juce::Thread::sleep(1500);
            freed = true;
        }
    };
    std::atomic<bool> ran{false}, freed{false};
    auto async = std::make_unique<QloAsync>();
    async->addJob("slow to free", [&ran, held = std::make_shared<SlowToFree>(freed)] { ran = true; });
    ASSERT_TRUE(pumpUntil([&] { return ran.load() && async->getNumJobs() == 0; }, 10000));
    async.reset();
    EXPECT_TRUE(freed.load());
}
