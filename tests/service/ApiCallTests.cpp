#include "QloSettingsServiceConfig.h"
#include "ServiceTestSupport.h"

using ApiCalls = ServiceFixture;

TEST_F(ApiCalls, StaleTokenBoundaryIsNowPlusTenSeconds)
{
    const juce::int64 now = 1'800'000'000'000;
    api.setClock([now] { return now; });
    EXPECT_TRUE(api.tokenIsFresh({now + 10000, "token:x"}));
    EXPECT_FALSE(api.tokenIsFresh({now + 9999, "token:x"}));
    EXPECT_FALSE(api.tokenIsFresh({now + 60000, ""}));
    // Without a token source the client has no token.
    EXPECT_EQ(api.getToken().expiryMs, -1);
    EXPECT_TRUE(api.getToken().token.isEmpty());
}

TEST_F(ApiCalls, GetUserDataReadsTheAccountAndRedactsTheLog)
{
    const auto token = loginToken();
    const auto user = api.getUserData(token).value;
    EXPECT_TRUE(user.valid);
    EXPECT_EQ(user.email, "user@example.test");
    EXPECT_FALSE(user.isGuest);
    EXPECT_EQ(user.availablePoints, 10);
    EXPECT_EQ(user.subscription, SubscriptionStatus::active);

    const auto raw = onlyRequestText();
    EXPECT_TRUE(raw.startsWith("GET /api/v5/getUser HTTP/1.1\r\n"));
    EXPECT_TRUE(raw.contains("\r\n" + token.token + "\r\n"));
    EXPECT_FALSE(log.text().contains(token.token.substring(6)));
    EXPECT_FALSE(log.text().contains("user@example.test"));
}

TEST_F(ApiCalls, GetUserDataAnswerTable)
{
    struct Case
    {
        const char* data;
        TovralinUserData expected;
    };
    const Case cases[] = {
        {R"({"email":"g@x","role":"Guest"})", {SubscriptionStatus::none, true, 0, "g@x", true}},
        {R"({"email":"u@x","role":"user","availablePoints":7.9,"subscription":{"status":"CANCELED"}})",
         {SubscriptionStatus::canceled, false, 7, "u@x", true}},
        {R"({"email":"u@x","role":"user","availablePoints":true,"subscription":{"status":"Active"}})",
         {SubscriptionStatus::active, false, 1, "u@x", true}},
        {R"({"email":"u@x","role":"user","subscription":{"status":"paused"}})",
         {SubscriptionStatus::none, false, 0, "u@x", true}},
        {R"({"email":"u@x"})", {}},                                     // no role
        {R"({"email":"u@x","role":"user","availablePoints":"7"})", {}}, // non-numeric points
        {R"({"email":"u@x","role":"user","subscription":{}})", {}},     // no status
        {R"("just text")", {}},                                         // data not an object
    };
    for (const auto& c : cases)
    {
        const auto body = "{\"data\":" + juce::String(c.data) + "}";
        standIn.addRoute("GET", "/api/v5/getUser",
                         [body](const StandInRequest&)
                         { return StandInResponse::text(200, "application/json", body); });
        log.clear();
        EXPECT_EQ(api.getUserData(loginToken()).value, c.expected) << c.data;
        EXPECT_EQ(log.count("Exception during TovralinApi::getUserData"), c.expected.valid ? 0 : 1) << c.data;
    }
}

TEST_F(ApiCalls, EveryFailureModeGivesTheFailureValueAndOneLogLine)
{
    struct Case
    {
        StandInFailure mode;
        const char* ownLine; // the call's own line, besides the request record
    };
    const Case cases[] = {
        {StandInFailure::http500, nullptr},
        {StandInFailure::http401, nullptr},
        {StandInFailure::malformedJson, "Exception during TovralinApi::getUserData"},
        {StandInFailure::wrongJsonTypes, "Exception during TovralinApi::getUserData"},
        {StandInFailure::dropConnection, nullptr},
    };
    for (const auto& c : cases)
    {
        standIn.setFailure(c.mode);
        log.clear();
        TovralinUserData user;
        EXPECT_NO_THROW(user = api.getUserData(loginToken()).value);
        EXPECT_EQ(user, TovralinUserData{}) << (int)c.mode;
        EXPECT_EQ(log.count("\r\n"), 1) << (int)c.mode; // one record of the call
        if (c.ownLine != nullptr)
        {
            EXPECT_EQ(log.count(c.ownLine), 1) << (int)c.mode;
        }
    }
}

