// What the log keeps of an answer whose secrets are not where a plain JSON reader looks: JSON
// behind a byte-order mark or a prefix, inside a page, under other spellings of a key, and in
// the answer's headers.
#include "ServiceTestSupport.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace
{
/** One fixed answer for every call, header lines and body exactly as given. */
class CannedTransport : public HttpTransport
{
public:
    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest&, int& status,
                                         juce::StringPairArray& headers) override
    {
        status = answerStatus;
        headers.addArray(answerHeaders);
        return std::make_unique<Body>(answerBody);
    }

    int answerStatus = 200;
    juce::StringPairArray answerHeaders{true};
    std::string answerBody;

private:
    struct Body : HttpBodyStream
    {
        explicit Body(std::string b) : bytes(std::move(b)) {}
        juce::int64 getTotalLength() override { return (juce::int64)bytes.size(); }
        bool isExhausted() override { return position >= bytes.size(); }
        juce::int64 getPosition() override { return (juce::int64)position; }
        bool setPosition(juce::int64) override { return false; }
        int read(void* dest, int n) override
        {
            const auto count = juce::jmin((size_t)juce::jmax(0, n), bytes.size() - position);
            std::memcpy(dest, bytes.data() + position, count);
            position += count;
            return (int)count;
        }
        bool completedCleanly() const override { return true; }

        std::string bytes;
        size_t position = 0;
    };
};

const juce::String bodyLabel = "Response Body       :  ";
const juce::String headerLabel = "Response headers    : ";

juce::String loggedLineStartingWith(const juce::StringArray& lines, const juce::String& label)
{
    for (const auto& line : lines)
        if (line.startsWith(label))
            return line;
    return {};
}
} // namespace

