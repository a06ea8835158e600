#include "bench/frame_verdict.h"

#include <algorithm>
#include <cstdio>

namespace bench_frames {

namespace {

std::string Format(const char* format, double a, double b, double c, double d = 0) {
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    return line;
}

// Why a side's turns cannot be compared, or empty when they can.
std::string Grouped(const char* side, const char* what, const std::vector<double>& turns) {
    if (turns.empty()) return std::string(side) + " has no " + what + " turns";
    if (!TwoGroups(turns)) return {};
    return std::string(side) + "'s " + what + " turns fall into two groups (neighbours more than " +
           Format("%.1f", kGroupGap, 0, 0) + " times apart)";
}

}  // namespace

bool TwoGroups(std::vector<double> per_turn) {
    std::sort(per_turn.begin(), per_turn.end());
    for (size_t i = 1; i < per_turn.size(); ++i) {
        if (per_turn[i - 1] <= 0) return per_turn[i] > 0;  // nothing and something: two kinds
        if (per_turn[i] / per_turn[i - 1] > kGroupGap) return true;
    }
    return false;
}

Verdict Judge(const SideFigures& sample, const SideFigures& bare, double most, double floor_ms) {
    Verdict verdict;
    std::string why = Grouped("the reference", "frame-time", bare.turn_frame_ms);
    if (why.empty()) why = Grouped("the sample", "frame-time", sample.turn_frame_ms);
    if (why.empty() && bare.frame_ms * most < floor_ms)
        why = Format("the bare frame (%.2f ms) times %.2f is below the %.2f ms the sample's pacer "
                     "keeps a frame at least",
                     bare.frame_ms, most, floor_ms);
    verdict.frames_judged = why.empty() && sample.frame_ms > 0 && bare.frame_ms > 0;
    if (sample.frame_ms > 0 && bare.frame_ms > 0)
        verdict.text += Format("ratio of the median frames: %.2f (%.2f ms / %.2f ms)",
                               sample.frame_ms / bare.frame_ms, sample.frame_ms, bare.frame_ms);
    else
        verdict.text += "ratio of the median frames: none (a side has no frames)";
    verdict.text += verdict.frames_judged ? "\n" : "; not judged: " + why + "\n";

    why = Grouped("the reference", "CPU", bare.turn_cpu_ms);
    if (why.empty()) why = Grouped("the sample", "CPU", sample.turn_cpu_ms);
    verdict.cpu_judged = why.empty() && sample.cpu_ms > 0 && bare.cpu_ms > 0;
    if (sample.cpu_ms > 0 && bare.cpu_ms > 0) {
        const double ratio = sample.cpu_ms / bare.cpu_ms;
        verdict.met = verdict.cpu_judged && ratio <= most;
        verdict.text += Format("ratio of the CPU time per frame: %.2f (%.2f ms / %.2f ms); at most "
                               "%.2f: ",
                               ratio, sample.cpu_ms, bare.cpu_ms, most);
        verdict.text += !verdict.cpu_judged ? "not judged: " + why
                        : verdict.met       ? std::string("met")
                                            : std::string("NOT met");
    } else {
        verdict.text += "ratio of the CPU time per frame: none (a side has no CPU time); not judged";
    }
    verdict.text += "\n";
    return verdict;
}

}  // namespace bench_frames
