#pragma once
// Console output plus the best real time of every benchmark case, from which each benchmark
// program prints its table of ratios at the end (Finalize).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class BestTimeReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const double t = run.GetAdjustedRealTime();
            auto [it, fresh] = best.try_emplace(run.benchmark_name(), t);
            if (!fresh && t < it->second)
                it->second = t;
        }
    }

protected:
    std::map<std::string, double> best;
};

// The machine is shared and noisy: unless the command line says otherwise, every case runs five
// times, interleaved in random order with the others, and the best run counts (the reporter
// above). False when the command line holds a flag the library does not know.
inline bool initialiseNoisyMachineBenchmarks(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=5";
    char minTime[] = "--benchmark_min_time=0.1";
    args.insert(args.begin() + 1, {interleave, repetitions, minTime});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}
