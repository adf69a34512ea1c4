// Both transports (libcurl, and JUCE's URL streams used on Windows) against the same stand-in.
#include "ServiceTestSupport.h"

#include <thread>

namespace
{
// Runs one set of exchanges against each HTTP transport through a value-parameterized fixture, and
// adds checks for the default transport alone and, outside Windows, for proxy handling. Each
// TransportCase gives a name for the test instantiation and a function that returns the transport.
// Transports::transport() calls that function in every test, so each TEST_P body runs once per
// case. Requests go either to the fixture's standIn, whose routes and recorded requests let a test
// check both what came back and what was sent, or to a RawHttpPeer that writes raw bytes for
// timing and malformed-header cases. open() reports status and headers through out-parameters and
// returns a stream, or null with status 0 on failure.
struct TransportCase
{
    const char* name;
    HttpTransport& (*get)();
};

// Wraps HttpTransport::getDefault so it fits the plain function-pointer field of TransportCase,
// beside getJuceUrlTransport.
HttpTransport& defaultTransport()
{
    return HttpTransport::getDefault();
}
} // namespace

class Transports : public ServiceFixture, public ::testing::WithParamInterface<TransportCase>
{
protected:
    // GetParam() is the TransportCase of the running instantiation, so every call in one test body
    // reaches the same transport.
    HttpTransport& transport() { return GetParam().get(); }

    // For make("t/a?x=1&y=two") the standIn records the target "/t/a?x=1&y=two", so the base URL
    // ends in a slash and paths passed here start without one.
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
    // A single wildcard route answers every method under /t/. It gives 404 for /t/missing only and
    // 200 otherwise, and echoes the request body inside a JSON object so the test can see which
    // body arrived.
    standIn.addRoute("*", "/t/*",
                     [](const StandInRequest& r)
                     {
                         return StandInResponse::text(r.path == "/t/missing" ? 404 : 200, "application/json",
                                                      "{\"echo\":\"" + r.bodyText() + "\"}");
                     });
    {
        auto request = make("t/a?x=1&y=two");
        // One header line has no space after its colon; the raw-text check at the end needs it to
        // reach the wire exactly as written.
        request.headerLines = {"token:abc", "Content-Type: text/plain"};
        int status = 0;
        // The true argument makes key lookups ignore case, so headers["content-type"] finds the
        // answer's Content-Type whatever its spelling.
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(status, 200);
        EXPECT_TRUE(headers["content-type"].startsWith("application/json")) << headers.getDescription();
        // A GET carries no body, so the echoed text is empty.
        EXPECT_EQ(readAll(*stream).toString(), "{\"echo\":\"\"}");
        EXPECT_TRUE(stream->completedCleanly());
    }
    {
        // An error status must still give a stream with the answer body; a transport treating 404
        // as a failure would fail the ASSERT_NE below.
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
        // Only the non-null stream is checked; it is never read and goes away with the temporary.
        EXPECT_NE(transport().open(request, status, headers), nullptr);
        EXPECT_EQ(status, 200);
    }
    // The standIn records requests in arrival order, so indexes 0, 1 and 2 are the three blocks
    // above.
    const auto requests = standIn.getRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/t/a?x=1&y=two");
    EXPECT_EQ(requests[0].method, "GET");
    // CRLF on both sides proves the whole line arrived unchanged, not just a substring of some
    // other header.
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
                         // The Location points back at the same standIn, so any transport that
                         // followed it would add a recorded request to the count checked at the
                         // end.
                         r.extraHeaderLines.add("Location: " + standIn.getBaseUrl() + "t/target");
                         return r;
                     });
    // POST carries a body, so this loop also covers the case in which a follow would resend it.
    for (const char* method : {"GET", "POST"})
    {
        auto request = make("t/moved", method);
        if (juce::String(method) == "POST")
            request.body = juce::MemoryBlock("secret", 6);
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        // The 307 itself must reach the caller as the status, since the transport leaves the next
        // hop to the request.
        EXPECT_EQ(status, 307) << method;
    }
    // Exactly one recorded request per method means neither transport made a second hop.
    EXPECT_EQ(standIn.getRequests().size(), 2u);
}

