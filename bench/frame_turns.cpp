#include "bench/frame_turns.h"

#include <chrono>

namespace bench_frames {

namespace {

// The steady clock in nanoseconds: the clock the present clock layer stamps with.
uint64_t NowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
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
        if (!ReferenceTurn(plan.settle_reference, plan.frames, times.reference_ms) ||
            !GameTurn(plan.settle_game, plan.frames, times.game_ms))
            return false;
    }
    return true;
}

bool FrameTurns::ReferenceTurn(int settle, int frames, std::vector<double>& ms) {
    for (int i = 0; i < settle; ++i)
        if (!reference_.Frame()) return Fail(reference_.error());
    uint64_t last = NowNs();
    for (int i = 0; i < frames; ++i) {
        if (!reference_.Frame()) return Fail(reference_.error());
        const uint64_t now = NowNs();
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    // Its last frames' clears and presents finish before the game goes on.
    return reference_.Settle() || Fail(reference_.error());
}

bool FrameTurns::GameTurn(int settle, int frames, std::vector<double>& ms) {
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
    for (int i = 0; i < frames; ++i) {
        uint64_t now = 0;
        if (!game_.Next(now)) return Fail(game_.error());
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    return game_.Pause() || Fail(game_.error());
}

}  // namespace bench_frames
