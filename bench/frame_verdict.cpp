#include "bench/frame_verdict.h"

#include <algorithm>
#include <cstdio>

namespace bench_frames {

namespace {

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    return line;
}

// A block of turns' lower and upper quartiles: its sorted turns a quarter of the way in from
// either end (rounded towards the ends), so that a block of two or three keeps its lowest and
// highest turn, and a longer block leaves out up to its outlying quarter on each side.
struct Quartiles {
    double lower, upper;
};
Quartiles QuartilesOfSorted(const std::vector<double>& sorted) {
    const size_t in = (sorted.size() - 1) / 4;
    return {sorted[in], sorted[sorted.size() - 1 - in]};
}
Quartiles QuartilesOf(std::vector<double> block) {
    std::sort(block.begin(), block.end());
    return QuartilesOfSorted(block);
}

// Whether a higher block's lower quartile is kStep times a lower block's upper quartile or more.
bool Apart(double high_lower, double low_upper) {
    return high_lower > 0 && high_lower >= kStep * low_upper;
}

// Whether a few turns at one end stepped away from all the others: every one of them above the
// rest's slowest turn with the farthest kStep times the rest's upper quartile or more, or every
// one below the rest's fastest with the farthest kStep times under its lower quartile or more.
bool EndStepped(const std::vector<double>& end, const std::vector<double>& rest) {
    const auto [end_low, end_high] = std::minmax_element(end.begin(), end.end());
    const auto [rest_low, rest_high] = std::minmax_element(rest.begin(), rest.end());
    const Quartiles quartiles = QuartilesOf(rest);
    const bool up = *end_low > *rest_high && *end_high >= kStep * quartiles.upper;
    const bool down = *end_high < *rest_low && *end_low > 0 && kStep * *end_low <= quartiles.lower;
    return up || down;
}

// Why one series of a side's turns cannot be compared, or empty when it can.
std::string Refused(const char* side, const char* what, const std::vector<double>& turns) {
    if (turns.size() < size_t(kFewestTurns))
        return std::string(side) + " has " + std::to_string(turns.size()) + " " + what +
               " turns, fewer than " + std::to_string(kFewestTurns);
    if (TurnsStep(turns))
        return std::string(side) + "'s " + what + " turns step (an earlier and a later block " +
               Format("%.1f", kStep) + " times apart or more, the first or last turns beyond " +
               "all others, or the slowest turn " + Format("%.1f", kApart) +
               " times the fastest or more)";
    return {};
}

}  // namespace

bool TurnsStep(const std::vector<double>& per_turn) {
    const size_t n = per_turn.size();
    const size_t shortest = std::max<size_t>(2, n / 4);
    // Every block of at least `shortest` turns, [first, first + length): its quartiles, taken
    // with the block kept sorted as it grows by one turn at a time.
    struct Block {
        size_t first, end;
        Quartiles quartiles;
    };
    std::vector<Block> blocks;
    for (size_t first = 0; first + shortest <= n; ++first) {
        std::vector<double> sorted;
        for (size_t end = first + 1; end <= n; ++end) {
            sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), per_turn[end - 1]),
                          per_turn[end - 1]);
            if (end - first >= shortest) blocks.push_back({first, end, QuartilesOfSorted(sorted)});
        }
    }
    // Any earlier block against any later one that starts where it ends or after: for each start,
    // the highest lower quartile and the lowest upper quartile of the blocks starting there or
    // later are all a block needs to be compared with.
    std::vector<double> highest_lower(n + 1, 0), lowest_upper(n + 1, 0);
    std::vector<bool> any_from(n + 1, false);
    for (const Block& b : blocks) {
        if (!any_from[b.first] || b.quartiles.lower > highest_lower[b.first])
            highest_lower[b.first] = b.quartiles.lower;
        if (!any_from[b.first] || b.quartiles.upper < lowest_upper[b.first])
            lowest_upper[b.first] = b.quartiles.upper;
        any_from[b.first] = true;
    }
    for (size_t start = n; start-- > 0;) {
        if (!any_from[start + 1]) continue;
        if (!any_from[start] || highest_lower[start + 1] > highest_lower[start])
            highest_lower[start] = highest_lower[start + 1];
        if (!any_from[start] || lowest_upper[start + 1] < lowest_upper[start])
            lowest_upper[start] = lowest_upper[start + 1];
        any_from[start] = true;
    }
    for (const Block& earlier : blocks) {
        if (!any_from[earlier.end]) continue;
        // A later block stepped up from this one, or down from it.
        if (Apart(highest_lower[earlier.end], earlier.quartiles.upper) ||
            Apart(earlier.quartiles.lower, lowest_upper[earlier.end]))
            return true;
    }
    // Two turns kApart times or more apart, wherever they stand: the slowest against the fastest.
    const auto [fastest, slowest] = std::minmax_element(per_turn.begin(), per_turn.end());
    if (n > 1 && *fastest > 0 && *slowest >= kApart * *fastest) return true;
    // A step in the first or last turns, too few for a block of the rule above.
    for (size_t end = 1; end < shortest && end < n; ++end) {
        if (EndStepped(std::vector<double>(per_turn.begin(), per_turn.begin() + long(end)),
                       std::vector<double>(per_turn.begin() + long(end), per_turn.end())) ||
            EndStepped(std::vector<double>(per_turn.end() - long(end), per_turn.end()),
                       std::vector<double>(per_turn.begin(), per_turn.end() - long(end))))
            return true;
    }
    // A turn of nothing beside turns of something: two kinds of turn, whatever their order.
    const auto nothing = [](double v) { return v <= 0; };
    return std::any_of(per_turn.begin(), per_turn.end(), nothing) &&
           !std::all_of(per_turn.begin(), per_turn.end(), nothing);
}

