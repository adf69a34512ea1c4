#pragma once

#include "HttpTransport.h"

#include <nlohmann/json.hpp>

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

/** The request verb. Values are fixed. */
enum class HttpMethod : int
{
    GET = 0,
    HEAD = 1,
    POST = 2,
    PUT = 3,
    DELETE_ = 4,
    CONNECT = 5,
    OPTIONS = 6,
    TRACE = 7,
    PATCH = 8
};

/** "GET", "POST", ...; "UNKNOWN" for any other value. */
juce::String methodName(HttpMethod method);

/** The result of one performance; owned by its request. */
struct HttpResponse
{
    juce::StringPairArray responseHeaders{true};
    int status = 0;              // 0: no connection was made
    juce::int64 durationMs = -1; // -1: the call has not completed
    juce::URL url;               // the address exactly as sent
    std::unique_ptr<HttpBodyStream> stream;
};

struct MultipartFile
{
    juce::String name;
    juce::String filename;
    juce::String contentType;
    juce::File file;
};

/** A multipart/form-data body. Part names and file names are sent with quotes, CR and LF
    replaced, and a file name is reduced to its last path element. */
class MultipartForm
{
public:
    MultipartForm();

    void addField(const juce::String& name, const juce::String& value);
    void addFile(const juce::File& file, const juce::String& name, const juce::String& contentType,
                 const juce::String& filename);

    juce::MemoryBlock encodeBody() const;
    /** "Content-Type: multipart/form-data; boundary=<boundary>" ending in CR LF. */
    juce::String getContentTypeHeader() const;

    juce::String boundary;
    std::vector<std::pair<juce::String, juce::String>> fields;
    std::vector<MultipartFile> files;
};

/** One web call: built, performed once, read at most once, logged exactly once (at the latest
    by the destructor). Not copyable; a local of the calling thread.

    Secrets never reach the log. A name is secret when, folded (lower case, no "-" or "_", no
    leading "x-" or "x_"), it is one of secretJsonKeys() or "uid", or contains "token",
    "secret", "password", "cookie", "session", "email" or "authorization". The token line
    shows "*redacted*"; JSON members with a secret name are redacted, also behind a byte-order
    mark or a ")]}'" prefix, and JSON in which any member, also one a repeated member
    replaces, has a secret name or a string giving one a value is shown as its redacted
    serialisation (a repeated member's earlier value is not shown); other text
    (or JSON that does not parse) that gives a secret name a value (":" or "=" after it) is
    shown only by its size; answer headers with a secret name, or whose value gives one a
    value, show "*redacted*", and "Location" and "Content-Location" lose their user
    information, query and fragment; a request marked with suppressBodiesInLog() logs both
    bodies as "suppressed for security".

    Redirects: only a GET or HEAD without a body, a token line or suppressed bodies follows one
    (at most 5 hops), and only to https (plain http only from a loopback address to a loopback
    address); credentials and bodies are never re-sent to another address.
    Answer bytes become text only after bad UTF-8 and NULs are replaced; a JSON answer nested
    deeper than maxJsonNesting is refused. perform() never throws for network trouble; it
    returns 0 instead. */
class HttpRequest
{
public:
    HttpRequest(const juce::String& url, const juce::StringPairArray& query, const juce::StringArray& headers,
                const juce::MemoryBlock& body, HttpMethod method);
    ~HttpRequest();

    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    static HttpRequest withTextBody(const juce::String& url, const juce::StringPairArray& query,
                                    const juce::StringArray& headers, const juce::String& text,
                                    HttpMethod method);

    /** Sends the request; returns the status (0: no connection) or -1 when already performed. */
    int perform(int maxOkStatus);

    nlohmann::json getJsonResponse(const juce::StringArray& keysToRedact);
    juce::String readResponseBody();
    juce::String getResponseTextForLog();
    /** Streams the body into `file` (replacing it only when the whole body arrived).
        False when there is no body, the file cannot be written or the copy stopped early. */
    bool saveResponseToFile(const juce::File& file);

