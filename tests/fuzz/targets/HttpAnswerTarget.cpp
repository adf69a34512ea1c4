/*
 * Turns one fuzz input into an HTTP answer and runs it through HttpRequest. The first byte chooses
 * the status, whether the body ends cleanly, whether a token header is sent, whether bodies are
 * logged, and whether the body is read as JSON or plainly. The lines after it, up to an empty
 * line, become raw header lines, and the remaining bytes become the body. FuzzTransport gives the
 * same status, headers and body to every open call, and the target fails if more than six opens
 * happen. A DiscardingLogger is installed for the request's whole lifetime, and the previous
 * logger is restored afterwards.
 */
#include "FuzzTargets.h"
#include "HttpRequest.h"
#include "JsonAccess.h"
#include "QloSafeText.h"

#include <algorithm>
#include <cstring>

namespace
{
// The log must be written (the record is part of what is tested) but kept nowhere.
struct DiscardingLogger : juce::Logger
{
    // Only the length of each message is added up, so every log line is still built and handed
    // over but none is stored.
    void logMessage(const juce::String& message) override { total += message.length(); }
    size_t total = 0;
};

struct FuzzBody : HttpBodyStream
{
    FuzzBody(const uint8_t* d, size_t n, bool clean) : data(d), size(n), cleanEnd(clean) {}
    // The length is never declared up front, so the body can only be known by reading it to the
    // end.
    juce::int64 getTotalLength() override { return -1; }
    bool isExhausted() override { return pos >= size; }
    juce::int64 getPosition() override { return (juce::int64)pos; }
    // Seeking is refused, so the body can only be read forward.
    bool setPosition(juce::int64) override { return false; }
    // Each read returns at most 777 bytes, and a negative request reads nothing; with 2000 bytes
    // asked and 1000 left the calls return 777, then 223, then 0.
    int read(void* dest, int bytes) override
    {
        // Short reads at odd sizes, as a network delivers them.
        const size_t n = std::min<size_t>({(size_t)juce::jmax(0, bytes), size - pos, 777});
        std::memcpy(dest, data + pos, n);
        pos += n;
        return (int)n;
    }
    // Reports a clean end only when cleanEnd is set and the whole body has been read, so a bit 16
    // input reports a broken end even after a full read.
    bool completedCleanly() const override { return cleanEnd && pos >= size; }

    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool cleanEnd;
};

// Headers arrive as raw lines, as the curl transport's callback gets them, and go through the
// same conversion; the body is the rest of the input. Every hop answers with the same bytes.
struct FuzzTransport : HttpTransport
{
    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest&, int& status,
                                         juce::StringPairArray& headers) override
    {
        // Counts every open, since each redirect hop opens again.
        ++opened;
        status = statusCode;
        for (const auto& line : headerLines)
        {
            const auto text = stringFromUntrustedBytes(line.data(), line.size()).trimEnd();
            if (text.containsChar(':'))
                headers.set(text.upToFirstOccurrenceOf(":", false, false).trim(),
                            text.fromFirstOccurrenceOf(":", false, false).trim());
        }
        // Index 14 of the status table gives 0, which models a failed connection: the headers are
        // still filled in, but no body stream is returned.
        if (status == 0)
            return nullptr;
        return std::make_unique<FuzzBody>(body, bodySize, cleanEnd);
    }

    int statusCode = 200;
    std::vector<std::string> headerLines;
    const uint8_t* body = nullptr;
    size_t bodySize = 0;
    bool cleanEnd = true;
    int opened = 0;
};

// Walks the JSON to a depth of 3 and calls every typed getter on every key, whatever the member's
// real type, so mismatched reads are exercised; jsonGetTuned runs on every node visited.
void readMembers(const nlohmann::json& value, int depth = 0)
{
    if (depth > 3)
        return;
    if (value.is_object())
        for (const auto& [key, member] : value.items())
        {
            jsonGetInt(value, key.c_str());
            jsonGetDouble(value, key.c_str());
            jsonGetBool(value, key.c_str());
            jsonGetString(value, key.c_str());
            readMembers(member, depth + 1);
        }
    else if (value.is_array())
        for (const auto& element : value)
            readMembers(element, depth + 1);
    jsonGetTuned(value);
}
} // namespace

int tls::fuzz::httpAnswer(const uint8_t* data, size_t size)
{
    // Sixteen entries are picked by the low four bits; 200 appears three times so that success is
    // more common, and 299 sits at the top edge of the success range.
    static const int statuses[] = {200, 200, 200, 204, 300, 301, 302, 303,
                                   307, 308, 400, 401, 404, 500, 0,   299};
    InputReader in(data, size);
    // Bits: 0-3 status, 4 broken body end, 5 token header, 6 no bodies in the log, 7 JSON read.
    const auto flags = in.byte();
    FuzzTransport transport;
    transport.statusCode = statuses[flags & 15];
    transport.cleanEnd = (flags & 16) == 0;

    // Header lines up to an empty line.
    while (!in.empty())
    {
        std::string line;
        while (!in.empty())
        {
            const char c = (char)in.byte();
            if (c == '\n')
                break;
            line += c;
        }
        // An empty line or a lone "\r" ends the headers; running out of input also ends them and
        // leaves an empty body.
        if (line.empty() || line == "\r")
            break;
        transport.headerLines.push_back(line);
    }
    // The body points into the input, so it is valid only during this call.
    transport.body = in.rest();
    transport.bodySize = in.left();

    DiscardingLogger logger;
    auto* previous = juce::Logger::getCurrentLogger();
    // The braces below end the request's lifetime before the previous logger is restored, so
    // nothing the request logs, up to its destruction, reaches that logger.
    juce::Logger::setCurrentLogger(&logger);
    {
        // With bit 5 set, the request carries this token header line, for the log redaction to
        // handle.
        const juce::StringArray tokenLine{"token:T"};
        auto request =
            HttpRequest::withTextBody("https://api.example.test/v5/x", {},
                                      (flags & 32) ? tokenLine : juce::StringArray(), {}, HttpMethod::GET);
        request.setTransport(&transport);
        if (flags & 64)
            request.suppressBodiesInLog();
        const int status = request.perform(299);
        // Six opens are the first request plus five redirect hops; a seventh means the hop limit
        // was passed.
        if (transport.opened > 6)
            fuzzFailure("more than five redirect hops");
        if (status >= 200 && status <= 299)
        {
            if (flags & 128)
                readMembers(request.getJsonResponse({"WaveGraphData"}));
            else
                request.readResponseBody();
        }
    }
    juce::Logger::setCurrentLogger(previous);
    return 0;
}
