#pragma once

#include "HttpTransport.h"
#include "ServiceStandIn.h"
#include "TestHelpers.h"
#include "TovralinApi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

/** Collects every log line written while it is installed. Installed through the test programs'
    log relay, so a thread still logging when it goes never reaches it afterwards. */
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() : previous(juce::Logger::getCurrentLogger())
    {
        auto& relay = tls::test::detail::LogRelay::instance();
        relay.attach(this, [this](const juce::String& message) { logMessage(message); });
        juce::Logger::setCurrentLogger(&relay);
    }
    ~CapturingLogger() override
    {
        tls::test::detail::LogRelay::instance().detach(this);
        juce::Logger::setCurrentLogger(previous);
    }

    juce::StringArray lines() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return captured;
    }
    juce::String text() const { return lines().joinIntoString("\n"); }
    int count(const juce::String& line) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l == line ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        captured.clear();
    }

protected:
    void logMessage(const juce::String& message) override
    {
        std::lock_guard<std::mutex> guard(lock);
        captured.add(message);
    }

private:
    juce::Logger* previous;
    mutable std::mutex lock;
    juce::StringArray captured;
};

/** Reads a transport's body stream until it ends; the bytes read. */
juce::MemoryBlock readAll(HttpBodyStream& stream);

/** A token source that hands out one fixed token and counts refusals. */
struct FixedTokenSource : QloTokenSource
{
    AccessToken token;
    std::atomic<int> authFailures{0};
    AccessToken getAccessToken() override { return token; }
    void notifyTokenAuthFail() override { ++authFailures; }
};

/** Addresses on the stand-in. */
class StandInConfig : public QloServiceConfig
{
public:
    explicit StandInConfig(const ServiceStandIn& s) : standIn(s) {}
    juce::String getApiUrl(const juce::String& path) const override
    {
        return standIn.getApiBase() + "v5/" + path;
    }
    juce::String getWebUrl(const juce::String& path) const override
    {
        return (webBase.isNotEmpty() ? webBase : standIn.getWebBase()) + path;
    }
    juce::String getApiVersionUrl() const override { return standIn.getApiBase() + "version"; }
    juce::String getPluginVersionUrl() const override { return standIn.getApiBase() + "plugin_version"; }
    juce::String getApiOverride() const override { return apiOverride; }

    juce::String apiOverride{"v5"};
    juce::String webBase; // the stand-in's when empty

private:
    const ServiceStandIn& standIn;
};

/** A stand-in on a free port, a client pointed at it, captured notices and log. */
class ServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override { standIn.stop(); }

    /** The raw text of the only request received so far. */
    juce::String onlyRequestText();
    AccessToken loginToken(const juce::String& email = "user@example.test");
    std::vector<QloNotificationData> noticesCopy();

    CapturingLogger log;
    ServiceStandIn standIn;
    StandInConfig config{standIn};
    std::mutex noticeLock;
    std::vector<QloNotificationData> notices;
    TovralinApi api{config, [this](const QloNotificationData& n)
                    {
                        std::lock_guard<std::mutex> guard(noticeLock);
                        notices.push_back(n);
                    }};
};

/** A one-connection-at-a-time raw HTTP peer on 127.0.0.1 for what the stand-in cannot send:
    arbitrary header bytes, answers that trickle or stall. `script` gets each connection after
    its request head has been read and writes whatever it likes. */
class RawHttpPeer : private juce::Thread
{
public:
    using Script = std::function<void(juce::StreamingSocket&)>;
    explicit RawHttpPeer(Script s);
    ~RawHttpPeer() override;

    juce::String url(const juce::String& path = "x") const
    {
        return "http://127.0.0.1:" + juce::String(port) + "/" + path;
    }
    int connections() const { return accepted.load(); }

    /** Writes all of `text`'s bytes (raw, not re-encoded). */
    static void send(juce::StreamingSocket& socket, const std::string& text);
    /** A 200 JSON answer that announces all of `body` but sends only its first half, then closes. */
    static Script cutShortJson(std::string body);
    /** A 200 JSON answer that sends all of `body` but announces more, then closes: the answer is
        whole, the transfer ends with an error. */
    static Script wholeJsonThenDropped(std::string body);

private:
    void run() override;
    Script script;
    juce::StreamingSocket listener;
    int port = 0;
    std::atomic<int> accepted{0};
};

/** A raw answer head and the headers a transport must make of it: the names in the order
    they first came, each in its first spelling, a repeated name's values joined with ",". */
struct CannedAnswerHead
{
    std::string head; // status line to blank line
    juce::StringArray names, values;
};

/** `count` small header lines, one name among them repeated in other spellings, with a
    Content-Length for the body "ok". Its first line, "Server", is not among the names. */
CannedAnswerHead cannedManyHeaderAnswer(int count);

/** Empty when `headers` holds `expected`'s names (spelling and order) with their values and
    finds them under their names in upper case (the first two of every 500 and the last);
    otherwise the first difference. With `othersAllowed`, other names may stand between
    them (WinINet's status line, a line JUCE's Linux streams drop). */
juce::String headerMismatch(const juce::StringPairArray& headers, const CannedAnswerHead& expected,
                            bool othersAllowed = false);

/** Empty when `canned`'s head and the body "ok", sent by a raw peer, come through `transport`
    with status 200, that body and the headers headerMismatch wants; otherwise the first
    difference. */
juce::String headerExchangeMismatch(HttpTransport& transport, const CannedAnswerHead& canned,
                                    bool othersAllowed = false);

/** headerExchangeMismatch of `count` canned header lines (cannedManyHeaderAnswer), other names
    allowed. */
juce::String manyHeaderExchangeMismatch(HttpTransport& transport, int count);

/** The stand-in's configuration with the API calls or the version list sent to a raw peer. */
class PeerRoutedConfig : public StandInConfig
{
public:
    enum class Route
    {
        api,
        versionList
    };
    PeerRoutedConfig(const ServiceStandIn& s, const RawHttpPeer& p, Route r)
        : StandInConfig(s), peer(p), route(r)
    {
    }
    juce::String getApiUrl(const juce::String& path) const override
    {
        return route == Route::api ? peer.url("api/v5/" + path) : StandInConfig::getApiUrl(path);
    }
    juce::String getApiVersionUrl() const override
    {
        return route == Route::versionList ? peer.url("api/version") : StandInConfig::getApiVersionUrl();
    }

private:
    const RawHttpPeer& peer;
    Route route;
};
