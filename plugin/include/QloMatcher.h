#pragma once
// Turns a finished take into a page of matches and keeps the page for the views. One worker
// thread at a time prepares and uploads the take (or resends the stored recording with other
// filters); the page is published on the message thread. Views poll getState(), the page and
// the issue fields; the matcher never switches views itself.
//
// Threads: every call but matchesArrived/setIssue belongs to the message thread. State and
// flags are atomic; the pages and the issue text are guarded by `lock`.
#include "FilterSelection.h"
#include "QloAsync.h"
#include "QloMatchData.h"
#include "QloRecorder.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class QloFilterState;
class QloSettings;
class UserDataHolder;

class QloMatcher : private juce::AsyncUpdater, public QloTakeReceiver
{
public:
    using State = QloMatcherState;
    using enum QloMatcherState;

    static constexpr const char* silentTakeMessage =
        "No audio detected, cannot match silence.\nIs the plugin on the master bus?";
    static constexpr const char* guestLimitMessage =
        "You're doing that too often for a Guest account.\nLogged in users are allowed to match more often.";
    static constexpr const char* freeLimitMessage =
        "Seems like you're having a good time with the plugin.\nSubscribed users "
        "have unlimited matches\n...or try again in 20 minutes.";
    static constexpr const char* noMatchesMessage = "API did not return valid matches.";

    /** Sends a recording to the service (TovralinApi::getRecommendations in the plug-in). */
    using MatchRequest =
        std::function<void(std::unique_ptr<QloMatchData>& page, const juce::String& recordingFile,
                           const FilterSelection& selection, double bpm, juce::String& error)>;

    /** All given must outlive the matcher; without a request every match fails with a notice. */
    QloMatcher(QloFilterState& filterState, QloSettings& settings, QloAsync& async, UserDataHolder& userData,
               MatchRequest request);
    ~QloMatcher() override;

    /** Test seam: replaces the web call. */
    void setMatchRequest(MatchRequest request) { matchRequest = std::move(request); }

    // QloTakeReceiver
    State getState() const override { return state.load(); }
    void reset() override;
    void startMatch(std::unique_ptr<juce::AudioBuffer<float>> take, int numSamples, double sampleRate,
                    double bpm) override;

    void setState(State newState) { state = newState; }

    /** Worker threads: a page for generation `generation`; pages of older generations are dropped. */
    void matchesArrived(std::unique_ptr<QloMatchData> page, juce::uint32 generation);
    /** Worker threads: the match failed. */
    void setIssue(const juce::String& message, bool retryable, bool rateLimited, juce::uint32 generation);

    /** The generation a worker started now would carry (tests hand pages over with it). */
    juce::uint32 currentGeneration() const { return generation.load(); }

    void retry();
    void resendWithCurrentFilters();
    bool hasRecordingFile() const;

    std::shared_ptr<QloMatchData> getMatchData() const;
    juce::String getIssueMessage() const;
    bool isIssueRetryable() const { return issueRetryable.load(); }
    bool isIssueRateLimited() const { return issueRateLimited.load(); }

    void markPurchased(const juce::String& loopId, const juce::String& newAudioUrl);
    void markPending(const juce::String& loopId);
    void setFavourite(const juce::String& loopId, bool value);

    class Worker;

private:
    void handleAsyncUpdate() override;
    void dropPendingPage();
    void setIssueNow(const juce::String& message, bool retryable, bool rateLimited);
    void replaceWorker(std::unique_ptr<Worker> next);
    void requestMatches(std::unique_ptr<QloMatchData>& page, const juce::String& file,
                        const FilterSelection& selection, double bpm, juce::String& error);

    std::atomic<State> state{idle};
    mutable juce::CriticalSection lock;
    std::shared_ptr<QloMatchData> currentPage;
    std::unique_ptr<QloMatchData> pendingPage;
    juce::String issueMessage;
    std::atomic<bool> issueRetryable{false};
    std::atomic<bool> issueRateLimited{false};
    std::unique_ptr<Worker> worker;
    std::vector<QloAsyncTaskHandle> graphJobs;
    QloFilterState& filterState;
    QloSettings& settings;
    QloAsync& async;
    UserDataHolder& userData;
    double bpm = 132.0;
    // Raised by every start, resend and reset: a late page of an older worker is dropped.
    std::atomic<juce::uint32> generation{0};
    MatchRequest matchRequest;

    friend class Worker;
    JUCE_DECLARE_NON_COPYABLE(QloMatcher)
};
