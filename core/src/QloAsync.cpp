#include "QloAsync.h"

#include <juce_events/juce_events.h>

#include <condition_variable>

// Every job in the pool is one of these, owned by the pool: the pool then never touches a job
// that freed itself, and a job removed before it ran is always freed.
class QloAsync::Job : public juce::ThreadPoolJob
{
public:
    Job() : juce::ThreadPoolJob("lambda") {}
    juce::uint64 serial = 0;
};

namespace
{
struct LambdaJobWrapper final : QloAsync::Job
{
    explicit LambdaJobWrapper(std::function<void()> w) : work(std::move(w)) {}

    JobStatus runJob() override
    {
        work();
        return jobHasFinished;
    }

    std::function<void()> work;
};

// The follow-up travels to the message thread on its own, with the shared cancel flag, so the
// job itself can be freed by the pool as soon as its work is done.
struct LambdaJobWithFollowupWrapper final : QloAsync::Job
{
    LambdaJobWithFollowupWrapper(std::function<bool()> w, std::function<void(bool)> f,
                                 std::shared_ptr<std::atomic<bool>> flag)
        : work(std::move(w)), followUp(std::move(f)), cancelled(std::move(flag))
    {
    }

    JobStatus runJob() override
    {
        result = work();
        if (!cancelled->load())
        {
            juce::MessageManager::callAsync(
                [flag = cancelled, call = std::move(followUp), outcome = result]
                {
                    // exchange: a cancel after this point is too late, and the call runs once.
                    if (!flag->exchange(true))
                        call(outcome);
                });
        }
        return jobHasFinished;
    }

    std::function<bool()> work;
    std::function<void(bool)> followUp;
    std::shared_ptr<std::atomic<bool>> cancelled;
    bool result = false;
};

// Carries a ready-made job: forwards the pool's exit request to it, frees it when the pool owns
// it, and also when it is removed before it ran. A job that ran and is not owned by the pool
// frees itself.
struct ForeignJobCarrier final : QloAsync::Job, private juce::Thread::Listener
{
    ForeignJobCarrier(juce::ThreadPoolJob* job, bool ownedByPool) : inner(job), owned(ownedByPool)
    {
        addListener(this);
    }

    ~ForeignJobCarrier() override
    {
        removeListener(this);
        if (owned || state != State::finished)
            delete inner;
    }

    JobStatus runJob() override
    {
        {
            const std::lock_guard<std::mutex> lock(stateLock);
            state = State::running;
            if (shouldExit())
                inner->signalJobShouldExit();
        }

        const auto status = inner->runJob();

        {
            const std::lock_guard<std::mutex> lock(stateLock);
            state = status == jobNeedsRunningAgain ? State::paused : State::finished;
        }
        return status;
    }

    void exitSignalSent() override
    {
        const std::lock_guard<std::mutex> lock(stateLock);
        if (state == State::running)
            inner->signalJobShouldExit();
    }

    enum class State
    {
        queued,
        running,
        paused,
        finished
    };

    juce::ThreadPoolJob* const inner;
    const bool owned;
    std::mutex stateLock;
    State state = State::queued;
};

struct SingleJobSelector final : juce::ThreadPool::JobSelector
{
    SingleJobSelector(const juce::ThreadPoolJob* j, juce::uint64 s) : job(j), serial(s) {}

    bool isJobSuitable(juce::ThreadPoolJob* candidate) override
    {
        if (candidate != job)
            return false;
        auto* ours = dynamic_cast<QloAsync::Job*>(candidate);
        return ours != nullptr && ours->serial == serial;
    }

    const juce::ThreadPoolJob* job;
    juce::uint64 serial;
};

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}
} // namespace

QloAsync::QloAsync() = default;

QloAsync::~QloAsync()
{
    // Normally done by the plug-in context; repeated here so that no job outlives the pool.
    shutdown();

    if (const int remaining = pool.getNumJobs(); remaining > 0)
    {
        log(juce::String(remaining) + " jobs STILL running at cold shutdown.");
        for (const auto& name : pool.getNamesOfAllJobs(false))
            log("Job: " + name);
    }
    retireThreads();
}

namespace
{
// Runs once on a pool thread and tells that thread to leave its loop once the job is done, so
// every thread takes exactly one of these.
struct RetireThreadJob final : juce::ThreadPoolJob
{
    struct Tally
    {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<juce::Thread*> threads;
    };

    explicit RetireThreadJob(std::shared_ptr<Tally> t)
        : juce::ThreadPoolJob("retire thread"), tally(std::move(t))
    {
    }

    JobStatus runJob() override
    {
        auto* thread = juce::Thread::getCurrentThread();
        if (thread != nullptr)
            thread->signalThreadShouldExit();
        {
            const std::lock_guard<std::mutex> guard(tally->lock);
            tally->threads.push_back(thread);
        }
        tally->changed.notify_all();
        return jobHasFinished;
    }

    std::shared_ptr<Tally> tally;
};
} // namespace

