#include "QloUpdateRequiredDetector.h"
#include "ServiceTestSupport.h"

#include <QloConstants.h>

TEST(Versions, CompareNumericParts)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // Leading zeros do not shift a part: "1.0010" reads its second part as 10, which beats 9, so
    // the result is 2.
    for (const auto& c : {Case{"2.0.10", "2.0.9", 2},
                          {"2.0.5", "2.0.5.0", 1},
                          {"2.0", "2.0.1", 0},
                          {"2.0.5", "2.0.5", 1},
                          {"10.0", "9.9.9", 2},
                          // Parts beyond 64 bits still compare as numbers.
                          {"18446744073709551616", "18446744073709551615", 2},
                          {"1.9223372036854775808", "1.9223372036854775809", 0},
                          {"1.00018446744073709551616", "1.18446744073709551615", 2},
                          {"1.0010", "1.9", 2},
                          // Texts with a suffix compare by their numbers; a pre-release sorts first.
                          {"2.0.5", "2.1.0-rc", 0},
                          {"2.1.0-rc", "2.0.5", 2},
                          {"2.1.0-rc", "2.1.0", 0},
                          {"2.1.0", "2.1.0-rc", 2},
                          // Not versions at all: never newer, never equal.
                          {"2.0.5", "", 0},
                          {"", "2.0.5", 0},
                          {"", "", 0},
                          {"2.0.5", "abc", 0},
                          {"x2.0", "2.0", 0},
                          {"2..0", "2.0", 0}})
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// Missing and plain-http schemes both end as https, and a trailing slash is kept.
TEST(Versions, NormaliseUpdateUrl)
{
    for (const auto* address :
         {"www.site.example/plugin-versions/", "http://www.site.example/plugin-versions/",
          "https://www.site.example/plugin-versions/"})
        EXPECT_EQ(normaliseUpdateUrl(address), "https://www.site.example/plugin-versions/");
    // The installed version must be "2.0.5", because every expected notice below is worked out
    // against it.
    EXPECT_EQ(installedVersionForCompare(), "2.0.5");
}

using VersionCheck = ServiceFixture;

TEST_F(VersionCheck, StartUpNotices)
{
    // The expected update link is normalised the same way the detector normalises it.
    const auto update = normaliseUpdateUrl(QloConstants::updatePageAddress);
    struct Case
    {
        nlohmann::json answer;
        std::optional<QloNotificationData> expected;
    };
    // Against installed "2.0.5": equal gives no notice; a newer current with "2.0.5" still active
    // offers an update; a newer current with "V2.0.5" listed as previous, matched regardless of
    // case, says out of date; an older current is a pre-release; an empty current is silent.
    const Case cases[] = {
        {{{"current", "v2.0.5"}, {"previous", {"v2.0.1"}}}, std::nullopt},
        {{{"message",
           {{"current", "v2.0.6"}, {"previous", nlohmann::json::array()}, {"active", {"v2.0.5"}}}}},
         QloNotificationData("A new version is available", 1, "Update", update)},
        {{{"current", "v2.0.6"}, {"previous", {"V2.0.5"}}},
         QloNotificationData("Your Tovralin plugin is out of date. Please update to the latest version.", 0,
                             "Update", update)},
        {{{"current", "v2.0.4"}},
         QloNotificationData("You are running a pre-release version of Tovralin Loop Scout. ", 1, "", "")},
        {{{"current", "2.1.0-rc"}}, QloNotificationData("A new version is available", 1, "Update", update)},
        {{{"current", ""}}, std::nullopt}, // no version published: nothing to say
        {{{"previous", {"v2.0.1"}}},       // no "current": unreadable
         QloNotificationData("Cannot contact Tovralin systems. Please check your internet connection. ", 0,
                             "", "")},
    };
    for (const auto& c : cases)
    {
        standIn.setPluginVersionAnswer(c.answer);
        notices.clear();
        // A fresh detector per case, so nothing learnt from the previous answer can change this
        // one.
        QloUpdateRequiredDetector detector(api,
                                           [this](const QloNotificationData& n) { notices.push_back(n); });
        detector.checkNow();
        // An absent expectation means no notice at all, not merely a different one.
        if (c.expected)
        {
            ASSERT_EQ(notices.size(), 1u) << c.answer.dump();
            EXPECT_EQ(notices[0], *c.expected) << c.answer.dump();
        }
        else
            EXPECT_TRUE(notices.empty()) << c.answer.dump();
    }

    // Unreachable and malformed answers.
    for (auto mode : {StandInFailure::http500, StandInFailure::malformedJson, StandInFailure::wrongJsonTypes,
                      StandInFailure::dropConnection})
    {
        // Each failure mode must end as the same connection notice, with exactly one notice per
        // check.
        standIn.setFailure(mode);
        notices.clear();
        QloUpdateRequiredDetector detector(api,
                                           [this](const QloNotificationData& n) { notices.push_back(n); });
        detector.checkNow();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].message,
                  "Cannot contact Tovralin systems. Please check your internet connection. ");
    }
}

