#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/** The wire under HttpRequest: one blocking HTTP exchange.

    Contract:
    - open() blocks until the answer's status and headers have arrived, the connection failed,
      the exchange stalled or the call was cancelled. On failure it returns null and status 0.
    - The returned stream delivers the body as raw bytes; reads block only while more bytes are
      on the way and end early (isExhausted() true, completedCleanly() false) on cancel, stall
      or a dropped connection.
    - Stall: an exchange ends when no byte has moved in either direction for stallLimitMs
      (waiting for the answer included). A slow but steady exchange has no time limit.
    - Redirects are never followed here: the caller decides, hop by hop (see HttpRequest).
    - Answer header names and values are well-formed UTF-8 (bad bytes replaced).
    - Cancel: `cancel` (may be null) is polled at least every 50 ms on the calling thread, and a
      calling juce::Thread that has been asked to exit cancels as well. Nothing is ever killed.
    - No `Expect: 100-continue`, TLS certificates verified, only http and https.
    - A transport object is stateless between calls and may be used by several threads. */
struct HttpTransportRequest
{
    juce::String url; // absolute, with query
    juce::String method{"GET"};
    juce::StringArray headerLines; // complete lines without CR LF
    juce::MemoryBlock body;
    int connectTimeoutMs = 15000;
    int stallLimitMs = 30000; // no byte moved for this long ends the exchange
    const std::atomic<bool>* cancel = nullptr;
};

class HttpBodyStream : public juce::InputStream
{
public:
    /** True once the whole body has been received without error. */
    virtual bool completedCleanly() const = 0;
};

class HttpTransport
{
public:
    virtual ~HttpTransport() = default;

    virtual std::unique_ptr<HttpBodyStream> open(const HttpTransportRequest& request, int& status,
                                                 juce::StringPairArray& responseHeaders) = 0;

    /** The platform's transport (libcurl on Linux, WinINet through JUCE on Windows). */
    static HttpTransport& getDefault();
};

/** JUCE's web streams: the Windows default. Built on every platform so that its behaviour is
    tested here too. Its blocking calls run on a worker thread per exchange; the caller waits for
    them and gives up at once on cancel or stall, closing the stream. A call the platform cannot
    interrupt (WinINet under Wine) is left to its worker, which ends when the call returns and
    keeps the module loaded until then. Bytes of a read given up midway are not handed over. */
HttpTransport& getJuceUrlTransport();
