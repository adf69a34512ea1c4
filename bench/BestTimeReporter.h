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
