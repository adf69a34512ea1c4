// What the HTTP layer puts on the wire and in the log, checked from the bytes the stand-in got.
#include "ServiceTestSupport.h"

namespace
{
juce::String route(const ServiceStandIn& s, const juce::String& path)
{
    return s.getBaseUrl() + path.substring(1);
}

StandInResponse echoWithBody(const juce::String& body, int status = 200,
                             const juce::String& type = "text/plain")
{
    return StandInResponse::text(status, type, body);
}

// A route answering `status` with a Location header of whatever `location` holds when called.
void addRedirect(ServiceStandIn& s, const juce::String& method, const juce::String& path, int status,
                 const juce::String& location)
{
    s.addRoute(method, path,
               [&location, status](const StandInRequest&)
               {
                   auto r = echoWithBody("", status);
                   r.extraHeaderLines.add("Location: " + location);
                   return r;
               });
}
} // namespace

using HttpWire = ServiceFixture;

TEST_F(HttpWire, GetCarriesQueryAndPlainTextTypeAndNoExpect)
{
    standIn.addRoute("GET", "/t/get", [](const StandInRequest&) { return echoWithBody("ok"); });
    juce::StringPairArray query;
    query.set("Mood", "Calm,Dark");
    query.set("pageNo", "1");
    query.set("flag", "");
    auto request = HttpRequest::withTextBody(route(standIn, "/t/get"), query, {}, {}, HttpMethod::GET);
    EXPECT_EQ(request.perform(299), 200);
    EXPECT_EQ(request.readResponseBody(), "ok");
    EXPECT_EQ(request.perform(299), -1); // performed once only

    const auto raw = onlyRequestText();
    EXPECT_TRUE(raw.startsWith("GET /t/get?Mood=Calm%2cDark&pageNo=1&flag HTTP/1.1\r\n") ||
                raw.startsWith("GET /t/get?Mood=Calm%2CDark&pageNo=1&flag HTTP/1.1\r\n"))
        << raw;
    EXPECT_TRUE(raw.contains("\r\nContent-Type: text/plain\r\n"));
    EXPECT_FALSE(raw.containsIgnoreCase("Expect:"));
    EXPECT_FALSE(raw.containsIgnoreCase("\r\ntoken"));
}

TEST_F(HttpWire, TokenLineHasNoBlankAndEmptyTokenSendsNoHeader)
{
    standIn.addRoute("*", "/t/*",
                     [](const StandInRequest&) { return echoWithBody("{}", 200, "application/json"); });
    {
        auto request =
            HttpRequest::withTextBody(route(standIn, "/t/a"), {}, {"token:abc123"}, {}, HttpMethod::GET);
        request.perform(299);
    }
    {
        auto request = HttpRequest::withTextBody(route(standIn, "/t/b"), {}, {"token:"}, {}, HttpMethod::GET);
        request.perform(299);
    }
    const auto requests = standIn.getRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].rawText().contains("\r\ntoken:abc123\r\n"));
    EXPECT_FALSE(requests[1].rawText().containsIgnoreCase("token"));
    // The header block ends only once, after every header.
    EXPECT_EQ(requests[1].rawText().indexOf("\r\n\r\n"), requests[1].rawText().length() - 4);
}

