/*
 * Helpers for the service tests. One drains a transport's body stream. Others build a raw answer
 * head with many header lines together with the header list a transport should make of it, compare
 * a transport's headers against that list, and run the whole exchange against a raw peer. The rest
 * are the fixture's setup, token and notice copy, and RawHttpPeer, a thread on loopback that
 * accepts one connection at a time, reads the request head and hands the socket to a script.
 */
#include "ServiceTestSupport.h"

#include <map>

juce::MemoryBlock readAll(HttpBodyStream& stream)
{
    juce::MemoryOutputStream out;
    char buffer[4096];
    // Stops when the stream reports exhaustion, when a read returns zero or an error, or after
    // 100000 reads of up to 4096 bytes, so a stream that never ends cannot hang a test.
    for (int guard = 0; !stream.isExhausted() && guard < 100000; ++guard)
    {
        const auto n = stream.read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.write(buffer, (size_t)n);
    }
    return out.getMemoryBlock();
}

CannedAnswerHead cannedManyHeaderAnswer(int count)
{
    CannedAnswerHead answer;
    // JUCE's Linux streams drop the first header line: one that is not among the names.
    answer.head = "HTTP/1.1 200 OK\r\nServer: canned\r\n";
    // Maps each lower-cased name to its slot in names, so a later spelling joins the first
    // spelling's value instead of adding a new name.
    std::map<juce::String, int> indexByName; // lower-cased
    auto add = [&](const juce::String& name, const juce::String& value)
    {
        answer.head += (name + ": " + value + "\r\n").toStdString();
        const auto [found, fresh] = indexByName.try_emplace(name.toLowerCase(), answer.names.size());
        if (fresh)
        {
            answer.names.add(name);
            answer.values.add(value);
        }
        else
            answer.values.set(found->second, answer.values[found->second] + "," + value);
    };
    const char* spellings[] = {"X-Repeated", "x-repeated", "X-REPEATED", "x-Repeated"};
    // Lines i = 1, 501, 1001 and so on carry the repeated name, cycling through the four
    // spellings: i = 1 gives X-Repeated r0 and i = 501 gives x-repeated r1, so with count 1002 the
    // expected entry is X-Repeated with "r0,r1,r2". Every other line is X-Item-i with vi.
    for (int i = 0; i < count; ++i)
        if (i % 500 == 1)
            add(spellings[(i / 500) % 4], "r" + juce::String(i / 500));
        else
            add("X-Item-" + juce::String(i), "v" + juce::String(i));
    // Content-Length 2 announces the body "ok" that headerExchangeMismatch sends after the head.
    add("Content-Length", "2");
    add("Connection", "close");
    answer.head += "\r\n";
    return answer;
}

juce::String headerMismatch(const juce::StringPairArray& headers, const CannedAnswerHead& expected,
                            bool othersAllowed)
{
    const auto& keys = headers.getAllKeys();
    int at = 0;
    // at walks the received keys in step with i; with othersAllowed it skips keys whose name
    // differs even ignoring case, and then the exact spelling is required.
    for (int i = 0; i < expected.names.size(); ++i, ++at)
    {
        const auto& name = expected.names[i];
        while (othersAllowed && at < keys.size() && !keys[at].equalsIgnoreCase(name))
            ++at;
        if (at >= keys.size() || keys[at] != name)
            return "expected " + name + " at " + juce::String(at) + ", found " + keys[at];
        if (headers.getAllValues()[at] != expected.values[i])
            return name + " is " + headers.getAllValues()[at] + ", expected " + expected.values[i];
        // A look-up scans every name: a sample keeps the check linear.
        const bool sampled = i % 500 < 2 || i == expected.names.size() - 1;
        // For i = 0, 1, 500, 501 and so on, and for the last name, the value must also be found
        // under the upper-case name.
        if (sampled && headers[name.toUpperCase()] != expected.values[i])
            return name.toUpperCase() + " not found by its name";
    }
    // The name count is compared only when no extra names are allowed.
    if (!othersAllowed && keys.size() != expected.names.size())
        return juce::String(keys.size()) + " names, expected " + juce::String(expected.names.size());
    return {};
}

