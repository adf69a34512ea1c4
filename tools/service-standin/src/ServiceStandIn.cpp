/*
 * Runs a small HTTP/1.1 server: an accept thread polls the listener and hands each connection, up
 * to 32 at a time, to a thread of its own. Each connection thread reads one request within size
 * and time limits, parses its query, form or multipart body, and records it under `lock`. It then
 * applies the failure mode and success status tests have set and dispatches to the last matching
 * route. It writes the answer with Content-Length and "Connection: close". `lock` guards the
 * shared test state and is paired with `changed` for waiting; `connectionLock` guards the thread
 * list, which stop() joins after the accept thread has ended.
 */
#include "ServiceStandIn.h"

#if JUCE_WINDOWS
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace
{
// Bounds for each connection: a head over 64 KiB or a declared body over 64 MiB drops the
// connection without an answer, and reading a request gives up 10 s after it began.
constexpr size_t maxHeaderBytes = 64 * 1024;
constexpr size_t maxBodyBytes = 64 * 1024 * 1024;
constexpr int requestReadDeadlineMs = 10000;
// The step at which the waiting loops recheck `stopping`.
constexpr int pollMs = 50;
// A connection beyond this count is accepted and closed at once.
constexpr size_t maxConnections = 32;
// Once the record exceeds this, its older 2048 entries are dropped, leaving 2049.
constexpr size_t maxKeptRequests = 4096;

// Form-style decoding: '+' becomes a space before percent-decoding, so "a+b%21" gives "a b!" and a
// literal plus must arrive as %2B.
juce::String decode(const juce::String& text)
{
    return juce::URL::removeEscapeChars(text.replaceCharacter('+', ' '));
}

// Empty pieces between '&' are skipped, a piece without '=' gives its name with an empty value,
// and a repeated name keeps its last value: "a=1&&flag&a=2" gives a=2 and flag="".
void parsePairs(const juce::String& text, juce::StringPairArray& into)
{
    for (const auto& pair : juce::StringArray::fromTokens(text, "&", ""))
        if (pair.isNotEmpty())
            into.set(decode(pair.upToFirstOccurrenceOf("=", false, false)),
                     decode(pair.fromFirstOccurrenceOf("=", false, false)));
}

// Returns the text from the first `name="` up to the next double quote; empty when that marker is
// absent.
juce::String dispositionParameter(const juce::String& line, const juce::String& name)
{
    const auto marker = name + "=\"";
    if (!line.contains(marker))
        return {};
    return line.fromFirstOccurrenceOf(marker, false, false).upToFirstOccurrenceOf("\"", false, false);
}

// Walks the body delimiter by delimiter; each part must be followed by CR LF, its headers end at a
// blank line, and its data runs up to the CR LF before the next delimiter. Any malformed part ends
// parsing but keeps the parts already read, and the guard caps a body at 10000 parts.
void parseMultipart(StandInRequest& request, const juce::String& boundary)
{
    const std::string body(static_cast<const char*>(request.body.getData()), request.body.getSize());
    const std::string delimiter = "--" + boundary.toStdString();
    size_t pos = body.find(delimiter);
    for (int guard = 0; pos != std::string::npos && guard < 10000; ++guard)
    {
        pos += delimiter.size();
        // A delimiter followed by "--" is the closing one.
        if (body.compare(pos, 2, "--") == 0)
            break;
        if (body.compare(pos, 2, "\r\n") != 0)
            break;
        pos += 2;
        const auto headEnd = body.find("\r\n\r\n", pos);
        const auto next = body.find("\r\n" + delimiter, pos);
        // Part headers that run past the next delimiter mean the part is malformed.
        if (headEnd == std::string::npos || next == std::string::npos || headEnd > next)
            break;
        const auto head = juce::String::fromUTF8(body.data() + pos, (int)(headEnd - pos));
        const auto dataStart = headEnd + 4;
        juce::String name, filename, contentType;
        bool isFile = false;
        for (const auto& line : juce::StringArray::fromLines(head))
        {
            if (line.startsWithIgnoreCase("Content-Disposition:"))
            {
                name = dispositionParameter(line, "name");
                isFile = line.contains("filename=\"");
                filename = dispositionParameter(line, "filename");
            }
            else if (line.startsWithIgnoreCase("Content-Type:"))
                contentType = line.fromFirstOccurrenceOf(":", false, false).trim();
        }
        // A part counts as a file whenever its disposition carries filename=, even an empty one;
        // otherwise it becomes a decoded text field, a repeated name keeping its last value.
        if (isFile)
            request.files.push_back(
                {name, filename, contentType, juce::MemoryBlock(body.data() + dataStart, next - dataStart)});
        else
            request.fields.set(name,
                               juce::String::fromUTF8(body.data() + dataStart, (int)(next - dataStart)));
        // Skips only the CR LF, so the next pass starts on the delimiter itself.
        pos = next + 2;
    }
}

// Returns true only when every byte went out; it gives up after 10 s in all, or when waiting for
// room (200 ms at a time) reports a socket error.
bool sendAll(juce::StreamingSocket& socket, const juce::MemoryBlock& data)
{
    // Reading the request left the socket non-blocking: a full send buffer is a wait for room,
    // not the end of the answer (large audio files were cut short otherwise).
    size_t sent = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    for (int guard = 0; sent < data.getSize() && guard < 100000; ++guard)
    {
        const auto n =
            socket.write(static_cast<const char*>(data.getData()) + sent, (int)(data.getSize() - sent));
        if (n > 0)
        {
            sent += (size_t)n;
            continue;
        }
        if (juce::Time::getMillisecondCounter() > deadline || socket.waitUntilReady(false, 200) < 0)
            return false;
    }
    return sent == data.getSize();
}

// Ends the answer with a FIN and waits briefly for the client to close: closing a socket that
// still holds unread input resets the connection and can cut off the end of a large body.
void closeGracefully(juce::StreamingSocket& socket)
{
#if JUCE_WINDOWS
    ::shutdown((SOCKET)socket.getRawSocketHandle(), SD_SEND);
#else
    ::shutdown(socket.getRawSocketHandle(), SHUT_WR);
#endif
    // Drains and discards whatever the client still sends for up to 2 s, stopping early on an
    // error or when the client closes (a read of zero bytes).
    char sink[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const int ready = socket.waitUntilReady(true, 50);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        if (socket.read(sink, (int)sizeof(sink), false) <= 0)
            break;
    }
}

// Makes every leaf of the wrong type while keeping the shape of the answer.
nlohmann::json swapTypes(const nlohmann::json& value)
{
    if (value.is_object())
    {
        nlohmann::json result = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            result[it.key()] = swapTypes(it.value());
        return result;
    }
    if (value.is_array())
    {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : value)
            result.push_back(swapTypes(element));
        return result;
    }
    // Strings become 12345, numbers "not a number", booleans "yes", and null an empty object:
    // {"points": 10, "ok": true} becomes {"points": "not a number", "ok": "yes"}.
    if (value.is_string())
        return 12345;
    if (value.is_number())
        return "not a number";
    if (value.is_boolean())
        return "yes";
    return nlohmann::json::object();
}
} // namespace