void QloAsync::retireThreads()
{
    // The pool's own destructor gives each thread only 500 ms to leave and then kills it, which
    // takes the process down. A loaded machine can miss that even for an idle thread, so the
    // threads are ended here, with time to spare, while nothing else is queued.
    if (pool.getNumJobs() > 0)
        return; // a hung job keeps its thread; the pool's destructor deals with it

    auto tally = std::make_shared<RetireThreadJob::Tally>();
    for (int i = 0; i < numThreads; ++i)
        pool.addJob(new RetireThreadJob(tally), true);

    std::vector<juce::Thread*> retired;
    {
        std::unique_lock<std::mutex> guard(tally->lock);
        if (!tally->changed.wait_for(guard, std::chrono::milliseconds(threadRetireWaitMs),
                                     [&] { return tally->threads.size() == (size_t)numThreads; }))
            log("Pool threads did not all take their exit job in time");
        retired = tally->threads;
    }
    for (auto* thread : retired)
        if (thread != nullptr && !thread->waitForThreadToExit(threadRetireWaitMs))
            log("Pool thread still running at shutdown");
}

QloAsyncTaskHandle QloAsync::addJob(const juce::String& name, std::function<void()> work)
{
    if (shuttingDown.load())
        return {};
    return queue(std::make_unique<LambdaJobWrapper>(std::move(work)), name);
}

QloAsyncTaskHandle QloAsync::addJob(const juce::String& name, std::function<bool()> work,
                                    std::function<void(bool)> followUp)
{
    if (shuttingDown.load())
        return {};

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        const std::lock_guard<std::mutex> lock(followUpLock);
        followUps.erase(std::remove_if(followUps.begin(), followUps.end(),
                                       [](const auto& flag) { return flag.expired(); }),
                        followUps.end());
        followUps.push_back(cancelled);
    }

    auto handle =
        queue(std::make_unique<LambdaJobWithFollowupWrapper>(std::move(work), std::move(followUp), cancelled),
              name);
    if (!handle.isEmpty())
        handle.followUpCancelled = std::move(cancelled);
    return handle;
}

QloAsyncTaskHandle QloAsync::addPoolJob(std::unique_ptr<juce::ThreadPoolJob> job, const juce::String& name,
                                        bool deleteWhenFinished)
{
    if (job == nullptr)
        return {};
    job->setJobName(name);
    return queue(std::make_unique<ForeignJobCarrier>(job.release(), deleteWhenFinished), name);
}

QloAsyncTaskHandle QloAsync::queue(std::unique_ptr<Job> job, const juce::String& name)
{
    // Held across the check and the add, so that shutdown never misses a job added meanwhile.
    const juce::ScopedLock lock(addLock);
    if (shuttingDown.load())
        return {}; // the job is destroyed unrun

    if (pool.getNumJobs() > numThreads)
        log("Pool full, async task queued: " + name);
    else
        log("Async task added: " + name);

    job->setJobName(name);
    job->serial = nextSerial.fetch_add(1);

    QloAsyncTaskHandle handle;
    handle.name = name;
    handle.job = job.get();
    handle.serial = job->serial;
    pool.addJob(job.release(), true);
    return handle;
}

bool QloAsync::cancelTask(const QloAsyncTaskHandle& handle)
{
    if (handle.followUpCancelled != nullptr)
        handle.followUpCancelled->store(true);

    if (handle.job == nullptr)
        return true;

    SingleJobSelector selector(handle.job, handle.serial);
    if (!pool.removeAllJobs(true, cancelWaitMs, &selector))
    {
        log("Could not stop task in time: " + handle.name);
        return false;
    }

    log("Cancelled Task " + handle.name);
    return true;
}

bool QloAsync::cancelTasks(const std::vector<QloAsyncTaskHandle>& handles)
{
    bool allGone = true;
    for (const auto& handle : handles)
        allGone = cancelTask(handle) && allGone;
    return allGone;
}

void QloAsync::cancelAllFollowUps()
{
    const std::lock_guard<std::mutex> lock(followUpLock);
    for (auto& weak : followUps)
        if (auto flag = weak.lock())
            flag->store(true);
    followUps.clear();
}

void QloAsync::logRemainingJobs(const juce::String& prefix)
{
    for (const auto& name : pool.getNamesOfAllJobs(false))
        log(prefix + name);
}

void QloAsync::shutdown()
{
    {
        const juce::ScopedLock lock(addLock);
        shuttingDown.store(true);
    }
    // The owners of pending follow-ups are about to go away.
    cancelAllFollowUps();

    if (pool.removeAllJobs(true, shutdownFirstWaitMs))
        return;

    logRemainingJobs("Job Running / Queued after shutdown timer ");

    if (pool.removeAllJobs(true, shutdownSecondWaitMs))
        return;

    // What a running job uses is destroyed right after this returns, so keep waiting until
    // every job has seen its exit flag.
    log(juce::String(pool.getNumJobs()) + " jobs STILL running at cold shutdown.");
    logRemainingJobs("Job: ");
    while (!pool.removeAllJobs(true, 1000))
        ;
    log("All jobs ended after shutdown");
}