Verdict Judge(const SideFigures& sample, const SideFigures& bare, double most, double floor_ms,
              const std::string& run_error) {
    Verdict verdict;
    std::string why;
    if (!run_error.empty()) why = "the run failed (" + run_error + ")";
    const std::pair<const char*, const SideFigures*> sides[] = {{"the reference", &bare},
                                                                {"the sample", &sample}};
    for (const auto& [name, side] : sides) {
        if (why.empty()) why = Refused(name, "frame-time", side->turn_frame_ms);
        if (why.empty()) why = Refused(name, "CPU", side->turn_cpu_ms);
    }
    if (why.empty() && (sample.frame_ms <= 0 || bare.frame_ms <= 0))
        why = "a side has no frame time";
    if (why.empty() && sample.cpu_ms <= 0) why = "the sample's render thread has no CPU time";
    if (why.empty() && bare.cpu_ms <= 0) why = "the reference's drawing thread has no CPU time";
    if (!why.empty()) {
        verdict.text = "no ratio: " + why + "\n";
        return verdict;
    }
    verdict.judged = true;

    std::string frames_why;
    if (bare.frame_ms * most < floor_ms)
        frames_why = Format("the bare frame (%.2f ms) times %.2f is below the %.2f ms the sample's "
                            "pacer keeps a frame at least",
                            bare.frame_ms, most, floor_ms);
    verdict.frames_judged = frames_why.empty();
    verdict.text += Format("ratio of the median frames: %.2f (%.2f ms / %.2f ms)",
                           sample.frame_ms / bare.frame_ms, sample.frame_ms, bare.frame_ms);
    verdict.text += verdict.frames_judged ? "\n" : "; not judged: " + frames_why + "\n";

    if (sample.process_cpu_ms > 0 && bare.process_cpu_ms > 0)
        verdict.text += Format("ratio of the whole processes' CPU time per frame (software GPU "
                               "included): %.2f (%.2f ms / %.2f ms)\n",
                               sample.process_cpu_ms / bare.process_cpu_ms, sample.process_cpu_ms,
                               bare.process_cpu_ms);

    if (sample.own_cpu_ms > 0 && bare.own_cpu_ms > 0)
        verdict.text += Format("ratio of all own threads' CPU time per frame (software GPU left "
                               "out; not judged): %.2f (%.3f ms / %.3f ms)\n",
                               sample.own_cpu_ms / bare.own_cpu_ms, sample.own_cpu_ms,
                               bare.own_cpu_ms);

    const double ratio = sample.cpu_ms / bare.cpu_ms;
    verdict.met = ratio <= most;
    verdict.text += Format("ratio of the render thread's CPU time per frame to the loop's drawing "
                           "thread's: %.2f (%.3f ms / %.3f ms); at most %.2f: ",
                           ratio, sample.cpu_ms, bare.cpu_ms, most);
    verdict.text += verdict.met ? "met\n" : "NOT met\n";
    return verdict;
}

}  // namespace bench_frames
