// The Windows transport: WinINet through JUCE's URL streams. JUCE cannot interrupt a WinINet
// read in flight, so cancel is checked between reads and during the upload; the stall limit is
// WinINet's own receive time-out plus a check on upload progress.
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
    UrlBodyStream(std::unique_ptr<juce::InputStream> s, const std::atomic<bool>* c)
        : stream(std::move(s)), cancel(c)
    {
    }

    juce::int64 getTotalLength() override { return stream->getTotalLength(); }
    bool isExhausted() override { return stopped || stream->isExhausted(); }
    juce::int64 getPosition() override { return stream->getPosition(); }
    bool setPosition(juce::int64) override { return false; }

    int read(void* dest, int bytes) override
    {
        if (stopped || callerWantsToStop(cancel))
        {
            stopped = true;
            return 0;
        }
        // A read waits for its bytes at most the platform's receive time-out (set from the
        // stall limit below), so a silent peer ends it with fewer bytes or none.
        const auto n = stream->read(dest, juce::jmin(bytes, 8192));
        if (n <= 0 && !stream->isExhausted())
            stopped = true;
        return juce::jmax(0, n);
    }

    bool completedCleanly() const override
    {
        // JUCE reports an ended transfer as exhausted: a body shorter than announced is not clean.
        const auto total = stream->getTotalLength();
        return !stopped && stream->isExhausted() && (total < 0 || stream->getPosition() >= total);
    }

private:
    std::unique_ptr<juce::InputStream> stream;
    const std::atomic<bool>* cancel;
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
        const auto stallLimit = (juce::uint32)juce::jmax(1, request.stallLimitMs);
        auto lastProgressMs = juce::Time::getMillisecondCounter();
        int lastSent = -1;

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
                // JUCE gives one time-out to connecting and to every send and receive (WinINet's
                // receive time-out, curl's low-speed limit): the shorter of the two limits.
                .withConnectionTimeoutMs(juce::jmin(request.connectTimeoutMs, juce::jmax(1, request.stallLimitMs)))
                .withResponseHeaders(&received)
                .withStatusCode(&status)
                // Redirects are the caller's decision, hop by hop; JUCE would re-post the body.
                .withNumRedirectsToFollow(0)
                .withHttpRequestCmd(request.method)
                .withProgressCallback(
                    [cancel, stallLimit, &lastProgressMs, &lastSent](int sent, int)
                    {
                        const auto now = juce::Time::getMillisecondCounter();
                        if (sent != lastSent)
                        {
                            lastSent = sent;
                            lastProgressMs = now;
                        }
                        return !callerWantsToStop(cancel) && now - lastProgressMs <= stallLimit;
                    });
        auto stream = url.createInputStream(options);
        // JUCE's header set compares names with case; the caller's does not. WinINet hands
        // JUCE the headers as UTF-16, so they are well-formed text already.
        responseHeaders.addArray(received);
        if (stream == nullptr || status == 0)
        {
            status = 0;
            return nullptr;
        }
        return std::make_unique<UrlBodyStream>(std::move(stream), cancel);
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
