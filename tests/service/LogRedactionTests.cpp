// What the log keeps of an answer whose secrets are not where a plain JSON reader looks: JSON
// behind a byte-order mark or a prefix, inside a page, under other spellings of a key, and in
// the answer's headers.
#include "ServiceTestSupport.h"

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

TEST(LogRedaction, NoSecretMemberOfAnAnswerReachesTheLogWhateverComesBeforeIt)
{
    const char* const secrets[] = {"me@x.test", "Some Body", "RT-SECRET", "AT-SECRET"};
    // The account record under the spellings services use.
    const std::string record = R"({"data":{"Email":"me@x.test","userName":"Some Body",)"
                               R"("refreshtoken":"RT-SECRET","points":5}})";
    const std::string nested = R"({"error":{"request":[{"user":{"EMAIL":"me@x.test"}},)"
                               R"({"Refresh_Token":"RT-SECRET","ACCESSTOKEN":"AT-SECRET"}],"points":5}})";
    const std::string page = "<html><head><title>400 Bad Request</title></head><body><h1>Bad Request</h1>"
                             "<p>The request could not be handled.</p><pre>";
    const std::string padding(600, '-');

    enum class Shown
    {
        redacted, // the redacted serialisation
        size,     // only the size
        asIs      // the text unchanged
    };
    struct Case
    {
        const char* name;
        std::string body;
        Shown shown;
    };
    const Case cases[] = {
        {"byte-order mark", "\xef\xbb\xbf" + record, Shown::redacted},
        {"byte-order mark and blanks", " \xef\xbb\xbf\r\n" + record, Shown::redacted},
        {"anti-hijacking prefix", ")]}'\n" + record, Shown::redacted},
        {"anti-hijacking prefix with comma", ")]}',\n" + record, Shown::redacted},
        {"byte-order mark and prefix", "\xef\xbb\xbf)]}'\n" + record, Shown::redacted},
        {"mixed-case keys", record, Shown::redacted},
        {"nested objects and arrays", nested, Shown::redacted},
        {"page echoing the JSON", page + record + "</pre></body></html>", Shown::size},
        {"long page echoing the JSON at its end", page + padding + record + "</pre></body></html>",
         Shown::size},
        {"long page echoing the JSON in its middle",
         page + padding + nested + padding + "</pre></body></html>", Shown::size},
        {"page echoing escaped JSON",
         page + "{&quot;email&quot;:&quot;me@x.test&quot;,&quot;username&quot;:&quot;Some Body&quot;}</pre>",
         Shown::size},
        {"text before the JSON", "Bad request: " + record, Shown::size},
        {"message echoing the JSON",
         R"({"message":"Validation failed for {\"email\":\"me@x.test\",\"username\":\"Some Body\"}",)"
         R"("points":5})",
         Shown::redacted},
        {"JSON cut short", record.substr(0, record.size() - 12), Shown::size},
        {"byte-order mark and JSON cut short", "\xef\xbb\xbf" + record.substr(0, record.size() - 12),
         Shown::size},
        {"prefix and JSON with bytes after it", ")]}'\n" + record + " trailing", Shown::size},
        {"plain text", "Service unavailable [code 7], try again {later}.", Shown::asIs},
        {"empty object in text", "Nothing to report: {} []", Shown::asIs},
    };

    enum class Reader
    {
        failedStatus, // logged by perform()
        text          // a 2xx answer read as text
    };
    for (const auto& c : cases)
        for (const auto reader : {Reader::failedStatus, Reader::text})
        {
            SCOPED_TRACE(std::string(c.name) + (reader == Reader::text ? " / text reader" : " / error"));
            CannedTransport wire;
            wire.answerStatus = reader == Reader::failedStatus ? 500 : 200;
            wire.answerHeaders.set("Content-Type", "text/html");
            wire.answerBody = c.body;
            CapturingLogger log;
            {
                auto r = HttpRequest::withTextBody("http://127.0.0.1:1/x", {}, {}, {}, HttpMethod::GET);
                r.setTransport(&wire);
                EXPECT_EQ(r.perform(299), wire.answerStatus);
                if (reader == Reader::text)
                    EXPECT_EQ(r.readResponseBody().toStdString(), c.body); // the caller gets it all
            }
            const auto all = log.text();
            for (const char* secret : secrets)
                EXPECT_FALSE(all.contains(secret)) << secret << "\n" << all;

            const auto line = loggedLineStartingWith(log.lines(), bodyLabel);
            const auto text = juce::String::fromUTF8(c.body.data(), (int)c.body.size());
            switch (c.shown)
            {
                case Shown::redacted:
                    EXPECT_TRUE(line.startsWith(bodyLabel + "{\n")) << line;
                    EXPECT_TRUE(line.contains("\"*redacted*\"")) << line;
                    EXPECT_TRUE(line.contains("\"points\": 5")) << line;
                    break;
                case Shown::size:
                    EXPECT_EQ(line, bodyLabel + "*unparsable JSON, " +
                                        juce::String((juce::int64)c.body.size()) + " bytes, not shown*");
                    break;
                case Shown::asIs:
                    EXPECT_EQ(line, bodyLabel + text);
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

TEST(LogRedaction, AnswerHeadersAreRedactedByTheSecretKeysAndCapped)
{
    CannedTransport wire;
    wire.answerStatus = 500;
    wire.answerBody = "failed";
    auto& headers = wire.answerHeaders;
    headers.set("X-Request-Id", "kept-42");
    const std::pair<const char*, const char*> secretHeaders[] = {
        {"Email", "me@x.test"},       {"USERNAME", "Some Body"},    {"Refresh_Token", "RT-SECRET"},
        {"accesstoken", "AT-SECRET"}, {"Password", "PW-SECRET"},    {"HASH", "HASH-SECRET"},
        {"Token", "TOKEN-SECRET"},    {"set-cookie", "sid=COOKIE"}, {"AUTHORIZATION", "Bearer BEARER"},
    };
    for (const auto& [name, value] : secretHeaders)
        headers.set(name, value);

    {
        CapturingLogger log;
        {
            auto r = HttpRequest::withTextBody("http://127.0.0.1:1/x", {}, {}, {}, HttpMethod::GET);
            r.setTransport(&wire);
            EXPECT_EQ(r.perform(299), 500);
        }
        const auto line = loggedLineStartingWith(log.lines(), headerLabel);
        for (const auto& [name, value] : secretHeaders)
        {
            EXPECT_FALSE(log.text().contains(value)) << value << "\n" << line;
            EXPECT_TRUE(line.contains(juce::String(name) + " *redacted*  ")) << name << "\n" << line;
        }
        EXPECT_TRUE(line.contains("X-Request-Id kept-42  ")) << line;
    }

    // Many long header lines: the log keeps the head of the block and its size, as for bodies.
    for (int i = 0; i < 2000; ++i)
        headers.set("X-Trace-" + juce::String(i), juce::String::repeatedString("v", 120));
    std::string wholeBytes; // built as bytes: a String grown line by line copies itself each time
    for (int i = 0; i < headers.size(); ++i)
    {
        const bool secret = i >= 1 && i <= (int)std::size(secretHeaders);
        wholeBytes += (headers.getAllKeys()[i] + " " +
                       (secret ? juce::String("*redacted*") : headers.getAllValues()[i]) + "  ")
                          .toStdString();
    }
    const auto whole = juce::String::fromUTF8(wholeBytes.data(), (int)wholeBytes.size());
    ASSERT_GT(whole.length(), 200000);
    CapturingLogger log;
    {
        auto r = HttpRequest::withTextBody("http://127.0.0.1:1/x", {}, {}, {}, HttpMethod::GET);
        r.setTransport(&wire);
        EXPECT_EQ(r.perform(299), 500);
    }
    EXPECT_EQ(loggedLineStartingWith(log.lines(), headerLabel),
              headerLabel + whole.substring(0, 2048) + "\n...truncated, " +
                  juce::String((juce::int64)whole.getNumBytesAsUTF8()) + " bytes in all");
    EXPECT_LT(log.text().length(), 4000);
}
