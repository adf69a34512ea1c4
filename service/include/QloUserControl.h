#pragma once
// The account state machine of one plug-in instance: starts the password, guest, social and
// cached-credential logins, keeps the login state, the access token and the long-lived
// credentials, hands tokens to the web client (renewing them before they run out), logs out,
// follows the credential cache file of other instances, refreshes the user record and books
// purchases.
//
// Thread-safety: every operation belongs to the message thread except getAccessToken,
// notifyTokenAuthFail, logoutUser, getLoginState, isLoggedIn and hasValidToken, which any thread
// may call. No lock is held across a network call; a token renewal runs on the asking worker
// thread (concurrent askers wait for it and get the renewed token) and never on the message
// thread, which gets the current token and has the renewal done in the background.
#include "BuyOperation.h"
#include "QloAccountJobs.h"
#include "QloCredentialCache.h"
#include "QloTokenSource.h"
#include "TovralinApi.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QloAsync;
class QloSettings;
class QloUiAccess;

class QloUserControl : public QloCredentialCache::Listener, public QloTokenSource
{
public:
    /** The values are the numbers the logs show. */
    enum class LoginState : juce::int32
    {
        initial = 0,
        loggedOut = 1,
        loggingIn = 2,
        socialLoginPending = 3,
        loggedIn = 4
    };
    using enum LoginState;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The credential cache reported that the stored account is gone. */
        virtual void userLoggedOut() = 0;
        /** The first successful login of this object (sent once). */
        virtual void firstLoginCompleted() = 0;
    };

    /** Result of a login job, delivered on the message thread. */
    using LoginCallback = std::function<void(TovralinApi::LoginResultData, TovralinUserData)>;

    /** Everything given must outlive this object; `analytics` (the host description sent with
        each login) is read when a login runs. Installs itself as the client's token source and
        as a listener of the credential cache. */
    QloUserControl(TovralinApi& api, QloCredentialCache& credentialCache, UserDataHolder& userData,
                   QloSettings& settings, QloAsync& async, QloUiAccess& uiAccess,
                   const juce::StringPairArray& analytics);
    ~QloUserControl() override;

    LoginState getLoginState() const;
    bool isLoggedIn() const;
    bool hasValidToken() const;

    /** Starts a password login; false when a login job is still running. */
    bool beginLogin(const juce::String& user, const juce::String& password, bool isGuest);
    /** Starts a login with the guest account from the settings (or build configuration). Clears
        the credential cache first. False, with a notice, when no guest account is configured. */
    bool beginGuestLogin();
    /** Starts the social login with provider 0 "FB", 1 "GL", 2 "AP". The returned function
        cancels it (true when it was still running). */
    std::function<bool()> beginSocialLogin(int provider);
    /** The silent start-up login from the credential cache (state 1 when it holds nothing). */
    void loginWithCachedCredentials();
    bool beginLoginWithRefreshToken(const StoredCredentials& credentials);
    /** Full logout, also of every other instance (the cache file is deleted). Any thread. */
    void logoutUser();

    // QloTokenSource
    AccessToken getAccessToken() override;
    void notifyTokenAuthFail() override;

    // QloCredentialCache::Listener
    /** A changed file starts a refresh-token login (even for the account logged in now); an
        emptied one logs out. */
    void credentialsChanged(StoredCredentials credentials) override;
    void credentialsUnreadable() override;

    /** Fetches the user record again on the task pool. */
    void refreshUserDataAsync();
    /** The end of that fetch (message thread): the fresh record replaces the held one as it
        comes, guest flag included; another e-mail logs out; a failed fetch changes nothing. */
    void refreshWithNewUserDetails(const TovralinUserData& fresh);
    /** The same for a fetch begun in `session` (currentSession() then): a record fetched before a
        logout or another login belongs to that earlier session and is dropped. */
    void refreshWithNewUserDetails(const TovralinUserData& fresh, juce::uint64 session);
    /** Changes with every logout and every new login. Any thread. */
    juce::uint64 currentSession() const { return generation.load(); }
    /** A purchase of `cost` points went through. */
    void purchaseCompleted(juce::int32 cost);

    /** Where a successful purchase marks the loop owned: the pages of the layers above this one
        (the matcher's page and the page models), each mark possibly empty, and `marks.alive`, the
        liveness token of their owner (a mark runs only while it lives). `purchaseCompleted` is
        this object's own. Set by the owner on the message thread before any purchase. */
    void setPurchaseMarks(BuyOperation::Bookkeeping marks);

    /** Queues the purchase of one loop on the task pool (task "BuyOperation"; message thread).
        On success the loop is marked owned through the purchase marks and `cost` points are
        booked once; the callback then hears the outcome. Nothing runs once this object is gone;
        a pool that is shutting down refuses the purchase (empty handle, no callback). */
    QloAsyncTaskHandle buy(const juce::String& loopId, BuyOperation::Callback callback, juce::int32 cost);

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    /** The login result as the jobs deliver it (message thread). Public for the jobs' tests. */
    void handleLoginResult(const TovralinApi::LoginResultData& result, const TovralinUserData& user);

    /** Seam: makes the social login's pairing id (default: 8 characters from the operating
        system's cryptographic random source). */
    std::function<juce::String()> makePairingId;
    /** Seam: the clock the token validity is judged by (wall-clock ms). */
    QloClock clock;
    /** Seam: the social login's time limit and poll interval (30 s, 1 s). */
    QloSocialLoginAndGetUserData::Timing socialTiming;

    /** The pairing id format the service reads: 8 characters of [A-Za-z0-9._-]. */
    static juce::String makeSecurePairingId();

