// The Windows transport: WinINet through JUCE's web streams. WinINet's own receive time-out is
// not kept everywhere, a read waits until its whole buffer is filled, and under Wine closing the
// handles does not end a call blocked on them. So each exchange runs its blocking calls on a
// worker thread of its own, and the caller waits for them while watching cancel and the stall
// limit: on either it closes the stream (which ends the call where the platform allows) and
// returns at once, leaving the worker to finish and clean up whenever its call comes back.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "AnswerHeaders.h"
#include "HttpTransport.h"

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
bool callerWantsToStop(const std::atomic<bool>* cancel, juce::Thread* thread)
{
    if (cancel != nullptr && cancel->load())
        return true;
    return thread != nullptr && thread->threadShouldExit();
}

juce::uint32 nowMs()
{
    return juce::Time::getMillisecondCounter();
}

#if defined(_WIN32)
/** A thread that keeps this module loaded until it has finished: a worker left blocked in
    WinINet may outlive the plug-in's unloading and must not return into unmapped code. */
class WorkerThread
{
public:
    bool start(std::function<void()> fn)
    {
        static const char anchor = 0; // any address inside this module
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&anchor), &self);
        auto* job = new Job{std::move(fn), self};
        handle = CreateThread(nullptr, 0, &threadProc, job, 0, nullptr);
        if (handle != nullptr)
            return true;
        if (self != nullptr)
            FreeLibrary(self);
        delete job;
        return false;
    }

    void join()
    {
        WaitForSingleObject(handle, INFINITE);
        detach();
    }

    void detach()
    {
        CloseHandle(handle);
        handle = nullptr;
    }

private:
    struct Job
    {
        std::function<void()> fn;
        HMODULE module;
    };

    static DWORD WINAPI threadProc(LPVOID parameter)
    {
        auto* job = static_cast<Job*>(parameter);
        const auto module = job->module;
        job->fn();
        delete job;
        if (module != nullptr)
            FreeLibraryAndExitThread(module, 0);
        return 0;
    }

    HANDLE handle = nullptr;
};
#else
class WorkerThread
{
public:
    bool start(std::function<void()> fn)
    {
        try
        {
            thread = std::thread(std::move(fn));
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }
    void join() { thread.join(); }
    void detach() { thread.detach(); }

private:
    std::thread thread;
};
#endif

enum class Job
{
    none,
    connect,
    read,
    quit
};

/** What the caller and the worker share. The worker alone calls into the stream, except for
    the caller's one cancel(), made under the lock so that the stream is still alive. */
struct ExchangeState
{
    static constexpr int maxChunk = 8192;

    std::unique_ptr<juce::WebInputStream> stream;
    std::mutex mutex;
    std::condition_variable changed;
    Job job = Job::none; // posted by the caller, back to none when done
    int wanted = 0;
    std::atomic<bool> abandoned{false};
    std::atomic<juce::uint32> lastProgressMs{0};

    // Results, written by the worker before it marks its job done.
    std::vector<char> buffer = std::vector<char>(maxChunk);
    int got = 0;
    bool connected = false;
    int status = 0;
    juce::StringPairArray headers;
    juce::int64 total = -1;
    juce::int64 position = 0;
    bool exhausted = false;
};

/** Upload progress moves the stall clock; an abandoned exchange stops the upload. */
struct UploadListener final : juce::WebInputStream::Listener
{
    explicit UploadListener(ExchangeState& s) : state(s) {}

    bool postDataSendProgress(juce::WebInputStream&, int sent, int) override
    {
        if (sent != lastSent)
        {
            lastSent = sent;
            state.lastProgressMs = nowMs();
        }
        return !state.abandoned.load();
    }

    ExchangeState& state;
    int lastSent = -1;
};

void work(const std::shared_ptr<ExchangeState>& state)
{
    auto& stream = *state->stream;
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;)
    {
        state->changed.wait(lock, [&] { return state->job != Job::none; });
        const auto job = state->job;
        if (job == Job::quit || state->abandoned)
            break;
        const auto wanted = state->wanted;
        lock.unlock();

        bool connected = false;
        int status = 0;
        juce::StringPairArray headers;
        int got = 0;
        if (job == Job::connect)
        {
            UploadListener listener(*state);
            connected = stream.connect(&listener) && !stream.isError();
            status = stream.getStatusCode();
            headers = stream.getResponseHeaders();
        }
        else
            got = juce::jmax(0, stream.read(state->buffer.data(), wanted));
        const auto total = stream.getTotalLength();
        const auto position = stream.getPosition();
        const auto exhausted = stream.isExhausted();

        lock.lock();
        if (state->abandoned)
            break; // nobody waits for these results any more
        state->connected = connected;
        state->status = status;
        state->headers = headers;
        state->got = got;
        state->total = total;
        state->position = position;
        state->exhausted = exhausted;
        state->job = Job::none;
        state->changed.notify_all();
    }
    lock.unlock();
    state->stream.reset();
}

/** The caller's side of one exchange: posts a blocking call to the worker and waits for it,
    giving up at once on cancel or when no byte has moved for the stall limit. */
class Exchange
{
public:
    Exchange(std::unique_ptr<juce::WebInputStream> stream, const std::atomic<bool>* c, juce::Thread* t,
             int stallMs)
        : state(std::make_shared<ExchangeState>()), cancel(c), caller(t),
          stallLimit((juce::uint32)juce::jmax(1, stallMs))
    {
        state->stream = std::move(stream);
        started = worker.start([s = state] { work(s); });
    }

