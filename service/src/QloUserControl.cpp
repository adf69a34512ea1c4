/*
 * Owns the login session: its state, the access token, the refresh credentials and the account
 * data, kept consistent under one lock. Each login runs on the single login thread and reports
 * back through a callback. A generation counter, bumped by each new login and logout, lets late
 * login results and renewals be dropped. A shared self pointer, reset first in the destructor,
 * lets queued work see that the object is gone. The credential cache file links this instance to
 * others: a changed file starts a refresh-token login, and an emptied one logs out. Access tokens
 * are renewed on demand through the API, one renewal at a time.
 */
#include "QloUserControl.h"
#include "QloAccountJobs.h"
#include "QloAsync.h"
#include "QloSettings.h"
#include "QloUiAccess.h"

#include <random>

namespace
{
// Longest time a caller waits for a renewal already in progress before it checks whatever token is
// held at that moment.
constexpr int renewalWaitMs = 60000;

// 32 bytes from the operating system's cryptographic source.
juce::MemoryBlock secureRandomBytes(size_t count)
{
#if JUCE_WINDOWS
    std::random_device source; // rand_s, i.e. the system's RtlGenRandom
#else
    std::random_device source("/dev/urandom");
#endif
    juce::MemoryBlock block(count);
    auto* bytes = static_cast<juce::uint8*>(block.getData());
    // Each call to the source yields 32 bits, spread low byte first over four bytes. For a count
    // of 6, the second word fills only bytes 4 and 5, and its top half is dropped.
    for (size_t i = 0; i < count; i += 4)
    {
        const auto word = (juce::uint32)source();
        for (size_t b = 0; b < 4 && i + b < count; ++b)
            bytes[i + b] = (juce::uint8)(word >> (8 * b));
    }
    return block;
}
} // namespace

juce::String QloUserControl::makeSecurePairingId()
{
    // The service reads the id in the format of a base64 text of 32 bytes: its first 8 characters
    // after the "32." prefix, padding removed and "+" "/" made URL-safe.
    auto text = secureRandomBytes(32).toBase64Encoding();
    // toBase64Encoding starts its text with the byte count and a dot, so the encoded data follows
    // "32.". If that prefix is not found, the id comes out empty.
    const int prefix = text.indexOf("32.");
    text = prefix < 0 ? juce::String() : text.substring(prefix + 3);
    text = text.removeCharacters("=").replaceCharacter('+', '-').replaceCharacter('/', '_');
    return text.substring(0, 8);
}

// Registers as a listener of the cache and as the token source of the API right away, which the
// destructor undoes. makePairingId starts as makeSecurePairingId and can be replaced.
QloUserControl::QloUserControl(TovralinApi& client, QloCredentialCache& cache, UserDataHolder& user,
                               QloSettings& settingsToUse, QloAsync& pool, QloUiAccess& ui,
                               const juce::StringPairArray& hostPairs)
    : makePairingId(&QloUserControl::makeSecurePairingId), api(&client), credentialCache(cache),
      userData(user), settings(settingsToUse), async(pool), uiAccess(ui), analytics(hostPairs),
      self(std::make_shared<QloUserControl*>(this))
{
    credentialCache.addListener(this);
    api->setTokenSource(this);
}

QloUserControl::~QloUserControl()
{
    // Reset first, so callbacks and jobs holding a weak copy find it expired and do nothing. The
    // links to the API and the cache are removed after that.
    self.reset();
    api->setTokenSource(nullptr);
    credentialCache.removeListener(this);
    loginThread.reset(); // stops a running login (up to 5000 ms)
}

QloUserControl::LoginState QloUserControl::getLoginState() const
{
    const juce::ScopedLock guard(lock);
    return state;
}

bool QloUserControl::isLoggedIn() const
{
    const juce::ScopedLock guard(lock);
    return state == loggedIn;
}

bool QloUserControl::hasValidToken() const
{
    const juce::ScopedLock guard(lock);
    return tokenValid(token);
}

bool QloUserControl::loginJobRunning() const
{
    return loginThread != nullptr && loginThread->isThreadRunning();
}

void QloUserControl::stopLoginJob()
{
    loginThread.reset();
}

QloUserControl::LoginCallback QloUserControl::emailLoginCallback()
{
    return loginCallback(true);
}

QloUserControl::LoginCallback QloUserControl::refreshLoginCallback()
{
    return loginCallback(false);
}

QloUserControl::LoginCallback QloUserControl::socialLoginCallback()
{
    return loginCallback(true);
}

