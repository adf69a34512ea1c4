/*
 * Runs loop matching for a recorded take. startMatch checks the take for silence and usage limits,
 * then starts a Worker thread. The worker normalises the take, repeats it to a minimum length,
 * writes it as Ogg, calls matchRequest and hands back a page. A generation counter ties each
 * result to its request: restarts, resends, resets and destruction raise it, and matchesArrived
 * and setIssue drop older results. Pages pass through pendingPage under the lock and are published
 * on the message thread by handleAsyncUpdate, which also restarts waveform jobs. State moves among
 * idle, matching, issue and resultsReady.
 */
#include "QloMatcher.h"
#include "QloFilterState.h"
#include "QloRecordingFile.h"
#include "QloSettings.h"
#include "QloWaveformJobs.h"
#include "TovralinApi.h"
#include "TovralinUserData.h"

#include <algorithm>

namespace
{
constexpr int workerStopTimeoutMs = 5000;
// The comment gives the level; the check against it is a strict greater-than on the take's peak
// magnitude.
constexpr float silenceThreshold = 0.0031622776f; // -50 dBFS
} // namespace

// One match request on its own thread: a fresh take (prepare, write, upload) or a resend of the
// stored recording. The object outlives its run so that retry() can run it again.
class QloMatcher::Worker : public juce::Thread
{
public:
    Worker(QloMatcher& owner, FilterSelection selectionToUse, double tempo, juce::uint32 generationToUse,
           std::unique_ptr<juce::AudioBuffer<float>> takeToMatch, int samples, double rate)
        : juce::Thread("QloFirstMatchThread"), matcher(owner), selection(std::move(selectionToUse)),
          bpm(tempo), generation(generationToUse), take(std::move(takeToMatch)), numSamples(samples),
          sampleRate(rate)
    {
    }

    Worker(QloMatcher& owner, FilterSelection selectionToUse, double tempo, juce::uint32 generationToUse,
           juce::String file)
        : juce::Thread("QloSubsequentMatchResendThread"), matcher(owner),
          selection(std::move(selectionToUse)), bpm(tempo), generation(generationToUse),
          recordingFile(std::move(file)), isResend(true)
    {
    }

    // Destroying a worker asks its thread to stop and waits up to 5 s.
    ~Worker() override { stopThread(workerStopTimeoutMs); }

    void run() override
    {
        if (threadShouldExit())
            return;

        // A resend reuses the stored file; a fresh take writes a new one.
        auto file = recordingFile;
        if (!isResend)
        {
            if (take == nullptr)
            {
                juce::Logger::writeToLog("Tried to match null sample.");
                return;
            }
            QloRecordingFile::normalisePeak(*take);
            // Returns the new length, which replaces numSamples, so a retry starts from the
            // lengthened take.
            numSamples = QloRecordingFile::repeatToMinimumLength(*take, numSamples, sampleRate);
            juce::String writeError;
            file = QloRecordingFile::writeRecordingOgg(*take, numSamples, sampleRate, writeError)
                       .getFullPathName();
            if (file.isEmpty())
            {
                reportError(writeError);
                return;
            }
        }
        if (threadShouldExit())
            return;

        std::unique_ptr<QloMatchData> page;
        juce::String error;
        matcher.requestMatches(page, file, selection, bpm, error);
        if (page == nullptr)
        {
            // A failure seen while exiting is not reported, so a cancelled request raises no
            // issue.
            if (!threadShouldExit())
                reportError(error.isNotEmpty() ? error : juce::String(noMatchesMessage));
            return;
        }
        // Outside harmony mode, the matches are transposed to the recording's key.
        if (selection.matchMode != FilterSelection::harmony)
            page->transposeToRecordingKey(page->tuned, page->key);
        matcher.matchesArrived(std::move(page), generation);
        // The take is released only after success. After a failure it stays, so retry() can run
        // again on it.
        take.reset();
    }

private:
    void reportError(const juce::String& message)
    {
        juce::Logger::writeToLog("API Error during " + getThreadName() + ": " + message);
        // Worker errors are retryable and not rate-limited. They are dropped if the generation has
        // moved on.
        matcher.setIssue(message, true, false, generation);
    }

    QloMatcher& matcher;
    const FilterSelection selection;
    const double bpm;
    const juce::uint32 generation;
    std::unique_ptr<juce::AudioBuffer<float>> take;
    int numSamples = 0;
    double sampleRate = 0.0;
    const juce::String recordingFile;
    const bool isResend = false;
};

