// The Linux transport: libcurl's multi interface, driven from the calling thread, so a call
// can be cancelled between polls and its body streamed without holding it in memory.
#include "AnswerHeaders.h"
#include "HttpTransport.h"
#include "QloSafeText.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

namespace
{
// The longest wait in curl_multi_poll when nothing is buffered, so the cancel and stall checks in
// pump() run again within about 20 ms even on a silent connection.
constexpr int pollIntervalMs = 20;

// std::call_once makes curl_global_init run a single time, even when streams are first built on
// several threads at once; each stream constructor calls this before it creates its handles.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Stops on the caller's flag, or when the current juce::Thread is asked to exit; a thread that
// JUCE did not start has no juce::Thread, so only the flag can stop it.
bool callerWantsToStop(const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load())
        return true;
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

// One transfer, read as an input stream: the write callback appends body bytes to `buffer`, read()
// hands them out from `readPos`, and pump() runs curl only when the buffer has been drained. The
// order of calls is start(), then waitForHead(), then read().
class CurlBodyStream final : public HttpBodyStream
{
public:
    // Either handle may come back null; start() checks this and reports failure instead.
    explicit CurlBodyStream(const HttpTransportRequest& r) : request(r)
    {
        initialiseCurlOnce();
        multi = curl_multi_init();
        easy = curl_easy_init();
    }

    // The easy handle is taken out of the multi handle before either is cleaned up. The header
    // list is freed last because the easy handle points to it while it lives.
    ~CurlBodyStream() override
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        if (headerList != nullptr)
            curl_slist_free_all(headerList);
    }

