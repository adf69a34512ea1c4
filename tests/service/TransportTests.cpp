// Both transports (libcurl, and JUCE's URL streams used on Windows) against the same stand-in.
#include "ServiceTestSupport.h"

namespace
{
struct TransportCase
{
    const char* name;
    HttpTransport& (*get)();
};

HttpTransport& defaultTransport()
{
    return HttpTransport::getDefault();
}

juce::String readAll(HttpBodyStream& stream)
{
    juce::MemoryOutputStream out;
    char buffer[4096];
    for (int guard = 0; !stream.isExhausted() && guard < 100000; ++guard)
    {
        const auto n = stream.read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.write(buffer, (size_t)n);
    }
    return out.toString();
}
} // namespace

class Transports : public ServiceFixture, public ::testing::WithParamInterface<TransportCase>
{
protected:
    HttpTransport& transport() { return GetParam().get(); }

    HttpTransportRequest make(const juce::String& path, const juce::String& method = "GET")
    {
        HttpTransportRequest r;
        r.url = standIn.getBaseUrl() + path;
        r.method = method;
        return r;
    }
};

TEST_P(Transports, StatusHeadersAndBody)
{
    standIn.addRoute("*", "/t/*",
                     [](const StandInRequest& r)
                     {
                         return StandInResponse::text(r.path == "/t/missing" ? 404 : 200, "application/json",
                                                      "{\"echo\":\"" + r.bodyText() + "\"}");
                     });
    {
        auto request = make("t/a?x=1&y=two");
        request.headerLines = {"token:abc", "Content-Type: text/plain"};
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(headers["content-type"].startsWith("application/json")) << headers.getDescription();
        EXPECT_EQ(readAll(*stream), "{\"echo\":\"\"}");
        EXPECT_TRUE(stream->completedCleanly());
    }
    {
        auto request = make("t/missing", "POST");
        request.body = juce::MemoryBlock("payload", 7);
        request.headerLines = {"Content-Type: text/plain"};
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(status, 404);
        EXPECT_EQ(readAll(*stream), "{\"echo\":\"payload\"}");
    }
    {
        auto request = make("t/b", "DELETE");
        int status = 0;
        juce::StringPairArray headers(true);
        EXPECT_NE(transport().open(request, status, headers), nullptr);
        EXPECT_EQ(status, 200);
    }
    const auto requests = standIn.getRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/t/a?x=1&y=two");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].rawText().contains("\r\ntoken:abc\r\n"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].bodyText(), "payload");
    EXPECT_EQ(requests[2].method, "DELETE");
}

TEST_P(Transports, RedirectsOnlyWhenAllowed)
{
    standIn.addRoute("GET", "/t/moved",
                     [this](const StandInRequest&)
                     {
                         auto r = StandInResponse::text(302, "text/plain", "");
                         r.extraHeaderLines.add("Location: " + standIn.getBaseUrl() + "t/target");
                         return r;
                     });
    standIn.addRoute("GET", "/t/target",
                     [](const StandInRequest&) { return StandInResponse::text(200, "text/plain", "here"); });
    for (int redirects : {0, 5})
    {
        auto request = make("t/moved");
        request.maxRedirects = redirects;
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        EXPECT_EQ(status, redirects == 0 ? 302 : 200) << redirects;
    }
}

TEST_P(Transports, FailuresGiveStatusZeroAndNoStream)
{
    standIn.setFailure(StandInFailure::dropConnection);
    int status = -1;
    juce::StringPairArray headers(true);
    EXPECT_EQ(transport().open(make("t/x"), status, headers), nullptr);
    EXPECT_EQ(status, 0);

    const auto address = make("t/x");
    standIn.stop();
    status = -1;
    EXPECT_EQ(transport().open(address, status, headers), nullptr);
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Both, Transports,
                         ::testing::Values(TransportCase{"Default", &defaultTransport},
                                           TransportCase{"JuceUrl", &getJuceUrlTransport}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