    ~Exchange()
    {
        if (!started)
            return;
        bool leftBehind = false;
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            leftBehind = state->abandoned;
            if (!leftBehind)
            {
                state->job = Job::quit;
                state->changed.notify_all();
            }
        }
        // An idle worker ends at once; one left in a blocked call cleans up when it returns.
        if (leftBehind)
            worker.detach();
        else
            worker.join();
    }

    /** False when the exchange was given up (cancel, stall) or could not start. */
    bool perform(Job job, int wanted = 0)
    {
        if (!started || state->abandoned || callerWantsToStop(cancel, caller))
            return false;
        std::unique_lock<std::mutex> lock(state->mutex);
        state->job = job;
        state->wanted = wanted;
        state->lastProgressMs = nowMs();
        state->changed.notify_all();
        // The cancel flag has no signal of its own: it is polled while waiting.
        while (!state->changed.wait_for(lock, std::chrono::milliseconds(50),
                                        [&] { return state->job == Job::none; }))
        {
            const bool stalled = nowMs() - state->lastProgressMs.load() > stallLimit;
            if (stalled || callerWantsToStop(cancel, caller))
            {
                state->abandoned = true;
                // Ends the blocked call where the platform allows; the worker destroys the
                // stream only after taking the lock.
                state->stream->cancel();
                return false;
            }
        }
        return true;
    }

    /** Results of the last completed call; valid while the worker is idle. */
    const ExchangeState& results() const { return *state; }

private:
    std::shared_ptr<ExchangeState> state;
    const std::atomic<bool>* cancel;
    juce::Thread* caller;
    const juce::uint32 stallLimit;
    WorkerThread worker;
    bool started = false;
};

class UrlBodyStream final : public HttpBodyStream
{
public:
    UrlBodyStream(std::unique_ptr<Exchange> e, int stallMs)
        : exchange(std::move(e)), stallLimit((juce::uint32)juce::jmax(1, stallMs))
    {
    }

    juce::int64 getTotalLength() override { return exchange->results().total; }
    bool isExhausted() override { return stopped || exchange->results().exhausted; }
    juce::int64 getPosition() override { return exchange->results().position; }
    bool setPosition(juce::int64) override { return false; }

    int read(void* dest, int bytes) override
    {
        if (bytes <= 0 || stopped)
            return 0;
        // A read fills its whole buffer before it returns, and only a finished read shows that
        // bytes moved: the buffer shrinks while the peer is slow, so a steady trickle never looks
        // like a stall, and grows back while it is fast.
        const auto start = nowMs();
        if (!exchange->perform(Job::read, juce::jmin(bytes, chunk)))
        {
            stopped = true;
            return 0;
        }
        const auto took = nowMs() - start;
        if (took > stallLimit / 8)
            chunk = juce::jmax(1, chunk / 4);
        else if (took < stallLimit / 32)
            chunk = juce::jmin(ExchangeState::maxChunk, chunk * 2);

        const auto& r = exchange->results();
        if (r.got > 0)
            std::memcpy(dest, r.buffer.data(), (size_t)r.got);
        else if (!r.exhausted)
            stopped = true;
        return r.got;
    }

    bool completedCleanly() const override
    {
        // JUCE reports an ended transfer as exhausted: a body shorter than announced is not clean.
        const auto& r = exchange->results();
        return !stopped && r.exhausted && (r.total < 0 || r.position >= r.total);
    }

private:
    std::unique_ptr<Exchange> exchange;
    const juce::uint32 stallLimit;
    int chunk = 64; // small first: a slow answer must not look stalled before its first read ends
    bool stopped = false;
};

class JuceUrlTransport final : public HttpTransport
{
public:
    std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                         juce::StringPairArray& responseHeaders) override
    {
        status = 0;
        auto* caller = juce::Thread::getCurrentThread();
        if (callerWantsToStop(request.cancel, caller))
            return nullptr;

        auto url = juce::URL::createWithoutParsing(request.url);
        if (request.body.getSize() > 0)
            url = url.withPOSTData(request.body);

        juce::String extraHeaders;
        for (const auto& line : request.headerLines)
            extraHeaders << line << "\r\n";

        auto stream = std::make_unique<juce::WebInputStream>(url, true);
        stream
            ->withExtraHeaders(extraHeaders)
            // JUCE gives one time-out to connecting and to every send and receive (WinINet's
            // receive time-out, curl's low-speed limit): the shorter of the two limits.
            .withConnectionTimeout(juce::jmin(request.connectTimeoutMs, juce::jmax(1, request.stallLimitMs)))
            // Redirects are the caller's decision, hop by hop; JUCE would re-post the body.
            .withNumRedirectsToFollow(0)
            .withCustomRequestCommand(request.method);

        auto exchange =
            std::make_unique<Exchange>(std::move(stream), request.cancel, caller, request.stallLimitMs);
        if (!exchange->perform(Job::connect))
            return nullptr;
        const auto& r = exchange->results();
        // Taken over in one pass, not by addArray's set() per name (quadratic in the count);
        // a name JUCE kept in two spellings is joined as curl's are. WinINet hands JUCE the
        // headers as UTF-16, so they are well-formed text already.
        AnswerHeaders answer;
        for (int i = 0; i < r.headers.size(); ++i)
            answer.add(r.headers.getAllKeys()[i], r.headers.getAllValues()[i]);
        answer.copyTo(responseHeaders);
        if (!r.connected || r.status == 0)
            return nullptr;
        status = r.status;
        return std::make_unique<UrlBodyStream>(std::move(exchange), request.stallLimitMs);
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
