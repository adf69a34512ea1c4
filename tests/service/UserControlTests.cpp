// The user control and its login jobs against the stand-in: every login kind's results and
// notices, the request sequences, token renewal, logout races, two instances on one cache file,
// and the state table.
#include "AccountTestSupport.h"

#include <thread>

namespace
{
// Drives QloUserControl through AccountInstance objects wired to the fixture's standIn, settings
// and a credential cache file. After each event it checks the login state, the request paths, the
// notices, the held user record and the cache file. Logins run as jobs whose results are applied
// while the message loop is pumped, so tests start one and then pump through settled() or
// pumpUntil until the state leaves loggingIn and socialLoginPending. Failures and delays are
// injected per path with setFailure or replaced routes, and recorded requests are cleared before
// each part that counts them. A second AccountInstance on the same file, or a direct
// credentialsChanged call, reaches the paths taken when the cache changes underneath.
const juce::String userEmail = "user@example.test";
const juce::String userPassword = "secret-password";

class UserControlTest : public AccountFixture
{
protected:
    // The stored user and pass are removed before the instance is built, and the recorded requests
    // are cleared last, so tests count only the requests they cause themselves.
    void SetUp() override
    {
        AccountFixture::SetUp();
        settings.properties.removeValue(QloSettings::Keys::user);
        settings.properties.removeValue(QloSettings::Keys::pass);
        a = std::make_unique<AccountInstance>(standIn, config, settings, cacheFile());
        a->userControl.socialTiming = {1500, 100};
        standIn.clearRequests();
    }
    void TearDown() override
    {
        // Releases the instance before the base teardown, so it goes away before anything the
        // fixture tears down.
        a.reset();
        AccountFixture::TearDown();
    }

    // Pumps until the instance's login has delivered (state left 2 and 3).
    bool settled(AccountInstance& i, int timeoutMs = 10000)
    {
        return pumpUntil(
            [&]
            {
                const auto s = i.userControl.getLoginState();
                return s != QloUserControl::loggingIn && s != QloUserControl::socialLoginPending;
            },
            timeoutMs);
    }

    std::unique_ptr<AccountInstance> a;
};

// Turns a brace list into a StringArray so it compares directly with requestPaths().
juce::StringArray paths(std::initializer_list<const char*> list)
{
    juce::StringArray result;
    for (auto* p : list)
        result.add(p);
    return result;
}
} // namespace

TEST_F(UserControlTest, PasswordLoginSucceedsInItsRequestOrderAndCachesTheAccount)
{
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggingIn);
    ASSERT_TRUE(settled(*a));

    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedIn);
    // Version checks come first, the nonce comes before the login call, and the user record and an
    // analytics call follow the successful login.
    EXPECT_EQ(requestPaths(), paths({"version", "plugin_version", "v5/auth/getNonce", "v5/auth/login",
                                     "v5/getUser", "v5/pluginAnalytics"}));
    const auto user = a->userData.get();
    EXPECT_TRUE(user.valid);
    EXPECT_FALSE(user.isGuest);
    EXPECT_EQ(user.email, userEmail);
    EXPECT_TRUE(a->userControl.hasValidToken());
    EXPECT_EQ(a->listener.firstLogins, 1);
    EXPECT_TRUE(a->mainUI.notifications.empty());

    // The file now holds a refresh token the service accepts; nothing secret reached the log.
    QloCredentialCache reader(cacheFile(), 600000);
    EXPECT_EQ(reader.getCredentials().username, userEmail);
    EXPECT_TRUE(standIn.isRefreshTokenValid(reader.getCredentials().refreshToken, userEmail));
    EXPECT_FALSE(log.text().contains(userPassword));
    EXPECT_FALSE(log.text().contains(reader.getCredentials().refreshToken));
    // substring(6) drops the six-character "token:" prefix, so the check looks for the bare token
    // text.
    EXPECT_FALSE(log.text().contains(a->userControl.getAccessToken().token.substring(6)));
    EXPECT_TRUE(log.text().contains("Begin new login"));
    // The begin-login line is logged, but it must not name the account.
    for (const auto& line : log.lines())
        if (line.startsWith("Begin new login"))
            EXPECT_FALSE(line.contains(userEmail)) << line;
}