TEST(LogRedaction, NoSecretReachesTheLogAndHarmlessTextKeepsItsForm)
{
    // Every secret in these answers holds "SECRET", or is the account's e-mail or name.
    const char* const secrets[] = {"SECRET", "me@x.test", "Some Body", "alice@example.test",
                                   "alice-the-user"};
    // The account record under the spellings services use.
    const std::string record = R"({"data":{"Email":"me@x.test","userName":"Some Body",)"
                               R"("refreshtoken":"RT-SECRET","points":5}})";
    const std::string nested = R"({"error":{"request":[{"user":{"EMAIL":"me@x.test"}},)"
                               R"({"Refresh_Token":"RT-SECRET","ACCESSTOKEN":"AT-SECRET"}],"points":5}})";
    const std::string page = "<html><head><title>400 Bad Request</title></head><body><h1>Bad Request</h1>"
                             "<p>The request could not be handled.</p><pre>";
    const std::string padding(600, '-');
    std::string wide; // 600 characters of two bytes each
    for (int i = 0; i < 600; ++i)
        wide += "\xc3\xa9";

    enum class Shown
    {
        redacted,       // the redacted serialisation
        serialised,     // the serialisation of the parsed value, nothing in it to redact
        unparsableJson, // only the size, as JSON that does not parse
        secretText,     // only the size, as other text that gives a secret a value
        asIs            // as the text stands, whole or its head and tail by length
    };
    struct Header
    {
        const char* name;
        const char* value;
        const char* logged; // the value as the header line must show it
    };
    struct Case
    {
        std::string name;
        std::string body;
        Shown shown;
        std::vector<Header> headers = {};
    };
    std::vector<Case> cases = {
        {"byte-order mark", "\xef\xbb\xbf" + record, Shown::redacted},
        {"byte-order mark and blanks", " \xef\xbb\xbf\r\n" + record, Shown::redacted},
        {"anti-hijacking prefix", ")]}'\n" + record, Shown::redacted},
        {"anti-hijacking prefix with comma", ")]}',\n" + record, Shown::redacted},
        {"byte-order mark and prefix", "\xef\xbb\xbf)]}'\n" + record, Shown::redacted},
        {"mixed-case keys", record, Shown::redacted},
        {"nested objects and arrays", nested, Shown::redacted},
        {"names like secrets that no list holds",
         R"({"authToken":"AT-SECRET","session_token":"ST-SECRET","client_secret":"CS-SECRET",)"
         R"("userEmail":"me@x.test","uid":"UID-SECRET","points":5})",
         Shown::redacted},
        {"page echoing the JSON", page + record + "</pre></body></html>", Shown::secretText},
        {"long page echoing the JSON at its end", page + padding + record + "</pre></body></html>",
         Shown::secretText},
        {"long page echoing the JSON in its middle",
         page + padding + nested + padding + "</pre></body></html>", Shown::secretText},
        {"page echoing the JSON after two-byte characters", page + wide + record + "</pre></body></html>",
         Shown::secretText},
        {"page echoing pretty-printed JSON",
         page + "{\n  \"email\": \"me@x.test\",\n  \"points\": 5\n}</pre></body></html>", Shown::secretText},
        {"text before the JSON", "Bad request: " + record, Shown::secretText},
        {"message echoing the JSON",
         R"({"message":"Validation failed for {\"email\":\"me@x.test\",\"username\":\"Some Body\"}",)"
         R"("points":5})",
         Shown::redacted},
        {"message echoing a form", R"({"detail":"bad form: email=me@x.test","points":5})", Shown::redacted},
        {"JSON cut short", record.substr(0, record.size() - 12), Shown::unparsableJson},
        {"byte-order mark and JSON cut short", "\xef\xbb\xbf" + record.substr(0, record.size() - 12),
         Shown::unparsableJson},
        {"prefix and JSON with bytes after it", ")]}'\n" + record + " trailing", Shown::unparsableJson},
        {"dict literal", "Rejected {'email': 'me@x.test', 'points': 5}", Shown::secretText},
        {"object literal", "{email: \"me@x.test\", points: 5}", Shown::unparsableJson},
        {"form fields", "email=me@x.test&refresh_token=RT-SECRET&points=5", Shown::secretText},
        {"key and value lines", "Account\nEmail: me@x.test\nX-Auth-Token : AT-SECRET\n", Shown::secretText},
        {"object literal with a token after blanks", "{refresh_token  = 'RT-SECRET'}", Shown::unparsableJson},
        {"JSON escaped twice", R"(Rejected: {\\\"email\\\":\\\"me@x.test\\\"})", Shown::secretText},
        {"name in backticks", "Rejected: `email`: me@x.test", Shown::secretText},
        {"page echoing JSON with a line break before the colon",
         page + "{\"email\"\n: \"me@x.test\"}</pre></body></html>", Shown::secretText},
        {"byte-order mark, a blank and the prefix", "\xef\xbb\xbf )]}'\n" + record, Shown::redacted},
        // The plug-in's own account name, sent as "user" to the nonce, login and refresh calls.
        {"the account name in an answer", R"({"error":"unknown user","user":"Some Body","points":5})",
         Shown::redacted},
        {"the account name in a form", "user=Some Body&points=5", Shown::secretText},
        {"names spelt with separators", "user_name=Some Body&points=5", Shown::secretText},
        {"key and value line spelt with a hyphen", "Account\nE-Mail: me@x.test", Shown::secretText},
        {"password as part of a name", "new_password=PW-SECRET&points=5", Shown::secretText},
        // The parser keeps the last of two members of one name; the first must not reach the
        // log through the raw text.
        {"duplicate member echoing a secret first",
         R"({"message":"rejected: email=me@x.test","message":"rejected","points":5})", Shown::serialised},
        {"duplicate member whose first value holds a secret member",
         R"({"data":{"token":"RT-SECRET"},"data":null,"points":5})", Shown::serialised},
        // An escape glues its letter to the name that follows it in the raw text ("\nuser" reads
        // as "nuser"); only the parsed value shows the name.
        {"duplicate member with a secret after a line break",
         R"({"message":"Login failed\nuser: me@x.test","message":"ok"})", Shown::serialised},
        {"duplicate member with a secret after a tab", R"({"m":"a\tuid=me@x.test","m":"ok"})",
         Shown::serialised},
        {"member with a secret after a line break",
         R"({"message":"Login failed\nuser: me@x.test","points":5})", Shown::redacted},
        // JSON that does not parse is read with its escapes undone as well, and what the parser
        // read before the fault counts.
        {"bytes after JSON with a secret after a line break",
         R"({"m":"Login failed\nuser: alice-the-user"} x)", Shown::unparsableJson},
        {"JSON cut short after a secret behind a line break",
         R"({"m":"Login failed\nuser: alice-the-user","points":)", Shown::unparsableJson},
        {"JSON cut short after a name spelt with an escape", R"({"p\u0061ssword":"SECRET","po)",
         Shown::unparsableJson},
        {"second JSON value with a name spelt with an escape", R"({"a":1}{"t\u006fken":"SECRET"})",
         Shown::unparsableJson},
        {"text before JSON with a secret after a line break", R"(Error {"m":"x\nuser: alice-the-user"})",
         Shown::secretText},
        // Only the parser reads this name whole; the raw text has "session" and "id" apart.
        {"JSON cut short after a secret name with a blank", R"({"session id":"SECRET","po)",
         Shown::unparsableJson},
        // A member name that itself gives a secret a value.
        {"member name giving an e-mail", R"({"errors":{"email=alice@example.test":"invalid"}})",
         Shown::redacted},
        {"member name giving the account name", R"({"errors":{"user: alice-the-user":"unknown"}})",
         Shown::redacted},
        {"escapes in text that names no secret", R"({"m":"Line one\nline two, \u0075sers: 12"} x)",
         Shown::asIs},
        {"duplicate member without secrets", R"({"points":4,"points":5})", Shown::asIs},
        {"words holding user that name no secret", "Active users: 12, userAgent: TovralinLoopScout/1.0",
         Shown::asIs},
        {"plain text", "Service unavailable [code 7], try again {later}.", Shown::asIs},
        {"empty object in text", "Nothing to report: {} []", Shown::asIs},
        {"message quoting a value", "Invalid value [\"bars\"] for the field \"email\"", Shown::asIs},
        {"page with inline JSON",
         page + "<script>window.config = {\"locale\":\"en\",\"theme\":\"dark\"};</script>" + padding +
             "</pre></body></html>",
         Shown::asIs},
        {"header names of every spelling",
         "failed",
         Shown::asIs,
         {{"Email", "me@x.test", "*redacted*"},
          {"USERNAME", "Some Body", "*redacted*"},
          {"Refresh_Token", "RT-SECRET", "*redacted*"},
          {"Refresh-Token", "RT2-SECRET", "*redacted*"},
          {"X-Refresh-Token", "RT3-SECRET", "*redacted*"},
          {"accesstoken", "AT-SECRET", "*redacted*"},
          {"access-token", "AT2-SECRET", "*redacted*"},
          {"X-Auth-Token", "AT3-SECRET", "*redacted*"},
          {"Password", "PW-SECRET", "*redacted*"},
          {"HASH", "HASH-SECRET", "*redacted*"},
          {"X-Pass", "PASS-SECRET", "*redacted*"},
          {"Token", "TOKEN-SECRET", "*redacted*"},
          {"uid", "me@x.test", "*redacted*"},
          {"X-Session-Id", "SID-SECRET", "*redacted*"},
          {"Cookie", "sid=COOKIE-SECRET", "*redacted*"},
          {"set-cookie", "sid=COOKIE2-SECRET", "*redacted*"},
          {"AUTHORIZATION", "Bearer BEARER-SECRET", "*redacted*"},
          {"Proxy-Authorization", "Bearer PA-SECRET", "*redacted*"},
          {"X-Forwarded-Authorization", "Bearer FA-SECRET", "*redacted*"},
          {"X_Uid", "me@x.test", "*redacted*"},
          {"E-Mail", "me@x.test", "*redacted*"},
          {"User-Name", "Some Body", "*redacted*"},
          {"X-User", "Some Body", "*redacted*"},
          {"User-Agent", "TovralinLoopScout/1.0", "TovralinLoopScout/1.0"},
          {"X-Request-Id", "kept-42", "kept-42"},
          {"Content-Type", "text/html; charset=utf-8", "text/html; charset=utf-8"},
          {"Date", "Tue, 04 Mar 2025 10:00:00 GMT", "Tue, 04 Mar 2025 10:00:00 GMT"}}},
        {"header values",
         "failed",
         Shown::asIs,
         {{"Location", "https://x.test/signed-in?token=LOC-SECRET&next=1", "https://x.test/signed-in"},
          {"Content-Location", "/files/a.wav#access_token=CL-SECRET", "/files/a.wav"},
          {"X-Debug", R"(rejected {"token":"XD-SECRET"})", "*redacted*"},
          {"WWW-Authenticate", R"(Bearer realm="api", token="WA-SECRET")", "*redacted*"},
          {"X-Request-Id", "kept-42", "kept-42"}}},
        {"addresses with user information",
         "failed",
         Shown::asIs,
         {{"Location", "https://alice:LOC-SECRET@x.test/signed-in?next=1", "https://x.test/signed-in"},
          {"Content-Location", "//me@x.test:CL-SECRET@x.test/files/a.wav", "//x.test/files/a.wav"}}},
        {"addresses under schemes spelt with +, - or .",
         "failed",
         Shown::asIs,
         {{"Location", "git+https://carol:GIT-SECRET@x.test/repo", "git+https://x.test/repo"},
          {"Content-Location", "x-app.v2://dan:CB-SECRET@x.test/cb", "x-app.v2://x.test/cb"}}},
        {"addresses with user information and no path",
         "failed",
         Shown::asIs,
         {{"Location", "https://alice:LOC-SECRET@x.test", "https://x.test"},
          {"Content-Location", "https://bob:CL-SECRET@y.test?next=1", "https://y.test"}}},
        // An "@" outside an authority is part of a harmless value.
        {"addresses without an authority",
         "failed",
         Shown::asIs,
         {{"Location", "/me@home/loops", "/me@home/loops"},
          {"Content-Location", "mailto:team@x.test", "mailto:team@x.test"}}},
        // HTTP/2 names every header in lower case.
        {"lower-case location",
         "failed",
         Shown::asIs,
         {{"location", "https://x.test/cb?code=CODE-SECRET", "https://x.test/cb"}}},
        {"header values with escapes",
         "failed",
         Shown::asIs,
         {{"X-Debug", R"({"m":"x\nuser: alice-the-user"})", "*redacted*"},
          {"X-Error", R"(p\u0061ssword=SECRET)", "*redacted*"},
          {"X-Note", R"(line one\nline two)", R"(line one\nline two)"}}},
        {"header values without secrets",
         "failed",
         Shown::asIs,
         {{"Location", "https://x.test/next/page", "https://x.test/next/page"},
          {"Content-Location", "https://x.test/users/@me/loops", "https://x.test/users/@me/loops"},
          {"WWW-Authenticate", R"(Bearer realm="api")", R"(Bearer realm="api")"},
          {"Vary", "Cookie, Authorization", "Cookie, Authorization"}}},
    };
    // A page echoing JSON whose quotes are written as HTML entities, of either case.
    for (const std::string lower : {"&quot;", "&#34;", "&#x22;", "&#39;", "&#x27;", "&apos;"})
    {
        auto upper = lower;
        for (auto& c : upper)
            c = (char)std::toupper((unsigned char)c);
        for (const auto& entity : {lower, upper})
        {
            const auto q = [&](const std::string& text) { return entity + text + entity; };
            cases.push_back({"page echoing JSON quoted by " + entity,
                             page + "{" + q("email") + ":" + q("me@x.test") + "," + q("username") + ":" +
                                 q("Some Body") + "}</pre>",
                             Shown::secretText});
        }
    }

    enum class Route
    {
        failedStatus, // the answer, logged by perform()
        text,         // a 2xx answer read as text
        destructor,   // a 2xx answer nobody read, logged when the request goes
        requestBody   // the row sent as the request's body
    };
    const char* const routeNames[] = {"error", "text reader", "destructor", "request body"};
    const juce::String requestLabel = "Request entity body :  ";
    for (const auto& c : cases)
        for (const auto route : {Route::failedStatus, Route::text, Route::destructor, Route::requestBody})
        {
            SCOPED_TRACE(c.name + " / " + routeNames[(int)route]);
            const bool sent = route == Route::requestBody;
            CannedTransport wire;
            wire.answerStatus = route == Route::failedStatus ? 500 : 200;
            wire.answerHeaders.set("Content-Type", "text/html");
            for (const auto& h : c.headers)
                wire.answerHeaders.set(h.name, juce::String::fromUTF8(h.value));
            wire.answerBody = sent ? "ok" : c.body;
            CapturingLogger log;
            {
                HttpRequest r("http://127.0.0.1:1/x", {}, {"Content-Type: text/plain"},
                              sent ? juce::MemoryBlock(c.body.data(), c.body.size()) : juce::MemoryBlock(),
                              sent ? HttpMethod::POST : HttpMethod::GET);
                r.setTransport(&wire);
                EXPECT_EQ(r.perform(299), wire.answerStatus);
                if (route == Route::text)
                    EXPECT_EQ(r.readResponseBody().toStdString(), c.body); // the caller gets it all
            }
            const auto all = log.text();
            for (const char* secret : secrets)
                EXPECT_FALSE(all.contains(secret)) << secret << "\n" << all;

            const auto headerLine = loggedLineStartingWith(log.lines(), headerLabel);
            for (const auto& h : c.headers)
                EXPECT_TRUE(headerLine.contains(juce::String(h.name) + " " + h.logged + "  "))
                    << h.name << "\n"
                    << headerLine;

            const auto label = sent ? requestLabel : bodyLabel;
            const auto line = loggedLineStartingWith(log.lines(), label);
            const auto text = juce::String::fromUTF8(c.body.data(), (int)c.body.size());
            ASSERT_LT(text.length(), 2048); // no row meets the cap of the whole log
            // The log keeps the head of a request body of 512 bytes or more; no secret is enough.
            if (sent && c.body.size() >= 512)
            {
                EXPECT_TRUE(line.endsWith("\n...truncated")) << line;
                continue;
            }
            switch (c.shown)
            {
                case Shown::redacted:
                    EXPECT_TRUE(line.startsWith(label + "{\n")) << line;
                    EXPECT_TRUE(line.contains("\"*redacted*\"")) << line;
                    if (c.body.find("\"points\":5") != std::string::npos)
                        EXPECT_TRUE(line.contains("\"points\": 5")) << line;
                    break;
                case Shown::serialised:
                    EXPECT_EQ(line, label + serialiseJson(nlohmann::json::parse(c.body)));
                    break;
                case Shown::unparsableJson:
                case Shown::secretText:
                    EXPECT_EQ(line, label +
                                        (c.shown == Shown::unparsableJson ? "*unparsable JSON, "
                                                                          : "*text naming a secret, ") +
                                        juce::String((juce::int64)c.body.size()) + " bytes, not shown*");
                    break;
                case Shown::asIs:
                    // A failed call's answer of more than 500 characters keeps its head and tail.
                    if (route != Route::failedStatus || text.length() <= 500)
                        EXPECT_EQ(line, label + text);
                    else
                        EXPECT_EQ(line, label + text.substring(0, 200) +
                                            "\n                 ...truncated...\n" +
                                            text.substring(text.length() - 300) + "\n");
                    break;
            }
        }
}