    /** Writes the call's record to the log. Secret JSON members are redacted; of an answer
        body or header block longer than 2048 characters only the first 2048 and its size in
        bytes are kept, whatever the status. */
    void logCall(const juce::String& info);
    void logWithResponse();
    void logUrlAndDuration();

    juce::String getHeaderValue(const juce::String& prefix) const;

    /** True once a read of the answer body stopped before its end (a dropped, stalled or
        cancelled transfer, or one over the size bound for text): what was read is not the answer. */
    bool answerWasCut() const { return bodyCut; }

    // Call options (set before perform).
    void suppressBodiesInLog() { suppressBodies = true; }
    void setCancelFlag(const std::atomic<bool>* flag) { cancelFlag = flag; }
    void setTransport(HttpTransport* t) { transport = t; }
    /** No byte moved for this long ends the call (default 30 s); a steady call has no limit. */
    void setStallLimitMs(int ms) { stallLimitMs = ms; }
    /** Refuses (status 0, logged) an address that is not https or loopback http. A request
        with a "token:" header line is always held to this. */
    void requireSecureAddress() { secureOnly = true; }

    juce::String url;
    juce::StringPairArray query{true};
    juce::StringArray headers;
    juce::MemoryBlock body;
    HttpMethod method;
    std::unique_ptr<HttpResponse> response;
    bool logged = false;

private:
    juce::String readWholeStream();
    juce::String redactTextForLog(const juce::String& text) const;
    void writeLogRecord(const juce::String& info, bool infoRedacted);

    bool suppressBodies = false;
    const std::atomic<bool>* cancelFlag = nullptr;
    HttpTransport* transport = nullptr;
    int stallLimitMs = 30000;
    bool secureOnly = false;
    juce::int64 bodyBytesRead = -1; // size of the answer body once read
    bool bodyCut = false;
};

/** Deepest JSON nesting accepted in an answer; deeper answers are refused before parsing. */
constexpr int maxJsonNesting = 64;

/** Whether arrays and objects in `text` nest deeper than `limit` (strings are skipped). */
bool jsonNestedDeeperThan(const std::string& text, int limit);

HttpRequest makeTextPlainRequest(const juce::String& url, const juce::StringPairArray& query,
                                 const juce::StringArray& headers, const juce::String& text,
                                 HttpMethod method);
HttpRequest makeFormRequest(const juce::String& url, const juce::StringPairArray& query,
                            const juce::StringArray& headers, const juce::StringPairArray& parameters);
HttpRequest makeJsonRequest(const juce::String& url, const juce::StringPairArray& query,
                            const juce::StringArray& headers, const nlohmann::json& value);
HttpRequest makeMultipartRequest(const juce::String& url, const juce::StringPairArray& query,
                                 const juce::StringArray& headers, const MultipartForm& form);

/** A copy of `headers` with `line` appended unless a "Content-Type:" line exists (any case). */
juce::StringArray withContentTypeHeader(const juce::StringArray& headers, const juce::String& line);

/** key=value pairs joined by "&", keys escaped as plain text, values as parameters. */
juce::String encodeFormParameters(const juce::StringPairArray& parameters);

/** Two-space indented JSON, members in ascending key order, UTF-8 unescaped. */
juce::String serialiseJson(const nlohmann::json& value);

/** RFC 2104 HMAC over SHA-256; 32 bytes. */
juce::MemoryBlock hmacSha256(const juce::MemoryBlock& key, const juce::MemoryBlock& message);
/** The same over the UTF-8 bytes; an empty block when either text is empty. */
juce::MemoryBlock hmacSha256OfStrings(const juce::String& key, const juce::String& message);

/** Replaces, at any depth, the values of members (or array indices) named in `keys` by
    "*redacted*". Case-sensitive. */
void redactJson(nlohmann::json& value, const juce::StringArray& keys);

/** Member names whose values never reach the log; the log also folds the spelling of a
    name before comparing it (see HttpRequest). */
const juce::StringArray& secretJsonKeys();

/** Percent-encodes one path segment or query value; "." and ".." have their dots escaped,
    so a segment never names another path. */
juce::String escapePathSegment(const juce::String& text);