TEST_P(Transports, SteadyAnswerOutlastsTheStallLimitAndASilentOneEnds)
{
    // 40 chunks of 60 bytes, 50 ms apart: two seconds, four times the stall limit.
    RawHttpPeer steady(
        [](juce::StreamingSocket& s)
        {
            // Content-Length 2400 is 40 chunks times 60 bytes, so the body is only complete after
            // the last chunk is sent.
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
            // Promises 2400 bytes, sends 3, then writes nothing for 3000 ms; the read must end on
            // the stall limit and report an incomplete body.
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2400\r\n"
                                 "Connection: close\r\n\r\nabc");
            juce::Thread::sleep(3000);
        });

    auto fetch = [this](const juce::String& url, juce::String& body)
    {
        HttpTransportRequest request;
        request.url = url;
        // 500 ms sits well above each 50 ms gap of the steady peer and well below the silent
        // peer's 3000 ms pause.
        request.stallLimitMs = 500;
        request.connectTimeoutMs = 1000; // JUCE's streams take their low-speed limit from it
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport().open(request, status, headers);
        if (stream == nullptr)
            return false;
        body = readAll(*stream).toString();
        // True only when the stream reached its declared length; for the silent peer it stops at 3
        // of 2400 bytes.
        return stream->completedCleanly();
    };

    juce::String body;
    EXPECT_TRUE(fetch(steady.url(), body));
    EXPECT_EQ(body.length(), 2400);

    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE(fetch(silent.url(), body));
    // The time is bounded from above, so a transport that waited with no limit at all would fail
    // here as well as on the result.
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
            // Sleeps in steps of 100 ms, up to 40 of them, checking currentThreadShouldExit
            // between steps rather than sleeping 4 s in one call.
            for (int i = 0; i < 40 && !juce::Thread::currentThreadShouldExit(); ++i)
                juce::Thread::sleep(100);
        });
    // With false the request goes to the delayed standIn route, where nothing arrives; with true
    // it goes to the silent peer, which sends a head and 3 bytes and then stops.
    for (const bool inBody : {false, true})
    {
        SCOPED_TRACE(inBody ? "in mid-body" : "before the head");
        std::atomic<bool> cancel{false};
        auto request = make("t/slow");
        if (inBody)
            request.url = silent.url();
        // The canceller thread sets this flag 300 ms after it starts, while open() or the body
        // read is still waiting.
        request.cancel = &cancel;
        std::thread canceller(
            [&]
            {
                juce::Thread::sleep(300);
                cancel = true;
            });
        // Starting at -1 lets the else branch prove that open() wrote 0 itself.
        int status = -1;
        juce::StringPairArray headers(true);
        const auto start = juce::Time::getMillisecondCounter();
        auto stream = transport().open(request, status, headers);
        // A stream can only come back once a head has arrived, which happens only in the mid-body
        // case; reading it must then end short of the declared length.
        if (stream != nullptr)
        {
            EXPECT_TRUE(inBody);
            readAll(*stream);
            EXPECT_FALSE(stream->completedCleanly());
        }
        else
            EXPECT_EQ(status, 0);
        const auto took = juce::Time::getMillisecondCounter() - start;
        // Joined only after the time is taken, so the join cannot add to the measured duration.
        canceller.join();
        // Well before the stand-in answers or the peer closes (four seconds).
        EXPECT_LT(took, 2000u);
    }
}

TEST_P(Transports, ThousandsOfAnswerHeadersKeepTheFewHeaderRule)
{
    // 5000 answer headers are sent; an empty string returned by the helper is the pass condition.
    EXPECT_EQ(manyHeaderExchangeMismatch(transport(), 5000), "");
}

TEST_P(Transports, FailuresGiveStatusZeroAndNoStream)
{
    // With dropConnection the standIn ends the connection without an answer; open() must give no
    // stream and status 0.
    standIn.setFailure(StandInFailure::dropConnection);
    int status = -1;
    juce::StringPairArray headers(true);
    EXPECT_EQ(transport().open(make("t/x"), status, headers), nullptr);
    EXPECT_EQ(status, 0);

    // Built before stop(), so the request still names the address the standIn was listening on.
    const auto address = make("t/x");
    standIn.stop();
    status = -1;
    // Now nothing listens, and the failed connection must give the same result as the dropped one.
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
    // Only the default transport is used here, called directly rather than through the
    // parameterized fixture.
    auto stream = HttpTransport::getDefault().open(request, status, headers);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(status, 404);
    // The expected values are built with fromUTF8 from well-formed bytes, so a pass means the
    // ill-formed input became valid text and the Z after it was kept.
    EXPECT_EQ(headers["X-Test"], juce::String::fromUTF8("\xef\xbf\xbdZ"));
    // The second header checks the same conversion at the very end of a value, where the line
    // break follows the bad byte directly.
    EXPECT_EQ(headers["X-End"], juce::String::fromUTF8("\xef\xbf\xbd"));
}