// Compares only the part before the first colon, so a line without a colon is matched as a whole
// name with an empty value.
juce::String StandInRequest::header(const juce::String& name) const
{
    for (const auto& line : headerLines)
        if (line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase(name))
            return line.fromFirstOccurrenceOf(":", false, false).trim();
    return {};
}

// The body is the JSON indented by two spaces.
StandInResponse StandInResponse::json(int status, const nlohmann::json& value)
{
    const auto text = value.dump(2);
    return {status, "application/json", juce::MemoryBlock(text.data(), text.size()), {}};
}

StandInResponse StandInResponse::text(int status, const juce::String& contentType, const juce::String& text)
{
    return {status, contentType, juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8()), {}};
}

StandInResponse StandInResponse::bytes(int status, const juce::String& contentType, juce::MemoryBlock data)
{
    return {status, contentType, std::move(data), {}};
}

//==============================================================================
ServiceStandIn::ServiceStandIn()
{
    // Fields follow Loop's order (id, title, key, bpm, bars, points, frequency), so every default
    // loop uses LoopSound::pulse with no lead-in; loop-004 has no key.
    catalogue = {
        {"loop-001", "Warm Keys", "Am", 120.0, 2, 1, 220.0},
        {"loop-002", "Bright Pluck", "C", 100.0, 2, 2, 261.63},
        {"loop-003", "Deep Pad", "F#m", 90.0, 2, 1, 185.0},
        {"loop-004", "Drum Groove", "", 128.0, 2, 3, 110.0},
        {"loop-005", "Guitar Riff", "E", 140.0, 2, 1, 164.81},
        // Loops in other keys: a match request ranks them by transposition too.
        {"loop-006", "Night Strings", "Cm", 124.0, 2, 1, 261.63},
        {"loop-007", "Glass Bells", "Em", 96.0, 2, 1, 329.63},
        {"loop-008", "Low Brass", "Dm", 132.0, 2, 2, 146.83},
    };
    versionAnswer = {{"current", "v5"}, {"active", {"v4", "v5"}}};
    pluginVersionAnswer = {{"current", "v2.0.5"}, {"previous", {"v2.0.1"}}, {"active", {"v2.0.5"}}};

    // A default paying user and a guest with no points or subscription, added before the routes
    // are installed.
    Account user;
    user.email = "user@example.test";
    user.password = "secret-password";
    addAccount(user);
    Account guest;
    guest.email = "guest@example.test";
    guest.password = "guest-password";
    guest.role = "guest";
    guest.subscription = "none";
    guest.points = 0;
    addAccount(guest);

    // Built-in routes come first; a test's addRoute with the same method and path replaces one,
    // and a different overlapping route added later wins in dispatch.
    installRoutes();
}