TEST_F(HttpWire, FormJsonAndMultipartBodiesArriveIntact)
{
    standIn.addRoute("POST", "/t/*", [](const StandInRequest&) { return echoWithBody("ok"); });
    juce::StringPairArray params;
    params.set("loopId", "a b&c");
    params.set("Shift", "-2");
    {
        auto r = makeFormRequest(route(standIn, "/t/form"), {}, {"token:T"}, params);
        r.perform(299);
    }
    {
        auto r = makeJsonRequest(route(standIn, "/t/json"), {}, {}, nlohmann::json{{"b", "ü"}, {"a", 1}});
        r.perform(299);
    }

    juce::TemporaryFile temp(".ogg");
    temp.getFile().replaceWithText("OGGDATA");
    MultipartForm form;
    form.addField("feature-name", "harmony");
    form.addFile(temp.getFile(), "File", "audio/ogg", temp.getFile().getFullPathName());
    {
        auto r = makeMultipartRequest(route(standIn, "/t/multi"), {}, {}, form);
        r.perform(299);
    }

    const auto requests = standIn.getRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].bodyText(), "loopId=a%20b%26c&Shift=-2");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].fields["loopId"], "a b&c");

    EXPECT_EQ(
        juce::String::fromUTF8((const char*)requests[1].body.getData(), (int)requests[1].body.getSize()),
        juce::String::fromUTF8("{\n  \"a\": 1,\n  \"b\": \"ü\"\n}"));
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");

    EXPECT_EQ(requests[2].body, form.encodeBody()); // boundary fixed per form
    EXPECT_EQ(requests[2].header("Content-Type"), "multipart/form-data; boundary=" + form.boundary);
    EXPECT_EQ(requests[2].fields["feature-name"], "harmony");
    ASSERT_EQ(requests[2].files.size(), 1u);
    EXPECT_EQ(requests[2].files[0].filename, temp.getFile().getFileName());
    EXPECT_EQ(requests[2].files[0].data.toString(), "OGGDATA");
    // The content-type line carried its own CR LF and was not doubled.
    EXPECT_FALSE(requests[2].rawText().contains(form.boundary + "\r\n\r\n\r\n"));
}

TEST_F(HttpWire, LogRecordLayoutWithSecretsRedacted)
{
    standIn.addRoute("POST", "/t/secret",
                     [](const StandInRequest&)
                     {
                         auto answer = StandInResponse::json(200, {{"token", "SERVER-TOKEN"},
                                                                   {"email", "me@x.test"},
                                                                   {"WaveGraphData", {1, 2}},
                                                                   {"ok", true}});
                         answer.extraHeaderLines.add("Set-Cookie: sid=SECRET-COOKIE");
                         return answer;
                     });
    juce::StringPairArray params;
    params.set("a", "b");
    {
        auto r = makeFormRequest(route(standIn, "/t/secret"), {}, {"token:CLIENT-TOKEN"}, params);
        ASSERT_EQ(r.perform(299), 200);
        const auto answer = r.getJsonResponse({"WaveGraphData"});
        EXPECT_EQ(answer["token"], "SERVER-TOKEN"); // the caller gets the real value
        EXPECT_EQ(answer["WaveGraphData"].size(), 2u);
    }
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 10);
    EXPECT_TRUE(lines[0].startsWith("URL                 :  http://127.0.0.1:"));
    EXPECT_EQ(lines[1], "METHOD              :  POST");
    EXPECT_TRUE(lines[2].startsWith("Call Duration       :  ") && lines[2].endsWith("ms"));
    EXPECT_EQ(lines[3], "Status code         :  200");
    EXPECT_EQ(lines[4], "Token               : *redacted*");
    EXPECT_EQ(lines[5], "Content-Type        :  application/x-www-form-urlencoded");
    EXPECT_EQ(lines[6], "Request entity body :  a=b");
    EXPECT_TRUE(lines[7].startsWith("Response headers    : "));
    EXPECT_TRUE(lines[8].startsWith("Response Body       :  {"));
    EXPECT_EQ(lines[9], "\r\n");
    const auto all = log.text();
    EXPECT_FALSE(all.contains("CLIENT-TOKEN"));
    EXPECT_FALSE(all.contains("SERVER-TOKEN"));
    EXPECT_FALSE(all.contains("SECRET-COOKIE"));
    EXPECT_TRUE(all.contains("Set-Cookie *redacted*"));
    EXPECT_FALSE(all.contains("me@x.test"));
    EXPECT_TRUE(all.contains("\"WaveGraphData\": \"*redacted*\""));
    EXPECT_EQ(log.count("\r\n"), 1); // logged exactly once
}

