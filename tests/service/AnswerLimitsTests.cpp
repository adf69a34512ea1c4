// What the client does with addresses and numbers it did not choose: redirect targets,
// download addresses, and service values outside their range.
#include "HttpUrl.h"
#include "JsonAccess.h"
#include "ServiceTestSupport.h"

#include <cmath>
#include <map>
#include <type_traits>

namespace
{
/** Answers from a table by address, recording every address opened. */
class ScriptedTransport : public HttpTransport
{
public:
    struct Answer
    {
        int status = 200;
        juce::String location;
    };

    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                         juce::StringPairArray& headers) override
    {
        opened.add(request.url);
        const auto it = answers.find(request.url);
        if (it == answers.end())
        {
            status = 0;
            return nullptr;
        }
        status = it->second.status;
        if (it->second.location.isNotEmpty())
            headers.set("Location", it->second.location);
        headers.set("Content-Type", "text/plain");
        return std::make_unique<Body>();
    }

    std::map<juce::String, Answer> answers;
    juce::StringArray opened;

private:
    struct Body : HttpBodyStream
    {
        juce::int64 getTotalLength() override { return 0; }
        bool isExhausted() override { return true; }
        juce::int64 getPosition() override { return 0; }
        bool setPosition(juce::int64) override { return false; }
        int read(void*, int) override { return 0; }
        bool completedCleanly() const override { return true; }
    };
};
} // namespace

TEST(HttpUrls, ReadAsTheTransportReadsThem)
{
    struct Case
    {
        const char* url;
        bool allowed;
        const char* host;
    };
    for (const auto& c : {Case{"https://files.example.test/a.wav", true, "files.example.test"},
                          {"HTTPS://Files.Example.Test:8443/a.wav", true, "files.example.test"},
                          {"http://127.0.0.1:5000/x", true, "127.0.0.1"},
                          {"http://localhost/x", true, "localhost"},
                          {"http://[::1]:80/x", true, "[::1]"},
                          // The user information ends at the last '@': the host is 127.0.0.2.
                          {"http://localhost:1@127.0.0.2:5000/x.wav", false, "127.0.0.2"},
                          {"https://user:pass@files.example.test/a.wav", false, "files.example.test"},
                          {"http://127.0.0.2/x", false, "127.0.0.2"},
                          // Names that only begin like this machine are other machines.
                          {"http://localhost.example.test/x", false, "localhost.example.test"},
                          {"http://127.0.0.1.example.test/x", false, "127.0.0.1.example.test"},
                          {"http://localhostx/x", false, "localhostx"},
                          {"http://example.test/x", false, "example.test"},
                          {"ftp://127.0.0.1/x", false, ""},
                          {"file:///etc/passwd", false, ""},
                          {"https://exa\tmple.test/x", false, ""},
                          // Hosts that are not plain ASCII once decoded, escaped or not.
                          {"https://e%DD/x", false, ""},
                          {"https://e%C3%A9.test/x", false, ""},
                          {"https://e\xc3\xa9.test/x", false, ""},
                          {"https://e%00.test/x", false, ""},
                          {"not an address", false, ""},
                          {"", false, ""}})
    {
        const auto url = juce::String::fromUTF8(c.url);
        EXPECT_EQ(isSecureOrLoopbackUrl(url), c.allowed) << c.url;
        const auto parts = parseHttpUrl(url);
        if (juce::String(c.host).isNotEmpty())
            EXPECT_EQ(parts.host, c.host) << c.url;
    }
    EXPECT_EQ(resolveRedirectTarget("https://a.example.test/x/y?q=1", "../z"), "https://a.example.test/z");
    EXPECT_EQ(resolveRedirectTarget("https://a.example.test/x", "//b.example.test/w"),
              "https://b.example.test/w");
    EXPECT_EQ(resolveRedirectTarget("https://a.example.test/x", "ftp://b.example.test/w"), "");
    EXPECT_EQ(resolveRedirectTarget("https://a.example.test/x", ""), "");
    EXPECT_EQ(resolveRedirectTarget("https://a.example.test/x", "https://e%DD/x"), "");
    EXPECT_EQ(resolveRedirectTarget("https://a.example.test/x", "//e%C3%A9.test/x"), "");
}

