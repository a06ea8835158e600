#pragma once
// The frame benchmark's measuring: the bare clear-and-present loop (on this process's DISPLAY)
// and the game program (on the display its setup names) take turns in blocks of frames. While
// the loop draws, the game program is stopped (its presenting thread held at a present, then
// SIGSTOP on its whole process); while the game draws, the loop sits idle with all its work
// finished. Both sides thus see the same drift of a shared machine, which frame times taken
// minutes apart do not.
//
// Each turn's CPU window holds exactly the frames it counts. The loop's opens once every earlier
// frame's work is done (the device idle) and closes once the last counted frame's work is done,
// with no frame after it handed over. The game's opens and closes with the program stopped right
// after a present (the present clock layer holds its presenting thread there): the window holds the work between the
// present before the first counted frame and the last counted present. In both, each thread's CPU
// time is read at both ends and split into the side's own threads and the software GPU's
// (thread_split.h).

#include "bench/clear_present_loop.h"
#include "bench/sample_run.h"
#include "bench/thread_split.h"

#include <string>
#include <vector>

namespace bench_frames {

struct TurnPlan {
    int warm_reference = 0;  // loop frames left out once at the start
    int warm_game = 0;       // game presents left out once at the start
    int turns = 0;           // turns each side takes
    int frames = 0;          // frames measured per turn, each side
    // Frames left out at the start of each turn: the loop's slots refill after it sat idle;
    // the game's first present after a resume spans the stop, and the next few catch up.
    int settle_reference = 0;
    int settle_game = 0;
    int reference_x = 0, reference_y = 0;  // where the loop's window is placed on its display
};

struct FrameTimes {
    std::vector<double> reference_ms;  // one per measured frame, turn after turn
    std::vector<double> game_ms;
    // Each turn's CPU window, split by thread (the loop's is this process's threads; the game
    // program is stopped meanwhile). Each window holds TurnPlan::frames frames.
    std::vector<ThreadShares> reference_cpu;
    std::vector<ThreadShares> game_cpu;
};

class FrameTurns {
public:
    // Starts the game program, warms both sides up and runs the turns. False (with the reason in
    // error()) when a step fails; the game program is never left stopped.
    bool Measure(const SampleSetup& game, const TurnPlan& plan, FrameTimes& times);
    const std::string& error() const { return error_; }
    const SampleRun& game() const { return game_; }

private:
    bool Fail(const std::string& why);
    bool ReferenceTurn(int settle, int frames, std::vector<double>& ms,
                       std::vector<ThreadShares>& cpu);
    bool GameTurn(int settle, int frames, std::vector<double>& ms,
                  std::vector<ThreadShares>& cpu);

    SampleRun game_;
    ClearPresentLoop reference_;
    std::string error_;
};

}  // namespace bench_frames
