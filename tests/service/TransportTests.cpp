// Both transports (libcurl, and JUCE's URL streams used on Windows) against the same stand-in.
#include "ServiceTestSupport.h"

#include <thread>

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
        EXPECT_EQ(readAll(*stream).toString(), "{\"echo\":\"\"}");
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
        EXPECT_EQ(readAll(*stream).toString(), "{\"echo\":\"payload\"}");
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

TEST_P(Transports, NeverFollowRedirectsThemselves)
{
    // Following is the request's decision, hop by hop; a transport that followed would re-send
    // bodies and credentials to the new address.
    standIn.addRoute("*", "/t/moved",
                     [this](const StandInRequest&)
                     {
                         auto r = StandInResponse::text(307, "text/plain", "");
                         r.extraHeaderLines.add("Location: " + standIn.getBaseUrl() + "t/target");
                         return r;
                     });
    for (const char* method : {"GET", "POST"})
    {
        auto request = make("t/moved", method);
        if (juce::String(method) == "POST")
            request.body = juce::MemoryBlock("secret", 6);
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        EXPECT_EQ(status, 307) << method;
    }
    EXPECT_EQ(standIn.getRequests().size(), 2u);
}

TEST_P(Transports, SteadyAnswerOutlastsTheStallLimitAndASilentOneEnds)
{
    // 40 chunks of 60 bytes, 50 ms apart: two seconds, four times the stall limit.
    RawHttpPeer steady(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2400\r\n"
                                 "Connection: close\r\n\r\n");
            for (int i = 0; i < 40; ++i)
            {
                juce::Thread::sleep(50);
                RawHttpPeer::send(s, std::string(60, 'a'));
            }
        });
    // The head and a little body, then silence.
    RawHttpPeer silent(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2400\r\n"
                                 "Connection: close\r\n\r\nabc");
            juce::Thread::sleep(3000);
        });

    auto fetch = [this](const juce::String& url, juce::String& body)
    {
        HttpTransportRequest request;
        request.url = url;
        request.stallLimitMs = 500;
        request.connectTimeoutMs = 1000; // JUCE's streams take their low-speed limit from it
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        if (stream == nullptr)
            return false;
        body = readAll(*stream).toString();
        return stream->completedCleanly();
    };

    juce::String body;
    EXPECT_TRUE(fetch(steady.url(), body));
    EXPECT_EQ(body.length(), 2400);

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE(fetch(silent.url(), body));
    EXPECT_LT(juce::Time::getMillisecondCounter() - start, 4000u);
}

TEST_P(Transports, CancelEndsAStalledExchangePromptly)
{
    // Silent before its head, and silent in mid-body: either wait ends soon after the cancel,
    // long before the stall limit or the peer's close.
    standIn.setFailure(StandInFailure::slowAnswer, "t", 4000);
    RawHttpPeer silent(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2400\r\n"
                                 "Connection: close\r\n\r\nabc");
            for (int i = 0; i < 40 && !juce::Thread::currentThreadShouldExit(); ++i)
                juce::Thread::sleep(100);
        });
    for (const bool inBody : {false, true})
    {
        SCOPED_TRACE(inBody ? "in mid-body" : "before the head");
        std::atomic<bool> cancel{false};
        auto request = make("t/slow");
        if (inBody)
            request.url = silent.url();
        request.cancel = &cancel;
        std::thread canceller(
            [&]
            {
                juce::Thread::sleep(300);
                cancel = true;
            });
        int status = -1;
        juce::StringPairArray headers(true);
        const auto start = juce::Time::getMillisecondCounter();
        auto stream = transport().open(request, status, headers);
        if (stream != nullptr)
        {
            EXPECT_TRUE(inBody);
            readAll(*stream);
            EXPECT_FALSE(stream->completedCleanly());
        }
        else
            EXPECT_EQ(status, 0);
        const auto took = juce::Time::getMillisecondCounter() - start;
        canceller.join();
        // Well before the stand-in answers or the peer closes (four seconds).
        EXPECT_LT(took, 2000u);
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

TEST(CurlTransport, AnswerHeadersBecomeWellFormedText)
{
    // A header value with a byte that starts a six-byte form, then one ending the line early.
    RawHttpPeer peer(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 404 Not Found\r\nX-Test: \xfbZ\r\nX-End: \xf0\r\n"
                                 "Content-Length: 1\r\nConnection: close\r\n\r\n\xfb");
        });
    HttpTransportRequest request;
    request.url = peer.url();
    int status = 0;
    juce::StringPairArray headers(true);
    auto stream = HttpTransport::getDefault().open(request, status, headers);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(headers["X-Test"], juce::String::fromUTF8("\xef\xbf\xbdZ"));
    EXPECT_EQ(headers["X-End"], juce::String::fromUTF8("\xef\xbf\xbd"));
}

INSTANTIATE_TEST_SUITE_P(Both, Transports,
                         ::testing::Values(TransportCase{"Default", &defaultTransport},
                                           TransportCase{"JuceUrl", &getJuceUrlTransport}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