TEST_F(ApiCalls, AnalyticsPostsJsonWithTokenAndNullWithoutPairs)
{
    juce::StringPairArray pairs;
    pairs.set("os", "Linux");
    pairs.set("host", "Test Host");
    api.postPluginAnalytics(pairs, loginToken());
    api.postPluginAnalytics({}, {});
    const auto requests = standIn.getRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].bodyText(), "{\n  \"host\": \"Test Host\",\n  \"os\": \"Linux\"\n}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(requests[0].header("token").startsWith("tok-"));
    EXPECT_EQ(requests[1].bodyText(), "null");
    EXPECT_FALSE(requests[1].rawText().containsIgnoreCase("\r\ntoken")); // no token, no header line
}

TEST_F(ApiCalls, PageOpenersUseWebAddressesAndLogRefusals)
{
    juce::StringArray opened;
    bool accept = true;
    api.setBrowserLauncher(
        [&](const juce::URL& url)
        {
            opened.add(url.toString(true));
            return accept;
        });
    api.openSoundsPage();
    api.openCartPage();
    api.openProfilePage();
    api.openForgotPasswordPage();
    api.openRegisterPage();
    const auto web = standIn.getWebBase();
    const juce::String expected[] = {web + "sounds", web + "cart", web + "user_profile",
                                     web + "forgot_password", web + "register"};
    EXPECT_EQ(opened, juce::StringArray(expected, 5));
    accept = false;
    api.openCartPage();
    EXPECT_EQ(log.count("Could not open cart page in default browser."), 1);

    juce::String upgrade;
    openUpgradeUrl(
        [&](const juce::URL& url)
        {
            upgrade = url.toString(true);
            return false;
        });
    EXPECT_TRUE(upgrade.startsWith("https://"));
    EXPECT_TRUE(upgrade.endsWith("/plugin-versions/"));
    EXPECT_EQ(log.count("Could not open upgrade URL for unspecified reason."), 1);
}