TEST_F(HttpWire, LogTruncatesLongBodies)
{
    const auto longBody = juce::String::repeatedString("a", 200) + juce::String::repeatedString("b", 100) +
                          juce::String::repeatedString("c", 300);
    standIn.addRoute("GET", "/t/404",
                     [longBody](const StandInRequest&) { return echoWithBody(longBody, 404); });
    standIn.addRoute("POST", "/t/200",
                     [longBody](const StandInRequest&) { return echoWithBody(longBody, 200); });
    {
        auto r = HttpRequest::withTextBody(route(standIn, "/t/404"), {}, {}, {}, HttpMethod::GET);
        EXPECT_EQ(r.perform(299), 404); // logged here, with the body
    }
    EXPECT_TRUE(log.lines().contains("Response Body       :  " + juce::String::repeatedString("a", 200) +
                                     "\n                 ...truncated...\n" +
                                     juce::String::repeatedString("c", 300) + "\n"));
    log.clear();
    for (int size : {511, 512})
    {
        auto r = HttpRequest::withTextBody(route(standIn, "/t/200"), {}, {},
                                           juce::String::repeatedString("x", size), HttpMethod::POST);
        r.perform(299);
    }
    const auto lines = log.lines();
    EXPECT_TRUE(lines.contains("Request entity body :  " + juce::String::repeatedString("x", 511)));
    EXPECT_TRUE(lines.contains("Request entity body :  " + juce::String::repeatedString("x", 512) +
                               "\n...truncated"));
    EXPECT_TRUE(lines.contains("Response Body       :  " + longBody)); // 2xx logged whole
}

TEST_F(HttpWire, LogKeepsTheHeadOfALargeAnswer)
{
    // Secrets at the start, in the middle and at the end of a 2xx answer of about 1.5 MB.
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 20000; ++i)
        big.push_back(
            {{"id", i}, {"name", "loop " + std::to_string(i)}, {"token", "SECRET-" + std::to_string(i)}});
    const auto compact = juce::String::fromUTF8(big.dump().c_str());
    standIn.addRoute("GET", "/t/json",
                     [compact](const StandInRequest&)
                     { return StandInResponse::text(200, "application/json", compact); });
    standIn.addRoute("GET", "/t/text",
                     [compact](const StandInRequest&)
                     { return StandInResponse::text(200, "text/plain", compact); });
    standIn.addRoute("GET", "/t/plain",
                     [](const StandInRequest&)
                     { return echoWithBody(juce::String::repeatedString("p", 100000), 200); });

    for (const char* path : {"/t/json", "/t/text", "/t/plain"})
    {
        log.clear();
        {
            auto r = HttpRequest::withTextBody(route(standIn, path), {}, {}, {}, HttpMethod::GET);
            ASSERT_EQ(r.perform(299), 200);
            if (juce::String(path) == "/t/json")
                EXPECT_EQ(r.getJsonResponse({}).size(), 20000u) << "the caller gets the whole answer";
            else
                EXPECT_GE(r.readResponseBody().length(), 100000);
        }
        const auto all = log.text();
        EXPECT_LT(all.length(), 4000) << path;
        EXPECT_TRUE(all.contains("\n...truncated, ")) << path;
        EXPECT_FALSE(all.contains("SECRET-")) << path;
    }
    EXPECT_TRUE(log.text().contains("Response Body       :  " + juce::String::repeatedString("p", 2048) +
                                    "\n...truncated, 100000 bytes in all"));
}

