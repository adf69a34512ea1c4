#pragma once
// Console output plus the best real time of every benchmark case (and the real-time factor of the
// stretch cases), from which each benchmark program prints its table of ratios at the end.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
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
            if (run.error_occurred)
                continue;
            const auto factor = run.counters.find("xRT");
            if (factor != run.counters.end())
                factors[caseName(run)] = factor->second.value;
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double t = run.GetAdjustedRealTime();
            auto [it, fresh] = best.try_emplace(run.benchmark_name(), t);
            if (!fresh && t < it->second)
                it->second = t;
        }
    }

    // The best real time of a case; 0 when it did not run.
    double timeOf(const std::string& name) const
    {
        const auto it = best.find(name);
        return it == best.end() ? 0.0 : it->second;
    }

    // The baseline's best time over ours, as text in `format`; `missing` when the baseline did not run.
    std::string ratioText(const std::string& baseline, double ours, const char* format = "%.2f",
                          const char* missing = "-") const
    {
        const auto it = best.find(baseline);
        if (it == best.end())
            return missing;
        char text[16];
        std::snprintf(text, sizeof text, format, it->second / ours);
        return text;
    }

    // The "xRT" counter (seconds of audio per second) of a stretch case: the median of its
    // repetitions where it has some, else its one run; 0 when it did not run.
    double realTimeFactor(const std::string& name) const
    {
        auto it = factors.find(name + "_median");
        if (it == factors.end())
            it = factors.find(name);
        return it == factors.end() ? 0.0 : it->second;
    }

protected:
    std::map<std::string, double> best;

private:
    // The name without the library's "/repeats:N" and "/real_time" parts; aggregates keep their
    // suffix ("_median").
    static std::string caseName(const Run& run)
    {
        std::string name = run.benchmark_name();
        const std::size_t repeats = name.find("/repeats:");
        if (repeats != std::string::npos)
        {
            std::size_t end = repeats + 9;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            name.erase(repeats, end - repeats);
        }
        const std::size_t realTime = name.find("/real_time");
        if (realTime != std::string::npos)
            name.erase(realTime, 10);
        return name;
    }

    std::map<std::string, double> factors;
};

// The machine is shared and noisy: unless the command line says otherwise, every case runs
// `repetitions` times (five) for at least `minTime` (0.1 s) each, interleaved in random order
// with the others, and the best run counts (the reporter above). Where the machine's speed
// drifts within seconds, many short runs give steadier ratios than a few long ones. False when
// the command line holds a flag the library does not know.
inline bool initialiseNoisyMachineBenchmarks(int argc, char** argv, int repetitions = 5, double minTime = 0.1)
{
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::string repetitionsFlag = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string minTimeFlag = "--benchmark_min_time=" + std::to_string(minTime);
    args.insert(args.begin() + 1, {interleave, repetitionsFlag.data(), minTimeFlag.data()});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}
