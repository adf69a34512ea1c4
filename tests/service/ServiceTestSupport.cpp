#include "ServiceTestSupport.h"

juce::MemoryBlock readAll(HttpBodyStream& stream)
{
    juce::MemoryOutputStream out;
    char buffer[4096];
    for (int guard = 0; !stream.isExhausted() && guard < 100000; ++guard)
    {
        const auto n = stream.read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        out.write(buffer, (size_t)n);
    }
    return out.getMemoryBlock();
}

void ServiceFixture::SetUp()
{
    ASSERT_TRUE(standIn.start());
}

juce::String ServiceFixture::onlyRequestText()
{
    const auto requests = standIn.getRequests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? juce::String() : requests.front().rawText();
}

AccessToken ServiceFixture::loginToken(const juce::String& email)
{
    return {juce::Time::currentTimeMillis() + 3600000, "token:" + standIn.issueToken(email, 3600000)};
}

std::vector<QloNotificationData> ServiceFixture::noticesCopy()
{
    std::lock_guard<std::mutex> guard(noticeLock);
    return notices;
}

RawHttpPeer::RawHttpPeer(Script s) : juce::Thread("raw peer"), script(std::move(s))
{
    if (listener.createListener(0, "127.0.0.1"))
        port = listener.getBoundPort();
    startThread();
}

RawHttpPeer::~RawHttpPeer()
{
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
        send(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    body.substr(0, body.size() / 2));
    };
}

RawHttpPeer::Script RawHttpPeer::wholeJsonThenDropped(std::string body)
{
    return [body = std::move(body)](juce::StreamingSocket& s)
    {
        send(s, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size() + 100) + "\r\nConnection: close\r\n\r\n" + body);
    };
}

void RawHttpPeer::run()
{
    while (!threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
        if (connection == nullptr)
            return;
        ++accepted;
        // The request head (and any short body) is read and ignored.
        std::string head;
        char c = 0;
        while (!threadShouldExit() && head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos &&
               connection->waitUntilReady(true, 2000) == 1 && connection->read(&c, 1, false) == 1)
            head += c;
        if (!threadShouldExit())
            script(*connection);
        connection->close();
    }
}