TEST_F(HttpWire, JsonReaderContentTypeAndEmptyBody)
{
    standIn.addRoute("GET", "/t/upper",
                     [](const StandInRequest&)
                     { return StandInResponse::text(200, "APPLICATION/JSON; charset=utf-8", "{\"a\":1}"); });
    standIn.addRoute("GET", "/t/html",
                     [](const StandInRequest&) { return echoWithBody("<p>", 200, "text/html"); });
    standIn.addRoute("GET", "/t/empty",
                     [](const StandInRequest&) { return echoWithBody("", 200, "application/json"); });
    {
        auto r = HttpRequest::withTextBody(route(standIn, "/t/upper"), {}, {}, {}, HttpMethod::GET);
        r.perform(299);
        EXPECT_EQ(r.getJsonResponse({}), nlohmann::json({{"a", 1}}));
    }
    {
        auto r = HttpRequest::withTextBody(route(standIn, "/t/html"), {}, {}, {}, HttpMethod::GET);
        r.perform(299);
        EXPECT_TRUE(r.getJsonResponse({}).is_null());
        EXPECT_TRUE(log.lines().contains("Response Body       :  Content Type is [text/html]"));
    }
    log.clear();
    {
        auto r = HttpRequest::withTextBody(route(standIn, "/t/empty"), {}, {}, {}, HttpMethod::GET);
        r.perform(299);
        EXPECT_TRUE(r.getJsonResponse({}).is_null());
        EXPECT_EQ(log.count("\r\n"), 0); // not yet logged
    }
    EXPECT_EQ(log.count("\r\n"), 1); // the destructor wrote the record
}

TEST_F(HttpWire, OnlyPlainReadsFollowRedirectsAndOnlyToAllowedAddresses)
{
    juce::String location;
    addRedirect(standIn, "*", "/t/moved", 307, location);
    standIn.addRoute("*", "/t/target", [](const StandInRequest&) { return echoWithBody("here"); });
    const auto port = juce::String(juce::URL(standIn.getBaseUrl()).getPort());

    struct Case
    {
        const char* name;
        HttpMethod method;
        juce::StringArray headers;
        const char* body;
        bool secret;
        juce::String target;
        int expected;
    };
    const Case cases[] = {
        {"plain read", HttpMethod::GET, {}, "", false, "/t/target", 200},
        {"relative target", HttpMethod::GET, {}, "", false, "target", 200},
        {"token line", HttpMethod::GET, {"token:T"}, "", false, "/t/target", 307},
        {"body", HttpMethod::POST, {}, "user=a&token=b", false, "/t/target", 307},
        {"credential call", HttpMethod::GET, {}, "", true, "/t/target", 307},
        {"another machine over http",
         HttpMethod::GET,
         {},
         "",
         false,
         "http://127.0.0.2:" + port + "/t/target",
         307},
        {"user information",
         HttpMethod::GET,
         {},
         "",
         false,
         "http://localhost:1@127.0.0.1:" + port + "/t/target",
         307},
        {"another scheme", HttpMethod::GET, {}, "", false, "file:///etc/passwd", 307},
    };
    for (const auto& c : cases)
    {
        standIn.clearRequests();
        location = c.target.startsWithChar('/') ? standIn.getBaseUrl() + c.target.substring(1) : c.target;
        {
            auto r = HttpRequest::withTextBody(route(standIn, "/t/moved"), {}, c.headers, c.body, c.method);
            if (c.secret)
                r.suppressBodiesInLog();
            EXPECT_EQ(r.perform(299), c.expected) << c.name;
        }
        const auto requests = standIn.getRequests();
        ASSERT_EQ(requests.size(), c.expected == 200 ? 2u : 1u) << c.name;
        if (c.expected == 200)
        {
            EXPECT_EQ(requests[1].path, "/t/target");
            EXPECT_EQ(requests[1].method, "GET");
        }
    }
}

