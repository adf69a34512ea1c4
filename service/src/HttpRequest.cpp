#include "HttpRequest.h"
#include "HttpUrl.h"
#include "QloSafeText.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
constexpr int logRequestBodyLimit = 512;
constexpr int logResponseWholeLimit = 500;
constexpr int logBodyLimit = 2048;                      // characters of any answer the log keeps
constexpr size_t maxBodyReadForText = 16 * 1024 * 1024; // bound on a body read into memory
constexpr int maxRedirectHops = 5;
constexpr int maxJsonRequestBodyForLog = 1024 * 1024; // larger JSON bodies log as unparsable
const char* const redactedText = "*redacted*";
const char* const suppressedText = "suppressed for security";

// Header lines must not carry a CR or LF inside: it would end the line early on the wire.
juce::String cleanHeaderLine(juce::String line)
{
    if (line.endsWith("\r\n"))
        line = line.dropLastCharacters(2);
    if (line.containsAnyOf("\r\n"))
        return {};
    return line;
}

juce::String sanitiseMultipartName(const juce::String& text)
{
    return text.replaceCharacters("\"\r\n", "'  ");
}

juce::String lastPathElement(const juce::String& name)
{
    auto result = name.fromLastOccurrenceOf("/", false, false);
    result = result.fromLastOccurrenceOf("\\", false, false);
    return result;
}

juce::String makeBoundary()
{
    // juce::Random is not thread-safe; boundaries come from the shared generator under a lock.
    static std::mutex randomLock;
    std::lock_guard<std::mutex> guard(randomLock);
    return juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
}

