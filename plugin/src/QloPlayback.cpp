/*
 * Runs loop previews for the UI through three threads that share this object. The message thread
 * queues one pending request under a lock and wakes the worker. The worker builds a buffer and
 * hands it over through nextSource and handOverPending. The audio thread swaps it into
 * currentSource and moves playbackState. This timer frees replaced sources, resets the state to
 * idle, refreshes volume and normalise, and turns flags raised by the audio thread into UI
 * callbacks, so the audio thread never allocates or frees.
 */
#include "QloPlayback.h"

#include "QloMatch.h"
#include "QloPlaybackProcessorThread.h"
#include "QloRenderPlan.h"
#include "QloSettings.h"

#include <cmath>

namespace
{
// The report poll runs well inside the progress interval, so the row still sees ~10 updates/s.
constexpr int reportPollMs = 20;
// Shared by every instance, so a missing source is logged at most once per process, however many
// times the audio thread reports it.
std::atomic<bool> missingSourceLogged{false};
} // namespace

QloPlayback::QloPlayback(QloUiAccess& uiAccess, const QloSettings& settingsToUse, QloDownloader downloader)
    : settings(settingsToUse), progressNotifier(
                                   [this]
                                   {
                                       // Runs on the message thread after pollAudioThreadReports
                                       // triggers it, so the UI callback never runs on the audio
                                       // thread.
                                       if (progressCallback)
                                           progressCallback(progress.load(std::memory_order_relaxed));
                                   },
                                   progressIntervalMs),
      alive(std::make_shared<QloPlayback*>(this))
{
    // The worker is only created here; wakeProcessor or the timer starts it on the first request.
    processorThread = std::make_unique<QloPlaybackProcessorThread>(uiAccess, std::move(downloader), *this);
    startTimer(timerIntervalMs);
    reportPoller.startTimer(reportPollMs);
}

QloPlayback::~QloPlayback()
{
    // Once this is reset, play-state lambdas already queued by postPlayState find an expired weak
    // pointer and do nothing.
    alive.reset();
    reportPoller.stopTimer();
    stopTimer();
    // The worker uses the fields below; it goes first.
    processorThread.reset();
    delete nextSource.exchange(nullptr);
    delete currentSource.exchange(nullptr);
}

bool QloPlayback::autoMultiplyBpm() const
{
    return settings.properties.getBoolValue(QloSettings::Keys::autoMultiplyBpm, true);
}

void QloPlayback::requestPlayback(const QloMatch& match,
                                  std::function<void(qlo::UiPlayState)> newPlayStateCallback,
                                  std::function<void(float)> newProgressCallback)
{
    // The same plan as the drag-out's, so the preview sounds like the file the host gets.
    const auto plan = qlo::renderPlan(match, getHostBpm(), autoMultiplyBpm());
    queueRequest(match.loopId, match.audioUrl, match.bpm, match.owned, plan.tempo, plan.semitones,
                 std::move(newPlayStateCallback), std::move(newProgressCallback));
}

void QloPlayback::requestPlayback(const juce::String& loopId, const juce::String& audioUrl, double loopBpm,
                                  juce::int32 owned, int semitones,
                                  std::function<void(qlo::UiPlayState)> newPlayStateCallback,
                                  std::function<void(float)> newProgressCallback)
{
    queueRequest(loopId, audioUrl, loopBpm, owned, qlo::renderTempo(loopBpm, getHostBpm(), autoMultiplyBpm()),
                 static_cast<double>(semitones), std::move(newPlayStateCallback),
                 std::move(newProgressCallback));
}

void QloPlayback::queueRequest(const juce::String& loopId, const juce::String& audioUrl, double loopBpm,
                               juce::int32 owned, double targetBpm, double semitones,
                               std::function<void(qlo::UiPlayState)> newPlayStateCallback,
                               std::function<void(float)> newProgressCallback)
{
    juce::Logger::writeToLog("* Playback requested for " + loopId);
    // The row that was playing is told it stopped before its callback is replaced, so two rows
    // never both show as playing.
    if (playStateCallback)
        playStateCallback(qlo::UiPlayState::stopped);
    playStateCallback = std::move(newPlayStateCallback);
    progressCallback = std::move(newProgressCallback);

    {
        const juce::ScopedLock lock(requestLock);
        auto request = std::make_unique<QloPlaybackRequest>();
        request->loopId = loopId;
        request->audioUrl = audioUrl;
        request->loopBpm = loopBpm;
        request->owned = owned;
        request->targetBpm = targetBpm;
        request->semitones = semitones;
        // A stop request is a default-constructed request; setting stop to false makes the worker
        // go on to fetch after it stops the old preview.
        request->stop = false;
        // An unprocessed request is replaced, so only the latest click is played, and isSuperseded
        // makes the worker drop the one in progress.
        pendingRequest = std::move(request);
    }
    wakeProcessor();
}

void QloPlayback::stopPlayback()
{
    juce::Logger::writeToLog("* Playback stop requested");
    if (playStateCallback)
    {
        playStateCallback(qlo::UiPlayState::stopped);
        playStateCallback = nullptr;
    }
    {
        const juce::ScopedLock lock(requestLock);
        pendingRequest = std::make_unique<QloPlaybackRequest>();
    }
    wakeProcessor();
}