TEST_F(HttpWire, NoLogLineShowsTheCredentialsOfARefusedAddress)
{
    juce::String location;
    addRedirect(standIn, "GET", "/t/moved", 302, location);
    const auto port = juce::String(juce::URL(standIn.getBaseUrl()).getPort());
    struct Case
    {
        const char* name;
        juce::String location;
        juce::String refused; // the target as the refusal line shows it
        juce::String shown;   // the Location header as the header line shows it
    };
    const Case cases[] = {
        {"query", "http://cdn.example.test/loop.wav?token=SECRET", "http://cdn.example.test/loop.wav",
         "http://cdn.example.test/loop.wav"},
        {"user information", "https://alice:SECRET@cdn.example.test/loop.wav",
         "https://cdn.example.test/loop.wav", "https://cdn.example.test/loop.wav"},
        {"scheme-relative, with user information and a fragment",
         "//alice:SECRET@cdn.example.test/loop.wav#access_token=SECRET", "http://cdn.example.test/loop.wav",
         "//cdn.example.test/loop.wav"},
        {"this machine with user information and a query",
         "http://alice:SECRET@127.0.0.1:" + port + "/t/target?sig=SECRET",
         "http://127.0.0.1:" + port + "/t/target", "http://127.0.0.1:" + port + "/t/target"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        location = c.location;
        log.clear();
        {
            auto r = HttpRequest::withTextBody(route(standIn, "/t/moved"), {}, {}, {}, HttpMethod::GET);
            EXPECT_EQ(r.perform(299), 302);
        }
        EXPECT_FALSE(log.text().contains("SECRET")) << log.text();
        EXPECT_EQ(log.count("Refused a redirect to an address that is not https: " + c.refused), 1)
            << log.text();
        EXPECT_TRUE(log.text().contains("Location " + c.shown + "  ")) << log.text();
    }

    // A refused call: the record's URL line keeps its query, never its user information.
    log.clear();
    {
        auto r = HttpRequest::withTextBody("http://alice:PW-SECRET@cdn.example.test/loop.wav?token=Q-SECRET",
                                           {}, {}, {}, HttpMethod::GET);
        r.requireSecureAddress();
        EXPECT_EQ(r.perform(299), 0);
    }
    EXPECT_EQ(log.count("Refused a call to an address that is not https: http://cdn.example.test/loop.wav"),
              1)
        << log.text();
    EXPECT_EQ(log.count("URL                 :  http://cdn.example.test/loop.wav?token=Q-SECRET"), 1)
        << log.text();
    for (const auto& line : log.lines())
    {
        EXPECT_FALSE(line.contains("PW-SECRET")) << line;
        EXPECT_TRUE(line.startsWith("URL ") || !line.contains("Q-SECRET")) << line;
    }
}

TEST_F(HttpWire, RedirectChainsEndAfterFiveHops)
{
    standIn.addRoute("GET", "/t/loop",
                     [this](const StandInRequest&)
                     {
                         auto r = echoWithBody("", 302);
                         r.extraHeaderLines.add("Location: " + standIn.getBaseUrl() + "t/loop");
                         return r;
                     });
    auto r = HttpRequest::withTextBody(route(standIn, "/t/loop"), {}, {}, {}, HttpMethod::GET);
    EXPECT_EQ(r.perform(299), 302);
    EXPECT_EQ(standIn.getRequests().size(), 6u);
}

TEST_F(HttpWire, MalformedUtf8AnswersBecomeWellFormedText)
{
    // Bytes that would lead JUCE's decoder past the end of its buffer, and an embedded NUL.
    const std::pair<const char*, size_t> bodies[] = {
        {"\xfb", 1}, {"ok\xf0", 3}, {"a\0b", 3}, {"[\"\xed\xa0\x80\"]", 7}};
    for (const auto& [bytes, size] : bodies)
    {
        standIn.addRoute(
            "GET", "/t/bad",
            [bytes = bytes, size = size](const StandInRequest&)
            { return StandInResponse::bytes(404, "application/json", juce::MemoryBlock(bytes, size)); });
        log.clear();
        auto r = HttpRequest::withTextBody(route(standIn, "/t/bad"), {}, {}, {}, HttpMethod::GET);
        EXPECT_EQ(r.perform(299), 404);
        const auto text = log.text();
        EXPECT_TRUE(text.contains(juce::String::fromUTF8("\xef\xbf\xbd"))) << text;
        EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(text.toRawUTF8(), (int)text.getNumBytesAsUTF8()));
    }
}

