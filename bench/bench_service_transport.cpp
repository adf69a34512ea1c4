// One small GET against the local stand-in: the libcurl transport beside JUCE's URL streams
// (the baseline; on Linux they poll with a fixed 100 ms wait). The ratio is the figure.
#include "HttpRequest.h"
#include "ServiceStandIn.h"

#include <benchmark/benchmark.h>

namespace
{
ServiceStandIn& standIn()
{
    static ServiceStandIn instance;
    static const bool started = instance.start();
    juce::ignoreUnused(started);
    return instance;
}

void runGet(benchmark::State& state, HttpTransport& transport)
{
    HttpTransportRequest request;
    request.url = standIn().getApiBase() + "version";
    char buffer[4096];
    for (auto _ : state)
    {
        int status = 0;
        juce::StringPairArray headers(true);
        auto stream = transport.open(request, status, headers);
        while (stream != nullptr && !stream->isExhausted() && stream->read(buffer, sizeof(buffer)) > 0)
        {
        }
        if (status != 200)
            state.SkipWithError("request failed");
    }
    standIn().clearRequests();
}

void BM_GetCurlTransport(benchmark::State& state)
{
    runGet(state, HttpTransport::getDefault());
}

void BM_GetJuceUrlStreams(benchmark::State& state)
{
    runGet(state, getJuceUrlTransport());
}
} // namespace

BENCHMARK(BM_GetCurlTransport)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_GetJuceUrlStreams)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_MAIN();