TEST_F(ApiCalls, DownloadReplacesTheTargetOnlyWhenComplete)
{
    const auto folder = juce::File::createTempFile("dl");
    ASSERT_TRUE(folder.createDirectory());
    const auto target = folder.getChildFile("loop-001.ogg");
    const auto expected = standIn.getLoopAudio("loop-001", false);
    ASSERT_GT(expected.getSize(), 1000u);

    target.replaceWithText("OLD");
    EXPECT_TRUE(api.downloadFile(standIn.getBaseUrl() + "files/preview/loop-001.ogg", target));
    juce::MemoryBlock got;
    target.loadFileAsData(got);
    EXPECT_EQ(got, expected); // replaced, not appended

    target.replaceWithText("OLD");
    EXPECT_FALSE(api.downloadFile(standIn.getBaseUrl() + "files/preview/nothing.ogg", target)); // 404
    standIn.setFailure(StandInFailure::dropConnection);
    EXPECT_FALSE(api.downloadFile(standIn.getBaseUrl() + "files/preview/loop-001.ogg", target));
    standIn.setFailure(StandInFailure::none);
    const auto before = standIn.getRequests().size();
    EXPECT_FALSE(api.downloadFile("http://example.invalid/x.ogg", target)); // plain http off this machine
    EXPECT_FALSE(api.downloadFile("file:///etc/passwd", target));
    EXPECT_EQ(standIn.getRequests().size(), before);
    EXPECT_EQ(target.loadFileAsString(), "OLD");
    EXPECT_EQ(folder.getNumberOfChildFiles(
                  juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
              1);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*"), 1); // no temporary left over
    folder.deleteRecursively();
}

TEST_F(ApiCalls, DownloadLinesShowNoCredentialOfTheAddress)
{
    const auto target = juce::File::createTempFile("dl.wav");
    EXPECT_FALSE(api.downloadFile("http://alice:PW-SECRET@cdn.example.test/loop.wav?token=Q-SECRET", target));
    EXPECT_EQ(log.count("Refused to download from a non-https address: http://cdn.example.test/loop.wav"), 1)
        << log.text();

    // Half the body, then the connection closes.
    RawHttpPeer peer(RawHttpPeer::cutShortJson(std::string(4000, 'a')));
    EXPECT_FALSE(api.downloadFile(peer.url("loop.wav?token=Q-SECRET#sig=F-SECRET"), target));
    EXPECT_EQ(log.count("Download stopped before the end: " + peer.url("loop.wav")), 1) << log.text();
    // The record's URL lines keep the query, as every record does.
    for (const auto& line : log.lines())
    {
        EXPECT_FALSE(line.contains("PW-SECRET")) << line;
        EXPECT_TRUE(line.startsWith("URL ") || !line.contains("Q-SECRET")) << line;
        EXPECT_TRUE(line.startsWith("URL ") || !line.contains("F-SECRET")) << line;
    }
    EXPECT_FALSE(target.exists());
}

TEST_F(ApiCalls, PasswordLoginAndRefreshAgainstTheStandIn)
{
    auto result = api.login("user@example.test", "secret-password");
    ASSERT_EQ(result.result, LoginResult::ok);
    EXPECT_TRUE(result.token.startsWith("token:tok-"));
    EXPECT_EQ(result.credentials.username, "user@example.test");
    EXPECT_GT(result.expiryMs, juce::Time::currentTimeMillis() + 15000);
    EXPECT_TRUE(api.getUserData({result.expiryMs, result.token}).value.valid);

    const auto requests = standIn.getRequests();
    ASSERT_GE(requests.size(), 4u); // version, plugin version, nonce, login
    const auto& loginRequest = requests[3];
    EXPECT_EQ(loginRequest.path, "/api/v5/auth/login");
    EXPECT_EQ(loginRequest.fields["version"], "v2.0.5");
    EXPECT_EQ(loginRequest.fields["hash"].length(), 64);
    EXPECT_TRUE(loginRequest.fields["nonce"].startsWith("n-")); // the "_id", not the signed nonce

    // Secrets stay out of the log.
    const auto all = log.text();
    EXPECT_FALSE(all.contains("secret-password"));
    EXPECT_FALSE(all.contains(loginRequest.fields["hash"]));
    EXPECT_FALSE(all.contains(result.token.substring(6)));
    EXPECT_FALSE(all.contains(result.credentials.refreshToken));
    EXPECT_TRUE(all.contains("Request entity body :  suppressed for security"));

    const auto refreshed = api.refreshSession(result.credentials);
    EXPECT_EQ(refreshed.result, LoginResult::ok);
    EXPECT_EQ(api.refreshSession({"wrong", "user@example.test"}).result, LoginResult::userNotRecognised);

    const auto wrong = api.login("user@example.test", "nope");
    EXPECT_EQ(wrong.result, LoginResult::userNotRecognised);
    EXPECT_EQ(wrong.message, "User details not recognized");
    const auto unknown = api.login("nobody@example.test", "x");
    EXPECT_EQ(unknown.message, "No user found, check for confirmation email");
}

namespace
{
// The service under another name: the client sees `base`, the stand-in answers.
struct RenamedService : QloServiceConfig, HttpTransport
{
    RenamedService(const juce::String& b, const juce::String& standInBase) : base(b), target(standInBase) {}
    juce::String getApiUrl(const juce::String& path) const override { return base + "v5/" + path; }
    juce::String getWebUrl(const juce::String& path) const override { return base + path; }
    juce::String getApiVersionUrl() const override { return base + "version"; }
    juce::String getPluginVersionUrl() const override { return base + "plugin_version"; }
    juce::String getApiOverride() const override { return "v5"; }

    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                         juce::StringPairArray& headers) override
    {
        asked.add(request.url.fromFirstOccurrenceOf(base, false, false));
        auto copy = request;
        copy.url = target + asked[asked.size() - 1];
        return HttpTransport::getDefault().open(copy, status, headers);
    }

    juce::String base, target;
    juce::StringArray asked;
};
} // namespace

