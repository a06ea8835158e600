#include "bench/frame_turns.h"

#include <time.h>
#include <unistd.h>

#include <chrono>

namespace bench_frames {

namespace {

// The steady clock in nanoseconds: the clock the present clock layer stamps with.
uint64_t NowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// This process's CPU time in nanoseconds, all its threads (the software GPU's among them).
double OwnProcessNs() {
    struct timespec used {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e9 + double(used.tv_nsec);
}

}  // namespace

bool FrameTurns::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool FrameTurns::Measure(const SampleSetup& game, const TurnPlan& plan, FrameTimes& times) {
    // The game first: its start-up (boot, shader compiles) runs alone, then it waits stopped
    // while the loop opens and warms up.
    // It is held right after a present, so that each turn's count of presents starts there.
    SampleSetup setup = game;
    setup.first_stop = plan.warm_game + 1;
    if (!game_.Start(setup) || !game_.WaitForFirstStop()) return Fail(game_.error());
    if (!reference_.Open(game.width, game.height, plan.reference_x, plan.reference_y))
        return Fail(reference_.error());
    for (int i = 0; i < plan.warm_reference; ++i)
        if (!reference_.Frame()) return Fail(reference_.error());
    if (!reference_.Settle()) return Fail(reference_.error());

    for (int turn = 0; turn < plan.turns; ++turn) {
        if (!ReferenceTurn(plan.settle_reference, plan.frames, times.reference_ms,
                           times.reference_cpu) ||
            !GameTurn(plan.settle_game, plan.frames, times.game_ms, times.game_cpu))
            return false;
    }
    return true;
}

bool FrameTurns::ReferenceTurn(int settle, int frames, std::vector<double>& ms,
                               std::vector<ThreadShares>& cpu) {
    for (int i = 0; i < settle; ++i)
        if (!reference_.Frame()) return Fail(reference_.error());
    // The settling frames' work finishes outside the window.
    if (!reference_.Settle()) return Fail(reference_.error());
    TaskTimes before, after;
    std::string why;
    const double process_before = OwnProcessNs();
    if (!ReadTaskTimes("/proc", int(getpid()), before, why)) return Fail(why);
    uint64_t last = NowNs();
    for (int i = 0; i < frames; ++i) {
        if (!reference_.Frame()) return Fail(reference_.error());
        const uint64_t now = NowNs();
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    // The counted frames' clears and presents finish inside the window; none comes after them.
    if (!reference_.Settle()) return Fail(reference_.error());
    if (!ReadTaskTimes("/proc", int(getpid()), after, why)) return Fail(why);
    cpu.push_back(SplitWindow(before, after, OwnProcessNs() - process_before));
    return true;
}

bool FrameTurns::GameTurn(int settle, int frames, std::vector<double>& ms,
                          std::vector<ThreadShares>& cpu) {
    // The settling presents run first, the program stopped right after the last of them.
    std::vector<uint64_t> stamps;
    if (!game_.RunPresents(settle, stamps)) return Fail(game_.error());
    TaskTimes before, after;
    double process_before = 0, process_after = 0;
    if (!game_.ThreadTimes(before) || !game_.CpuSeconds(process_before))
        return Fail(game_.error());
    // The first counted frame's time runs from the resume: the program stood still, right after
    // its last present, from then until the stop before.
    const uint64_t resumed = NowNs();
    if (!game_.RunPresents(frames, stamps)) return Fail(game_.error());
    if (!game_.ThreadTimes(after) || !game_.CpuSeconds(process_after))
        return Fail(game_.error());
    uint64_t last = resumed;
    for (uint64_t now : stamps) {
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    cpu.push_back(SplitWindow(before, after, (process_after - process_before) * 1e9));
    return true;
}

}  // namespace bench_frames