TEST(CurlTransport, RepeatedAnswerHeaderNamesAreJoinedInTheirFirstSpelling)
{
    struct Case
    {
        const char* name;
        std::string head; // from the status line to before Content-Length and Connection
        juce::StringArray names, values;
    };
    // Worked example for the second case: x-e is empty, X-E is empty, then X-E e and X-E g. The
    // reported name keeps the first spelling x-e, and the value is e,g because the leading empties
    // are dropped. X-F f followed by an empty x-f gives f with a trailing comma, since empties
    // after a value are kept. In the third case the 100 Continue head's X-Gone and X-A vanish, and
    // only the final head's headers count.
    const Case cases[] = {
        {"other spellings join the first",
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nx-a: 2\r\nX-B: b\r\nX-A: 3\r\n",
         {"X-A", "X-B"},
         {"1,2,3", "b"}},
        {"empty values before the first value are dropped, later ones kept",
         "HTTP/1.1 200 OK\r\nx-e:\r\nX-E: \r\nX-F: f\r\nX-E: e\r\nx-f:\r\nX-E: g\r\n",
         {"x-e", "X-F"},
         {"e,g", "f,"}},
        {"an interim answer's headers are replaced",
         "HTTP/1.1 100 Continue\r\nX-Gone: g\r\nX-A: early\r\n\r\n"
         "HTTP/1.1 200 OK\r\nx-a: final\r\nX-B: b\r\nX-A: again\r\n",
         {"x-a", "X-B"},
         {"final,again", "b"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CannedAnswerHead expected;
        // Content-Length 2 and Connection close are appended to every head and to the expected
        // names and values alike, so each case lists only what differs.
        expected.head = c.head + "Content-Length: 2\r\nConnection: close\r\n\r\n";
        expected.names = c.names;
        expected.names.addArray({"Content-Length", "Connection"});
        expected.values = c.values;
        expected.values.addArray({"2", "close"});
        EXPECT_EQ(headerExchangeMismatch(HttpTransport::getDefault(), expected), "");
    }
}

#if !JUCE_WINDOWS
namespace
{
/** Sets environment variables for its lifetime, restoring what was there. */
class ScopedEnvironment
{
public:
    // For each pair it saves whether the variable was set, and its text, before changing it; a
    // null value unsets the variable instead of setting it.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv(name);
            // The present flag tells a variable that was set to an empty string apart from one
            // that was absent, so the destructor can restore either one.
            saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    // Puts each saved variable back: it sets the saved text again, or removes the variable if it
    // was absent at construction.
    ~ScopedEnvironment()
    {
        for (const auto& s : saved)
            if (s.present)
                ::setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                ::unsetenv(s.name.c_str());
    }

private:
    struct Saved
    {
        std::string name;
        bool present;
        std::string value;
    };
    std::vector<Saved> saved;
};
} // namespace

TEST_F(ServiceFixture, PlainHttpNeverGoesThroughAProxy)
{
    // A proxy named in the environment would see a token sent to this machine in the clear;
    // https still goes through it (tunnelled).
    RawHttpPeer proxy([](juce::StreamingSocket& s)
                      { RawHttpPeer::send(s, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"); });
    const auto proxyAddress = "http://127.0.0.1:" + proxy.url()
                                                        .fromFirstOccurrenceOf("127.0.0.1:", false, false)
                                                        .upToFirstOccurrenceOf("/", false, false);
    standIn.addRoute("POST", "/t/refresh",
                     [](const StandInRequest&) {
                         return StandInResponse::json(200, {{"ok", true}});
                     });
    struct Case
    {
        const char* variable;
        juce::String url;
        bool throughProxy;
    };
    // All four plain-http proxy names must leave the request going direct; only https_proxy with
    // an https address must reach the proxy.
    const Case cases[] = {{"http_proxy", standIn.getBaseUrl() + "t/refresh", false},
                          {"HTTP_PROXY", standIn.getBaseUrl() + "t/refresh", false},
                          {"ALL_PROXY", standIn.getBaseUrl() + "t/refresh", false},
                          {"all_proxy", standIn.getBaseUrl() + "t/refresh", false},
                          {"https_proxy", "https://files.example.test/t/refresh", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variable);
        // Clears all eight proxy-related variables first, so only the one the case sets can steer
        // the request.
        const ScopedEnvironment environment{{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr},
                                            {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                                            {"ALL_PROXY", nullptr},   {"all_proxy", nullptr},
                                            {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
        // Declared after environment, so it is destroyed first: the case's variable returns to
        // unset before environment restores the values from before the test.
        const ScopedEnvironment proxied{{c.variable, proxyAddress.toRawUTF8()}};
        // Counted as a difference from here, so connections made in earlier cases do not count.
        const auto before = proxy.connections();
        standIn.clearRequests();
        auto r =
            makeTextPlainRequest(c.url, {}, {"token:REFRESH-SECRET"}, "refresh_token=RT", HttpMethod::POST);
        const auto status = r.perform(299);
        EXPECT_EQ(proxy.connections() - before, c.throughProxy ? 1 : 0);
        // The proxy answers 502 to every connection, so the https case cannot succeed; for it only
        // the route is checked.
        if (!c.throughProxy)
        {
            EXPECT_EQ(status, 200);
            EXPECT_EQ(standIn.getRequests().size(), 1u);
        }
    }
}
#endif

// Instantiates Transports once per case; the name lambda becomes the test-name suffix, as in
// Both/Transports.StatusHeadersAndBody/JuceUrl.
INSTANTIATE_TEST_SUITE_P(Both, Transports,
                         ::testing::Values(TransportCase{"Default", &defaultTransport},
                                           TransportCase{"JuceUrl", &getJuceUrlTransport}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });
