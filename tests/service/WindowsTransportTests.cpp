// The Windows transport (WinINet through JUCE's URL streams; JUCE's own sockets elsewhere) on
// its own: the bytes each kind of call puts on the wire, its failures and its time limits. A
// program of its own, so that it also runs under Wine.
#include "ServiceTestSupport.h"

#include <csignal>
#include <thread>

namespace
{
HttpTransport& wire()
{
    return getJuceUrlTransport();
}

juce::uint32 elapsedSince(juce::uint32 start)
{
    return juce::Time::getMillisecondCounter() - start;
}

/** Every byte value, twice, with CR LF and the multipart boundary's dashes among them. */
juce::MemoryBlock binaryBytes()
{
    juce::MemoryBlock data;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
        {
            const auto byte = (char)b;
            data.append(&byte, 1);
        }
    data.append("\r\n--\r\n", 6);
    return data;
}
} // namespace

class WindowsTransport : public ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        standIn.addRoute("*", "/shape/*",
                         [](const StandInRequest& r) {
                             return StandInResponse::json(
                                 200, {{"method", r.method.toStdString()}, {"size", r.body.getSize()}});
                         });
    }

    HttpTransportRequest make(const juce::String& path)
    {
        HttpTransportRequest r;
        r.url = standIn.getBaseUrl() + path;
        return r;
    }
};

TEST_F(WindowsTransport, EachCallShapeArrivesAsSent)
{
    const auto base = standIn.getBaseUrl() + "shape/";
    const juce::StringArray token{"token:tok-123"};
    juce::StringPairArray query(true);
    query.set("pageNo", "2");
    query.set("q", juce::String::fromUTF8("a b&c=d/\xc3\xa9"));
    juce::StringPairArray form(true);
    form.set("loopId", "loop-006");
    form.set("Shift", "-3");
    juce::TemporaryFile upload(".ogg");
    upload.getFile().replaceWithData(binaryBytes().getData(), binaryBytes().getSize());
    MultipartForm multipart;
    multipart.addField("feature-name", "harmony");
    multipart.addFile(upload.getFile(), "File", "audio/ogg", "take.ogg");

    struct Shape
    {
        const char* name;
        std::function<HttpRequest()> build;
        const char* method;
        const char* contentType; // prefix; empty: no body
        const char* path;
    };
    const Shape shapes[] = {
        {"GET with a query",
         [&] { return HttpRequest::withTextBody(base + "list", query, token, {}, HttpMethod::GET); }, "GET",
         "", "/shape/list"},
        {"POST form", [&] { return makeFormRequest(base + "favourites", {}, token, form); }, "POST",
         "application/x-www-form-urlencoded", "/shape/favourites"},
        {"POST multipart with binary bytes",
         [&] { return makeMultipartRequest(base + "match", {}, token, multipart); }, "POST",
         "multipart/form-data; boundary=", "/shape/match"},
        {"POST JSON",
         [&] {
             return makeJsonRequest(base + "json", {}, token, {{"a", "\xc3\xa9"}, {"n", 1}});
         },
         "POST", "application/json", "/shape/json"},
        {"POST empty text",
         [&] { return makeTextPlainRequest(base + "empty", {}, token, {}, HttpMethod::POST); }, "POST",
         "text/plain", "/shape/empty"},
        {"DELETE",
         [&] {
             return HttpRequest::withTextBody(base + "favourites/loop%2D6", {}, token, {},
                                              HttpMethod::DELETE_);
         },
         "DELETE", "", "/shape/favourites/loop%2D6"},
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        standIn.clearRequests();
        auto request = shape.build();
        request.setTransport(&wire());
        ASSERT_EQ(request.perform(299), 200);
        const auto answer = request.getJsonResponse({});
        EXPECT_EQ(answer["method"], shape.method);

        const auto received = standIn.getRequests();
        ASSERT_EQ(received.size(), 1u);
        const auto& r = received.front();
        EXPECT_EQ(r.method, shape.method);
        EXPECT_EQ(r.path, shape.path) << "the path as written, escapes kept";
        EXPECT_EQ(r.header("token"), "tok-123");
        EXPECT_EQ(r.header("Host"), "127.0.0.1:" + juce::String(standIn.getPort()));
        EXPECT_TRUE(r.header("Expect").isEmpty()) << "no 100-continue round trip";
        EXPECT_TRUE(r.body == request.body) << "the body arrives byte for byte";
        if (juce::String(shape.contentType).isNotEmpty())
        {
            EXPECT_TRUE(r.header("Content-Type").startsWith(shape.contentType)) << r.header("Content-Type");
            EXPECT_EQ(r.header("Content-Length"), juce::String((juce::int64)request.body.getSize()));
        }
        else
            EXPECT_EQ(r.body.getSize(), 0u);
    }

    // The decoded pieces of the two that carry them.
    standIn.clearRequests();
    auto get = HttpRequest::withTextBody(base + "list", query, token, {}, HttpMethod::GET);
    get.setTransport(&wire());
    ASSERT_EQ(get.perform(299), 200);
    auto post = makeMultipartRequest(base + "match", {}, token, multipart);
    post.setTransport(&wire());
    ASSERT_EQ(post.perform(299), 200);
    const auto received = standIn.getRequests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].query["q"], juce::String::fromUTF8("a b&c=d/\xc3\xa9"));
    EXPECT_EQ(received[0].query["pageNo"], "2");
    EXPECT_EQ(received[1].fields["feature-name"], "harmony");
    ASSERT_EQ(received[1].files.size(), 1u);
    EXPECT_TRUE(received[1].files[0].data == binaryBytes());
    EXPECT_EQ(received[1].files[0].filename, "take.ogg");
}

TEST_F(WindowsTransport, ErrorAnswersKeepTheirStatusAndBody)
{
    struct Case
    {
        StandInFailure failure;
        int status;
        const char* text;
    };
    for (const auto& c : {Case{StandInFailure::http500, 500, "Internal Server Error"},
                          Case{StandInFailure::http401, 401, "Unauthorized"}})
    {
        standIn.setFailure(c.failure, "shape");
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = wire().open(make("shape/x"), status, headers);
        ASSERT_NE(stream, nullptr) << c.status;
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(readAll(*stream).toString().contains(c.text));
        EXPECT_TRUE(stream->completedCleanly());
        EXPECT_EQ(headers["Content-Type"], "application/json");
    }
}

TEST_F(WindowsTransport, ThousandsOfAnswerHeadersKeepTheFewHeaderRule)
{
    // WinINet's header text starts with the status line, which JUCE takes as a name.
    EXPECT_EQ(manyHeaderExchangeMismatch(wire(), 5000), "");
}

TEST_F(WindowsTransport, LostConnectionsGiveStatusZeroOrAnUncleanBody)
{
    // Dropped without an answer.
    standIn.setFailure(StandInFailure::dropConnection, "shape");
    int status = -1;
    juce::StringPairArray headers(true);
    EXPECT_EQ(wire().open(make("shape/x"), status, headers), nullptr);
    EXPECT_EQ(status, 0);

    // A body shorter than announced.
    RawHttpPeer cut(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n"
                                 "Connection: close\r\n\r\n0123456789");
        });
    HttpTransportRequest request;
    request.url = cut.url();
    request.stallLimitMs = 2000;
    request.connectTimeoutMs = 2000;
    auto stream = wire().open(request, status, headers);
    // WinINet hands over the head and the bytes that came; JUCE's own sockets give up at the
    // head when the peer has already closed. Either way the call is not taken as complete.
    if (stream != nullptr)
    {
        EXPECT_EQ(status, 200);
        EXPECT_LE(readAll(*stream).getSize(), 10u);
        EXPECT_FALSE(stream->completedCleanly());
    }
    else
        EXPECT_EQ(status, 0);

    // Nobody listening: refused at once, well inside the connection time-out.
    const auto address = make("shape/x");
    standIn.stop();
    const auto start = juce::Time::getMillisecondCounter();
    status = -1;
    EXPECT_EQ(wire().open(address, status, headers), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_LT(elapsedSince(start), 10000u);
}

TEST_F(WindowsTransport, AStalledBodyEndsAtTheLimitNotAtTheClose)
{
    // The head and a little of the body, then silence until the peer closes: the read ends at
    // the limit, well before the close, and not cleanly.
    RawHttpPeer silent(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2400\r\n"
                                 "Connection: close\r\n\r\nabc");
            juce::Thread::sleep(5000);
        });
    HttpTransportRequest stalled;
    stalled.url = silent.url();
    stalled.stallLimitMs = 1500;
    int status = -1;
    juce::StringPairArray headers(true);
    const auto start = juce::Time::getMillisecondCounter();
    auto stream = wire().open(stalled, status, headers);
    ASSERT_NE(stream, nullptr);
    // A read given up midway hands over nothing of its unfilled buffer: at most what came.
    EXPECT_TRUE(juce::String("abc").startsWith(readAll(*stream).toString()));
    EXPECT_FALSE(stream->completedCleanly());
    EXPECT_LT(elapsedSince(start), 4000u);
}