private:
    /** Refuses while a login thread runs; otherwise drops the finished one and marks the
        state as logging in. */
    bool claimLoginSlot();
    bool startLogin(std::unique_ptr<juce::Thread> job);
    bool loginJobRunning() const;
    void stopLoginJob();
    void clearLogin();
    bool refreshAccessToken();
    void renewInBackground();
    void notifyFirstLogin();
    void notifyLoggedOut();
    void postNotice(const juce::String& text);
    /** The login jobs' result callbacks: each keeps only a liveness token of this object. The
        password and social logins store the credentials of a non-guest account in the cache
        file; a refresh-token login leaves the file alone. */
    LoginCallback emailLoginCallback();
    LoginCallback refreshLoginCallback();
    LoginCallback socialLoginCallback();
    LoginCallback loginCallback(bool storeInCache);
    /** What the function returned by beginSocialLogin does: cancels `bound` if it is still the
        running login job. */
    bool cancelSocialLogin(QloSocialLoginAndGetUserData* bound);
    /** Posts logoutUser to the message thread; it runs only while this object lives. */
    void asyncLogout();
    juce::int64 now() const { return clock ? clock() : wallClockMs(); }
    bool tokenValid(const AccessToken& t) const { return t.isValidAt(now()); }

    TovralinApi* api;
    QloCredentialCache& credentialCache;
    UserDataHolder& userData;
    QloSettings& settings;
    QloAsync& async;
    QloUiAccess& uiAccess;
    const juce::StringPairArray& analytics;

    LoginState state = initial;
    AccessToken token;
    StoredCredentials credentials;
    mutable juce::CriticalSection lock;
    // Bumped by every logout and every new login: a login result or renewal that started under
    // an older generation is dropped, so nothing logs the user back in after a logout and no
    // late renewal puts the old session's token into a new one.
    std::atomic<juce::uint64> generation{0};
    std::mutex renewalMutex; // guards `renewing` only; never held over the network call
    std::condition_variable renewalDone;
    bool renewing = false;
    std::atomic<bool> backgroundRenewalQueued{false};

    std::unique_ptr<juce::Thread> loginThread;
    juce::Array<Listener*> listeners;
    juce::CriticalSection listenerLock;
    bool firstLoginPending = true;
    BuyOperation::Bookkeeping purchaseMarks;

    // Calls posted to the message thread run only while this object lives.
    std::shared_ptr<QloUserControl*> self;

    JUCE_DECLARE_NON_COPYABLE(QloUserControl)
};