TEST_F(VersionCheck, DetectorRunsOnceOnItsThreadAfterTheFirstTick)
{
    std::atomic<int> count{0};
    standIn.setPluginVersionAnswer({{"current", "v9.0.0"}});
    {
        QloUpdateRequiredDetector detector(api, [&](const QloNotificationData&) { ++count; });
        detector.startTimer(60000);
        // The timer is started at a minute, so only this manual tick can have started the check
        // thread.
        detector.timerCallback(); // the first tick: stops the timer, starts the thread
        EXPECT_FALSE(detector.isTimerRunning());
        // Waits at most five seconds for the thread's notice, polling every 5 ms.
        const auto deadline = juce::Time::currentTimeMillis() + 5000;
        while (count.load() == 0 && juce::Time::currentTimeMillis() < deadline)
            juce::Thread::sleep(5);
    }
    // Checked after the detector is destroyed, so a second run before teardown would show as 2.
    EXPECT_EQ(count.load(), 1);
}

TEST_F(VersionCheck, DestroyingTheDetectorDuringASlowCallDoesNotWait)
{
    standIn.setFailure(StandInFailure::slowAnswer, "plugin_version", 5000);
    const auto start = juce::Time::currentTimeMillis();
    {
        QloUpdateRequiredDetector detector(api, nullptr);
        detector.startThread();
        ASSERT_TRUE(standIn.waitForRequests(1, 5000));
    }
    // The destructor must drop the pending request rather than wait out the slow answer.
    EXPECT_LT(juce::Time::currentTimeMillis() - start, 700);
}