TEST_F(ApiCalls, SecretsTravelOverHttpsOrToThisMachineOnly)
{
    const auto stored = api.login("user@example.test", "secret-password").credentials;
    ASSERT_TRUE(stored.refreshToken.isNotEmpty());
    FixedTokenSource tokens;
    tokens.token = loginToken();

    for (const bool secure : {false, true})
    {
        RenamedService service(secure ? "https://api.example.test/api/" : "http://api.example.test/api/",
                               standIn.getApiBase());
        TovralinApi client(service, {});
        client.setTransport(&service);
        client.setTokenSource(&tokens);

        EXPECT_EQ(client.login("user@example.test", "secret-password").result == LoginResult::ok, secure);
        EXPECT_EQ(client.refreshSession(stored).result == LoginResult::ok, secure);
        client.storeSocialLoginToken("pairing-1");
        client.checkSocialLogin("pairing-1");
        client.finishSocialLogin("pairing-1");
        EXPECT_EQ(client.getUserData(tokens.token).value.valid, secure);

        if (secure)
        {
            for (const auto* path : {"v5/auth/getNonce", "v5/auth/login", "v5/auth/refreshsession",
                                     "v5/auth/storeSocialLoginToken", "v5/auth/checkSocialLogin"})
                EXPECT_TRUE(service.asked.contains(path)) << path;
        }
        else
        {
            // Only the version checks, which carry nothing of the account, went out.
            for (const auto& asked : service.asked)
                EXPECT_TRUE(asked == "version" || asked == "plugin_version") << asked;
            EXPECT_TRUE(log.text().contains("Refused a call to an address that is not https: "
                                            "http://api.example.test/api/v5/auth/refreshsession"));
        }
    }
}

TEST_F(ApiCalls, LoginAnswerTtlBoundary)
{
    const juce::int64 now = 1'800'000'000'000;
    api.setClock([now] { return now; });
    auto answer = [](juce::int64 expiry)
    {
        return nlohmann::json{{"token", "T"},
                              {"expiresIn", juce::Time(expiry).toISO8601(true).toStdString()},
                              {"refresh_token", "R"},
                              {"username", "u"}};
    };
    EXPECT_EQ(api.parseLoginResult(answer(now + 15000)).result, LoginResult::ok);
    EXPECT_EQ(api.parseLoginResult(answer(now + 10000)).result, LoginResult::failed);
    auto notIso = answer(now + 60000);
    notIso["expiresIn"] = "tomorrow";
    EXPECT_EQ(api.parseLoginResult(notIso).result, LoginResult::failed);
    auto number = answer(now + 60000);
    number["expiresIn"] = 5;
    EXPECT_EQ(api.parseLoginResult(number).result, LoginResult::serverError);
    auto missing = answer(now + 60000);
    missing.erase("username");
    EXPECT_EQ(api.parseLoginResult(missing).result, LoginResult::serverError);
}

TEST_F(ApiCalls, SocialLoginPageOpensOnlyOverHttpsOrToThisMachine)
{
    // The page address carries the pairing id, a login secret.
    struct Case
    {
        juce::String webBase;
        bool opens;
    };
    const Case cases[] = {{"https://web.example.test/", true}, {"HTTPS://Web.Example.Test:8443/", true},
                          {"http://127.0.0.1:5000/", true},    {"http://localhost/", true},
                          {"http://web.example.test/", false}, {"http://localhost.example.test/", false},
                          {"http://user@127.0.0.1/", false},   {"ftp://web.example.test/", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.webBase);
        config.webBase = c.webBase;
        juce::StringArray opened;
        api.setBrowserLauncher(
            [&](const juce::URL& url)
            {
                opened.add(url.toString(true));
                return true;
            });
        log.clear();
        EXPECT_EQ(api.openSocialLoginPage("pair-9", 2), c.opens);
        EXPECT_EQ(opened, c.opens ? juce::StringArray(c.webBase + "plugin/pair-9/AP") : juce::StringArray());
        // The refusal shows the page without its user information.
        EXPECT_EQ(log.count("Refused to open the social login page at an address that is not https: " +
                            c.webBase.replace("user@", "") + "plugin/"),
                  c.opens ? 0 : 1);
        EXPECT_FALSE(log.text().contains("pair-9"));
        EXPECT_FALSE(log.text().contains("user@"));
    }
}