TEST_F(UserControlTest, PasswordLoginFailuresGiveTheirNotices)
{
    struct Case
    {
        const char* name;
        juce::String user, password;
        StandInFailure failure;
        const char* failurePath;
        juce::String notice; // empty: none
    };
    // Every case must end in loggedOut with no record and no cache file, and with at most one info
    // notice; the version-rejected case expects none.
    const Case cases[] = {
        {"wrong password", userEmail, "nope", StandInFailure::none, "", "User details not recognized"},
        {"unknown user", "nobody@example.test", "x", StandInFailure::none, "",
         "No user found, check for confirmation email"},
        {"service error", userEmail, userPassword, StandInFailure::http500, "auth/login",
         "Server error during login"},
        {"malformed answer", userEmail, userPassword, StandInFailure::malformedJson, "auth/login",
         "Server error during login"},
        {"malformed nonce", userEmail, userPassword, StandInFailure::malformedJson, "auth/getNonce",
         "Server error during login"},
        {"no user record", userEmail, userPassword, StandInFailure::http500, "getUser",
         "Server error during login"},
        {"version rejected", userEmail, userPassword, StandInFailure::none, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool versionRejected = juce::String(c.name) == "version rejected";
        if (versionRejected)
            standIn.setVersionAnswer({{"current", "v6"}, {"active", {"v6"}}});
        standIn.setFailure(c.failure, c.failurePath);
        a->mainUI.notifications.clear();

        ASSERT_TRUE(a->userControl.beginLogin(c.user, c.password, false));
        ASSERT_TRUE(settled(*a));
        // A short extra pump, so any notice posted after the state settled is included in the
        // count.
        pumpFor(20);
        EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedOut);
        EXPECT_FALSE(a->userData.get().valid);
        EXPECT_FALSE(cacheFile().exists());
        if (c.notice.isEmpty())
        {
            EXPECT_TRUE(a->mainUI.notifications.empty());
        }
        else
        {
            ASSERT_EQ(a->mainUI.notifications.size(), 1u);
            EXPECT_EQ(a->mainUI.notifications[0].message, c.notice);
            EXPECT_EQ(a->mainUI.notifications[0].kind, QloNotificationData::kindInfo);
        }
        if (versionRejected)
        {
            EXPECT_FALSE(requestPaths().contains("v5/auth/getNonce"));
        }
        standIn.setFailure(StandInFailure::none);
        // The version answer is never reset here; version rejected is the last case, so any case
        // added after it would also see only v6.
        standIn.clearRequests();
    }
    // None of the failed logins may count as a first login.
    EXPECT_EQ(a->listener.firstLogins, 0);
}

TEST_F(UserControlTest, GuestLoginUsesTheConfiguredAccountAndNeverWritesTheCache)
{
    // An account is cached beforehand, so the test can see the guest login remove it.
    a->cache.store({"ref-old", userEmail});
    // Not configured: a clear refusal, and the cache is cleared all the same.
    if (QloSettings::buildDefaultGuestUser().isEmpty() || QloSettings::buildDefaultGuestPassword().isEmpty())
    {
        EXPECT_FALSE(a->userControl.beginGuestLogin());
        pumpFor(20);
        EXPECT_TRUE(
            a->mainUI.messages().contains("Guest login is not available: no guest account is configured"));
        EXPECT_FALSE(cacheFile().exists());
        a->cache.store({"ref-old", userEmail});
    }

    // With user and pass present in settings, beginGuestLogin is expected to go ahead whatever the
    // build defaults are.
    settings.properties.setValue(QloSettings::Keys::user, "guest@example.test");
    settings.properties.setValue(QloSettings::Keys::pass, "guest-password");
    ASSERT_TRUE(a->userControl.beginGuestLogin());
    // The file is already gone straight after the call, before the job finishes, and it must stay
    // gone after success.
    EXPECT_FALSE(cacheFile().exists());
    ASSERT_TRUE(settled(*a));
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedIn);
    EXPECT_TRUE(a->userData.get().isGuest);
    EXPECT_FALSE(cacheFile().exists());
    EXPECT_FALSE(log.text().contains("guest-password"));
}

TEST_F(UserControlTest, KindOfLoginDecidesTheGuestFlag)
{
    // The job's kind overrides the role the service reports.
    ASSERT_TRUE(a->userControl.beginLogin("guest@example.test", "guest-password", false));
    ASSERT_TRUE(settled(*a));
    EXPECT_FALSE(a->userData.get().isGuest);
}

TEST_F(UserControlTest, CachedCredentialsLogInSilentlyOrFail)
{
    // Nothing cached: straight to logged out, nothing sent.
    a->userControl.loginWithCachedCredentials();
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedOut);
    EXPECT_TRUE(standIn.getRequests().empty());

    // A good refresh token from an earlier session.
    const auto first = a->api.login(userEmail, userPassword);
    ASSERT_EQ(first.result, LoginResult::ok);
    {
        AccountInstance b(standIn, config, settings, cacheFile("seed.usr"));
        b.cache.store(first.credentials);
    }
    AccountInstance c(standIn, config, settings, cacheFile("seed.usr"));
    standIn.clearRequests();
    c.userControl.loginWithCachedCredentials();
    // The state becomes loggingIn synchronously; in the request order the refresh call replaces
    // the nonce and login steps.
    EXPECT_EQ(c.userControl.getLoginState(), QloUserControl::loggingIn);
    ASSERT_TRUE(settled(c));
    EXPECT_EQ(c.userControl.getLoginState(), QloUserControl::loggedIn);
    EXPECT_EQ(requestPaths(), paths({"version", "plugin_version", "v5/auth/refreshsession", "v5/getUser",
                                     "v5/pluginAnalytics"}));
    EXPECT_FALSE(c.userData.get().isGuest);
    EXPECT_TRUE(log.text().contains("Begin new login for existing user refresh token"));
    for (const auto& line : log.lines())
        if (line.startsWith("Begin new login"))
            EXPECT_FALSE(line.contains(userEmail)) << line;

    // A token the service does not know.
    AccountInstance d(standIn, config, settings, cacheFile("bad.usr"));
    // d writes a refresh token the standIn does not know, and e is a fresh instance reading that
    // file.
    d.cache.store({"ref-unknown", userEmail});
    AccountInstance e(standIn, config, settings, cacheFile("bad.usr"));
    e.userControl.loginWithCachedCredentials();
    ASSERT_TRUE(settled(e));
    pumpFor(20);
    EXPECT_EQ(e.userControl.getLoginState(), QloUserControl::loggedOut);
    // Exactly one message: the text the state table expects for result code 1 without a message of
    // its own.
    EXPECT_EQ(e.mainUI.messages(), juce::StringArray("User not recognised"));

    // The service no longer takes this API version: no refresh call at all.
    standIn.setVersionAnswer({{"current", "v6"}, {"active", {"v6"}}});
    standIn.clearRequests();
    AccountInstance f(standIn, config, settings, cacheFile("seed.usr"));
    f.userControl.loginWithCachedCredentials();
    ASSERT_TRUE(settled(f));
    EXPECT_EQ(f.userControl.getLoginState(), QloUserControl::loggedOut);
    EXPECT_FALSE(requestPaths().contains("v5/auth/refreshsession"));
    pumpFor(20);
    // A rejected version ends the cached login silently, unlike an unknown token.
    EXPECT_TRUE(f.mainUI.notifications.empty());
}

TEST_F(UserControlTest, SecondLoginWhileOneRunsIsRefused)
{
    // getNonce is held for 800 ms, so the first job is still in loggingIn when the second call is
    // made.
    standIn.setFailure(StandInFailure::slowAnswer, "auth/getNonce", 800);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    // The second call is refused, and the running login's state is left unchanged.
    EXPECT_FALSE(a->userControl.beginLogin(userEmail, userPassword, false));
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggingIn);
    standIn.setFailure(StandInFailure::none);
    ASSERT_TRUE(settled(*a));
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedIn);
}

TEST_F(UserControlTest, LoginThatCompletesAfterALogoutIsDropped)
{
    standIn.setFailure(StandInFailure::slowAnswer, "auth/login", 600);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(standIn.waitForRequests(3, 5000)); // the login request is on its way
    a->userControl.logoutUser();
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedOut);
    standIn.setFailure(StandInFailure::none);

    // The job still finishes and delivers; the result must not log the user back in.
    ASSERT_TRUE(pumpUntil([&] { return requestPaths().contains("v5/pluginAnalytics"); }, 5000));
    pumpFor(200);
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedOut);
    EXPECT_FALSE(a->userData.get().valid);
    EXPECT_FALSE(cacheFile().exists());
    EXPECT_EQ(a->listener.firstLogins, 0);
}

TEST_F(UserControlTest, SocialLoginCompletesInTheBrowser)
{
    // Arranged before the login starts, so the completion is in place when polling begins.
    a->completeSocialLoginAs(userEmail);
    auto cancel = a->userControl.beginSocialLogin(1);
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::socialLoginPending);
    ASSERT_TRUE(settled(*a));
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedIn);
    EXPECT_TRUE(a->lastBrowserAddress.endsWith("/GL"));

    // The pairing id: 8 characters of the URL-safe alphabet, announced then polled.
    const auto requests = standIn.getRequests();
    juce::String pairingId;
    for (const auto& r : requests)
        if (r.path.endsWith("auth/storeSocialLoginToken"))
            pairingId = r.fields["pluginId"];
    EXPECT_EQ(pairingId.length(), 8);
    // 8 characters drawn from 65 allowed ones: 52 letters, 10 digits, and the dot, underscore and
    // hyphen.
    EXPECT_TRUE(pairingId.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-"));
    EXPECT_EQ(requestPaths(), paths({"version", "plugin_version", "v5/auth/storeSocialLoginToken",
                                     "v5/auth/checkSocialLogin", "v5/getUser", "v5/pluginAnalytics"}));
    // cancel() returns false once the login is over; it returns true only while the login still
    // runs.
    EXPECT_FALSE(cancel()); // over already
    // A non-guest social account is cached for the other instances.
    EXPECT_TRUE(cacheFile().existsAsFile());
}

TEST_F(UserControlTest, SocialLoginFailures)
{
    struct Case
    {
        const char* name;
        bool browserAccepts;
        bool complete;
        bool cancel;
        StandInFailure failure;
        const char* failurePath;
        juce::String notice;
        juce::String webBase = {};
    };
    // Only never completed and cancelled end in Login abandoned, and only those two send one
    // request carrying lastCall=true.
    const Case cases[] = {
        {"never completed", true, false, false, StandInFailure::none, "", "Login abandoned"},
        {"cancelled", true, false, true, StandInFailure::none, "", "Login abandoned"},
        {"browser refused", false, false, false, StandInFailure::none, "", "Login failed"},
        {"pairing refused", true, false, false, StandInFailure::http500, "storeSocialLoginToken",
         "Server error during login"},
        {"user fetch failed", true, true, false, StandInFailure::http500, "getUser",
         "Server error during login"},
        // The page would carry the pairing id in the clear: it is never opened.
        {"page not over https", true, false, false, StandInFailure::none, "", "Login failed",
         "http://web.example.test/"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        a->browserAccepts = c.browserAccepts;
        a->completeSocialLoginAs(c.complete ? userEmail : juce::String());
        standIn.setFailure(c.failure, c.failurePath);
        a->mainUI.notifications.clear();
        a->lastBrowserAddress.clear();
        config.webBase = c.webBase;
        standIn.clearRequests();

        const auto started = juce::Time::getMillisecondCounter();
        auto cancel = a->userControl.beginSocialLogin(0);
        if (c.cancel)
        {
            // The cancel comes only after the first poll, so it lands inside the polling loop
            // rather than before it.
            ASSERT_TRUE(pumpUntil([&] { return requestPaths().contains("v5/auth/checkSocialLogin"); }, 5000));
            EXPECT_TRUE(cancel());
        }
        ASSERT_TRUE(settled(*a));
        pumpFor(20);
        EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggedOut);
        EXPECT_EQ(a->mainUI.messages(), juce::StringArray(c.notice));
        if (c.webBase.isNotEmpty())
            EXPECT_TRUE(a->lastBrowserAddress.isEmpty()) << a->lastBrowserAddress;
        const auto finishes = standIn.getRequests();
        int lastCalls = 0;
        for (const auto& r : finishes)
            lastCalls += r.fields["lastCall"] == "true" ? 1 : 0;
        // A lastCall request goes out only when polling is abandoned; refusals and failures send
        // none.
        EXPECT_EQ(lastCalls, c.notice == "Login abandoned" ? 1 : 0);
        if (c.cancel)
        {
            EXPECT_LT(juce::Time::getMillisecondCounter() - started, 1400u); // did not wait out the limit
        }
        // Polling is bounded: the limit plus one poll interval and the calls.
        EXPECT_LT(juce::Time::getMillisecondCounter() - started, 5000u);
        standIn.setFailure(StandInFailure::none);
    }
}