TEST_F(HttpWire, DeeplyNestedJsonIsRefusedBeforeAnythingRecurses)
{
    const std::string deep(200000, '[');
    std::string nestedOk =
        std::string((size_t)maxJsonNesting, '[') + std::string((size_t)maxJsonNesting, ']');
    for (const auto& [text, accepted] : {std::pair{deep, false}, std::pair{nestedOk, true},
                                         std::pair{std::string("{\"a\":\"") + deep + "\"}", true}})
    {
        standIn.addRoute("GET", "/t/deep",
                         [text = text](const StandInRequest&) {
                             return StandInResponse::bytes(200, "application/json",
                                                           juce::MemoryBlock(text.data(), text.size()));
                         });
        log.clear();
        auto r = HttpRequest::withTextBody(route(standIn, "/t/deep"), {}, {}, {}, HttpMethod::GET);
        ASSERT_EQ(r.perform(299), 200);
        const auto value = r.getJsonResponse({});
        EXPECT_EQ(value.is_null(), !accepted) << text.substr(0, 80);
        if (!accepted)
            EXPECT_TRUE(log.text().contains("nested deeper than"));
    }
    // The same limit guards the error path, where the body is logged after redaction.
    standIn.addRoute("GET", "/t/deep",
                     [&deep](const StandInRequest&) {
                         return StandInResponse::bytes(500, "application/json",
                                                       juce::MemoryBlock(deep.data(), deep.size()));
                     });
    auto r = HttpRequest::withTextBody(route(standIn, "/t/deep"), {}, {}, {}, HttpMethod::GET);
    EXPECT_EQ(r.perform(299), 500);
}

TEST_F(HttpWire, NoConnectionGivesStatusZeroAndNullResponse)
{
    const auto address = standIn.getBaseUrl() + "t/x";
    standIn.stop();
    auto r = HttpRequest::withTextBody(address, {}, {}, {}, HttpMethod::GET);
    EXPECT_EQ(r.perform(299), 0);
    EXPECT_TRUE(log.lines().contains("Response Body       :  Null Response"));
    EXPECT_EQ(r.readResponseBody(), "");
}

TEST_F(HttpWire, CancelEndsASlowCallQuickly)
{
    standIn.addRoute("GET", "/t/slow", [](const StandInRequest&) { return echoWithBody("late"); });
    standIn.setFailure(StandInFailure::slowAnswer, "/t/slow", 5000);
    std::atomic<bool> cancel{false};
    std::atomic<juce::int64> cancelledAt{0};
    std::thread canceller(
        [&]
        {
            standIn.waitForRequests(1, 5000);
            cancelledAt = juce::Time::currentTimeMillis();
            cancel = true;
        });
    int status = -2;
    {
        auto r = HttpRequest::withTextBody(route(standIn, "/t/slow"), {}, {}, {}, HttpMethod::GET);
        r.setCancelFlag(&cancel);
        status = r.perform(299);
    }
    const auto endedAt = juce::Time::currentTimeMillis();
    canceller.join();
    EXPECT_EQ(status, 0);
    EXPECT_LT(endedAt - cancelledAt.load(), 200);
}

TEST_F(HttpWire, ThreadExitEndsASlowCall)
{
    standIn.addRoute("GET", "/t/slow", [](const StandInRequest&) { return echoWithBody("late"); });
    standIn.setFailure(StandInFailure::slowAnswer, "/t/slow", 5000);
    struct Caller : juce::Thread
    {
        Caller(juce::String a) : juce::Thread("caller"), address(a) {}
        void run() override
        {
            auto r = HttpRequest::withTextBody(address, {}, {}, {}, HttpMethod::GET);
            status = r.perform(299);
        }
        juce::String address;
        std::atomic<int> status{-2};
    } caller(route(standIn, "/t/slow"));
    caller.startThread();
    ASSERT_TRUE(standIn.waitForRequests(1, 5000));
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_TRUE(caller.stopThread(1000));
    EXPECT_LT(juce::Time::currentTimeMillis() - start, 200);
    EXPECT_EQ(caller.status.load(), 0);
}