TEST_F(WindowsTransport, SilentPeersEndWithinTheStallLimit)
{
    // No answer at all: the wait for the head ends near the stall limit, not at the answer.
    // WinINet's own receive time-out is not kept everywhere (Wine ignores it): these hold there too.
    // The limits leave room for a connection that takes over half a second on a loaded machine
    // under Wine.
    standIn.setFailure(StandInFailure::slowAnswer, "shape", 6000);
    auto request = make("shape/slow");
    request.stallLimitMs = 1500;
    int status = -1;
    juce::StringPairArray headers(true);
    auto start = juce::Time::getMillisecondCounter();
    auto answer = wire().open(request, status, headers);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_LT(elapsedSince(start), 4500u);
    answer.reset();
    standIn.setFailure(StandInFailure::none);

    // The head and half the body, then silence for longer than the limit.
    standIn.setFailure(StandInFailure::stalledBody, "shape", 6000);
    start = juce::Time::getMillisecondCounter();
    auto half = wire().open(request, status, headers);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(status, 200);
    readAll(*half);
    EXPECT_FALSE(half->completedCleanly());
    EXPECT_LT(elapsedSince(start), 4500u);
    half.reset();
    standIn.setFailure(StandInFailure::none);
}

TEST_F(WindowsTransport, ATrickleIsNotAStall)
{
    // 20 bytes every 50 ms for four seconds, twice the limit: one 8 KB read would wait 20 s for
    // its buffer, ten times the limit. Bytes keep moving, so the exchange runs to its end.
    RawHttpPeer trickle(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1600\r\n"
                                 "Connection: close\r\n\r\n");
            for (int i = 0; i < 80 && !juce::Thread::currentThreadShouldExit(); ++i)
            {
                juce::Thread::sleep(50);
                RawHttpPeer::send(s, std::string(20, 't'));
            }
        });
    HttpTransportRequest request;
    request.url = trickle.url();
    request.stallLimitMs = 2000;
    int status = 0;
    juce::StringPairArray headers(true);
    auto stream = wire().open(request, status, headers);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readAll(*stream).getSize(), 1600u);
    EXPECT_TRUE(stream->completedCleanly());
}

TEST_F(WindowsTransport, CancelEndsAWaitInFlight)
{
#if !JUCE_WINDOWS
    // The peer goes on writing after the reader has closed: an error there, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // A byte every 100 ms for ten seconds: a read in flight waits for its buffer to fill, yet a
    // cancel ends it at once, and no later read starts.
    RawHttpPeer trickle(
        [](juce::StreamingSocket& s)
        {
            RawHttpPeer::send(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n"
                                 "Connection: close\r\n\r\n");
            for (int i = 0; i < 100 && !juce::Thread::currentThreadShouldExit(); ++i)
            {
                juce::Thread::sleep(100);
                if (s.write("b", 1) != 1)
                    return;
            }
        });
    // Stalled before its head (the stand-in's slow answer): the cancel ends the wait for it.
    standIn.setFailure(StandInFailure::slowAnswer, "shape", 4000);

    struct Case
    {
        const char* name;
        bool waitsForHead;
    };
    for (const auto& c : {Case{"a trickling body", false}, Case{"a head that does not come", true}})
    {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancel{false};
        HttpTransportRequest request = c.waitsForHead ? make("shape/slow") : HttpTransportRequest{};
        if (!c.waitsForHead)
            request.url = trickle.url();
        request.cancel = &cancel;
        std::atomic<bool> opened{false};
        std::atomic<juce::uint32> cancelledAt{0};
        std::thread canceller(
            [&]
            {
                // For the body, a read must be in flight: the cancel comes after the head.
                for (int i = 0; i < 1000 && !c.waitsForHead && !opened; ++i)
                    juce::Thread::sleep(10);
                juce::Thread::sleep(300);
                cancelledAt = juce::Time::getMillisecondCounter();
                cancel = true;
            });
        int status = -1;
        juce::StringPairArray headers(true);
        auto stream = wire().open(request, status, headers);
        opened = true;
        if (c.waitsForHead)
        {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(status, 0);
        }
        else if (stream == nullptr)
            ADD_FAILURE() << "no head";
        else
        {
            EXPECT_LT(readAll(*stream).getSize(), 100u);
            EXPECT_FALSE(stream->completedCleanly());
        }
        const auto endedAt = juce::Time::getMillisecondCounter();
        canceller.join();
        EXPECT_LT(endedAt - cancelledAt.load(), 1500u) << "not held off until the peer sends or closes";
    }
    standIn.setFailure(StandInFailure::none);

    // Cancelled before the call: nothing is sent.
    std::atomic<bool> cancelled{true};
    standIn.clearRequests();
    auto early = make("shape/x");
    early.cancel = &cancelled;
    int status = -1;
    juce::StringPairArray headers(true);
    EXPECT_EQ(wire().open(early, status, headers), nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(standIn.getRequests().empty());
}
