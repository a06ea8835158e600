#include "bench/frame_turns.h"

#include <time.h>

#include <chrono>

namespace bench_frames {

namespace {

// The steady clock in nanoseconds: the clock the present clock layer stamps with.
uint64_t NowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// This process's CPU time in seconds, all its threads (the software GPU's among them).
double OwnCpuSeconds() {
    struct timespec used {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) * 1e-9;
}

}  // namespace

bool FrameTurns::Fail(const std::string& why) {
    error_ = why;
    return false;
}

bool FrameTurns::Measure(const SampleSetup& game, const TurnPlan& plan, FrameTimes& times) {
    // The game first: its start-up (boot, shader compiles) runs alone, then it waits stopped
    // while the loop opens and warms up.
    if (!game_.Start(game)) return Fail(game_.error());
    uint64_t stamp = 0;
    for (int i = 0; i <= plan.warm_game; ++i)
        if (!game_.Next(stamp)) return Fail(game_.error());
    if (!game_.Pause()) return Fail(game_.error());
    if (!reference_.Open(game.width, game.height, plan.reference_x, plan.reference_y))
        return Fail(reference_.error());
    for (int i = 0; i < plan.warm_reference; ++i)
        if (!reference_.Frame()) return Fail(reference_.error());
    if (!reference_.Settle()) return Fail(reference_.error());

    for (int turn = 0; turn < plan.turns; ++turn) {
        if (!ReferenceTurn(plan.settle_reference, plan.frames, times.reference_ms,
                           times.reference_cpu_ms) ||
            !GameTurn(plan.settle_game, plan.frames, times.game_ms, times.game_cpu_ms))
            return false;
    }
    return true;
}

bool FrameTurns::ReferenceTurn(int settle, int frames, std::vector<double>& ms,
                               std::vector<double>& cpu) {
    for (int i = 0; i < settle; ++i)
        if (!reference_.Frame()) return Fail(reference_.error());
    const double cpu_before = OwnCpuSeconds();
    uint64_t last = NowNs();
    for (int i = 0; i < frames; ++i) {
        if (!reference_.Frame()) return Fail(reference_.error());
        const uint64_t now = NowNs();
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    // Its last frames' clears and presents finish before the game goes on, and count.
    if (!reference_.Settle()) return Fail(reference_.error());
    cpu.push_back((OwnCpuSeconds() - cpu_before) * 1e3 / frames);
    return true;
}

bool FrameTurns::GameTurn(int settle, int frames, std::vector<double>& ms,
                          std::vector<double>& cpu) {
    const uint64_t resumed = NowNs();
    game_.Resume();
    // Stamps are compared by their own times, not by when they are read: any stamp from
    // before the resume (none once the pipe was drained at the pause) is left out too.
    uint64_t last = 0;
    do {
        if (!game_.Next(last)) return Fail(game_.error());
    } while (last < resumed);
    for (int i = 0; i < settle; ++i)
        if (!game_.Next(last)) return Fail(game_.error());
    // The CPU clock is read as the stamps arrive, a little after each present: the same lag at
    // both ends of the turn.
    double cpu_before = 0, cpu_after = 0;
    if (!game_.CpuSeconds(cpu_before)) return Fail(game_.error());
    for (int i = 0; i < frames; ++i) {
        uint64_t now = 0;
        if (!game_.Next(now)) return Fail(game_.error());
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    if (!game_.CpuSeconds(cpu_after)) return Fail(game_.error());
    cpu.push_back((cpu_after - cpu_before) * 1e3 / frames);
    return game_.Pause() || Fail(game_.error());
}

}  // namespace bench_frames
