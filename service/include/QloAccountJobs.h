#pragma once
// The account work that talks to the web service, off the message thread. Each job hands its
// result to the message thread through its own AsyncUpdater; deleting a job before delivery
// drops the result.
//
// - QloLoginAndGetUserData: a password (or guest) login, or a login with a stored refresh token,
//   then the user record. Its own thread; owned by QloUserControl.
// - QloSocialLoginAndGetUserData: the social login the user completes in the browser, polled
//   once a second for at most 30 s (cancellable). Its own thread; owned by QloUserControl.
// - RefreshUserInfo: the user record again; a task-pool job that deletes itself after delivery.
//
// Destroying a login job stops its thread (up to 5000 ms; the client's calls end early).
#include "TovralinApi.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class QloUserControl;

using QloLoginCallback = std::function<void(TovralinApi::LoginResultData, TovralinUserData)>;

class QloLoginAndGetUserData : public juce::Thread, private juce::AsyncUpdater
{
public:
    /** Password variant (thread "QloUserDataLoginThread"); starts at once. */
    QloLoginAndGetUserData(TovralinApi& api, const juce::StringPairArray& analytics, const juce::String& user,
                           const juce::String& password, bool isGuest, QloLoginCallback callback);
    /** Refresh-token variant (thread "QloUserDataRefreshThread"); starts at once. */
    QloLoginAndGetUserData(TovralinApi& api, const juce::StringPairArray& analytics,
                           const StoredCredentials& credentials, QloLoginCallback callback);
    ~QloLoginAndGetUserData() override;

    void run() override;

private:
    void handleAsyncUpdate() override;

    TovralinApi* api;
    const juce::StringPairArray& analytics; // host description, copied for each call
    juce::String user, password;
    bool isGuest = false;
    StoredCredentials credentials;
    QloLoginCallback callback;
    TovralinApi::LoginResultData result;
    TovralinUserData userRecord;
};

struct QloSocialLoginTiming
{
    int timeoutMs = 30000; // the user has this long to finish in the browser
    int pollMs = 1000;
};

class QloSocialLoginAndGetUserData : public juce::Thread, private juce::AsyncUpdater
{
public:
    using Timing = QloSocialLoginTiming;

    /** Starts at once (thread "QloSocialLoginAndGetUserData"). */
    QloSocialLoginAndGetUserData(TovralinApi& api, const juce::StringPairArray& analytics, int provider,
                                 const juce::String& pairingId, QloLoginCallback callback,
                                 Timing timing = {});
    ~QloSocialLoginAndGetUserData() override;

    void run() override;
    /** Any thread: the poll ends at its next check (result 5 unless it already succeeded). */
    void cancel()
    {
        cancelled.store(true);
        notify();
    }

private:
    void handleAsyncUpdate() override;
    bool shouldStop() const { return threadShouldExit() || cancelled.load(); }

    TovralinApi* api;
    const juce::StringPairArray& analytics; // host description, copied for each call
    juce::String pairingId;
    int provider;
    QloLoginCallback callback;
    Timing timing;
    std::atomic<bool> cancelled{false};
    TovralinApi::LoginResultData result;
    TovralinUserData userRecord;
};

class RefreshUserInfo : public juce::ThreadPoolJob, private juce::AsyncUpdater
{
public:
    /** `owner` is the user control's liveness token: a result that arrives after the user
        control is gone is dropped. `session` is the user control's session when queued; the
        record is delivered for it. */
    RefreshUserInfo(TovralinApi* api, std::weak_ptr<QloUserControl*> owner, juce::uint64 session);
    ~RefreshUserInfo() override;

    JobStatus runJob() override;

private:
    void handleAsyncUpdate() override;

    TovralinApi* api;
    std::weak_ptr<QloUserControl*> owner;
    juce::uint64 session;
    TovralinUserData userRecord;
};
