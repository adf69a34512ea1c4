// The Windows transport: WinINet through JUCE's URL streams. JUCE cannot interrupt a WinINet
// read in flight, so cancel and the deadline are checked between reads and during the upload.
#include "HttpTransport.h"

namespace
{
bool callerWantsToStop(const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        return true;
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

class UrlBodyStream final : public HttpBodyStream
{
public:
    UrlBodyStream(std::unique_ptr<juce::InputStream> s, const std::atomic<bool>* c, juce::int64 deadline)
        : stream(std::move(s)), cancel(c), deadlineMs(deadline)
    {
    }

    juce::int64 getTotalLength() override { return stream->getTotalLength(); }
    bool isExhausted() override { return stopped || stream->isExhausted(); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool setPosition(juce::int64) override { return false; }

    int read(void* dest, int bytes) override
    {
        if (stopped || callerWantsToStop(cancel) || juce::Time::currentTimeMillis() > deadlineMs)
        {
            stopped = true;
            return 0;
        }
        const auto n = stream->read(dest, juce::jmin(bytes, 8192));
        if (n <= 0 && !stream->isExhausted())
            stopped = true;
        return juce::jmax(0, n);
    }

    bool completedCleanly() const override { return !stopped && stream->isExhausted(); }

private:
    std::unique_ptr<juce::InputStream> stream;
    const std::atomic<bool>* cancel;
    juce::int64 deadlineMs;
    bool stopped = false;
};

class JuceUrlTransport final : public HttpTransport
{
public:
    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                         juce::StringPairArray& responseHeaders) override
    {
        status = 0;
        if (callerWantsToStop(request.cancel))
            return nullptr;
        const auto deadline = juce::Time::currentTimeMillis() + request.deadlineMs;

        auto url = juce::URL::createWithoutParsing(request.url);
        if (request.body.getSize() > 0)
            url = url.withPOSTData(request.body);

        juce::String extraHeaders;
        for (const auto& line : request.headerLines)
            extraHeaders << line << "\r\n";

        const auto* cancel = request.cancel;
        juce::StringPairArray received;
        auto options =
            juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                .withExtraHeaders(extraHeaders)
                .withConnectionTimeoutMs(request.connectTimeoutMs)
                .withResponseHeaders(&received)
                .withStatusCode(&status)
                .withNumRedirectsToFollow(request.maxRedirects)
                .withHttpRequestCmd(request.method)
                .withProgressCallback(
                    [cancel, deadline](int, int)
                    { return !callerWantsToStop(cancel) && juce::Time::currentTimeMillis() <= deadline; });
        auto stream = url.createInputStream(options);
        // JUCE's header set compares names with case; the caller's does not.
        responseHeaders.addArray(received);
        if (stream == nullptr || status == 0)
        {
            status = 0;
            return nullptr;
        }
        return std::make_unique<UrlBodyStream>(std::move(stream), cancel, deadline);
    }
};
} // namespace

HttpTransport& getJuceUrlTransport()
{
    static JuceUrlTransport transport;
    return transport;
}

#if JUCE_WINDOWS
HttpTransport& HttpTransport::getDefault()
{
    return getJuceUrlTransport();
}
#endif