TEST_F(VersionCheck, LoginNegotiationNotices)
{
    const auto update = normaliseUpdateUrl(QloConstants::updatePageAddress);
    struct Case
    {
        nlohmann::json versions;
        nlohmann::json plugin;
        juce::String apiOverride;
        bool expected;
        std::optional<QloNotificationData> notice;
    };
    const nlohmann::json okPlugin = {{"current", "v2.0.5"}, {"previous", {"v2.0.1"}}};
    // Version matching ignores case ("V5" matches "v5"), and an empty active list falls back to
    // current. An override outside the list ("v4" against "v6") still returns true, but with a
    // notice. A non-string entry or a bare array gives a communication error.
    const Case cases[] = {
        {{{"active", {"V5"}}}, okPlugin, "v5", true, std::nullopt},
        {{{"active", nlohmann::json::array()}, {"current", "v5"}}, okPlugin, "v5", true, std::nullopt},
        {{{"active", {"v5"}}},
         {{"current", "v2.0.6"}, {"previous", {"v2.0.5"}}},
         "v5",
         false,
         QloNotificationData(
             "Your Tovralin plugin is out of date. Please update to the latest version before Login.", 0,
             "Update", update)},
        {{{"active", {"v6"}}, {"current", "v6"}},
         okPlugin,
         "v5",
         false,
         QloNotificationData("You must update to continue", 0, "Update", update)},
        {{{"active", {"v6"}}},
         okPlugin,
         "v4",
         true,
         QloNotificationData("API defined in settings is not supported by server", 1, "Update", update)},
        {{{"active", {5}}},
         okPlugin,
         "v5",
         false,
         QloNotificationData("Communication error", 0, "Update", update)},
        {nlohmann::json::array({"v5"}), okPlugin, "v5", false,
         QloNotificationData("Communication error", 0, "Update", update)},
    };
    for (const auto& c : cases)
    {
        standIn.setVersionAnswer(c.versions);
        standIn.setPluginVersionAnswer(c.plugin);
        // The override in the config decides which API version is asked for.
        config.apiOverride = c.apiOverride;
        notices.clear();
        EXPECT_EQ(api.negotiateApiVersion(), c.expected) << c.versions.dump();
        if (c.notice)
        {
            ASSERT_EQ(notices.size(), 1u) << c.versions.dump();
            EXPECT_EQ(notices[0], *c.notice);
        }
        else
            EXPECT_TRUE(notices.empty()) << c.versions.dump();
    }

    // A server error on the version list is taken as offline, not as an unsupported version.
    standIn.setFailure(StandInFailure::http500, "/api/version");
    notices.clear();
    EXPECT_FALSE(api.negotiateApiVersion());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              QloNotificationData("Offline, please check your internet connection or contact our support", 0,
                                  "", ""));
    // A refused version stops the login before anything else is sent.
    standIn.clearRequests();
    // With the version refused, the recorded request count stays at one, so login sends nothing
    // after the negotiation.
    EXPECT_EQ(api.login("user@example.test", "secret-password").result, LoginResult::apiVersionRejected);
    EXPECT_EQ(standIn.getRequests().size(), 1u);
}

TEST_F(VersionCheck, VersionListCutShortIsOfflineNotAnUpdate)
{
    // The list that names "v5" arrives only halfway: the connection failed, the plug-in is not
    // out of date.
    const std::string body = nlohmann::json{{"active", {"v5"}}, {"current", "v5"}}.dump();
    // The peer announces the whole body but closes partway through it.
    RawHttpPeer peer(RawHttpPeer::cutShortJson(body));
    PeerRoutedConfig peerConfig(standIn, peer, PeerRoutedConfig::Route::versionList);
    standIn.setPluginVersionAnswer({{"current", "v2.0.5"}, {"previous", nlohmann::json::array()}});
    std::vector<QloNotificationData> seen;
    TovralinApi client(peerConfig, [&seen](const QloNotificationData& n) { seen.push_back(n); });

    // A truncated list must not be read as one that lacks "v5", which would wrongly ask for an
    // update.
    EXPECT_FALSE(client.negotiateApiVersion());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0],
              QloNotificationData("Offline, please check your internet connection or contact our support", 0,
                                  "", ""));
    // A single connection shows that the failed fetch was not retried.
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(VersionCheck, WholeVersionListWhoseTransferThenFailsIsRead)
{
    // The list naming "v5" arrived whole before the connection broke: the version is supported.
    const std::string body = nlohmann::json{{"active", {"v5"}}, {"current", "v5"}}.dump();
    // Here the full body is delivered before the connection drops, so the JSON parses completely.
    RawHttpPeer peer(RawHttpPeer::wholeJsonThenDropped(body));
    PeerRoutedConfig peerConfig(standIn, peer, PeerRoutedConfig::Route::versionList);
    standIn.setPluginVersionAnswer({{"current", "v2.0.5"}, {"previous", nlohmann::json::array()}});
    std::vector<QloNotificationData> seen;
    TovralinApi client(peerConfig, [&seen](const QloNotificationData& n) { seen.push_back(n); });

    // Supported, and with no notice, because the transport failure after a complete body is not
    // treated as offline.
    EXPECT_TRUE(client.negotiateApiVersion());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(peer.connections(), 1);
}