QloMatcher::QloMatcher(QloFilterState& filters, QloSettings& settingsToUse, QloAsync& pool,
                       UserDataHolder& user, MatchRequest request)
    : filterState(filters), settings(settingsToUse), async(pool), userData(user),
      matchRequest(std::move(request))
{
}

QloMatcher::~QloMatcher()
{
    cancelPendingUpdate();
    // Raising the generation first means results from the worker being stopped are discarded.
    ++generation;
    worker.reset();
}

void QloMatcher::requestMatches(std::unique_ptr<QloMatchData>& page, const juce::String& file,
                                const FilterSelection& selection, double tempo, juce::String& error)
{
    // Without a request function, the page stays null and the worker reports this message.
    if (matchRequest)
        matchRequest(page, file, selection, tempo, error);
    else
        error = "The match service is not available.";
}

void QloMatcher::replaceWorker(std::unique_ptr<Worker> next)
{
    // The old thread is stopped before the new worker takes the slot.
    worker.reset(); // stops the old thread first
    worker = std::move(next);
}

void QloMatcher::startMatch(std::unique_ptr<juce::AudioBuffer<float>> take, int numSamples, double sampleRate,
                            double takeBpm)
{
    bpm = takeBpm;
    const State previous = state.load();
    // A running or failed match is abandoned: its results are invalidated, its pending page is
    // dropped and its thread is stopped.
    if (previous == matching || previous == issue)
    {
        ++generation;
        dropPendingPage();
        worker.reset();
        state = idle;
    }
    state = matching;

    // The length is clamped to the buffer; a null take gives 0 and so counts as silent.
    const int length = take != nullptr ? juce::jlimit(0, take->getNumSamples(), numSamples) : 0;
    // A NaN magnitude fails the greater-than test and is also treated as silent.
    if (length <= 0 || !(take->getMagnitude(0, length) > silenceThreshold))
    {
        setIssueNow(silentTakeMessage, false, false);
        return;
    }

    const auto user = userData.get();
    const bool recent = settings.matchedRecently();
    // Guests are stopped after more than 10 lifetime matches when matchedRecently() holds.
    if (user.isGuest && settings.properties.getIntValue(QloSettings::Keys::matchCount, 0) > 10 && recent)
    {
        setIssueNow(guestLimitMessage, false, true);
        return;
    }
    // Users without an active subscription are stopped after more than 30 matches a day when
    // matchedRecently() holds.
    if (user.subscription != SubscriptionStatus::active && settings.getDailyMatchCount() > 30 && recent)
    {
        setIssueNow(freeLimitMessage, false, true);
        return;
    }

    {
        const juce::ScopedLock sl(lock);
        currentPage.reset();
    }
    auto selection = filterState.getSelection();
    // This worker's results are accepted only until the next generation bump.
    const auto workerGeneration = ++generation;
    replaceWorker(std::make_unique<Worker>(*this, std::move(selection), bpm, workerGeneration,
                                           std::move(take), length, sampleRate));
    worker->startThread();
    juce::Thread::yield();
}

void QloMatcher::matchesArrived(std::unique_ptr<QloMatchData> page, juce::uint32 pageGeneration)
{
    if (page == nullptr)
        return;
    {
        // Tested under the lock: a restart raises the generation, then drops the pending page.
        const juce::ScopedLock sl(lock);
        // The worker tests the generation under the lock, and dropPendingPage takes the same lock
        // after a bump, so a stale page is either refused here or dropped there.
        if (pageGeneration != generation.load())
            return;
        pendingPage = std::move(page);
    }
    // Publishing waits for handleAsyncUpdate on the message thread.
    triggerAsyncUpdate();
}

void QloMatcher::setIssue(const juce::String& message, bool retryable, bool rateLimited,
                          juce::uint32 issueGeneration)
{
    // Issues from an older generation are ignored.
    if (issueGeneration != generation.load())
        return;
    setIssueNow(message, retryable, rateLimited);
}

void QloMatcher::setIssueNow(const juce::String& message, bool retryable, bool rateLimited)
{
    {
        const juce::ScopedLock sl(lock);
        issueMessage = message;
    }
    issueRetryable = retryable;
    issueRateLimited = rateLimited;
    state = issue;
}

void QloMatcher::dropPendingPage()
{
    // A page handed over but not yet published belongs to the generation just left behind.
    const juce::ScopedLock sl(lock);
    pendingPage.reset();
}