TEST_F(UserControlTest, SocialLoginStopsARunningPasswordLogin)
{
    // The password login is held at its nonce request (the social login asks for none), so the
    // social login provably starts while it runs.
    standIn.setFailure(StandInFailure::slowAnswer, "auth/getNonce", 30000);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(pumpUntil([&] { return requestPaths().contains("v5/auth/getNonce"); }, 10000));
    // An empty account name leaves the social login uncompleted, so it ends in Login abandoned.
    a->completeSocialLoginAs({});
    a->userControl.beginSocialLogin(2);
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::socialLoginPending);
    ASSERT_TRUE(settled(*a));
    // The nonce delay is lifted only after the social login has settled.
    standIn.setFailure(StandInFailure::none);
    // No login request was recorded, so the held password job never got past its nonce step.
    EXPECT_FALSE(requestPaths().contains("v5/auth/login")); // the password login was stopped
    EXPECT_EQ(a->mainUI.messages(), juce::StringArray("Login abandoned"));
}

TEST_F(UserControlTest, TokenIsRenewedBeforeExpiryAndEveryCallCarriesAFreshOne)
{
    // 60000 ms of life; at +51000 ms only 9000 ms remain, which is under the 10 s margin.
    standIn.setTokenLifetimeMs(60000);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    const auto first = a->userControl.getAccessToken();
    standIn.setTokenLifetimeMs(600000); // renewed tokens outlast the clock moves below

    // 51 s later the token has less than 10 s left: the next worker asking renews it, once,
    // however many ask at the same moment.
    std::atomic<juce::int64> offset{51000};
    a->userControl.clock = [&] { return juce::Time::currentTimeMillis() + offset.load(); };
    EXPECT_FALSE(a->userControl.hasValidToken());
    standIn.clearRequests();
    // Four threads ask at the same moment; exactly one refreshsession request is recorded, and all
    // four get the same new token.
    std::vector<AccessToken> got(4);
    std::vector<std::thread> askers;
    for (size_t i = 0; i < got.size(); ++i)
        askers.emplace_back([&, i] { got[i] = a->userControl.getAccessToken(); });
    for (auto& t : askers)
        t.join();
    EXPECT_EQ(requestPaths(), paths({"v5/auth/refreshsession"}));
    for (const auto& t : got)
    {
        EXPECT_NE(t.token, first.token);
        EXPECT_EQ(t.token, got[0].token);
    }
    EXPECT_TRUE(a->api.getUserData(got[0]).value.valid); // the service takes the renewed token

    // On the message thread the renewal runs in the background; the caller does not wait: it
    // gets the old token while the service still holds back the renewal's answer.
    standIn.setTokenLifetimeMs(1200000);
    // The renewed token had 600000 ms of life, so at +595000 about 5000 ms remain and this call
    // must renew.
    offset = 595000;
    standIn.setFailure(StandInFailure::slowAnswer, "auth/refreshsession", 3000);
    // Called from the test body, on the message thread, so it returns the old token at once while
    // the renewal waits 3000 ms at the standIn.
    const auto stale = a->userControl.getAccessToken();
    EXPECT_EQ(stale.token, got[0].token);
    // Pumping lets the background renewal's result be applied.
    ASSERT_TRUE(pumpUntil([&] { return a->userControl.hasValidToken(); }, 15000));
    const auto renewed = a->userControl.getAccessToken();
    EXPECT_NE(renewed.token, got[0].token);

    // A call made from a worker near the expiry goes out with the renewed token, not the old one.
    // The renewed token outlives the clock below, so no further renewal replaces it.
    standIn.setFailure(StandInFailure::none);
    standIn.setTokenLifetimeMs(2400000);
    // About 5000 ms remain of the 1200000 ms token, so the worker's getUser call renews it first.
    offset = 1195000;
    standIn.clearRequests();
    a->userControl.refreshUserDataAsync();
    ASSERT_TRUE(pumpUntil([&] { return requestPaths().contains("v5/getUser"); }, 5000));
    const auto requests = standIn.getRequests();
    ASSERT_EQ(requestPaths(), paths({"v5/auth/refreshsession", "v5/getUser"}));
    // Rebuilds the header line from the recorded token value, in the same form as
    // AccessToken::token, so the two compare directly.
    const auto sent = "token:" + requests[1].header("token");
    // It differs from the token renewed earlier, so the getUser call carried the newer renewal.
    EXPECT_NE(sent, renewed.token);
    EXPECT_TRUE(a->userControl.hasValidToken());
    EXPECT_EQ(a->userControl.getAccessToken().token, sent);
    pumpFor(20);
    EXPECT_EQ(requestPaths(), paths({"v5/auth/refreshsession", "v5/getUser"})); // nothing renewed again
    EXPECT_TRUE(a->userControl.isLoggedIn());
}