TEST(LogRedaction, TheJsonReaderRedactsKeysOfAnyCaseAndEchoedJson)
{
    CannedTransport wire;
    wire.answerHeaders.set("Content-Type", "application/json");
    wire.answerBody = "\xef\xbb\xbf"
                      R"({"Email":"me@x.test","data":[{"USERNAME":"Some Body","Refresh_Token":"RT-SECRET"}],)"
                      R"("detail":"not accepted: {\"password\":\"PW-SECRET\"}","points":5})";
    CapturingLogger log;
    {
        auto r = HttpRequest::withTextBody("http://127.0.0.1:1/x", {}, {}, {}, HttpMethod::GET);
        r.setTransport(&wire);
        ASSERT_EQ(r.perform(299), 200);
        const auto value = r.getJsonResponse({});
        ASSERT_TRUE(value.is_object());
        EXPECT_EQ(value["Email"], "me@x.test"); // the caller gets the real values
        EXPECT_EQ(value["data"][0]["Refresh_Token"], "RT-SECRET");
    }
    const auto all = log.text();
    for (const char* secret : {"me@x.test", "Some Body", "RT-SECRET", "PW-SECRET"})
        EXPECT_FALSE(all.contains(secret)) << secret << "\n" << all;
    EXPECT_TRUE(all.contains("\"points\": 5")) << all;
}