TEST_F(ApiCalls, CancelAllEndsASlowCallWithin200ms)
{
    standIn.setFailure(StandInFailure::slowAnswer, "getUser", 5000);
    std::atomic<juce::int64> cancelledAt{0};
    std::thread canceller(
        [&]
        {
            standIn.waitForRequests(1, 5000);
            cancelledAt = juce::Time::currentTimeMillis();
            api.cancelAll(true);
        });
    const auto user = api.getUserData(loginToken()).value;
    const auto endedAt = juce::Time::currentTimeMillis();
    canceller.join();
    EXPECT_FALSE(user.valid);
    EXPECT_LT(endedAt - cancelledAt.load(), 200);
}

TEST_F(ApiCalls, SocialLoginPairsPollsAndFinishes)
{
    juce::String opened;
    api.setBrowserLauncher(
        [&](const juce::URL& url)
        {
            opened = url.toString(true);
            return true;
        });
    EXPECT_EQ(api.storeSocialLoginToken("pair-1"), LoginResult::socialPending);
    EXPECT_FALSE(log.text().contains("pair-1")) << "the pairing id is a login secret";
    EXPECT_TRUE(api.openSocialLoginPage("pair-1", 1));
    EXPECT_EQ(opened, standIn.getWebBase() + "plugin/pair-1/GL");
    api.openSocialLoginPage("a/b?c", 3);
    EXPECT_TRUE(opened.equalsIgnoreCase(standIn.getWebBase() + "plugin/a%2fb%3fc/"))
        << opened; // one path segment

    EXPECT_EQ(api.checkSocialLogin("pair-1").result, LoginResult::socialPending); // 300
    standIn.completeSocialLogin("pair-1", "user@example.test");
    const auto done = api.checkSocialLogin("pair-1");
    EXPECT_EQ(done.result, LoginResult::ok);
    EXPECT_TRUE(done.token.startsWith("token:tok-"));
    EXPECT_FALSE(log.text().contains(done.token.substring(6)));

    api.finishSocialLogin("pair-1");
    const auto last = standIn.getRequests().back();
    EXPECT_EQ(last.bodyText(), "pluginId=pair-1&lastCall=true");
    EXPECT_EQ(api.checkSocialLogin("pair-1").result, LoginResult::serverError); // 400: pairing gone

    struct Case
    {
        int status;
        const char* body;
        juce::int32 expected;
    };
    for (const auto& c : {Case{200, "{\"message\":\"wait\"}", LoginResult::socialPending},
                          {200, "not json", LoginResult::socialPending},
                          {204, "", LoginResult::serverError},
                          {302, "", LoginResult::serverError}})
    {
        const juce::String body(c.body);
        const int status = c.status;
        standIn.addRoute("POST", "/api/v5/auth/checkSocialLogin",
                         [body, status](const StandInRequest&)
                         { return StandInResponse::text(status, "application/json", body); });
        EXPECT_EQ(api.checkSocialLogin("p").result, c.expected) << c.status << c.body;
    }
}

TEST(SettingsServiceConfig, PassesTheSettingsAddressesThrough)
{
    QloSettings settings;
    settings.properties.removeValue(QloSettings::Keys::apiOverride);
    QloSettingsServiceConfig config(settings);
    EXPECT_EQ(config.getApiUrl("getUser"), settings.getApiUrl("getUser"));
    EXPECT_TRUE(config.getApiUrl("getUser").endsWith("/v5/getUser"));
    EXPECT_EQ(config.getWebUrl("cart"), settings.getWebUrl("cart"));
    EXPECT_EQ(config.getApiVersionUrl(), settings.getApiVersionUrl());
    EXPECT_EQ(config.getPluginVersionUrl(), settings.getPluginVersionUrl());
    EXPECT_EQ(config.getApiOverride(), "v5");
    // The override counts in development only, for the version check as for the addresses.
    settings.properties.setValue(QloSettings::Keys::apiOverride, "v4");
    for (const auto& [environment, expected] :
         {std::pair{4, "v5"}, std::pair{2, "v5"}, std::pair{3, "v5"}, std::pair{1, "v4"}})
    {
        settings.setEnvironment(environment);
        EXPECT_EQ(config.getApiOverride(), expected) << environment;
    }
    settings.setEnvironment(4);
    settings.properties.removeValue(QloSettings::Keys::apiOverride);
}