TEST_F(UserControlTest, RenewalsAndRefreshLoginsNeverRewriteTheCacheFile)
{
    standIn.setTokenLifetimeMs(60000);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    const auto written = cacheFile().loadFileAsString();
    const auto writtenAt = cacheFile().getLastModificationTime();
    const auto before = QloCredentialCache(cacheFile(), 600000).getCredentials();

    // The renewal's answer carries another refresh token: kept in memory only.
    a->userControl.clock = [] { return juce::Time::currentTimeMillis() + 51000; };
    // The call runs on a worker thread, so it waits for the renewal; 9000 ms are left of the 60000
    // ms token.
    std::thread([&] { a->userControl.getAccessToken(); }).join();
    ASSERT_TRUE(requestPaths().contains("v5/auth/refreshsession"));
    pumpFor(200);
    EXPECT_EQ(cacheFile().loadFileAsString(), written);
    // The modification time must be unchanged too, so even rewriting the same text would fail this
    // check.
    EXPECT_EQ(cacheFile().getLastModificationTime(), writtenAt);
    // The refresh token in the file still works, even though the renewal answer carried another
    // one.
    EXPECT_TRUE(standIn.isRefreshTokenValid(before.refreshToken, userEmail)); // still good for the file
    a->userControl.clock = nullptr;

    // A second instance logs in from the file; its answer's new refresh token is not stored either.
    AccountInstance b(standIn, config, settings, cacheFile());
    b.userControl.loginWithCachedCredentials();
    ASSERT_TRUE(settled(b));
    EXPECT_TRUE(b.userControl.isLoggedIn());
    pumpFor(200);
    EXPECT_EQ(cacheFile().loadFileAsString(), written);
    EXPECT_EQ(cacheFile().getLastModificationTime(), writtenAt);
}

TEST_F(UserControlTest, AChangedFileLogsInAgainEvenForTheSameAccount)
{
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    // A second login gives new credentials for the same account.
    const auto fresh = a->api.login(userEmail, userPassword);
    ASSERT_EQ(fresh.result, LoginResult::ok);
    standIn.clearRequests();

    // The same username with a new refresh token still starts a refresh login rather than being
    // treated as unchanged.
    a->userControl.credentialsChanged(fresh.credentials);
    EXPECT_EQ(a->userControl.getLoginState(), QloUserControl::loggingIn);
    ASSERT_TRUE(settled(*a));
    EXPECT_TRUE(a->userControl.isLoggedIn());
    EXPECT_TRUE(requestPaths().contains("v5/auth/refreshsession"));
}

TEST_F(UserControlTest, UserDataRefreshTakesTheFreshRecordAsItComes)
{
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    ASSERT_FALSE(a->userData.get().isGuest);

    // The service now reports the account as a guest with other points: taken whole.
    a->userControl.refreshWithNewUserDetails({SubscriptionStatus::canceled, true, 3, userEmail, true});
    const auto held = a->userData.get();
    EXPECT_TRUE(held.isGuest);
    EXPECT_EQ(held.subscription, SubscriptionStatus::canceled);
    EXPECT_EQ(held.availablePoints, 3);
    EXPECT_TRUE(a->userControl.isLoggedIn());

    a->userControl.refreshWithNewUserDetails({SubscriptionStatus::active, false, 4, userEmail, true});
    EXPECT_FALSE(a->userData.get().isGuest);
    EXPECT_EQ(a->userData.get().availablePoints, 4);
}

TEST_F(UserControlTest, UserDataFetchedForAnEarlierSessionIsDropped)
{
    // Logged in as the guest account, the user record is fetched again; the service holds that
    // answer back while another instance's login arrives through the cache file and completes.
    ASSERT_TRUE(a->userControl.beginLogin("guest@example.test", "guest-password", true));
    ASSERT_TRUE(settled(*a));
    std::atomic<int> fetches{0};
    // The first getUser answer is held for 2000 ms and reports the guest account; every later
    // answer reports userEmail as a normal user.
    standIn.addRoute("GET", "/api/v5/getUser",
                     [&fetches](const StandInRequest&)
                     {
                         if (fetches++ == 0)
                         {
                             juce::Thread::sleep(2000);
                             return StandInResponse::json(
                                 200, {{"data", {{"email", "guest@example.test"}, {"role", "guest"}}}});
                         }
                         return StandInResponse::json(
                             200, {{"data", {{"email", userEmail.toStdString()}, {"role", "user"}}}});
                     });
    standIn.clearRequests();
    a->userControl.refreshUserDataAsync();
    // The held request has reached the standIn before the new credentials arrive.
    ASSERT_TRUE(standIn.waitForRequests(1, 5000));

    const auto other = a->api.login(userEmail, userPassword);
    ASSERT_EQ(other.result, LoginResult::ok);
    a->cache.store(other.credentials); // as the other instance writes it
    a->userControl.credentialsChanged(other.credentials);
    ASSERT_TRUE(settled(*a));
    ASSERT_EQ(a->userData.get().email, userEmail);

    // The guest record arrives late: it is not the new account's, and it logs nobody out.
    ASSERT_TRUE(pumpUntil([&] { return log.text().contains("refreshWithNewUserDetails"); }, 10000));
    pumpFor(200);
    EXPECT_TRUE(a->userControl.isLoggedIn());
    EXPECT_EQ(a->userData.get().email, userEmail);
    EXPECT_TRUE(cacheFile().existsAsFile());
}