void QloPlayback::wakeProcessor()
{
    // Launches the worker if it is not running; notify then ends its idle wait, and yield gives it
    // a chance to pick up the request at once.
    processorThread->startThread();
    processorThread->notify();
    juce::Thread::yield();
}

void QloPlayback::setResumeFraction(float fraction)
{
    // NaN becomes 0 and other values are clamped, e.g. 1.4 becomes 1.0 and -0.2 becomes 0.
    resumeFraction.store(std::isnan(fraction) ? 0.0f : juce::jlimit(0.0f, 1.0f, fraction));
}

juce::AudioBuffer<float>* QloPlayback::takeNextSource() noexcept
{
    auto* taken = nextSource.exchange(nullptr, std::memory_order_acquire);
    // In state 0 the timer has already freed the previous source; freeing here would be a
    // deallocation on the audio thread.
    jassert(currentSource.load(std::memory_order_relaxed) == nullptr);
    currentSource.store(taken, std::memory_order_relaxed);
    // A null hand-over is the worker's stop instruction, so the state becomes stopped and the
    // timer then returns it to idle.
    playbackState.store(taken != nullptr ? playing : stopped, std::memory_order_release);
    // Clearing the flag lets the worker's wait loop in sendBufferToPlayback go on to the next
    // hand-over.
    handOverPending.store(0, std::memory_order_release);
    return taken;
}

void QloPlayback::setProgress(float fraction) noexcept
{
    progress.store(fraction, std::memory_order_relaxed);
    // Only atomics are written here; the message thread sees the flag in pollAudioThreadReports
    // and posts the update.
    progressChanged.store(true, std::memory_order_release);
}

bool QloPlayback::hasPendingRequest() const
{
    const juce::ScopedLock lock(requestLock);
    return pendingRequest != nullptr;
}

std::unique_ptr<QloPlaybackRequest> QloPlayback::takeRequest()
{
    const juce::ScopedLock lock(requestLock);
    // Moving out leaves the slot null, so hasPendingRequest is false until the next queueRequest
    // or stopPlayback.
    return std::move(pendingRequest);
}

void QloPlayback::storeNextSource(std::unique_ptr<juce::AudioBuffer<float>> buffer) noexcept
{
    // The flag is 0: the audio thread has taken the previous hand-over and does not look here.
    delete nextSource.exchange(buffer.release(), std::memory_order_relaxed);
    // Release ordering publishes the buffer before the flag that the audio thread checks.
    handOverPending.store(1, std::memory_order_release);
}

void QloPlayback::postPlayStatePlaying()
{
    postPlayState(qlo::UiPlayState::playing);
}

void QloPlayback::postPlayStateStopped()
{
    postPlayState(qlo::UiPlayState::stopped);
}

void QloPlayback::postPlayState(qlo::UiPlayState state)
{
    // A weak copy, so a callback delivered after destruction finds nothing to call.
    std::weak_ptr<QloPlayback*> weak = alive;
    juce::MessageManager::callAsync(
        [weak, state]
        {
            if (const auto self = weak.lock())
                if (auto& callback = (*self)->playStateCallback)
                    callback(state);
        });
}

void QloPlayback::timerCallback()
{
    const int state = playbackState.load(std::memory_order_acquire);

    {
        const auto& properties = settings.properties;
        // The stored level reaches the host's output: a damaged value must not be a huge gain.
        const auto db = properties.getDoubleValue(QloSettings::Keys::playVolume, -6.0);
        // Non-finite values fall back to -6 dB and the rest are clamped, e.g. a stored +12 dB
        // becomes 0 dB.
        volumeDb.store(std::isfinite(db) ? (float)juce::jlimit(-100.0, 0.0, db) : -6.0f);
        normalise.store(properties.getBoolValue(QloSettings::Keys::normaliseMatches, true));
    }

    if (state == stopped || state == finished)
    {
        // Runs on the message thread, so the replaced buffer is never freed on the audio thread.
        delete currentSource.exchange(nullptr, std::memory_order_relaxed);
        // Only a natural end calls back here; on a hand-over, queueRequest or stopPlayback has
        // already told the row.
        if (state == finished && playStateCallback)
        {
            playStateCallback(qlo::UiPlayState::stopped);
            playStateCallback = nullptr;
        }
        // In idle, the audio thread's next block takes the pending source.
        playbackState.store(idle, std::memory_order_release);
    }

    // Restarts or notifies the worker on each tick in case an earlier wake did not reach it.
    if (hasPendingRequest())
    {
        if (!processorThread->isThreadRunning())
            processorThread->startThread();
        else
            processorThread->notify();
    }

    pollAudioThreadReports();
}

void QloPlayback::pollAudioThreadReports()
{
    if (progressChanged.exchange(false, std::memory_order_acquire))
        progressNotifier.triggerAsyncUpdate();
    if (missingSourceReported.exchange(false) && !missingSourceLogged.exchange(true))
        juce::Logger::writeToLog("QloProcessor::continuePlayback source == nullptr");
}
