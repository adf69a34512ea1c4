#pragma once
// The plug-in's pool for short background work: five threads, named tasks, a handle per task
// to cancel it, optional follow-ups on the message thread, and a shut-down that refuses new
// work.
//
// Contract:
// - addJob / addPoolJob / cancelTask may be called from any thread; cancelTask waits up to
//   200 ms, shutdown at least 2.5 s when jobs ignore their exit flag. Both belong to the
//   message thread in this plug-in.
// - Tasks start in order of submission; at most five run at once. A task's work reads its exit
//   flag through juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit().
// - A follow-up runs on the message thread after its work, unless the task was cancelled or
//   the pool was shut down first: a cancelled task's follow-up never runs.
// - Every job is owned by the pool while it is queued or running; a job removed before it ran
//   is freed, also one handed in with deleteWhenFinished false (such a job frees itself only
//   once it has run).
// - shutdown() returns only when no job runs any more, so nothing a job uses is destroyed
//   under it; jobs must check their exit flag (juce::ThreadPoolJob::shouldExit). The destructor
//   then ends the idle pool threads itself, waiting as long as a loaded machine needs.
// - A job handed to addPoolJob runs inside a pool-owned carrier: shouldExit() works as usual,
//   but ThreadPoolJob::getCurrentThreadPoolJob() names the carrier, not the job.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/** Names a queued task so that it can be cancelled. Copied by value. */
struct QloAsyncTaskHandle
{
    juce::String name{"Empty Task"};
    /** The pool's job; never followed, only looked up in the pool's list. Null: nothing queued. */
    juce::ThreadPoolJob* job = nullptr;
    /** Tells apart two jobs that the allocator placed at the same address. */
    juce::uint64 serial = 0;
    /** Set when the task is cancelled; its follow-up then never runs. */
    std::shared_ptr<std::atomic<bool>> followUpCancelled;

    bool isEmpty() const { return job == nullptr; }
};

class QloAsync
{
public:
    static constexpr int numThreads = 5;
    static constexpr int cancelWaitMs = 200;
    static constexpr int shutdownFirstWaitMs = 500;
    static constexpr int shutdownSecondWaitMs = 2000;
    /** How long the destructor waits for each idle pool thread to end after shutdown. */
    static constexpr int threadRetireWaitMs = 30000;

    QloAsync();
    ~QloAsync();

    /** Runs work once on a pool thread. */
    QloAsyncTaskHandle addJob(const juce::String& name, std::function<void()> work);

    /** Runs work on a pool thread, then followUp(work's result) on the message thread. */
    QloAsyncTaskHandle addJob(const juce::String& name, std::function<bool()> work,
                              std::function<void(bool)> followUp);

    /** Queues a ready-made job. With deleteWhenFinished false the job frees itself after it
        has run (typically after its completion on the message thread); if it is removed before
        it runs, the pool frees it. */
    QloAsyncTaskHandle addPoolJob(std::unique_ptr<juce::ThreadPoolJob> job, const juce::String& name,
                                  bool deleteWhenFinished);

    /** True when the task is gone (or never existed); false when it still runs after 200 ms. */
    bool cancelTask(const QloAsyncTaskHandle& handle);

    /** Whether the task is still queued or running (message thread or any; a snapshot). */
    bool isInPool(const QloAsyncTaskHandle& handle) const
    {
        return handle.job != nullptr && pool.contains(handle.job);
    }

    /** cancelTask on every handle in order; true when every task is gone. */
    bool cancelTasks(const std::vector<QloAsyncTaskHandle>& handles);

    /** Refuses further tasks, cancels pending follow-ups, stops queued and running jobs
        (waiting 500 ms, then 2000 ms, then for as long as a job still runs). */
    void shutdown();

    bool isShuttingDown() const { return shuttingDown.load(); }
    int getNumJobs() const { return pool.getNumJobs(); }

    class Job;

private:
    QloAsyncTaskHandle queue(std::unique_ptr<Job> job, const juce::String& name);
    void cancelAllFollowUps();
    void logRemainingJobs(const juce::String& prefix);
    /** Ends every pool thread (message thread, after shutdown), so the pool's destructor finds
        none left to kill. */
    void retireThreads();

    juce::ThreadPool pool{numThreads};
    juce::CriticalSection addLock;
    std::atomic<bool> shuttingDown{false};
    std::atomic<juce::uint64> nextSerial{1};

    std::mutex followUpLock;
    std::vector<std::weak_ptr<std::atomic<bool>>> followUps;

    JUCE_DECLARE_NON_COPYABLE(QloAsync)
};