TEST_F(UserControlTest, RenewalRefusalsLogOut)
{
    standIn.setTokenLifetimeMs(60000);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    a->userControl.clock = [] { return juce::Time::currentTimeMillis() + 51000; };

    // The service no longer knows the refresh token (400): logged out at once, file deleted
    // by the posted logout.
    standIn.addRoute("POST", "/api/v5/auth/refreshsession",
                     [](const StandInRequest&) {
                         return StandInResponse::json(400, {{"message", "no"}});
                     });
    AccessToken got;
    // On a worker thread the call waits for the renewal, and it returns an empty token.
    std::thread([&] { got = a->userControl.getAccessToken(); }).join();
    EXPECT_TRUE(got.token.isEmpty());
    EXPECT_FALSE(a->userControl.isLoggedIn());
    // The file is deleted later, once the posted logout runs under the pump.
    ASSERT_TRUE(pumpUntil([&] { return !cacheFile().exists(); }, 2000));
}

TEST_F(UserControlTest, RenewalThatOutlastsANewLoginLeavesTheNewAccountAlone)
{
    // Logged in as the guest account; the renewal of its token hangs at the service while another
    // instance's login arrives through the cache file and completes here first.
    standIn.setTokenLifetimeMs(600000);
    ASSERT_TRUE(a->userControl.beginLogin("guest@example.test", "guest-password", true));
    ASSERT_TRUE(settled(*a));
    // About 5000 ms remain of the guest token's 600000 ms, so the call below renews it.
    std::atomic<juce::int64> offset{595000};
    a->userControl.clock = [&] { return juce::Time::currentTimeMillis() + offset.load(); };
    standIn.setFailure(StandInFailure::slowAnswer, "auth/refreshsession", 3000);
    standIn.clearRequests();
    std::thread renewal([&] { a->userControl.getAccessToken(); });
    ASSERT_TRUE(standIn.waitForRequests(1, 5000));
    // Once the renewal request has arrived, the clock goes back to real time, so the new account's
    // token is not itself renewed.
    offset = 0;

    standIn.setFailure(StandInFailure::none);
    const auto other = a->api.login(userEmail, userPassword);
    ASSERT_EQ(other.result, LoginResult::ok);
    a->userControl.credentialsChanged(other.credentials);
    ASSERT_TRUE(settled(*a));
    ASSERT_TRUE(a->userControl.isLoggedIn());
    // Joined only after the new login has settled, so the late renewal finishes against the new
    // session.
    renewal.join();
    pumpFor(200);

    // The guest session's late renewal neither replaces the new token nor logs anybody out.
    EXPECT_TRUE(a->userControl.isLoggedIn());
    EXPECT_EQ(a->userData.get().email, userEmail);
    EXPECT_EQ(a->api.getUserData(a->userControl.getAccessToken()).value.email, userEmail);
}

TEST_F(UserControlTest, ServerErrorDuringRenewalKeepsTheUserLoggedIn)
{
    standIn.setTokenLifetimeMs(60000);
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    const auto held = a->userControl.getAccessToken();
    a->userControl.clock = [] { return juce::Time::currentTimeMillis() + 51000; };
    // A 500 answer, unlike the 400 above, keeps the old token, the login and the file.
    standIn.setFailure(StandInFailure::http500, "auth/refreshsession");
    AccessToken got;
    std::thread([&] { got = a->userControl.getAccessToken(); }).join();
    EXPECT_EQ(got.token, held.token); // the old token; the calls refuse it themselves
    EXPECT_TRUE(a->userControl.isLoggedIn());
    EXPECT_TRUE(cacheFile().exists());
}

TEST_F(UserControlTest, TwoInstancesFollowEachOtherThroughTheCacheFile)
{
    auto b = std::make_unique<AccountInstance>(standIn, config, settings, cacheFile(), 150);
    // Nothing is cached yet, so b goes straight to loggedOut.
    b->userControl.loginWithCachedCredentials();
    EXPECT_EQ(b->userControl.getLoginState(), QloUserControl::loggedOut);

    // A logs in: B logs in within one polling period of its own.
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    const auto writtenByA = a->cache.getCredentials();
    ASSERT_TRUE(pumpUntil([&] { return b->userControl.isLoggedIn(); }, 3000));
    EXPECT_EQ(b->userData.get().email, userEmail);
    EXPECT_EQ(b->listener.firstLogins, 1);

    // B's refresh login leaves the file as A wrote it, so A has nothing to follow and the two
    // settle (no instance keeps rewriting the file).
    for (int i = 0; i < 3; ++i)
    {
        pumpFor(200);
        a->cache.poll();
    }
    standIn.clearRequests();
    const auto settledText = cacheFile().loadFileAsString();
    for (int i = 0; i < 5; ++i)
    {
        pumpFor(200);
        a->cache.poll();
    }
    EXPECT_EQ(cacheFile().loadFileAsString(), settledText);
    EXPECT_TRUE(standIn.getRequests().empty());
    EXPECT_TRUE(a->userControl.isLoggedIn());
    (void)writtenByA;

    // A corrupt file logs nobody out.
    cacheFile().replaceWithText("<TovralinIdentity refresh");
    // The modification time is moved 5 s ahead, so the next poll sees a changed file.
    cacheFile().setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(5));
    for (int i = 0; i < 3; ++i)
    {
        pumpFor(200);
        a->cache.poll();
    }
    EXPECT_TRUE(a->userControl.isLoggedIn());
    EXPECT_TRUE(b->userControl.isLoggedIn());

    // A logs out: B follows, with the login view and its listener told.
    b->mainUI.views.clear();
    a->userControl.logoutUser();
    // logoutUser deletes the file synchronously; b notices only on its next poll.
    EXPECT_FALSE(cacheFile().exists());
    ASSERT_TRUE(pumpUntil([&] { return !b->userControl.isLoggedIn(); }, 3000));
    EXPECT_EQ(b->listener.loggedOut, 1);
    ASSERT_TRUE(pumpUntil([&] { return !b->mainUI.views.empty(); }, 1000));
    EXPECT_EQ(b->mainUI.views.back(), QloMainUIInterface::QloLoginView);
    b.reset();
}