    // False when a handle failed to initialise or the multi handle refuses the easy one; nothing
    // is sent in either case.
    bool start()
    {
        if (multi == nullptr || easy == nullptr)
            return false;

        curl_easy_setopt(easy, CURLOPT_URL, request.url.toRawUTF8());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Only http and https may be used, and a redirect may only lead to https.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, (long)request.connectTimeoutMs);
        // Plain http goes only to this machine and may carry a token: a proxy from the
        // environment would see it in the clear. Only https may pass through one (tunnelled).
        if (!request.url.trimStart().startsWithIgnoreCase("https:"))
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // Redirects are the caller's decision, hop by hop; a body is never re-sent by curl.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlBodyStream::writeCallback);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlBodyStream::headerCallback);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        // Progress reporting must be switched on, or curl never calls progressCallback and cancel
        // could not end a transfer in the middle of curl_multi_perform.
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &CurlBodyStream::progressCallback);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

        const auto method = request.method.toUpperCase();
        const bool hasBody = request.body.getSize() > 0;
        // A GET that carries a body falls to the last branch, where its body is posted under the
        // custom method "GET". A PUT with a body likewise gets the post fields plus the custom
        // method name.
        if (method == "GET" && !hasBody)
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        else if (method == "HEAD")
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        else
        {
            if (method == "POST" || hasBody)
            {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.body.getSize());
                // curl does not copy this data. The member `request` keeps it alive for as long as
                // the handle exists.
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.getData());
            }
            if (method != "POST")
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
        }

        for (const auto& line : request.headerLines)
            headerList = curl_slist_append(headerList, line.toRawUTF8());
        // No waiting for a 100 Continue before large bodies.
        headerList = curl_slist_append(headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

        // Both clocks start now, so the stall limit counts from the moment the transfer is queued.
        lastActivityMs = lastPumpMs = juce::Time::getMillisecondCounter();
        return curl_multi_add_handle(multi, easy) == CURLM_OK;
    }

    /** Runs the transfer until the body starts or the exchange ends. */
    bool waitForHead()
    {
        // Returns true once a body byte has arrived, even if the transfer later failed, so a
        // partial answer still reports its status.
        while (!finished && buffer.size() == readPos)
            pump();
        return finalResult == CURLE_OK || bodyStarted;
    }

    // 0 while no status line has been received; open() treats 0 as a failure.
    int getStatus() const
    {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return (int)code;
    }

    const AnswerHeaders& getHeaders() const { return headers; }

    // juce::InputStream
    juce::int64 getTotalLength() override { return -1; }
    // Exhausted only when the transfer has ended and every buffered byte has been read.
    bool isExhausted() override { return finished && readPos >= buffer.size(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64) override { return false; }

    int read(void* dest, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        // The buffer is reset only when it has been fully read, so it never holds more than the
        // bytes that arrived since the last drain. Returns 0 once the transfer is finished and no
        // bytes are left.
        while (readPos >= buffer.size() && !finished)
        {
            buffer.clear();
            readPos = 0;
            pump();
        }
        const auto available = buffer.size() - readPos;
        const auto n = std::min<size_t>(available, (size_t)bytes);
        std::memcpy(dest, buffer.data() + readPos, n);
        readPos += n;
        position += (juce::int64)n;
        return (int)n;
    }

    bool completedCleanly() const override { return finished && finalResult == CURLE_OK; }

private:
    void pump()
    {
        if (finished)
            return;
        if (callerWantsToStop(request.cancel))
        {
            finish(CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        const auto now = juce::Time::getMillisecondCounter();
        // Time the reader spent away from the stream is not the peer's stall.
        if (now - lastPumpMs > 1000)
            lastActivityMs = now;
        lastPumpMs = now;
        // A stall limit of zero or less is treated as 1 ms, which ends a quiet transfer almost at
        // once.
        if (now - lastActivityMs > (juce::uint32)juce::jmax(1, request.stallLimitMs))
        {
            finish(CURLE_OPERATION_TIMEDOUT);
            return;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (auto* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                finish(message->data.result);
        // curl reported no running transfer and no DONE message, so the end is taken as success.
        if (!finished && running == 0)
            finish(CURLE_OK);
        // Waits only when nothing is buffered, so a reader with bytes to collect is never held up
        // by the poll.
        if (!finished && buffer.size() == readPos)
            curl_multi_poll(multi, nullptr, 0, pollIntervalMs, nullptr);
    }

    void finish(CURLcode code)
    {
        finished = true;
        finalResult = code;
        // An abort is the caller's own request and is not logged.
        if (code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK)
            juce::Logger::writeToLog("HTTP transfer ended: " + juce::String(curl_easy_strerror(code)));
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<CurlBodyStream*>(user);
        const auto n = size * count;
        self.bodyStarted = true;
        self.lastActivityMs = juce::Time::getMillisecondCounter();
        // Returning the full count accepts every byte; curl treats a shorter count as a write
        // error and ends the transfer.
        self.buffer.append(data, n);
        return n;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<CurlBodyStream*>(user);
        const auto n = size * count;
        self.lastActivityMs = juce::Time::getMillisecondCounter();
        // Header bytes come from the peer: made well-formed before they become a String.
        const auto line = stringFromUntrustedBytes(data, n).trimEnd();
        // Each status line starts a new response, so only the headers of the last hop are kept.
        // Lines without a colon, such as the blank line that ends the headers, are skipped.
        if (line.startsWith("HTTP/"))
            self.headers.clear(); // a new response (after a redirect) replaces the headers
        else if (line.containsChar(':'))
            self.headers.add(line.upToFirstOccurrenceOf(":", false, false).trim(),
                             line.fromFirstOccurrenceOf(":", false, false).trim());
        return n;
    }

    static int progressCallback(void* user, curl_off_t, curl_off_t downloaded, curl_off_t,
                                curl_off_t uploaded)
    {
        auto& self = *static_cast<CurlBodyStream*>(user);
        // Upload progress counts as activity: a slow but steady upload never stalls.
        if (downloaded != self.lastDownloaded || uploaded != self.lastUploaded)
        {
            self.lastDownloaded = downloaded;
            self.lastUploaded = uploaded;
            self.lastActivityMs = juce::Time::getMillisecondCounter();
        }
        // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which lets a cancel
        // take effect during curl_multi_perform and not only between polls.
        return callerWantsToStop(self.request.cancel) ? 1 : 0;
    }

    HttpTransportRequest request;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string buffer;
    size_t readPos = 0;
    juce::int64 position = 0;
    bool finished = false;
    bool bodyStarted = false;
    CURLcode finalResult = CURLE_OK;
    AnswerHeaders headers;
    juce::uint32 lastActivityMs = 0, lastPumpMs = 0;
    curl_off_t lastDownloaded = 0, lastUploaded = 0;
};

class CurlTransport final : public HttpTransport
{
public:
    // Gives null with status 0 when the transfer cannot start or ends before any status. On
    // success the headers are copied and the stream is returned positioned at the first body byte.
    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                         juce::StringPairArray& responseHeaders) override
    {
        status = 0;
        auto stream = std::make_unique<CurlBodyStream>(request);
        if (!stream->start() || !stream->waitForHead())
            return nullptr;
        status = stream->getStatus();
        if (status == 0)
            return nullptr;
        stream->getHeaders().copyTo(responseHeaders);
        return stream;
    }
};
} // namespace

// A single function-local static is shared by every caller. It holds no per-call state, since each
// open() builds its own stream.
HttpTransport& HttpTransport::getDefault()
{
    static CurlTransport transport;
    return transport;
}
