#pragma once
// After the benchmarks of a program have run, prints each of our operations' time as a
// multiple of its reference measured in the same run, beside the most it should be.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_ratios {

// The machine's load over the last minute as /proc/loadavg gives it, to print beside figures
// taken on a shared machine; -1 when it cannot be read.
inline double LoadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}

struct Pair {
    const char* ours;       // benchmark names as the console shows them
    const char* reference;
    double most;            // the ratio it should stay within; 0 for none
};

// One line: ours as a multiple of its reference (both in seconds), and whether it is within
// the most it should be.
inline void PrintRatio(const Pair& p, double ours, double reference) {
    const double ratio = ours / reference;
    std::printf("ratio %s / %s: %.2f (%.1f ns / %.1f ns)", p.ours, p.reference, ratio, ours * 1e9,
                reference * 1e9);
    if (p.most > 0) std::printf("; at most %.1f: %s", p.most, ratio <= p.most ? "met" : "NOT met");
    std::printf("\n");
}

// The console reporter that also keeps every run's real time per iteration.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    // One line per pair whose two benchmarks both ran.
    void Print(const std::vector<Pair>& pairs) const {
        for (const Pair& p : pairs) {
            const auto ours = seconds_.find(p.ours), reference = seconds_.find(p.reference);
            if (ours == seconds_.end() || reference == seconds_.end() || reference->second <= 0)
                continue;
            PrintRatio(p, ours->second, reference->second);
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace bench_ratios