ServiceStandIn::~ServiceStandIn()
{
    stop();
}

bool ServiceStandIn::start(int wantedPort)
{
    // A running server refuses a second start; after stop() has joined the accept thread, start
    // may run again.
    if (acceptThread.joinable())
        return false;
    stopping = false;
    if (!listener.createListener(wantedPort, "127.0.0.1"))
        return false;
    // With port 0 the system picks a free port, read back here for getBaseUrl.
    port = listener.getBoundPort();
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void ServiceStandIn::stop()
{
    // The flag is raised and the waiters woken before anything is joined, so delays in waitOrStop
    // and the read loops end within one poll step.
    stopping = true;
    changed.notify_all();
    listener.close();
    // The accept thread is joined before the connection list so no new connection is added while
    // it is being joined.
    if (acceptThread.joinable())
        acceptThread.join();
    std::lock_guard<std::mutex> guard(connectionLock);
    for (auto& c : connections)
        if (c.thread.joinable())
            c.thread.join();
    connections.clear();
}

juce::String ServiceStandIn::getBaseUrl() const
{
    return "http://127.0.0.1:" + juce::String(port) + "/";
}

void ServiceStandIn::setFailure(StandInFailure mode, const juce::String& pathPart, int delayMs)
{
    std::lock_guard<std::mutex> guard(lock);
    failure = mode;
    failurePath = pathPart;
    failureDelayMs = delayMs;
}

void ServiceStandIn::setSuccessStatus(const juce::String& method, const juce::String& pathPart, int status)
{
    std::lock_guard<std::mutex> guard(lock);
    // Setting 200 removes the entry instead of storing it.
    if (status == 200)
        successStatus.erase({method, pathPart});
    else
        successStatus[{method, pathPart}] = status;
}

std::vector<StandInRequest> ServiceStandIn::getRequests() const
{
    std::lock_guard<std::mutex> guard(lock);
    // Returns a copy, so callers may read it while new requests arrive.
    return received;
}

void ServiceStandIn::clearRequests()
{
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
    receivedSinceClear = 0;
}

bool ServiceStandIn::waitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(lock);
    // Counts requests since the last clear, not the kept record, so trimming never makes a wait
    // fail; serveConnection notifies after recording each request.
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return receivedSinceClear >= count; });
}

void ServiceStandIn::addRoute(const juce::String& method, const juce::String& path, Handler handler)
{
    std::lock_guard<std::mutex> guard(lock);
    // Same method and path: only the handler is swapped, keeping the route's place in the list.
    for (auto& r : routes)
        if (r.method == method && r.path == path)
        {
            r.handler = std::move(handler);
            return;
        }
    routes.push_back({method, path, std::move(handler)});
}

bool ServiceStandIn::waitOrStop(int ms)
{
    std::unique_lock<std::mutex> guard(lock);
    // True when the full delay passed, false as soon as stop() is under way.
    return !changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
}

void ServiceStandIn::reapFinishedConnections()
{
    std::lock_guard<std::mutex> guard(connectionLock);
    for (auto it = connections.begin(); it != connections.end();)
    {
        // Only threads that flagged themselves done are joined, so this never waits on a request
        // still being served.
        if (it->done->load())
        {
            it->thread.join();
            it = connections.erase(it);
        }
        else
            ++it;
    }
}