TEST(HttpRedirects, EveryHopIsCheckedAndHttpsNeverDowngrades)
{
    ScriptedTransport wire;
    wire.answers["https://a.example.test/1"] = {302, "https://b.example.test/2"};
    wire.answers["https://b.example.test/2"] = {307, "/3"};
    wire.answers["https://b.example.test/3"] = {200, {}};
    wire.answers["https://a.example.test/down"] = {302, "http://a.example.test/plain"};
    wire.answers["https://a.example.test/tolocal"] = {302, "http://127.0.0.1:1/x"};
    wire.answers["http://127.0.0.1:9/a"] = {302, "http://localhost:9/b"};
    wire.answers["http://localhost:9/b"] = {200, {}};
    wire.answers["http://127.0.0.1:9/out"] = {302, "http://example.test/b"};
    wire.answers["https://a.example.test/decoded"] = {302, "https://e%DD/x"};

    struct Case
    {
        const char* start;
        int status;
        int opened;
    };
    for (const auto& c : {Case{"https://a.example.test/1", 200, 3},
                          {"https://a.example.test/down", 302, 1},
                          {"https://a.example.test/tolocal", 302, 1},
                          {"http://127.0.0.1:9/a", 200, 2},
                          {"http://127.0.0.1:9/out", 302, 1},
                          {"https://a.example.test/decoded", 302, 1}})
    {
        wire.opened.clear();
        auto r = HttpRequest::withTextBody(c.start, {}, {}, {}, HttpMethod::GET);
        r.setTransport(&wire);
        r.requireSecureAddress();
        EXPECT_EQ(r.perform(299), c.status) << c.start;
        EXPECT_EQ(wire.opened.size(), c.opened) << c.start << ": " << wire.opened.joinIntoString(" ");
    }

    // The first address is checked by the request itself as well.
    wire.opened.clear();
    auto r = HttpRequest::withTextBody("http://localhost:1@127.0.0.2:9/x.wav", {}, {}, {}, HttpMethod::GET);
    r.setTransport(&wire);
    r.requireSecureAddress();
    EXPECT_EQ(r.perform(299), 0);
    EXPECT_TRUE(wire.opened.isEmpty());
}

TEST_F(ServiceFixture, DownloadAddressesAreReadByTheTransportsParser)
{
    const auto target = juce::File::createTempFile("dl.wav");
    const auto port = juce::String(juce::URL(standIn.getBaseUrl()).getPort());
    for (const auto& address : {"http://localhost:1@127.0.0.2:" + port + "/files/hq/loop-001.wav",
                                "http://localhost:1@127.0.0.1:" + port + "/files/hq/loop-001.wav",
                                "http://127.0.0.2:" + port + "/files/hq/loop-001.wav"})
    {
        log.clear();
        EXPECT_FALSE(api.downloadFile(address, target)) << address;
        EXPECT_TRUE(log.text().contains("Refused to download")) << address;
    }
    EXPECT_TRUE(standIn.getRequests().empty());
    EXPECT_FALSE(target.exists());
}

TEST(SecretKeys, TokensOfEveryNamingAndTheAccountNameAreRedacted)
{
    auto value = nlohmann::json::parse(R"({"access_token":"a","id_token":"b","username":"c",
        "nested":[{"refresh_token":"d","token":"e"}],"plain":"kept"})");
    redactJson(value, secretJsonKeys());
    const auto text = value.dump();
    for (const auto* secret : {"\"a\"", "\"b\"", "\"c\"", "\"d\"", "\"e\""})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST(ServiceNumbers, WaveHeightsAndShiftsStayInRange)
{
    const auto loop = nlohmann::json::parse(
        R"({"WaveGraphData":[1e39,-1e39,5000,"1e300","-3","0.25",true],"Shift":1e300})");
    const auto heights = TovralinApi::parseWaveGraphData(loop);
    const std::vector<float> expected{1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.25f, 0.0001f};
    ASSERT_EQ(heights.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(heights[i], expected[i]) << i;

    for (const auto* shift : {"1e300", "-1e300", "\"nan\"", "\"inf\"", "49"})
    {
        QloMatchData page;
        TovralinApi::parseMatch(
            page, nlohmann::json::parse(std::string(R"([{"LoopId":"x","Shift":)") + shift + "}]"), {});
        ASSERT_EQ(page.matches.size(), 1u);
        EXPECT_EQ(page.matches[0]->shift, 0.0) << shift;
    }
    QloMatchData page;
    TovralinApi::parseMatch(page, nlohmann::json::parse(R"([{"LoopId":"x","Shift":-12}])"), {});
    EXPECT_EQ(page.matches[0]->shift, -12.0);
}

TEST(ServiceNumbers, AccessorsReadAnswersInPlace)
{
    // A copy per member read made a large answer cost seconds.
    static_assert(std::is_same_v<decltype(&jsonGetInt), juce::int32 (*)(const nlohmann::json&, const char*)>);
    static_assert(
        std::is_same_v<decltype(&jsonGetString), juce::String (*)(const nlohmann::json&, const char*)>);
    static_assert(std::is_same_v<decltype(&jsonGetDouble), double (*)(const nlohmann::json&, const char*)>);
    static_assert(std::is_same_v<decltype(&jsonGetBool), bool (*)(const nlohmann::json&, const char*)>);
    static_assert(std::is_same_v<decltype(&jsonGetTuned), bool (*)(const nlohmann::json&)>);
    SUCCEED();
}

TEST(BrowserLaunch, OnlyWebAddressesAreOpened)
{
    // Nothing but http and https reaches the system's launcher (which gets the address as one
    // argument, never through a shell).
    for (const auto* address :
         {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.test/x", "not a url"})
        EXPECT_FALSE(launchUrlWithoutShell(juce::URL(address))) << address;
}