// Captures the generation current when the login starts. A result is applied only if the object
// still exists and no login or logout has bumped the generation since. Only email and social
// logins save the answered credentials to the file, and only for an ok result of a non-guest
// account.
QloUserControl::LoginCallback QloUserControl::loginCallback(bool storeInCache)
{
    std::weak_ptr<QloUserControl*> alive = self;
    const auto startedIn = generation.load();
    return [alive, startedIn, storeInCache](TovralinApi::LoginResultData result, TovralinUserData user)
    {
        auto owner = alive.lock();
        if (owner == nullptr)
            return;
        auto& control = **owner;
        if (control.generation.load() != startedIn)
        {
            juce::Logger::writeToLog("Login result arrived after a logout; dropped");
            return;
        }
        control.handleLoginResult(result, user);
        // A refresh login leaves the file alone, also when the answer carries another refresh
        // token: rewriting it would make every other instance log in again.
        if (storeInCache && result.result == LoginResult::ok && !user.isGuest)
            control.credentialCache.store(result.credentials);
    };
}

bool QloUserControl::startLogin(std::unique_ptr<juce::Thread> job)
{
    // Replaces any previous job object. The caller has already claimed the slot, so the old one is
    // not running.
    loginThread = std::move(job);
    return true;
}

// Refuses while a login thread is still running, and destroys a finished job object first.
// Claiming bumps the generation and sets the state to loggingIn under the lock.
bool QloUserControl::claimLoginSlot()
{
    if (loginThread != nullptr)
    {
        if (loginThread->isThreadRunning())
        {
            juce::Logger::writeToLog(
                "Attempted concurrent login when login already running. Aborting the change "
                "as a result of new User provided credentials");
            return false;
        }
        stopLoginJob();
    }
    {
        const juce::ScopedLock guard(lock);
        ++generation; // a renewal of the session this login replaces must not land in it
        state = loggingIn;
    }
    return true;
}

bool QloUserControl::beginLogin(const juce::String& user, const juce::String& password, bool isGuest)
{
    juce::Logger::writeToLog("Begin new login");
    if (!claimLoginSlot())
        return false;
    return startLogin(std::make_unique<QloLoginAndGetUserData>(*api, analytics, user, password, isGuest,
                                                               emailLoginCallback()));
}

bool QloUserControl::beginLoginWithRefreshToken(const StoredCredentials& stored)
{
    juce::Logger::writeToLog("Begin new login for existing user refresh token");
    if (!claimLoginSlot())
        return false;
    return startLogin(
        std::make_unique<QloLoginAndGetUserData>(*api, analytics, stored, refreshLoginCallback()));
}

bool QloUserControl::beginGuestLogin()
{
    juce::Logger::writeToLog("Begin guest login");
    const auto user = settings.getGuestUser();
    const auto password = settings.getGuestPassword();
    // The file is emptied before the guest check. Other instances watching it therefore lose their
    // login even when no guest account is configured and this call returns false.
    credentialCache.clear();
    if (user.isEmpty() || password.isEmpty())
    {
        juce::Logger::writeToLog("Guest login is not configured");
        postNotice("Guest login is not available: no guest account is configured");
        return false;
    }
    return beginLogin(user, password, true);
}

std::function<bool()> QloUserControl::beginSocialLogin(int provider)
{
    juce::Logger::writeToLog("using social login");
    const auto pairingId = makePairingId ? makePairingId() : makeSecurePairingId();
    {
        // The generation is bumped before the old job is stopped, so any result that job still
        // sends is dropped.
        const juce::ScopedLock guard(lock);
        ++generation;
        state = socialLoginPending;
    }
    // A running login is stopped first; it delivers nothing.
    stopLoginJob();
    auto job = std::make_unique<QloSocialLoginAndGetUserData>(*api, analytics, provider, pairingId,
                                                              socialLoginCallback(), socialTiming);
    // This raw pointer identifies this job, so the cancel function can tell it apart from a later
    // login that has since taken the slot.
    auto* bound = job.get();
    loginThread = std::move(job);

    std::weak_ptr<QloUserControl*> alive = self;
    // Returned to the caller as a cancel action. It returns false once this object is gone, the
    // job has ended or another job has replaced it.
    return [alive, bound]
    {
        auto owner = alive.lock();
        return owner != nullptr && (*owner)->cancelSocialLogin(bound);
    };
}

bool QloUserControl::cancelSocialLogin(QloSocialLoginAndGetUserData* bound)
{
    if (loginThread == nullptr)
        return false;
    juce::Logger::writeToLog("cancel social login");
    if (!loginThread->isThreadRunning() || loginThread.get() != bound)
        return false;
    bound->cancel();
    return true;
}