void appendText(juce::MemoryOutputStream& out, const juce::String& text)
{
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool looksLikeJson(const juce::String& text)
{
    auto t = text.trimStart();
    return t.startsWithChar('{') || t.startsWithChar('[');
}

// What some services put before JSON: a byte-order mark, and the prefix that stops a script
// include from reading the answer. Skipped, the rest can be parsed and redacted.
juce::String withoutJsonPreamble(const juce::String& text)
{
    auto t = text.trimStart();
    if (t[0] == 0xfeff)
        t = t.substring(1).trimStart();
    for (const char* prefix : {")]}',", ")]}'"})
        if (t.startsWith(prefix))
            return t.substring((int)std::strlen(prefix)).trimStart();
    return t;
}

bool isNameByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether a member, header or field name names a secret. Services spell one name many ways
// (refresh_token, Refresh-Token, X-Refresh-Token, authToken), so the name is folded (lower
// case, no "-" or "_", no leading "x-" or "x_") and matched against the listed keys and a few
// parts. Short names ("user", "uid", "pass") match only whole: as parts they would take in
// harmless words (users, User-Agent, passive).
bool isSecretName(const char* name, size_t size)
{
    static const std::vector<std::string> listed = []
    {
        std::vector<std::string> folded;
        for (const auto& key : secretJsonKeys())
            folded.push_back(key.toLowerCase().removeCharacters("-_").toStdString());
        folded.push_back("uid"); // some services send the account's e-mail under this name
        return folded;
    }();
    size_t start = 0;
    if (size >= 2 && (name[0] == 'x' || name[0] == 'X') && (name[1] == '-' || name[1] == '_'))
        start = 2;
    std::string folded;
    folded.reserve(size - start);
    for (size_t i = start; i < size; ++i)
        if (name[i] != '-' && name[i] != '_')
            folded += lowerAscii(name[i]);
    if (std::find(listed.begin(), listed.end(), folded) != listed.end())
        return true;
    for (const char* part : {"token", "secret", "password", "cookie", "session", "email", "authorization"})
        if (folded.find(part) != std::string::npos)
            return true;
    return false;
}

bool isSecretName(const juce::String& name)
{
    return isSecretName(name.toRawUTF8(), name.getNumBytesAsUTF8());
}

// Where a name's closing quote ends: a quote, also escaped for a string (any number of
// backslashes) or for HTML; `i` itself when there is none.
size_t afterClosingQuote(const char* text, size_t size, size_t i)
{
    auto j = i;
    while (j < size && text[j] == '\\')
        ++j;
    if (j < size && (text[j] == '"' || text[j] == '\'' || text[j] == '`'))
        return j + 1;
    if (i < size && text[i] == '&')
        for (const char* entity : {"&quot;", "&#34;", "&#x22;", "&#39;", "&#x27;", "&apos;"})
        {
            const auto length = std::strlen(entity);
            size_t k = 0;
            while (k < length && i + k < size && lowerAscii(text[i + k]) == entity[k])
                ++k;
            if (k == length)
                return i + length;
        }
    return i;
}

// Whether the text gives a secret a value: a secret name followed, after an optional closing
// quote and blanks, by ":" or "=". That covers JSON (also echoed, escaped or pretty-printed),
// object literals, form fields and "key: value" lines. Runs over the UTF-8 bytes in one pass;
// names are ASCII, so a multi-byte character only ever ends a name.
bool namesSecretValue(const char* text, size_t size)
{
    size_t i = 0;
    while (i < size)
    {
        if (!isNameByte(text[i]))
        {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < size && isNameByte(text[i]))
            ++i;
        auto next = afterClosingQuote(text, size, i);
        while (next < size && isBlank(text[next]))
            ++next;
        if (next < size && (text[next] == ':' || text[next] == '=') && isSecretName(text + start, i - start))
            return true;
    }
    return false;
}

// The text with JSON's escapes read, for the scan above: in the raw text an escape's letter
// joins the name after it ("\nuser" reads as "nuser") and a name spelt with "\u" escapes is not
// read at all. A character outside ASCII becomes a byte no name holds, as its UTF-8 bytes are.
std::string withJsonEscapesRead(const char* text, size_t size)
{
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        const char next = i + 1 < size ? text[i + 1] : 0;
        if (c != '\\' || next == 0)
            out += c;
        else if (next == 'n' || next == 'r' || next == 't' || next == 'b' || next == 'f')
        {
            out += ' ';
            ++i;
        }
        else if (next == '"' || next == '\\' || next == '/')
        {
            out += next;
            ++i;
        }
        else if (next == 'u' && i + 5 < size &&
                 std::all_of(text + i + 2, text + i + 6,
                             [](char h) { return std::isxdigit((unsigned char)h); }))
        {
            const char hex[] = {text[i + 2], text[i + 3], text[i + 4], text[i + 5], 0};
            const auto code = std::strtol(hex, nullptr, 16);
            out += code < 0x80 ? (char)code : '?';
            i += 5;
        }
        else
            out += c;
    }
    return out;
}

// Whether the text gives a secret a value, as it stands or with JSON's escapes read.
bool holdsSecretAssignment(const char* text, size_t size)
{
    if (namesSecretValue(text, size))
        return true;
    if (std::memchr(text, '\\', size) == nullptr)
        return false;
    const auto read = withJsonEscapesRead(text, size);
    return namesSecretValue(read.data(), read.size());
}