TEST_F(UserControlTest, StateTableOverEvents)
{
    using S = QloUserControl::LoginState;
    // Builds a success result whose expiry is 3600000 ms, one hour, ahead.
    auto ok = []
    {
        return TovralinApi::LoginResultData{
            LoginResult::ok, juce::Time::currentTimeMillis() + 3600000, "token:t", {"r", "u@x"}, {}};
    };
    // Builds a failed result with only a numeric code and an optional message.
    auto code = [](juce::int32 c, juce::String m = {})
    {
        TovralinApi::LoginResultData r;
        r.result = c;
        r.message = m;
        return r;
    };
    TovralinUserData validUser{SubscriptionStatus::active, false, 5, "u@x", true};

    struct Row
    {
        const char* name;
        bool startLoggedIn;
        std::function<void(QloUserControl&)> event;
        S expected;
        juce::String notice;
    };
    // Notices by code: 1 shows its own text, or User not recognised if it has none; 2 shows
    // nothing; 4 shows the server error; 5 shows Login abandoned; 7 shows Login failed. An
    // unreadable cache or a failed record fetch leaves a logged-in user alone.
    const Row rows[] = {
        {"ok from out",
         false,
         [&](QloUserControl& u) { u.handleLoginResult(ok(), validUser); },
         S::loggedIn,
         {}},
        {"1 with text", true, [&](QloUserControl& u) { u.handleLoginResult(code(1, "Nope"), {}); },
         S::loggedOut, "Nope"},
        {"1 without text", false, [&](QloUserControl& u) { u.handleLoginResult(code(1), {}); }, S::loggedOut,
         "User not recognised"},
        {"2", true, [&](QloUserControl& u) { u.handleLoginResult(code(2), {}); }, S::loggedOut, {}},
        {"4", false, [&](QloUserControl& u) { u.handleLoginResult(code(4), {}); }, S::loggedOut,
         "Server error during login"},
        {"5", false, [&](QloUserControl& u) { u.handleLoginResult(code(5), {}); }, S::loggedOut,
         "Login abandoned"},
        {"7", false, [&](QloUserControl& u) { u.handleLoginResult(code(7), {}); }, S::loggedOut,
         "Login failed"},
        {"logout", true, [](QloUserControl& u) { u.logoutUser(); }, S::loggedOut, {}},
        {"token refused", true, [](QloUserControl& u) { u.notifyTokenAuthFail(); }, S::loggedOut, {}},
        {"cache emptied", true, [](QloUserControl& u) { u.credentialsChanged({}); }, S::loggedOut, {}},
        {"cache unreadable", true, [](QloUserControl& u) { u.credentialsUnreadable(); }, S::loggedIn, {}},
        {"cache filled while out",
         false,
         [](QloUserControl& u) {
             u.credentialsChanged({"ref-unknown", "other@x"});
         },
         S::loggingIn,
         {}},
        {"cache, same account",
         true,
         [](QloUserControl& u) {
             u.credentialsChanged({"ref-unknown", "u@x"});
         },
         S::loggingIn,
         {}},
        {"cache, other account",
         true,
         [](QloUserControl& u) {
             u.credentialsChanged({"ref-unknown", "other@x"});
         },
         S::loggingIn,
         {}},
        {"user record failed",
         true,
         [](QloUserControl& u) { u.refreshWithNewUserDetails({}); },
         S::loggedIn,
         {}},
        {"user e-mail changed",
         true,
         [](QloUserControl& u) {
             u.refreshWithNewUserDetails({SubscriptionStatus::active, false, 5, "new@x", true});
         },
         S::loggedOut,
         {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Every row gets a fresh instance on table.usr, so no row sees another row's state.
        AccountInstance i(standIn, config, settings, cacheFile("table.usr"));
        // The starting state is set with handleLoginResult: success for logged in, or code 2 for a
        // logout with no notice.
        if (row.startLoggedIn)
            i.userControl.handleLoginResult(ok(), validUser);
        else
            i.userControl.handleLoginResult(code(2), {});
        // Clears any notice the setup produced, so only the row's event is counted.
        i.mainUI.notifications.clear();
        row.event(i.userControl);
        EXPECT_EQ(i.userControl.getLoginState(), row.expected);
        if (row.expected == S::loggingIn)
            continue; // a login job runs against the stand-in; its outcome is not this row's
        pumpFor(10);
        EXPECT_EQ(i.mainUI.messages(),
                  row.notice.isEmpty() ? juce::StringArray() : juce::StringArray(row.notice));
        // Rows named with a digit are login result codes, which only change the state. For
        // example, row 2 skips this check, while logout, token refused and user e-mail changed
        // must leave an empty record and token.
        if (row.expected == S::loggedOut && !juce::CharacterFunctions::isDigit(row.name[0]))
        {
            // A logout clears the record; a failed login result only changes the state.
            EXPECT_FALSE(i.userData.get().valid);
            EXPECT_TRUE(i.userControl.getAccessToken().token.isEmpty());
        }
        if (row.expected == S::loggedIn)
        {
            EXPECT_EQ(i.userData.get().email, "u@x");
        }
    }
}

TEST_F(UserControlTest, FirstLoginIsReportedOnceAndTokensOnlyWhenLoggedIn)
{
    auto ok = TovralinApi::LoginResultData{
        LoginResult::ok, juce::Time::currentTimeMillis() + 3600000, "token:t", {"r", "u@x"}, {}};
    // The state is now socialLoginPending, in which getAccessToken returns nothing and logs the
    // call.
    a->userControl.beginSocialLogin(0); // state 3
    EXPECT_TRUE(a->userControl.getAccessToken().token.isEmpty());
    EXPECT_TRUE(log.text().contains("QloUserControl::getAccessToken() called when !isLoggedIn()"));
    a->userControl.handleLoginResult(ok, {SubscriptionStatus::none, false, 0, "u@x", true});
    a->userControl.logoutUser();
    a->userControl.handleLoginResult(ok, {SubscriptionStatus::none, false, 0, "u@x", true});
    // The second success after a logout does not count again, so firstLogins stays at 1.
    EXPECT_EQ(a->listener.firstLogins, 1);
    EXPECT_EQ(a->userControl.getAccessToken().token, "token:t");
}

TEST_F(UserControlTest, PurchaseLowersThePointsAndRefreshes)
{
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));
    // The standIn's user record holds 10 points.
    EXPECT_EQ(a->userData.get().availablePoints, 10);

    a->userControl.purchaseCompleted(20); // more than held: 0, no refresh
    EXPECT_EQ(a->userData.get().availablePoints, 0);
    EXPECT_TRUE(log.text().contains("Insufficient points despite sale proceeding."));
    pumpFor(100);
    EXPECT_EQ(a->userData.get().availablePoints, 0);

    // The count is set directly to 4; a purchase of 3 leaves 1 at once, before the refresh
    // restores the service's 10.
    a->userData.data.availablePoints = 4;
    standIn.clearRequests();
    a->userControl.purchaseCompleted(3);
    EXPECT_EQ(a->userData.get().availablePoints, 1);
    // The refresh brings the service's own count back.
    ASSERT_TRUE(pumpUntil([&] { return a->userData.get().availablePoints == 10; }, 5000));
    EXPECT_TRUE(requestPaths().contains("v5/getUser"));
    EXPECT_TRUE(a->userControl.isLoggedIn());
}