void QloUserControl::loginWithCachedCredentials()
{
    const auto stored = credentialCache.getCredentials();
    // With no stored refresh token, the state simply becomes loggedOut, and no login thread is
    // started.
    if (stored.refreshToken.isEmpty())
    {
        const juce::ScopedLock guard(lock);
        state = loggedOut;
        return;
    }
    // The login view's timer asks again while the state is still 0; nothing waits here.
    if (!beginLoginWithRefreshToken(stored))
        juce::Logger::writeToLog("beginLoginWithRefreshToken could not proceed waiting...");
}

void QloUserControl::handleLoginResult(const TovralinApi::LoginResultData& result,
                                       const TovralinUserData& user)
{
    switch (result.result)
    {
        // Account data, token, credentials and state change together under the lock. The
        // first-login notice goes out only on an ok result while firstLoginPending is set, and it
        // clears the flag.
        case LoginResult::ok:
        {
            {
                const juce::ScopedLock guard(lock);
                userData.set(user);
                token = {result.expiryMs, result.token};
                credentials = result.credentials;
                state = loggedIn;
            }
            if (firstLoginPending)
            {
                firstLoginPending = false;
                notifyFirstLogin();
            }
            return;
        }
        // No notice is posted here; when login gets this result, negotiateApiVersion has already
        // posted one on each of its failing paths.
        case LoginResult::apiVersionRejected:
        {
            const juce::ScopedLock guard(lock);
            state = loggedOut;
            return;
        }
        default:
        {
            // Any other result posts a notice. For userNotRecognised this is the message that came
            // with the result when there is one, for example "No user found, check for
            // confirmation email" from the nonce step.
            juce::String text = "Login failed";
            if (result.result == LoginResult::userNotRecognised)
                text = result.message.isNotEmpty() ? result.message : juce::String("User not recognised");
            else if (result.result == LoginResult::serverError)
                text = "Server error during login";
            else if (result.result == LoginResult::abandoned)
                text = "Login abandoned";
            const juce::ScopedLock guard(lock);
            postNotice(text);
            state = loggedOut;
            return;
        }
    }
}

void QloUserControl::postNotice(const juce::String& text)
{
    uiAccess.postNotification(QloNotificationData(text, QloNotificationData::kindInfo, {}, {}));
}

