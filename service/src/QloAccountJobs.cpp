/*
 * Runs account sign-in work off the message thread and hands the outcome back through an async
 * update. QloLoginAndGetUserData either logs in with name and password or refreshes a stored
 * session, then fetches the user record. QloSocialLoginAndGetUserData registers a pairing id,
 * opens the provider's page and polls until the login resolves or times out. RefreshUserInfo is a
 * pool job that refetches the user record. Each thread starts in its constructor; run fills result
 * and userRecord before triggering the update that delivers them.
 */
#include "QloAccountJobs.h"
#include "QloUserControl.h"

namespace
{
// How long each destructor waits for run to notice threadShouldExit.
constexpr int stopTimeoutMs = 5000;
}

//==============================================================================
QloLoginAndGetUserData::QloLoginAndGetUserData(TovralinApi& client, const juce::StringPairArray& hostPairs,
                                               const juce::String& userName, const juce::String& pass,
                                               bool guest, QloLoginCallback cb)
    : juce::Thread("QloUserDataLoginThread"), api(&client), analytics(hostPairs), user(userName),
      password(pass), isGuest(guest), callback(std::move(cb))
{
    // run may begin before the constructor returns, so everything it reads is set in the
    // initialiser list.
    startThread();
}

QloLoginAndGetUserData::QloLoginAndGetUserData(TovralinApi& client, const juce::StringPairArray& hostPairs,
                                               const StoredCredentials& stored, QloLoginCallback cb)
    : juce::Thread("QloUserDataRefreshThread"), api(&client), analytics(hostPairs), credentials(stored),
      callback(std::move(cb))
{
    startThread();
}

QloLoginAndGetUserData::~QloLoginAndGetUserData()
{
    stopThread(stopTimeoutMs);
    // The thread is stopped first so run cannot post a new update after the pending one is
    // cancelled.
    cancelPendingUpdate();
}

void QloLoginAndGetUserData::run()
{
    if (threadShouldExit())
        return;

    // The path is chosen by the stored refresh token, not by which constructor ran.
    if (credentials.refreshToken.isNotEmpty())
    {
        if (api->negotiateApiVersion())
            result = api->refreshSession(credentials);
        else
            result = TovralinApi::LoginResultData{LoginResult::apiVersionRejected, -1, {}, {}, {}};
    }
    else
    {
        result = api->login(user, password);
    }

    // Checked again because login or refresh may block for a long time.
    if (threadShouldExit())
        return;

    // The token is built even on failure, and analytics are posted with it whatever the outcome.
    const AccessToken token{result.expiryMs, result.token};
    if (result.result == LoginResult::ok)
    {
        userRecord = api->getUserData(token).value;
        if (userRecord.valid)
        {
            userRecord.isGuest = isGuest;
        }
        else
        {
            juce::Logger::writeToLog("Attempt to get UserData failed after apparently successful log on.");
            // An ok login without a valid record becomes serverError, so the callback never sees
            // success without user data.
            result.result = LoginResult::serverError;
        }
    }

    api->postPluginAnalytics(analytics, token);

    if (threadShouldExit())
        return;
    // Skipped when asked to exit, so a stopping thread delivers nothing.
    triggerAsyncUpdate();
}

void QloLoginAndGetUserData::handleAsyncUpdate()
{
    if (callback)
        callback(result, userRecord);
}

//==============================================================================
QloSocialLoginAndGetUserData::QloSocialLoginAndGetUserData(TovralinApi& client,
                                                           const juce::StringPairArray& hostPairs,
                                                           int providerIndex, const juce::String& id,
                                                           QloLoginCallback cb, Timing t)
    : juce::Thread("QloSocialLoginAndGetUserData"), api(&client), analytics(hostPairs), pairingId(id),
      provider(providerIndex), callback(std::move(cb)), timing(t)
{
    startThread();
}

QloSocialLoginAndGetUserData::~QloSocialLoginAndGetUserData()
{
    stopThread(stopTimeoutMs);
    cancelPendingUpdate();
}

void QloSocialLoginAndGetUserData::run()
{
    if (threadShouldExit())
        return;

    result.result = api->storeSocialLoginToken(pairingId);
    // socialPending is the expected answer here; anything else is reported at once.
    if (result.result != LoginResult::socialPending)
    {
        juce::Logger::writeToLog("storeSocialLoginToken failed");
        triggerAsyncUpdate();
        return;
    }

    if (!api->openSocialLoginPage(pairingId, provider))
    {
        juce::Logger::writeToLog("Could not open social login URL!");
        result.result = LoginResult::failed;
        triggerAsyncUpdate();
        return;
    }

    const auto start = juce::Time::currentTimeMillis();
    // Ends on stop, on timeout measured from start, or on a non-pending answer; e.g. a 120000 ms
    // timeout with 2000 ms polls allows about 60 checks.
    while (!shouldStop())
    {
        if (juce::Time::currentTimeMillis() >= start + timing.timeoutMs ||
            result.result != LoginResult::socialPending)
            break;
        // wait returns true when woken early, such as by a stop request; shouldStop is checked
        // right after.
        if (wait(timing.pollMs))
            juce::Logger::writeToLog("Social login polling wait interrupted");
        if (shouldStop())
            break;
        result = api->checkSocialLogin(pairingId);
    }

    // Still pending after the loop means a timeout or a stop; the pairing is finished on the
    // server and reported as abandoned.
    if (result.result == LoginResult::socialPending)
    {
        api->finishSocialLogin(pairingId);
        result.result = LoginResult::abandoned;
    }
    else
    {
        const AccessToken token{result.expiryMs, result.token};
        if (result.result == LoginResult::ok)
        {
            userRecord = api->getUserData(token).value;
            if (!userRecord.valid)
            {
                // Without the account record the login is not usable: report it, never a success.
                juce::Logger::writeToLog(
                    "Attempt to get UserData failed after apparently successful log on.");
                result.result = LoginResult::serverError;
            }
        }
        // Analytics go out for every resolved outcome, failures included, but not for an abandoned
        // one.
        api->postPluginAnalytics(analytics, token);
    }

    if (threadShouldExit())
        return;
    triggerAsyncUpdate();
}

void QloSocialLoginAndGetUserData::handleAsyncUpdate()
{
    if (callback)
        callback(result, userRecord);
}

//==============================================================================
RefreshUserInfo::RefreshUserInfo(TovralinApi* a, std::weak_ptr<QloUserControl*> o, juce::uint64 s)
    : juce::ThreadPoolJob("RefreshUserInfo"), api(a), owner(std::move(o)), session(s)
{
}

RefreshUserInfo::~RefreshUserInfo()
{
    cancelPendingUpdate();
}

juce::ThreadPoolJob::JobStatus RefreshUserInfo::runJob()
{
    AccessToken token;
    // If the owner is gone the token stays default-constructed and the request is still made.
    if (auto alive = owner.lock())
        token = (*alive)->getAccessToken();
    userRecord = api->getUserData(token).value;
    triggerAsyncUpdate();
    return jobHasFinished;
}

void RefreshUserInfo::handleAsyncUpdate()
{
    // The owner may have been destroyed while the job ran; the weak pointer skips the update then.
    if (auto alive = owner.lock())
        (*alive)->refreshWithNewUserDetails(userRecord, session);
    // The job deletes itself after delivery, so it must be heap-allocated and not deleted by
    // whoever queued it.
    delete this;
}