TEST_F(UserControlTest, PurchaseMarksThePagesOnlyWhileTheirOwnerLivesAndAlwaysBooksThePoints)
{
    ASSERT_TRUE(a->userControl.beginLogin(userEmail, userPassword, false));
    ASSERT_TRUE(settled(*a));

    std::vector<juce::String> marked;
    // The marks hold this shared pointer as alive, so releasing it later tells the purchase that
    // the pages' owner is gone.
    auto owner = std::make_shared<int>(0);
    BuyOperation::Bookkeeping marks;
    marks.markOnMatches = [&](const juce::String& id, const juce::String&) { marked.push_back("m:" + id); };
    marks.markOnDragHistory = [&](const juce::String& id, const juce::String&)
    { marked.push_back("d:" + id); };
    marks.alive = owner;
    a->userControl.setPurchaseMarks(std::move(marks));
    standIn.clearRequests();

    struct Outcome
    {
        int calls = 0;
        bool ok = false;
        juce::int32 points = -1; // the held points when the callback ran
    };
    auto buy = [&](const juce::String& loopId)
    {
        auto outcome = std::make_shared<Outcome>();
        const auto handle = a->userControl.buy(
            loopId,
            [&, outcome](bool ok, juce::String)
            {
                ++outcome->calls;
                outcome->ok = ok;
                outcome->points = a->userData.get().availablePoints;
            },
            1);
        EXPECT_EQ(handle.name, "BuyOperation");
        EXPECT_TRUE(pumpUntil([&] { return outcome->calls > 0; }, 10000)) << loopId;
        return *outcome;
    };

    const auto first = buy("loop-001");
    EXPECT_TRUE(first.ok);
    // 10 minus 1 is 9 when the callback ran, so the points were booked before the callback was
    // called.
    EXPECT_EQ(first.points, 9);
    EXPECT_EQ(marked, (std::vector<juce::String>{"m:loop-001", "d:loop-001"})); // an empty mark is skipped

    // The booking asks for the user record again; let that request pass before the next one.
    ASSERT_TRUE(pumpUntil([&] { return requestPaths().contains("v5/getUser"); }, 5000));
    // Waits until no async job remains, so the next purchase's requests are not mixed with this
    // one's.
    ASSERT_TRUE(pumpUntil([&] { return a->async.getNumJobs() == 0; }, 5000));
    standIn.clearRequests();

    // The pages' owner has gone: no mark runs, the points are still booked (and the record
    // fetched again).
    owner.reset();
    const auto second = buy("loop-002");
    EXPECT_TRUE(second.ok);
    // Still only the two marks from the first purchase: with the owner gone no mark runs, yet the
    // purchase succeeds.
    EXPECT_EQ(marked.size(), 2u);
    EXPECT_TRUE(pumpUntil([&] { return requestPaths().contains("v5/getUser"); }, 5000));
    ASSERT_TRUE(pumpUntil([&] { return a->async.getNumJobs() == 0; }, 5000));
}