TEST_F(HttpWire, StallLimitEndsASilentCall)
{
    standIn.addRoute("GET", "/t/slow", [](const StandInRequest&) { return echoWithBody("late"); });
    standIn.setFailure(StandInFailure::slowAnswer, "/t/slow", 5000);
    const auto start = juce::Time::currentTimeMillis();
    auto r = HttpRequest::withTextBody(route(standIn, "/t/slow"), {}, {}, {}, HttpMethod::GET);
    r.setStallLimitMs(300);
    EXPECT_EQ(r.perform(299), 0);
    const auto elapsed = juce::Time::currentTimeMillis() - start;
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 1500);
}

TEST_F(HttpWire, AnswersThatLookLikeJsonButDoNotParseAreNeverLoggedRaw)
{
    // A user record cut short by a dropped transfer, and a whole one with bytes after it.
    const std::string record = nlohmann::json{
        {"data",
         {{"email", "me@x.test"},
          {"username", "Some Body"},
          {"refresh_token", "RT-SECRET"},
          {"points", 5}}}}.dump();
    struct Body
    {
        std::string bytes;
        size_t announced = 0; // more than the bytes: the peer closes the connection after them
    };
    const Body bodies[] = {
        {record.substr(0, record.size() - 20)},
        {record + "\n<html>oops</html>"},
        // The account name behind an escaped line break, in an answer announced at 400 bytes.
        {R"({"m":"Login failed\nuser: alice-the-user","points":)", 400},
    };
    enum class Reader
    {
        json,
        text,
        failedStatus,
        destructor
    };
    for (const auto& body : bodies)
        for (const auto reader : {Reader::json, Reader::text, Reader::failedStatus, Reader::destructor})
        {
            SCOPED_TRACE(body.bytes + " / " + std::to_string((int)reader));
            const int status = reader == Reader::failedStatus ? 500 : 200;
            standIn.addRoute("GET", "/t/broken",
                             [&body, status](const StandInRequest&)
                             {
                                 return StandInResponse::bytes(
                                     status, "application/json",
                                     juce::MemoryBlock(body.bytes.data(), body.bytes.size()));
                             });
            std::unique_ptr<RawHttpPeer> cut;
            if (body.announced > 0)
                cut = std::make_unique<RawHttpPeer>(
                    [&body, status](juce::StreamingSocket& s)
                    {
                        RawHttpPeer::send(s, "HTTP/1.1 " + std::to_string(status) +
                                                 " X\r\nContent-Type: application/json\r\nContent-Length: " +
                                                 std::to_string(body.announced) +
                                                 "\r\nConnection: close\r\n\r\n" + body.bytes);
                    });
            const auto address = cut != nullptr ? cut->url() : route(standIn, "/t/broken");
            log.clear();
            {
                auto r = HttpRequest::withTextBody(address, {}, {}, {}, HttpMethod::GET);
                EXPECT_EQ(r.perform(299), status);
                if (reader == Reader::json)
                {
                    EXPECT_TRUE(r.getJsonResponse({}).is_null());
                    EXPECT_EQ(log.count("Could not parse 'json' response: "), 1);
                }
                else if (reader == Reader::text)
                    EXPECT_EQ(r.readResponseBody().toStdString(), body.bytes); // the caller still gets it all
            }
            const auto all = log.text();
            for (const char* secret : {"me@x.test", "Some Body", "RT-SECRET", "alice-the-user"})
                EXPECT_FALSE(all.contains(secret)) << secret << "\n" << all;
            EXPECT_TRUE(log.lines().contains("Response Body       :  *unparsable JSON, " +
                                             juce::String((juce::int64)body.bytes.size()) +
                                             " bytes, not shown*"))
                << all;
        }
}