void QloMatcher::handleAsyncUpdate()
{
    std::shared_ptr<QloMatchData> published;
    {
        const juce::ScopedLock sl(lock);
        if (pendingPage == nullptr)
            return;
        // Moving the page into a shared_ptr lets getMatchData hand out copies that keep it alive.
        published = std::shared_ptr<QloMatchData>(std::move(pendingPage));
    }

    // Only when one is left: finished jobs need no cancelling (and no log line per match).
    const bool anyLeft =
        std::any_of(graphJobs.begin(), graphJobs.end(), [this](const auto& h) { return async.isInPool(h); });
    // Waveform jobs of the previous page are cancelled before new ones start, and a timeout is
    // only logged.
    if (anyLeft && !async.cancelTasks(graphJobs))
        juce::Logger::writeToLog("Timed out waiting for previous waveform generation to end.");
    graphJobs.clear();

    {
        const juce::ScopedLock sl(lock);
        currentPage = published;
    }
    // The handles are kept so that the next page can cancel these jobs.
    graphJobs = generateWaveform(async, published);
    // The page's key and tuning become the filter's user key.
    filterState.setUserKey(published->key, published->tuned);
    settings.recordMatchUsage();
    state = resultsReady;
}

void QloMatcher::retry()
{
    // Only a failed match can be retried.
    if (state.load() != issue)
    {
        juce::Logger::writeToLog(
            worker != nullptr ? "Attempted to retry a match operation that did not fail. last worker: " +
                                    worker->getThreadName()
                              : juce::String("Attempted to retry a match operation that did not fail. "
                                             "workerthread null"));
        return;
    }
    if (worker == nullptr)
    {
        juce::Logger::writeToLog("Attempted to retry a match operation, but workerthread null");
        return;
    }
    // The same thread object is restarted, so its previous run must have ended. The generation is
    // unchanged, so the retried results are still accepted.
    worker->waitForThreadToExit(workerStopTimeoutMs);
    state = matching;
    worker->startThread();
}

void QloMatcher::resendWithCurrentFilters()
{
    // The current request is invalidated and stopped before the stored recording is resent.
    ++generation;
    dropPendingPage();
    worker.reset();

    juce::String file;
    {
        const juce::ScopedLock sl(lock);
        // With no page there is nothing to resend, and the state is left as it was.
        if (currentPage == nullptr)
            return;
        file = currentPage->recordingFile;
        currentPage.reset();
    }
    state = matching;
    auto selection = filterState.getSelection();
    // Uses the generation just raised, without raising it again.
    worker = std::make_unique<Worker>(*this, std::move(selection), bpm, generation.load(), file);
    worker->startThread();
}

void QloMatcher::reset()
{
    ++generation;
    dropPendingPage();
    worker.reset();
    state = idle;
}

bool QloMatcher::hasRecordingFile() const
{
    const auto page = getMatchData();
    // Only an absolute path naming an existing non-directory counts.
    if (page == nullptr || page->recordingFile.isEmpty() || !juce::File::isAbsolutePath(page->recordingFile))
        return false;
    const juce::File file(page->recordingFile);
    return file.exists() && !file.isDirectory();
}

std::shared_ptr<QloMatchData> QloMatcher::getMatchData() const
{
    const juce::ScopedLock sl(lock);
    return currentPage;
}

juce::String QloMatcher::getIssueMessage() const
{
    const juce::ScopedLock sl(lock);
    return issueMessage;
}

void QloMatcher::markPurchased(const juce::String& loopId, const juce::String& newAudioUrl)
{
    const juce::ScopedLock sl(lock);
    if (currentPage == nullptr)
        return;
    // Every match with this id is updated, whereas markPending and setFavourite stop at the first.
    for (auto& match : currentPage->matches)
    {
        if (match->loopId == loopId)
        {
            if (newAudioUrl.isNotEmpty()) // an answer without an address keeps the one we have
                match->audioUrl = newAudioUrl;
            match->owned = 1;
            match->buyPending = false;
        }
    }
}

void QloMatcher::markPending(const juce::String& loopId)
{
    const juce::ScopedLock sl(lock);
    if (currentPage == nullptr)
        return;
    for (auto& match : currentPage->matches)
    {
        if (match->loopId == loopId)
        {
            match->buyPending = true;
            return;
        }
    }
}

void QloMatcher::setFavourite(const juce::String& loopId, bool value)
{
    const juce::ScopedLock sl(lock);
    if (currentPage == nullptr)
        return;
    for (auto& match : currentPage->matches)
    {
        if (match->loopId == loopId)
        {
            match->favourite = value;
            return;
        }
    }
}