juce::String headerExchangeMismatch(HttpTransport& transport, const CannedAnswerHead& canned,
                                    bool othersAllowed)
{
    // The peer answers each connection with the canned head followed by the two-byte body "ok".
    RawHttpPeer peer([&canned](juce::StreamingSocket& s) { RawHttpPeer::send(s, canned.head + "ok"); });
    HttpTransportRequest request;
    request.url = peer.url();
    int status = 0;
    juce::StringPairArray headers(true);
    auto stream = transport.open(request, status, headers);
    // A null stream or any status other than 200 ends the check before the body and headers are
    // looked at.
    if (stream == nullptr || status != 200)
        return "no answer, status " + juce::String(status);
    if (const auto body = readAll(*stream).toString(); body != "ok")
        return "body " + body;
    return headerMismatch(headers, canned, othersAllowed);
}

juce::String manyHeaderExchangeMismatch(HttpTransport& transport, int count)
{
    return headerExchangeMismatch(transport, cannedManyHeaderAnswer(count), true);
}

void ServiceFixture::SetUp()
{
    // An ASSERT in SetUp stops the test here if standIn cannot start.
    ASSERT_TRUE(standIn.start());
}

juce::String ServiceFixture::onlyRequestText()
{
    const auto requests = standIn.getRequests();
    EXPECT_EQ(requests.size(), 1u);
    // Returns an empty string when nothing arrived; the count expectation has already failed by
    // then.
    return requests.empty() ? juce::String() : requests.front().rawText();
}

AccessToken ServiceFixture::loginToken(const juce::String& email)
{
    // Both the local expiry and the issued token last 3600000 ms, one hour; the "token:" prefix is
    // what tests strip with substring(6).
    return {juce::Time::currentTimeMillis() + 3600000, "token:" + standIn.issueToken(email, 3600000)};
}

std::vector<QloNotificationData> ServiceFixture::noticesCopy()
{
    std::lock_guard<std::mutex> guard(noticeLock);
    return notices;
}

RawHttpPeer::RawHttpPeer(Script s) : juce::Thread("raw peer"), script(std::move(s))
{
    // Port 0 lets the system pick a free loopback port, which url() then uses.
    if (listener.createListener(0, "127.0.0.1"))
        port = listener.getBoundPort();
    startThread();
}

RawHttpPeer::~RawHttpPeer()
{
    // The exit flag is set before the wake-up connection, so run accepts that connection, sees the
    // flag, skips the script and returns.
    signalThreadShouldExit();
    {
        // Wakes the accept call; JUCE's own wake-up connects to another address.
        juce::StreamingSocket wake;
        wake.connect("127.0.0.1", port, 1000);
    }
    stopThread(10000);
    listener.close();
}

void RawHttpPeer::send(juce::StreamingSocket& socket, const std::string& text)
{
    socket.write(text.data(), (int)text.size());
}

RawHttpPeer::Script RawHttpPeer::cutShortJson(std::string body)
{
    return [body = std::move(body)](juce::StreamingSocket& s)
    {
        // Content-Length announces the whole body but only body.size() / 2 bytes follow: a 10-byte
        // body is announced as 10 and 5 are sent.
        send(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    body.substr(0, body.size() / 2));
    };
}

RawHttpPeer::Script RawHttpPeer::wholeJsonThenDropped(std::string body)
{
    return [body = std::move(body)](juce::StreamingSocket& s)
    {
        // Announces 100 bytes more than it sends, so the reader gets the complete JSON and then a
        // closed connection.
        send(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size() + 100) + "\r\nConnection: close\r\n\r\n" + body);
    };
}

void RawHttpPeer::run()
{
    while (!threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
        // A null connection means the listener was closed or failed, and the thread ends.
        if (connection == nullptr)
            return;
        ++accepted;
        // The request head (and any short body) is read and ignored.
        std::string head;
        char c = 0;
        // Reads one byte at a time so it stops right at the blank line; it also stops at 64 KiB,
        // after 2 s without data, or on exit. Any body bytes are left unread.
        while (!threadShouldExit() && head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
               connection->waitUntilReady(true, 2000) == 1 && connection->read(&c, 1, false) == 1)
            head += c;
        if (!threadShouldExit())
            script(*connection);
        connection->close();
    }
}