// Returns an empty token when not logged in, and a valid held token at once. Otherwise the message
// thread only queues a renewal and gets the token held now, which may be stale. Other threads
// block in refreshAccessToken and get the renewed token.
AccessToken QloUserControl::getAccessToken()
{
    {
        const juce::ScopedLock guard(lock);
        if (state != loggedIn)
        {
            juce::Logger::writeToLog("QloUserControl::getAccessToken() called when !isLoggedIn()");
            return {};
        }
        if (tokenValid(token))
            return token;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        renewInBackground(); // the message thread never waits for the network
    else
        refreshAccessToken();

    const juce::ScopedLock guard(lock);
    return token;
}

void QloUserControl::renewInBackground()
{
    // exchange returns the old flag, so only the first caller queues a job until that job clears
    // the flag again.
    if (backgroundRenewalQueued.exchange(true))
        return;
    std::weak_ptr<QloUserControl*> alive = self;
    const auto handle = async.addJob("QloUserControl token renewal",
                                     [alive]
                                     {
                                         // The pool is shut down before the user control goes
                                         // away.
                                         if (auto owner = alive.lock())
                                         {
                                             (*owner)->refreshAccessToken();
                                             (*owner)->backgroundRenewalQueued.store(false);
                                         }
                                     });
    if (handle.isEmpty())
        backgroundRenewalQueued.store(false); // the pool is shutting down
}

// Returns true when a valid token is held afterwards.
bool QloUserControl::refreshAccessToken()
{
    // One renewal at a time, without holding any lock over the network call: later askers wait
    // for the running one and then take its token.
    {
        // A caller that finds a renewal running waits on renewalDone for at most renewalWaitMs. It
        // then reports whether the token is valid and never sends its own request.
        std::unique_lock<std::mutex> waitGuard(renewalMutex);
        if (renewing)
        {
            renewalDone.wait_for(waitGuard, std::chrono::milliseconds(renewalWaitMs),
                                 [this] { return !renewing; });
            const juce::ScopedLock guard(lock);
            return tokenValid(token);
        }
        renewing = true;
    }
    // Clears renewing and wakes the waiters on every exit below, including the early returns.
    // Waiters are therefore released as soon as this renewal ends rather than after renewalWaitMs.
    struct EndRenewal
    {
        QloUserControl& control;
        ~EndRenewal()
        {
            {
                std::lock_guard<std::mutex> waitGuard(control.renewalMutex);
                control.renewing = false;
            }
            control.renewalDone.notify_all();
        }
    } endRenewal{*this};

    StoredCredentials sent;
    juce::uint64 startedIn;
    {
        const juce::ScopedLock guard(lock);
        // Another renewal may have finished since the flag was taken, so the token is checked
        // again before going to the network.
        if (tokenValid(token))
            return true;
        if (state != loggedIn)
            return false;
        juce::Logger::writeToLog("New Token required");
        // Without a refresh token the session cannot be renewed and ends here. The file is left
        // untouched.
        if (credentials.refreshToken.isEmpty())
        {
            state = loggedOut;
            return false;
        }
        // Copies of the credentials and the generation let the network call run without the lock.
        sent = credentials;
        startedIn = generation.load();
    }

    const auto result = api->refreshSession(sent);

    {
        const juce::ScopedLock guard(lock);
        if (generation.load() != startedIn)
            return false; // logged out (or in again) meanwhile: this answer belongs to no one
        // userNotRecognised ends the session, while apiVersionRejected keeps the state but still
        // drops the token and account data. Both queue logoutUser on the message thread, and
        // logoutUser also empties the file.
        if (result.result == LoginResult::userNotRecognised ||
            result.result == LoginResult::apiVersionRejected)
        {
            if (result.result == LoginResult::userNotRecognised)
                state = loggedOut;
            userData.clear();
            token = {};
            asyncLogout();
            return false;
        }
        // After a server error, or when the session has left loggedIn meanwhile, the old token
        // stays and failure is reported.
        if (result.result != LoginResult::ok || state != loggedIn)
            return false;
        // Memory only: the file keeps the refresh token it holds.
        token = {result.expiryMs, result.token};
        credentials = result.credentials;
    }
    return true;
}

// logoutUser runs later on the message thread, where clearLogin shows the login view. The weak
// copy makes it a no-op if this object is gone by then.
void QloUserControl::asyncLogout()
{
    std::weak_ptr<QloUserControl*> alive = self;
    juce::MessageManager::callAsync(
        [alive]
        {
            if (auto owner = alive.lock())
                (*owner)->logoutUser();
        });
}

// Called by the API after a 401 on a call that carries an auth failure line. It logs out here, and
// emptying the file ends the login of other instances watching it.
void QloUserControl::notifyTokenAuthFail()
{
    juce::Logger::writeToLog("QloUserControl::notifyTokenAuthFail");
    logoutUser();
}

void QloUserControl::logoutUser()
{
    juce::Logger::writeToLog("logoutUser");
    // clearLogin bumps the generation, so logins and renewals still running land nowhere. The
    // cache then removes the file.
    clearLogin();
    credentialCache.clear();
}

void QloUserControl::clearLogin()
{
    const juce::ScopedLock guard(lock);
    ++generation;
    userData.clear();
    token = {};
    credentials = {};
    state = loggedOut;
    uiAccess.showView(QloMainUIInterface::QloLoginView, true);
}

void QloUserControl::credentialsChanged(StoredCredentials stored)
{
    juce::Logger::writeToLog("Credential Cache change detected.");
    // A non-empty token always starts a fresh refresh login. One already running is stopped first,
    // so the claim in beginLoginWithRefreshToken succeeds.
    if (stored.refreshToken.isNotEmpty())
    {
        // A new file means a new login, also for the account already logged in.
        if (loginJobRunning())
        {
            juce::Logger::writeToLog("Attempted concurrent login as a result of credential cache change when "
                                     "another change was in progress. Aborting in favor of this change. ");
            stopLoginJob();
        }
        beginLoginWithRefreshToken(stored);
        return;
    }
    // An emptied file also ends this session, after any running login is stopped, and listeners
    // are told of the logout.
    if (loginJobRunning())
    {
        juce::Logger::writeToLog(
            "Attempted concurrent login as a result of credential cache change when another "
            "change was in progress. Aborting in favor of this change. ");
        stopLoginJob();
    }
    clearLogin();
    notifyLoggedOut();
}

void QloUserControl::credentialsUnreadable()
{
    // An unreadable file is not a logout: the file may be mid-write by another program or
    // damaged, and the session held in memory is still good.
    juce::Logger::writeToLog("Credential cache file unreadable; keeping the current login");
}

void QloUserControl::refreshUserDataAsync()
{
    // currentSession() is captured now, so the answer can be matched to this session when it
    // arrives.
    async.addPoolJob(std::make_unique<RefreshUserInfo>(api, self, currentSession()),
                     "QloUserControl::refreshUserDataAsync()", false);
}

void QloUserControl::refreshWithNewUserDetails(const TovralinUserData& fresh)
{
    refreshWithNewUserDetails(fresh, currentSession());
}

void QloUserControl::refreshWithNewUserDetails(const TovralinUserData& fresh, juce::uint64 session)
{
    if (session != currentSession())
    {
        // Fetched for the account logged in before: its e-mail says nothing about this one.
        juce::Logger::writeToLog("QloUserControl::refreshWithNewUserDetails - record of an earlier session, "
                                 "dropped");
        return;
    }
    if (!fresh.valid)
    {
        // A failed fetch says nothing about the account: keep the user logged in.
        juce::Logger::writeToLog("QloUserControl::refreshWithNewUserDetails - user data not available");
        return;
    }
    // A changed e-mail logs the user out, which also empties the file, instead of storing the
    // fetched data.
    const auto held = userData.get();
    if (fresh.email != held.email)
    {
        juce::Logger::writeToLog("QloUserControl::refreshWithNewUserDetails - email changed");
        logoutUser();
        return;
    }
    const juce::ScopedLock guard(lock);
    if (state != loggedIn)
        return; // logged out while the fetch ran
    userData.set(fresh);
}

// Uses the holder's own lock, not this object's. Example: 10 points and a cost of 3 leave 7 and
// fetch fresh account data; 2 points and a cost of 5 set 0 and fetch nothing.
void QloUserControl::purchaseCompleted(juce::int32 cost)
{
    auto* holder = &userData;
    bool refresh = false;
    {
        const juce::ScopedLock guard(holder->lock);
        if (holder->data.availablePoints < cost)
        {
            juce::Logger::writeToLog("Insufficient points despite sale proceeding.");
            holder->data.availablePoints = 0;
        }
        else
        {
            holder->data.availablePoints = juce::jmax(0, holder->data.availablePoints - cost);
            refresh = true;
        }
    }
    if (refresh)
        refreshUserDataAsync();
}

void QloUserControl::setPurchaseMarks(BuyOperation::Bookkeeping marks)
{
    // Each mark runs only while the owner behind marks.alive still exists. An empty mark stays
    // empty.
    const auto guarded = [owner = marks.alive](BuyOperation::MarkOwned mark) -> BuyOperation::MarkOwned
    {
        if (!mark)
            return {};
        return [owner, mark](const juce::String& loopId, const juce::String& newAudioUrl)
        {
            if (owner.lock() != nullptr)
                mark(loopId, newAudioUrl);
        };
    };
    purchaseMarks.markOnMatches = guarded(std::move(marks.markOnMatches));
    purchaseMarks.markOnFavourites = guarded(std::move(marks.markOnFavourites));
    purchaseMarks.markOnDragHistory = guarded(std::move(marks.markOnDragHistory));
}

QloAsyncTaskHandle QloUserControl::buy(const juce::String& loopId, BuyOperation::Callback callback,
                                       juce::int32 cost)
{
    // Works on a copy, so the held marks are not changed. The copy gets a completion hook through
    // a weak self, so a purchase that finishes after this object is gone changes no points.
    auto book = purchaseMarks;
    std::weak_ptr<QloUserControl*> weak = self;
    book.purchaseCompleted = [weak](juce::int32 points)
    {
        if (auto owner = weak.lock())
            (*owner)->purchaseCompleted(points);
    };
    book.alive = self;
    return queueBuyOperation(
        async, std::make_unique<BuyOperation>(*api, std::move(book), loopId, cost, std::move(callback)));
}

void QloUserControl::addListener(Listener* listener)
{
    const juce::ScopedLock guard(listenerLock);
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void QloUserControl::removeListener(Listener* listener)
{
    const juce::ScopedLock guard(listenerLock);
    listeners.removeFirstMatchingValue(listener);
}

// Walks from last to first and clamps the index to the current size before each call, so a
// listener may remove itself. listenerLock stays held during the calls.
void QloUserControl::notifyFirstLogin()
{
    const juce::ScopedLock guard(listenerLock);
    for (int i = listeners.size(); --i >= 0;)
    {
        i = juce::jmin(i, listeners.size() - 1);
        if (i < 0)
            break;
        listeners.getUnchecked(i)->firstLoginCompleted();
    }
}

void QloUserControl::notifyLoggedOut()
{
    const juce::ScopedLock guard(listenerLock);
    for (int i = listeners.size(); --i >= 0;)
    {
        i = juce::jmin(i, listeners.size() - 1);
        if (i < 0)
            break;
        listeners.getUnchecked(i)->userLoggedOut();
    }
}