bool holdsSecretAssignment(const juce::String& text)
{
    return holdsSecretAssignment(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// An answer header as the log shows it: secrets by name or in the value become "*redacted*";
// an address is shown without what may hold a credential (see addressForLog).
juce::String headerValueForLog(const juce::String& name, const juce::String& value)
{
    if (isSecretName(name))
        return redactedText;
    auto shown = value;
    if (name.equalsIgnoreCase("Location") || name.equalsIgnoreCase("Content-Location"))
        shown = addressForLog(value);
    return holdsSecretAssignment(shown) ? juce::String(redactedText) : shown;
}

// Text that gives a secret a value cannot be redacted reliably (it does not parse as JSON),
// so only its size is shown; any other text is shown as it is. `secretSeen`: a parse that
// failed half-way had already read a secret.
juce::String unparsedTextForLog(const juce::String& text, bool secretSeen = false)
{
    if (!secretSeen && !holdsSecretAssignment(text))
        return text;
    const auto size = juce::String((juce::int64)text.getNumBytesAsUTF8());
    if (looksLikeJson(withoutJsonPreamble(text)))
        return "*unparsable JSON, " + size + " bytes, not shown*";
    return "*text naming a secret, " + size + " bytes, not shown*";
}

// The two-space serialisation of a JSON value (as serialiseJson writes it) with secret
// members and those named in `keys` redacted, written only until more than `byteLimit` bytes
// are out: logging a large answer costs no more than its head, and no copy of it is made.
class BoundedJsonWriter
{
public:
    BoundedJsonWriter(const juce::StringArray& k, size_t limit) : keys(k), byteLimit(limit) {}

    void write(const nlohmann::json& value, int indent)
    {
        if (isFull())
            return;
        if (value.is_object() || value.is_array())
        {
            const bool object = value.is_object();
            if (value.empty())
            {
                out += object ? "{}" : "[]";
                return;
            }
            out += object ? "{\n" : "[\n";
            size_t index = 0;
            for (auto it = value.begin(); it != value.end(); ++it, ++index)
            {
                if (isFull())
                    return;
                if (index > 0)
                    out += ",\n";
                out.append((size_t)indent + 2, ' ');
                juce::String name((juce::int64)index);
                bool secret = false;
                if (object)
                {
                    // A name may itself give a secret a value ("email=me@x.test": "invalid").
                    const auto& key = it.key();
                    const bool keyGivesSecret = holdsSecretAssignment(key.data(), key.size());
                    out += keyGivesSecret ? std::string("\"") + redactedText + "\"" : dump(key);
                    out += ": ";
                    redacted = redacted || keyGivesSecret;
                    name = juce::String::fromUTF8(key.c_str());
                    secret = isSecretName(key.data(), key.size());
                }
                if (secret || keys.contains(name, true))
                {
                    out += "\"";
                    out += redactedText;
                    out += "\"";
                    redacted = true;
                }
                else
                    write(it.value(), indent + 2);
            }
            out += "\n";
            out.append((size_t)indent, ' ');
            out += object ? "}" : "]";
            return;
        }
        // A string that echoes the request (a message quoting it) may give a secret a value.
        if (value.is_string())
        {
            const auto& text = value.get_ref<const std::string&>();
            if (holdsSecretAssignment(text.data(), text.size()))
            {
                out += "\"";
                out += redactedText;
                out += "\"";
                redacted = true;
                return;
            }
        }
        out += dump(value);
    }

    bool isFull() const { return out.size() > byteLimit; }

    std::string out;
    bool redacted = false;

private:
    static std::string dump(const nlohmann::json& value)
    {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    const juce::StringArray& keys;
    size_t byteLimit;
};

// The head of a redacted serialisation, longer than logBodyLimit characters whenever it was
// cut (a character takes at most four bytes).
juce::String redactedJsonHead(const nlohmann::json& value, const juce::StringArray& keys, bool* redacted)
{
    BoundedJsonWriter writer(keys, (size_t)logBodyLimit * 4);
    writer.write(value, 0);
    if (redacted != nullptr)
        *redacted = writer.redacted || writer.isFull();
    return juce::String::fromUTF8(writer.out.data(), (int)writer.out.size());
}

// Parses JSON, noting in `secretSeen` whether a member name or a string gives a secret away,
// escapes undone as the parser reads them. Set also when the parse then fails half-way: what
// was read before the fault counts. Member names are checked both as names and as text.
nlohmann::json parseNotingSecrets(const std::string& utf8, bool& secretSeen)
{
    const auto check = [&secretSeen](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed)
    {
        if (!secretSeen && parsed.is_string() &&
            (event == nlohmann::json::parse_event_t::key || event == nlohmann::json::parse_event_t::value))
        {
            const auto& s = parsed.get_ref<const std::string&>();
            secretSeen = holdsSecretAssignment(s.data(), s.size()) ||
                         (event == nlohmann::json::parse_event_t::key && isSecretName(s.data(), s.size()));
        }
        return true;
    };
    return nlohmann::json::parse(utf8, check);
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

juce::String headerValue(const juce::StringPairArray& headers, const juce::String& name)
{
    for (const auto& key : headers.getAllKeys())
        if (key.equalsIgnoreCase(name))
            return headers[key];
    return {};
}
} // namespace

bool jsonNestedDeeperThan(const std::string& text, int limit)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

juce::String methodName(HttpMethod method)
{
    switch (method)
    {
        case HttpMethod::GET:
            return "GET";
        case HttpMethod::HEAD:
            return "HEAD";
        case HttpMethod::POST:
            return "POST";
        case HttpMethod::PUT:
            return "PUT";
        case HttpMethod::DELETE_:
            return "DELETE";
        case HttpMethod::CONNECT:
            return "CONNECT";
        case HttpMethod::OPTIONS:
            return "OPTIONS";
        case HttpMethod::TRACE:
            return "TRACE";
        case HttpMethod::PATCH:
            return "PATCH";
    }
    return "UNKNOWN";
}

//==============================================================================
MultipartForm::MultipartForm() : boundary(makeBoundary()) {}

void MultipartForm::addField(const juce::String& name, const juce::String& value)
{
    fields.emplace_back(name, value);
}

void MultipartForm::addFile(const juce::File& file, const juce::String& name, const juce::String& contentType,
                            const juce::String& filename)
{
    files.push_back({name, filename, contentType, file});
}

juce::MemoryBlock MultipartForm::encodeBody() const
{
    juce::MemoryOutputStream out;
    const juce::String delimiter = "--" + boundary;
    appendText(out, delimiter);

    for (const auto& [name, value] : fields)
    {
        appendText(out, "\r\nContent-Disposition: form-data; name=\"" + sanitiseMultipartName(name) +
                            "\"\r\n\r\n");
        appendText(out, value);
        appendText(out, "\r\n" + delimiter);
    }

    for (const auto& part : files)
    {
        appendText(out, "\r\nContent-Disposition: form-data; name=\"" + sanitiseMultipartName(part.name) +
                            "\"; filename=\"" + sanitiseMultipartName(lastPathElement(part.filename)) +
                            "\"\r\n");
        if (part.contentType.isNotEmpty())
            appendText(out, "Content-Type: " + part.contentType.replaceCharacters("\r\n", "  ") + "\r\n");
        appendText(out, "Content-Transfer-Encoding: binary\r\n\r\n");
        juce::FileInputStream in(part.file);
        if (in.openedOk())
            out.writeFromInputStream(in, -1);
        appendText(out, "\r\n" + delimiter);
    }

    appendText(out, "--\r\n");
    return out.getMemoryBlock();
}

juce::String MultipartForm::getContentTypeHeader() const
{
    return "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
}

//==============================================================================
juce::StringArray withContentTypeHeader(const juce::StringArray& headers, const juce::String& line)
{
    juce::StringArray result(headers);
    for (const auto& h : headers)
        if (h.substring(0, 13).equalsIgnoreCase("Content-Type:"))
            return result;
    result.add(line);
    return result;
}

juce::String encodeFormParameters(const juce::StringPairArray& parameters)
{
    juce::String result;
    const auto& keys = parameters.getAllKeys();
    const auto& values = parameters.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
    {
        if (result.isNotEmpty())
            result << "&";
        result << juce::URL::addEscapeChars(keys[i], false, false) << "="
               << juce::URL::addEscapeChars(values[i], true, false);
    }
    return result;
}

juce::String escapePathSegment(const juce::String& text)
{
    // "." and ".." would be folded into the path on the way out (".../favourites/.." reaches
    // the parent): such a segment has its dots escaped.
    if (text == "." || text == "..")
        return text.replace(".", "%2E");
    return juce::URL::addEscapeChars(text, true, false);
}

juce::String serialiseJson(const nlohmann::json& value)
{
    return juce::String::fromUTF8(
        value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

HttpRequest makeTextPlainRequest(const juce::String& url, const juce::StringPairArray& query,
                                 const juce::StringArray& headers, const juce::String& text,
                                 HttpMethod method)
{
    return HttpRequest::withTextBody(url, query, headers, text, method);
}

HttpRequest makeFormRequest(const juce::String& url, const juce::StringPairArray& query,
                            const juce::StringArray& headers, const juce::StringPairArray& parameters)
{
    return HttpRequest::withTextBody(
        url, query, withContentTypeHeader(headers, "Content-Type: application/x-www-form-urlencoded"),
        encodeFormParameters(parameters), HttpMethod::POST);
}

HttpRequest makeJsonRequest(const juce::String& url, const juce::StringPairArray& query,
                            const juce::StringArray& headers, const nlohmann::json& value)
{
    return HttpRequest::withTextBody(url, query,
                                     withContentTypeHeader(headers, "Content-Type: application/json"),
                                     serialiseJson(value), HttpMethod::POST);
}

HttpRequest makeMultipartRequest(const juce::String& url, const juce::StringPairArray& query,
                                 const juce::StringArray& headers, const MultipartForm& form)
{
    return HttpRequest(url, query, withContentTypeHeader(headers, form.getContentTypeHeader()),
                       form.encodeBody(), HttpMethod::POST);
}

//==============================================================================
juce::MemoryBlock hmacSha256(const juce::MemoryBlock& key, const juce::MemoryBlock& message)
{
    constexpr size_t blockSize = 64;
    juce::MemoryBlock k(key);
    if (k.getSize() > blockSize)
        k = juce::SHA256(key).getRawData();
    k.ensureSize(blockSize, true); // zero padding

    juce::MemoryBlock inner, outer;
    for (size_t i = 0; i < blockSize; ++i)
    {
        const auto b = static_cast<uint8_t>(k[i]);
        const uint8_t ip = b ^ 0x36, op = b ^ 0x5c;
        inner.append(&ip, 1);
        outer.append(&op, 1);
    }
    inner.append(message.getData(), message.getSize());
    outer.append(juce::SHA256(inner).getRawData().getData(), 32);
    return juce::SHA256(outer).getRawData();
}

juce::MemoryBlock hmacSha256OfStrings(const juce::String& key, const juce::String& message)
{
    if (key.isEmpty() || message.isEmpty())
        return {};
    return hmacSha256(juce::MemoryBlock(key.toRawUTF8(), key.getNumBytesAsUTF8()),
                      juce::MemoryBlock(message.toRawUTF8(), message.getNumBytesAsUTF8()));
}

void redactJson(nlohmann::json& value, const juce::StringArray& keys)
{
    try
    {
        if (value.is_object())
        {
            for (auto it = value.begin(); it != value.end(); ++it)
            {
                if (keys.contains(juce::String::fromUTF8(it.key().c_str())))
                    it.value() = redactedText;
                else if (it.value().is_structured())
                    redactJson(it.value(), keys);
            }
        }
        else if (value.is_array())
        {
            for (size_t i = 0; i < value.size(); ++i)
            {
                if (keys.contains(juce::String((juce::int64)i)))
                    value[i] = redactedText;
                else if (value[i].is_structured())
                    redactJson(value[i], keys);
            }
        }
    }
    catch (const std::exception&)
    {
        // A walk that fails leaves the rest of that level as it was.
    }
}

const juce::StringArray& secretJsonKeys()
{
    static const juce::StringArray keys{"token",        "refresh_token", "refreshToken", "accessToken",
                                        "access_token", "id_token",      "password",     "pass",
                                        "hash",         "email",         "username",     "user"};
    return keys;
}

//==============================================================================
HttpRequest::HttpRequest(const juce::String& u, const juce::StringPairArray& q, const juce::StringArray& h,
                         const juce::MemoryBlock& b, HttpMethod m)
    : url(u), headers(h), body(b), method(m)
{
    query.addArray(q);
}

HttpRequest HttpRequest::withTextBody(const juce::String& url, const juce::StringPairArray& query,
                                      const juce::StringArray& headers, const juce::String& text,
                                      HttpMethod method)
{
    return HttpRequest(url, query, withContentTypeHeader(headers, "Content-Type: text/plain"),
                       juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()), method);
}

HttpRequest::~HttpRequest()
{
    if (!logged)
        logWithResponse();
}

int HttpRequest::perform(int maxOkStatus)
{
    if (response != nullptr)
        return -1;

    response = std::make_unique<HttpResponse>();

    juce::URL address(url);
    const auto& keys = query.getAllKeys();
    const auto& values = query.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        address = address.withParameter(keys[i], values[i]);
    auto addressText = address.toString(true);
    response->url = juce::URL::createWithoutParsing(addressText);
    if (body.getSize() > 0)
        response->url = response->url.withPOSTData(body);

    HttpTransportRequest wire;
    wire.url = addressText;
    wire.method = methodName(method);
    if (body.getSize() > 0)
        wire.body = body;
    wire.stallLimitMs = stallLimitMs;
    wire.cancel = cancelFlag;
    bool carriesToken = false;
    for (const auto& line : headers)
    {
        auto clean = cleanHeaderLine(line);
        if (clean.isEmpty())
        {
            juce::Logger::writeToLog("Dropped a malformed request header line");
            continue;
        }
        // An empty token line would send a header without a value; a token-less call sends none.
        if (clean.startsWithIgnoreCase("token:"))
        {
            if (clean.length() == 6)
                continue;
            carriesToken = true;
        }
        wire.headerLines.add(clean);
    }
    // A token never travels in the clear: https, or plain http to this machine only.
    if ((secureOnly || carriesToken) && !isSecureOrLoopbackUrl(addressText))
    {
        juce::Logger::writeToLog("Refused a call to an address that is not https: " +
                                 addressForLog(addressText));
        response->durationMs = 0;
        logCall("Refused address");
        return 0;
    }
    // Credentials and bodies never follow a redirect: only plain reads without a token or a
    // secret do, and each hop is checked like the first address.
    const bool mayRedirect = !carriesToken && !suppressBodies && body.getSize() == 0 &&
                             (method == HttpMethod::GET || method == HttpMethod::HEAD);
    const auto first = parseHttpUrl(addressText);
    const bool startsOnLoopbackHttp = first.valid && first.scheme == "http" && isLoopbackHost(first.host);

    const auto start = juce::Time::currentTimeMillis();
    auto& t = transport != nullptr ? *transport : HttpTransport::getDefault();
    for (int hop = 0;; ++hop)
    {
        response->responseHeaders.clear();
        response->stream = t.open(wire, response->status, response->responseHeaders);
        if (!mayRedirect || !isRedirectStatus(response->status) || hop >= maxRedirectHops)
            break;
        const auto target =
            resolveRedirectTarget(wire.url, headerValue(response->responseHeaders, "Location"));
        if (target.isEmpty())
            break;
        // Redirects stay on https; plain http only from this machine to itself (development).
        const auto parts = parseHttpUrl(target);
        if (!isSecureOrLoopbackUrl(target) || (parts.scheme == "http" && !startsOnLoopbackHttp))
        {
            juce::Logger::writeToLog("Refused a redirect to an address that is not https: " +
                                     addressForLog(target));
            break;
        }
        response->stream.reset();
        wire.url = target;
    }
    response->durationMs = juce::Time::currentTimeMillis() - start;

    if (response->status < 200 || response->status > maxOkStatus)
        logCall(response->stream != nullptr ? readWholeStream() : juce::String("Null Response"));

    return response->status;
}

juce::String HttpRequest::readWholeStream()
{
    if (response == nullptr || response->stream == nullptr)
        return {};
    juce::MemoryOutputStream out;
    char buffer[8192];
    auto& in = *response->stream;
    while (!in.isExhausted() && out.getDataSize() < maxBodyReadForText)
    {
        const auto n = in.read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.write(buffer, (size_t)n);
    }
    bodyBytesRead = (juce::int64)out.getDataSize();
    bodyCut = !in.isExhausted() || !response->stream->completedCleanly();
    // Peer bytes become text only once made well-formed.
    return stringFromUntrustedBytes(static_cast<const char*>(out.getData()), out.getDataSize());
}

nlohmann::json HttpRequest::getJsonResponse(const juce::StringArray& keysToRedact)
{
    if (response == nullptr)
    {
        logCall("Not Yet Called");
        return nullptr;
    }
    if (response->durationMs < 0)
    {
        logCall("Call not completed");
        return nullptr;
    }

    juce::String contentType;
    for (const auto& name : response->responseHeaders.getAllKeys())
        if (name.equalsIgnoreCase("Content-Type"))
            contentType = response->responseHeaders[name];
    if (!contentType.containsIgnoreCase("application/json"))
    {
        logCall("Content Type is [" + contentType + "]");
        return nullptr;
    }

    const auto text = readWholeStream();
    if (text.isEmpty())
        return nullptr;

    const auto utf8 = text.toStdString();
    if (jsonNestedDeeperThan(utf8, maxJsonNesting))
    {
        juce::Logger::writeToLog("Refused a 'json' response nested deeper than " +
                                 juce::String(maxJsonNesting) + " levels");
        logCall("Refused: nested too deep");
        return nullptr;
    }

    nlohmann::json parsed;
    bool secretSeen = false;
    try
    {
        parsed = parseNotingSecrets(utf8, secretSeen);
    }
    catch (const std::exception&)
    {
        juce::Logger::writeToLog("Could not parse 'json' response: ");
        writeLogRecord(unparsedTextForLog(text, secretSeen), true);
        return nullptr;
    }

    writeLogRecord(redactedJsonHead(parsed, keysToRedact, nullptr), true);
    return parsed;
}

juce::String HttpRequest::readResponseBody()
{
    if (response == nullptr)
    {
        logCall("Not Yet Called");
        return {};
    }
    if (response->stream == nullptr)
    {
        logCall(response->durationMs < 0 ? "Call not completed" : "Null response");
        return {};
    }
    auto text = readWholeStream();
    logCall(text);
    return text;
}

juce::String HttpRequest::getResponseTextForLog()
{
    if (response == nullptr || response->stream == nullptr)
        return "Null Response";
    return readWholeStream();
}

bool HttpRequest::saveResponseToFile(const juce::File& file)
{
    if (response == nullptr || response->stream == nullptr)
        return false;

    // Written under a temporary name so that an interrupted copy never leaves a partial file.
    juce::TemporaryFile temp(file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile(), 16384);
        if (!out.openedOk())
            return false;
        char buffer[8192];
        auto& in = *response->stream;
        while (!in.isExhausted())
        {
            const auto n = in.read(buffer, sizeof(buffer));
            if (n > 0 && !out.write(buffer, (size_t)n))
                return false;
            if (auto* thread = juce::Thread::getCurrentThread();
                thread != nullptr && thread->threadShouldExit())
                return false;
            if (n <= 0)
                break;
        }
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    if (!response->stream->completedCleanly())
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

juce::String HttpRequest::getHeaderValue(const juce::String& prefix) const
{
    for (const auto& line : headers)
        if (line.startsWithIgnoreCase(prefix))
            return line.substring(prefix.length());
    return {};
}

juce::String HttpRequest::redactTextForLog(const juce::String& text) const
{
    // JSON loses its secret members before it is logged, also behind a byte-order mark or a
    // prefix. Other text is shown by its size only when it gives a secret a value.
    const auto json = withoutJsonPreamble(text);
    if (!looksLikeJson(json))
        return unparsedTextForLog(text);
    const auto utf8 = json.toStdString();
    if (jsonNestedDeeperThan(utf8, maxJsonNesting))
        return "*nested too deep to show*";
    // Shown as serialised whenever a secret was taken out of the part the log keeps, or the
    // text is too long to keep whole (its raw head might hold a secret the serialised head does
    // not reach), or a member the parsed value no longer holds named a secret: of two members
    // with one name the parser keeps only the last.
    bool secretSeen = false;
    try
    {
        bool changed = false;
        auto head = redactedJsonHead(parseNotingSecrets(utf8, secretSeen), {}, &changed);
        if (changed || secretSeen)
            return head;
    }
    catch (const std::exception&)
    {
        return unparsedTextForLog(text, secretSeen);
    }
    return text;
}

void HttpRequest::logCall(const juce::String& info)
{
    writeLogRecord(info, false);
}

void HttpRequest::writeLogRecord(const juce::String& info, bool infoRedacted)
{
    logged = true;
    const bool performed = response != nullptr;
    auto log = [](const juce::String& line) { juce::Logger::writeToLog(line); };

    if (performed)
    {
        log("URL                 :  " + addressWithoutUserInfo(response->url.toString(false)));
        log("METHOD              :  " + methodName(method));
        log("Call Duration       :  " + juce::String(response->durationMs) + "ms");
        log("Status code         :  " + juce::String(response->status));
        log("Token               : " + juce::String(getHeaderValue("token:").isEmpty() ? "" : redactedText));
        log("Content-Type        : " + getHeaderValue("Content-Type:").trimCharactersAtEnd("\r\n"));
    }
    else
    {
        log("URL (not yet called):  " + addressWithoutUserInfo(url));
    }

    if (suppressBodies)
    {
        log("Request entity body :  " + juce::String(suppressedText));
    }
    else
    {
        const auto size = (int)body.getSize();
        const auto* bytes = static_cast<const char*>(body.getData());
        auto shown = stringFromUntrustedBytes(bytes, (size_t)juce::jmin(size, logRequestBodyLimit));
        // A JSON body is redacted whole before its head is taken: its cut head would not parse.
        if (size > logRequestBodyLimit && size <= maxJsonRequestBodyForLog && looksLikeJson(shown))
            shown = redactTextForLog(stringFromUntrustedBytes(bytes, (size_t)size))
                        .substring(0, logRequestBodyLimit);
        else
            shown = redactTextForLog(shown);
        log("Request entity body :  " + shown + (size >= logRequestBodyLimit ? "\n...truncated" : ""));
    }

    if (performed)
    {
        // Session material in answer headers stays out of the log as well, and the block is
        // capped like a body: many long header lines cost no more than their head.
        juce::String headerText;
        int headerChars = 0;
        juce::int64 headerBytes = 0;
        const auto& names = response->responseHeaders.getAllKeys();
        const auto& values = response->responseHeaders.getAllValues();
        for (int i = 0; i < names.size(); ++i)
        {
            const auto entry = names[i] + " " + headerValueForLog(names[i], values[i]) + "  ";
            headerBytes += (juce::int64)entry.getNumBytesAsUTF8();
            if (headerChars <= logBodyLimit)
            {
                headerText << entry;
                headerChars += entry.length();
            }
        }
        if (headerChars > logBodyLimit)
            headerText = headerText.substring(0, logBodyLimit) + "\n...truncated, " +
                         juce::String(headerBytes) + " bytes in all";
        log("Response headers    : " + headerText);

        if (suppressBodies)
            log("Response Body       :  " + juce::String(suppressedText));
        else
        {
            const auto text = infoRedacted ? info : redactTextForLog(info);
            if ((response->status >= 200 && response->status <= 299) ||
                text.length() <= logResponseWholeLimit)
            {
                // Whatever the status, a long answer leaves only its head and its size.
                if (text.length() <= logBodyLimit)
                    log("Response Body       :  " + text);
                else
                    log("Response Body       :  " + text.substring(0, logBodyLimit) + "\n...truncated, " +
                        juce::String(bodyBytesRead >= 0 ? bodyBytesRead
                                                        : (juce::int64)text.getNumBytesAsUTF8()) +
                        " bytes in all");
            }
            else
                log("Response Body       :  " + text.substring(0, 200) +
                    "\n                 ...truncated...\n" + text.substring(text.length() - 300) + "\n");
        }
    }
    else if (info.isNotEmpty())
    {
        log("Info                :  " + info);
    }
    log("\r\n");
}

void HttpRequest::logWithResponse()
{
    logCall(getResponseTextForLog());
}

void HttpRequest::logUrlAndDuration()
{
    if (response == nullptr)
        return;
    juce::Logger::writeToLog("URL                 :  " +
                             addressWithoutUserInfo(response->url.toString(false)));
    juce::Logger::writeToLog("Call Duration       :  " + juce::String(response->durationMs) + "ms");
}