void ServiceStandIn::acceptLoop()
{
    while (!stopping)
    {
        reapFinishedConnections();
        // Polling instead of blocking in accept lets the loop see `stopping` within pollMs.
        if (listener.waitUntilReady(true, pollMs) != 1 || stopping)
            continue;
        std::unique_ptr<juce::StreamingSocket> socket(listener.waitForNextConnection());
        if (socket == nullptr)
            continue;

        std::lock_guard<std::mutex> guard(connectionLock);
        if (connections.size() >= maxConnections)
            continue; // refused: closed by the unique_ptr
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The thread takes ownership of the socket and flags `done` only after serving, which lets
        // reapFinishedConnections join it.
        connections.push_back({std::thread(
                                   [this, done, s = socket.release()]
                                   {
                                       serveConnection(std::unique_ptr<juce::StreamingSocket>(s));
                                       done->store(true);
                                   }),
                               done});
    }
}

void ServiceStandIn::serveConnection(std::unique_ptr<juce::StreamingSocket> socket)
{
    StandInRequest request;
    std::string data;
    // One deadline covers the whole request, head and body together.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)requestReadDeadlineMs;
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    char buffer[16384];

    // Appends one chunk and returns true; false on a socket error, a closed peer, stop, or the
    // deadline.
    auto readMore = [&]() -> bool
    {
        while (!stopping && juce::Time::getMillisecondCounter() < deadline)
        {
            const auto ready = socket->waitUntilReady(true, pollMs);
            if (ready < 0)
                return false;
            if (ready == 0)
                continue;
            const auto n = socket->read(buffer, (int)sizeof(buffer), false);
            if (n <= 0)
                return false;
            data.append(buffer, (size_t)n);
            return true;
        }
        return false;
    };

    // An incomplete or oversized head drops the connection without an answer; the size is checked
    // before each read, so up to one buffer more may be held.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (data.size() > maxHeaderBytes || !readMore())
            return;

    const auto head = juce::String::fromUTF8(data.data(), (int)headerEnd);
    auto lines = juce::StringArray::fromTokens(head, "\r\n", "");
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return;
    // A short request line leaves method or target empty, which then matches no route.
    const auto requestLine = juce::StringArray::fromTokens(lines[0], " ", "");
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.path = request.target.upToFirstOccurrenceOf("?", false, false);
    parsePairs(request.target.fromFirstOccurrenceOf("?", false, false), request.query);
    lines.remove(0);
    request.headerLines = lines;
    // A missing Content-Length reads as 0; a negative one turns into a huge size and is dropped by
    // the limit below.
    contentLength = (size_t)request.header("Content-Length").getLargeIntValue();
    if (contentLength > maxBodyBytes)
        return;
    // A body cut short by the deadline or a closed peer is still answered, with the bytes that
    // arrived.
    while (data.size() < headerEnd + 4 + contentLength)
        if (!readMore())
            break;

    request.raw = juce::MemoryBlock(data.data(), data.size());
    // Bytes past the declared length stay in `raw` but not in `body`: with the head ending at 100,
    // a length of 10 and 120 bytes read, the body is bytes 104 to 113.
    const auto bodySize = std::min(contentLength, data.size() - (headerEnd + 4));
    request.body = juce::MemoryBlock(data.data() + headerEnd + 4, bodySize);

    const auto contentType = request.header("Content-Type");
    if (contentType.startsWithIgnoreCase("application/x-www-form-urlencoded"))
        parsePairs(request.bodyText(), request.fields);
    else if (contentType.startsWithIgnoreCase("multipart/form-data"))
        parseMultipart(request, contentType.fromFirstOccurrenceOf("boundary=", false, false).trim());

    StandInFailure mode;
    int delayMs;
    int okStatus = 200;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded before any failure applies, so even dropped requests are counted.
        received.push_back(request);
        ++receivedSinceClear;
        // A long-running stand-in keeps only the latest requests.
        if (received.size() > maxKeptRequests)
            received.erase(received.begin(), received.begin() + (std::ptrdiff_t)(maxKeptRequests / 2));
        const bool applies = failurePath.isEmpty() || request.path.contains(failurePath);
        mode = applies ? failure : StandInFailure::none;
        delayMs = failureDelayMs;
        // Every entry whose method and path part match is applied in map order, so the last of
        // them wins.
        for (const auto& [where, status] : successStatus)
            if (where.first == request.method && request.path.contains(where.second))
                okStatus = status;
    }
    changed.notify_all();

    StandInResponse response;
    switch (mode)
    {
        case StandInFailure::dropConnection:
            // Returning destroys the socket without sending anything.
            return;
        case StandInFailure::http500:
            response = StandInResponse::json(500, {{"message", "Internal Server Error"}});
            break;
        case StandInFailure::http401:
            response = StandInResponse::json(401, {{"message", "Unauthorized"}});
            break;
        case StandInFailure::malformedJson:
            // JSON that breaks off in the middle of an array.
            response = StandInResponse::text(200, "application/json", "{\"current\": \"v5\", \"active\": [");
            break;
        case StandInFailure::wrongJsonTypes:
        {
            // Only JSON answers are altered, keeping their status; a body that fails to parse, or
            // audio, is sent unchanged.
            response = dispatch(request);
            if (response.contentType.startsWith("application/json"))
            {
                try
                {
                    const auto swapped =
                        swapTypes(nlohmann::json::parse(response.body.toString().toStdString()));
                    response = StandInResponse::json(response.status, swapped);
                }
                catch (const std::exception&)
                {
                }
            }
            break;
        }
        case StandInFailure::slowAnswer:
            // Stopping during the delay drops the connection unanswered.
            if (!waitOrStop(delayMs))
                return;
            response = dispatch(request);
            break;
        case StandInFailure::stalledBody:
        case StandInFailure::none:
            response = dispatch(request);
            break;
    }
    // Only a 200 is replaced, so 404, 500 and 401 answers keep their status, while malformedJson's
    // 200 is replaced too.
    if (response.status == 200)
        response.status = okStatus;

    juce::String headText;
    // A coarse reason phrase: 201 is sent as "OK", 302 as "Redirect", 404 as "Error".
    headText << "HTTP/1.1 " << response.status << " "
             << juce::String(response.status < 300   ? "OK"
                             : response.status < 400 ? "Redirect"
                                                     : "Error")
             << "\r\n";
    // A first header before the ones clients read: JUCE's Linux streams drop the first one.
    headText << "Server: tls-service-standin\r\n";
    if (response.contentType.isNotEmpty())
        headText << "Content-Type: " << response.contentType << "\r\n";
    // The body's length is declared even for HEAD, whose body is left out below.
    headText << "Content-Length: " << (juce::int64)response.body.getSize() << "\r\n";
    for (const auto& line : response.extraHeaderLines)
        headText << line << "\r\n";
    headText << "Connection: close\r\n\r\n";
    juce::MemoryBlock out(headText.toRawUTF8(), headText.getNumBytesAsUTF8());
    if (request.method != "HEAD")
        out.append(response.body.getData(), response.body.getSize());
    if (mode == StandInFailure::stalledBody)
    {
        // The head plus the first half of the body, rounded down: a 1001-byte body sends 500 bytes
        // first and 501 after the delay.
        const auto firstPart = out.getSize() - response.body.getSize() / 2;
        if (!sendAll(*socket, juce::MemoryBlock(out.getData(), firstPart)) || !waitOrStop(delayMs))
            return;
        out.removeSection(0, firstPart);
    }
    // The graceful close follows only a complete send; after a failed send the socket is simply
    // destroyed.
    if (sendAll(*socket, out))
        closeGracefully(*socket);
}

StandInResponse ServiceStandIn::dispatch(const StandInRequest& request)
{
    // The handler is copied under the lock and run without it, so a handler may take `lock` itself
    // without deadlock.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& r : routes)
        {
            const bool methodMatches = r.method == "*" || r.method == request.method;
            const bool pathMatches = r.path.endsWithChar('*')
                                         ? request.path.startsWith(r.path.dropLastCharacters(1))
                                         : request.path == r.path;
            if (methodMatches && pathMatches)
                handler = r.handler;
        }
    }
    if (!handler)
        return StandInResponse::json(404, {{"message", "Not found"}});
    // An exception from a handler becomes a 500 JSON answer carrying its message.
    try
    {
        return handler(request);
    }
    catch (const std::exception& e)
    {
        return StandInResponse::json(500, {{"message", e.what()}});
    }
}