TEST(LogRedaction, TheJsonReaderHidesMemberNamesGivingSecretsAndJsonThatDoesNotParse)
{
    struct Case
    {
        const char* body;
        const char* logged; // the body line's text
    };
    const Case cases[] = {
        {R"({"errors":{"email=alice@example.test":"invalid"}})",
         "{\n  \"errors\": {\n    \"*redacted*\": \"*redacted*\"\n  }\n}"},
        {R"({"errors":{"user: alice-the-user":"unknown"}})",
         "{\n  \"errors\": {\n    \"*redacted*\": \"unknown\"\n  }\n}"},
        {R"({"errors":{"user name":"taken"}})", "{\n  \"errors\": {\n    \"user name\": \"taken\"\n  }\n}"},
        {R"({"m":"Login failed\nuser: alice-the-user"} x)", "*unparsable JSON, 44 bytes, not shown*"},
        {R"({"m":"Login failed\nuser: alice-the-user","points":)", "*unparsable JSON, 51 bytes, not shown*"},
        {R"({"p\u0061ssword":"SECRET","po)", "*unparsable JSON, 29 bytes, not shown*"},
        {R"({"a":1}{"t\u006fken":"SECRET"})", "*unparsable JSON, 30 bytes, not shown*"},
        {R"(Error {"m":"x\nuser: alice-the-user"})", "*text naming a secret, 37 bytes, not shown*"},
        {R"({"session id":"SECRET","po)", "*unparsable JSON, 26 bytes, not shown*"},
        {R"({"m":"Line one\nline two, \u0075sers: 12"} x)",
         R"({"m":"Line one\nline two, \u0075sers: 12"} x)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        CannedTransport wire;
        wire.answerHeaders.set("Content-Type", "application/json");
        wire.answerBody = c.body;
        CapturingLogger log;
        {
            auto r = HttpRequest::withTextBody("http://127.0.0.1:1/x", {}, {}, {}, HttpMethod::GET);
            r.setTransport(&wire);
            ASSERT_EQ(r.perform(299), 200);
            const auto value = r.getJsonResponse({});
            if (value.is_object()) // the caller gets the names as sent
                EXPECT_EQ(value, nlohmann::json::parse(c.body));
        }
        EXPECT_EQ(loggedLineStartingWith(log.lines(), bodyLabel), bodyLabel + c.logged);
        for (const char* secret : {"SECRET", "alice@example.test", "alice-the-user"})
            EXPECT_FALSE(log.text().contains(secret)) << secret << "\n" << log.text();
    }
}

TEST(LogRedaction, TheAnswerHeaderBlockIsCappedByCharacters)
{
    // Each row is one header block; the log keeps it whole up to 2048 characters, else its
    // first 2048 characters and the block's size in bytes.
    const auto twoByte = juce::String::fromUTF8("\xc3\xa9");
    auto wideValue = [&](int characters) { return juce::String::repeatedString(twoByte, characters); };
    juce::StringPairArray manyLines(true);
    manyLines.set("X-Request-Id", "kept-42");
    manyLines.set("Set-Cookie", "sid=COOKIE-SECRET");
    for (int i = 0; i < 2000; ++i)
        manyLines.set("X-Trace-" + juce::String(i), juce::String::repeatedString("v", 120));

    struct Case
    {
        const char* name;
        juce::StringPairArray headers;
        bool cut;
    };
    // One header "X-Wide" is an entry of 9 characters plus its value.
    auto wide = [](const juce::String& value)
    {
        juce::StringPairArray headers(true);
        headers.set("X-Wide", value);
        return headers;
    };
    auto wideThenMore = wide(juce::String::repeatedString("v", 2048 - 9));
    wideThenMore.set("X-More", "1");
    const Case cases[] = {
        {"exactly the cap", wide(juce::String::repeatedString("v", 2048 - 9)), false},
        {"one character over the cap", wide(juce::String::repeatedString("v", 2049 - 9)), true},
        {"exactly the cap, then one more header", wideThenMore, true},
        {"under the cap in characters, over it in bytes", wide(wideValue(1500)), false},
        {"over the cap in two-byte characters", wide(wideValue(3000)), true},
        {"many long lines, one of them secret", manyLines, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CannedTransport wire;
        wire.answerStatus = 500;
        wire.answerBody = "failed";
        wire.answerHeaders = c.headers;
        std::string wholeBytes; // built as bytes: a String grown line by line copies itself each time
        for (int i = 0; i < c.headers.size(); ++i)
        {
            const auto& name = c.headers.getAllKeys()[i];
            wholeBytes +=
                (name + " " +
                 (name == "Set-Cookie" ? juce::String("*redacted*") : c.headers.getAllValues()[i]) + "  ")
                    .toStdString();
        }
        const auto whole = juce::String::fromUTF8(wholeBytes.data(), (int)wholeBytes.size());
        ASSERT_EQ(whole.length() > 2048, c.cut);
        CapturingLogger log;
        {
            auto r = HttpRequest::withTextBody("http://127.0.0.1:1/x", {}, {}, {}, HttpMethod::GET);
            r.setTransport(&wire);
            EXPECT_EQ(r.perform(299), 500);
        }
        const auto expected = c.cut ? whole.substring(0, 2048) + "\n...truncated, " +
                                          juce::String((juce::int64)wholeBytes.size()) + " bytes in all"
                                    : whole;
        EXPECT_EQ(loggedLineStartingWith(log.lines(), headerLabel), headerLabel + expected);
        EXPECT_FALSE(log.text().contains("SECRET"));
        EXPECT_LT(log.text().length(), 4000);
    }
}