TEST_F(HttpWire, SecretsAfterTheLoggedHeadOfAnAnswerStayOut)
{
    // The token comes first as sent; serialised with sorted keys, the long array fills the
    // logged head before it.
    juce::String compact = "{\"token\":\"SECRET\",\"a\":[0";
    for (int i = 1; i < 3000; ++i)
        compact << "," << i;
    compact << "]}";
    standIn.addRoute("GET", "/t/json",
                     [compact](const StandInRequest&)
                     { return StandInResponse::text(200, "application/json", compact); });
    for (const bool asJson : {true, false})
    {
        log.clear();
        {
            auto r = HttpRequest::withTextBody(route(standIn, "/t/json"), {}, {}, {}, HttpMethod::GET);
            ASSERT_EQ(r.perform(299), 200);
            if (asJson)
                EXPECT_EQ(r.getJsonResponse({})["token"], "SECRET");
            else
                EXPECT_EQ(r.readResponseBody(), compact);
        }
        EXPECT_FALSE(log.text().contains("SECRET")) << asJson;
        EXPECT_TRUE(log.text().contains("\n...truncated, ")) << asJson;
    }
}

TEST_F(HttpWire, TheLogCapCountsCharactersNotBytes)
{
    // Answers of well over 2048 characters of two and four UTF-8 bytes each: the log keeps
    // exactly 2048 characters and the truncation line, whether the answer is text or JSON.
    const auto twoByte = juce::String::repeatedString(juce::String::fromUTF8("\xc3\xa9"), 3000);
    nlohmann::json array = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i)
        array.push_back("\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5\xf0\x9f\x8e\xb5");
    const auto fourByte = juce::String::fromUTF8(array.dump().c_str());
    struct Case
    {
        const char* type;
        juce::String body;
        juce::String logged; // the part of the answer as the log shows it
    };
    const Case cases[] = {{"text/plain", twoByte, twoByte},
                          {"application/json", fourByte, serialiseJson(array)}};
    for (const auto& c : cases)
    {
        standIn.addRoute("GET", "/t/wide",
                         [&c](const StandInRequest&) { return StandInResponse::text(200, c.type, c.body); });
        log.clear();
        {
            auto r = HttpRequest::withTextBody(route(standIn, "/t/wide"), {}, {}, {}, HttpMethod::GET);
            ASSERT_EQ(r.perform(299), 200);
            if (juce::String(c.type) == "application/json")
                EXPECT_EQ(r.getJsonResponse({}).size(), 3000u);
            else
                EXPECT_EQ(r.readResponseBody(), c.body);
        }
        EXPECT_GT(c.logged.length(), 2048);
        EXPECT_TRUE(log.lines().contains(
            "Response Body       :  " + c.logged.substring(0, 2048) + "\n...truncated, " +
            juce::String((juce::int64)c.body.getNumBytesAsUTF8()) + " bytes in all"))
            << c.type << "\n"
            << log.text().substring(0, 300);
    }
}

TEST_F(HttpWire, ALongJsonRequestBodyIsRedactedBeforeItsHeadIsLogged)
{
    nlohmann::json sent{{"email", "me@x.test"}, {"values", nlohmann::json::array()}};
    for (int i = 0; i < 200; ++i)
        sent["values"].push_back(i);
    standIn.addRoute("POST", "/t/json", [](const StandInRequest&) { return echoWithBody("ok", 200); });
    {
        auto r = makeJsonRequest(route(standIn, "/t/json"), {}, {}, sent);
        ASSERT_EQ(r.perform(299), 200);
    }
    const auto all = log.text();
    EXPECT_FALSE(all.contains("me@x.test")) << all;
    EXPECT_TRUE(all.contains("Request entity body :  {\n  \"email\": \"*redacted*\",\n  \"values\": ["))
        << all;
    EXPECT_TRUE(all.contains("\n...truncated"));
}
