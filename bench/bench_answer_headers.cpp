// Answer headers, 50 against 5,000 of them: how the transports gather them (a map by the
// lower-cased name) beside the pattern they replace (a look-up and set() per header in a
// juce::StringPairArray that ignores case, then addArray into the caller's), and whole
// exchanges through the libcurl transport and JUCE's URL streams against the local stand-in.
#include "AnswerHeaders.h"
#include "BestTimeReporter.h"
#include "HttpTransport.h"
#include "ServiceStandIn.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace
{
// The three sizes. The gathering cases run only the first and last. The exchanges run all three,
// because the exchange ratio in HeaderRatios needs the middle one.
constexpr int fewHeaders = 50;
constexpr int halfHeaders = 2500;
constexpr int manyHeaders = 5000;

/** Small header lines as the peer sends them, one name repeated every 500 in other spellings. */
juce::StringArray headerLines(int count)
{
    // A line with i % 500 == 1 takes one of these spellings, picked by (i / 500) % 3: i = 1 gives
    // "X-Repeated", 501 "x-repeated", 1001 "X-REPEATED", and 1501 the first again. So 50 lines
    // hold one repeated line and 5,000 hold ten, which a gatherer that ignores case folds into one
    // name: 5,000 lines give 4,991 names.
    const char* spellings[] = {"X-Repeated", "x-repeated", "X-REPEATED"};
    juce::StringArray lines;
    for (int i = 0; i < count; ++i)
        lines.add(i % 500 == 1 ? juce::String(spellings[(i / 500) % 3]) + ": r" + juce::String(i)
                               : "X-Item-" + juce::String(i) + ": v" + juce::String(i));
    return lines;
}

// The text before the first colon, trimmed: "X-Item-3: v3" gives "X-Item-3".
juce::String nameOf(const juce::String& line)
{
    return line.upToFirstOccurrenceOf(":", false, false).trim();
}

// Everything after the first colon, trimmed, so a value that holds more colons keeps them:
// "X-Item-3: v3" gives "v3".
juce::String valueOf(const juce::String& line)
{
    return line.fromFirstOccurrenceOf(":", false, false).trim();
}

void BM_HeadersSetPerName(benchmark::State& state)
{
    const auto lines = headerLines((int)state.range(0));
    for (auto _ : state)
    {
        juce::StringPairArray gathered(true);
        for (const auto& line : lines)
        {
            const auto name = nameOf(line);
            const auto value = valueOf(line);
            // The array ignores case, so "x-repeated" finds the value stored under "X-Repeated".
            // An empty result counts as the first occurrence; later ones are joined with commas,
            // e.g. "r1,r501".
            const auto existing = gathered[name];
            gathered.set(name, existing.isEmpty() ? value : existing + "," + value);
        }
        // The hand-over into the caller's array is part of the replaced pattern, so it is timed
        // too.
        juce::StringPairArray handedOver(true);
        handedOver.addArray(gathered);
        benchmark::DoNotOptimize(handedOver.size());
    }
    // Items are header lines per iteration, so the 50- and 5,000-line cases report comparable
    // rates.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_HeadersByLowerCaseName(benchmark::State& state)
{
    const auto lines = headerLines((int)state.range(0));
    for (auto _ : state)
    {
        // AnswerHeaders does the merging here, and copyTo hands the result over into the same kind
        // of case-blind array the old pattern fills.
        AnswerHeaders gathered;
        for (const auto& line : lines)
            gathered.add(nameOf(line), valueOf(line));
        juce::StringPairArray handedOver(true);
        gathered.copyTo(handedOver);
        benchmark::DoNotOptimize(handedOver.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

ServiceStandIn& standIn()
{
    static ServiceStandIn instance;
    static const bool started = []
    {
        if (!instance.start())
            return false;
        // Each block as one line: the stand-in adds its lines to the head one by one, copying
        // the head each time, which would be measured too.
        static const std::map<int, juce::String> blocks = {
            {fewHeaders, headerLines(fewHeaders).joinIntoString("\r\n")},
            {halfHeaders, headerLines(halfHeaders).joinIntoString("\r\n")},
            {manyHeaders, headerLines(manyHeaders).joinIntoString("\r\n")}};
        // The route takes the count from the last path segment: ".../headers/2500" gives 2500.
        // blocks.at throws std::out_of_range for any other count, so only the three registered
        // sizes can be asked for.
        instance.addRoute("GET", "/headers/*",
                          [](const StandInRequest& r)
                          {
                              auto answer = StandInResponse::text(200, "text/plain", "ok");
                              const auto count = r.path.fromLastOccurrenceOf("/", false, false).getIntValue();
                              answer.extraHeaderLines.add(blocks.at(count));
                              return answer;
                          });
        return true;
    }();
    juce::ignoreUnused(started);
    return instance;
}

void runExchange(benchmark::State& state, HttpTransport& transport)
{
    HttpTransportRequest request;
    // The case's argument ends the URL and so chooses which header block the route answers with.
    request.url = standIn().getBaseUrl() + "headers/" + juce::String(state.range(0));
    char buffer[256];
    for (auto _ : state)
    {
        int status = 0;
        juce::StringPairArray headers(true);
        // The body is read to the end, so each iteration times a whole exchange, not just the
        // head.
        auto stream = transport.open(request, status, headers);
        while (stream != nullptr && !stream->isExhausted() && stream->read(buffer, sizeof(buffer)) > 0)
        {
        }
        // Fewer than half the sent header lines counts as a failure: at 5,000 that means fewer
        // than 2,500. Merged repeated names make a full answer slightly smaller than its line
        // count.
        if (status != 200 || headers.size() < state.range(0) / 2)
            state.SkipWithError("request failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // This runs after the timed loop, so its cost stays out of the measurement.
    standIn().clearRequests();
}

void BM_ExchangeCurlTransport(benchmark::State& state)
{
    runExchange(state, HttpTransport::getDefault());
}

void BM_ExchangeJuceUrlStreams(benchmark::State& state)
{
    runExchange(state, getJuceUrlTransport());
}

class HeaderRatios : public BestTimeReporter
{
public:
    // Runs after every case has finished, so all best times are known. A case that did not run
    // reads as 0, and each line that needs it is skipped.
    void Finalize() override
    {
        BestTimeReporter::Finalize();
        const auto name = [](const char* base, int n) { return std::string(base) + "/" + std::to_string(n); };
        std::printf("\nAnswer headers (best runs):\n");
        // Baseline time over ours, so a value above 1 means the lower-case map gathers faster.
        if (const auto ours = timeOf(name("BM_HeadersByLowerCaseName", manyHeaders)); ours > 0)
            std::printf("  gathering %d: set() per name / by lower-case name: %s\n", manyHeaders,
                        ratioText(name("BM_HeadersSetPerName", manyHeaders), ours).c_str());
        std::printf("  time per header, %d / %d headers (1 is linear):\n", manyHeaders, fewHeaders);
        for (const char* base : {"BM_HeadersSetPerName", "BM_HeadersByLowerCaseName"})
        {
            const auto few = timeOf(name(base, fewHeaders));
            const auto many = timeOf(name(base, manyHeaders));
            // Time per header at 5,000 over time per header at 50. For example, 10 us and 1,000 us
            // give (1000/5000)/(10/50) = 1, while 2,000 us gives 2: the cost grows faster than the
            // count.
            if (few > 0 && many > 0)
                std::printf("    %-28s %.2f\n", base, (many / manyHeaders) / (few / fewHeaders));
        }
        // An exchange has a fixed cost: the time each header adds beyond the first 50, at 5,000
        // against 2,500 headers.
        std::printf("  whole exchange, time added per header, %d / %d headers (1 is linear):\n", manyHeaders,
                    halfHeaders);
        for (const char* base : {"BM_ExchangeCurlTransport", "BM_ExchangeJuceUrlStreams"})
        {
            const auto few = timeOf(name(base, fewHeaders));
            const auto half = timeOf(name(base, halfHeaders));
            const auto many = timeOf(name(base, manyHeaders));
            // The 50-header time is subtracted as the fixed cost. For example, few 2 ms, half 4.45
            // ms and many 6.95 ms give (4.95/4950)/(2.45/2450) = 1.00. Times are in milliseconds,
            // so the second figure is 0.001 ms × 1e3 = 1.00 us. Requiring half and many to exceed
            // few keeps both divisors positive.
            if (few > 0 && half > few && many > few)
                std::printf("    %-28s %.2f (%.2f us per header at %d)\n", base,
                            ((many - few) / (manyHeaders - fewHeaders)) /
                                ((half - few) / (halfHeaders - fewHeaders)),
                            (many - few) / (manyHeaders - fewHeaders) * 1e3, manyHeaders);
        }
    }
};
} // namespace

// The unit also sets the unit of the times the reporter keeps, so gathering ratios compare
// microseconds and exchange figures milliseconds.
BENCHMARK(BM_HeadersSetPerName)->Arg(fewHeaders)->Arg(manyHeaders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeadersByLowerCaseName)->Arg(fewHeaders)->Arg(manyHeaders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExchangeCurlTransport)
    ->Arg(fewHeaders)
    ->Arg(halfHeaders)
    ->Arg(manyHeaders)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExchangeJuceUrlStreams)
    ->Arg(fewHeaders)
    ->Arg(halfHeaders)
    ->Arg(manyHeaders)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Three repetitions per case instead of five, each for at least the default 0.1 s.
    if (!initialiseNoisyMachineBenchmarks(argc, argv, 3))
        return 1;
    // The reporter records best times while the cases run, and its Finalize prints the ratios from
    // them.
    HeaderRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
