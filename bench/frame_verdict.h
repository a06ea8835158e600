#pragma once
// The frame benchmark's judgement: the ratio of the sample's figures to the bare loop's, and
// whether any ratio can be given at all.
//
// No ratio is given when the run failed (the figures are of a part of it), when a side took fewer
// than kFewestTurns turns (too few to see whether its turns agree), or when a side's turns step:
// an X server takes in a window's pictures either in well under a millisecond or, when it gives
// its request buffer back to the system after each one, in several, and can switch ways during a
// run (a second client, such as a screenshot, switches it). The switch also moves the CPU time
// the program's own threads spend handing pictures to the server, so every figure of such a run
// is refused, not only its frame times.
//
// A step is a sustained shift between an earlier and a later block of turns, not a spread.
// For any two blocks of consecutive turns (in the order they were taken), an earlier and a later
// one that do not overlap, each at least a quarter of the turns long and at least two, the higher
// block's lower quartile is compared with the lower block's upper quartile (a block of two or three turns: its lowest
// and highest; a longer one leaves out up to its outlying quarter at each end); when it is kStep
// times that or more, the turns stepped: so a run that switches and switches back (a plateau in
// the middle, or a dip) steps as well as one that switches once. A spread that comes and goes puts fast and slow turns
// into every block and never steps, however far apart neighbours lie (turns of a machine at load
// 20 on 8 cores were seen up to 2.1 times their neighbours). A server that switched ways leaves a
// shift of about 1.8 (turns of 6.9-8.4 ms, then 4.0-4.2 ms) to tenfold that lasts.
// A switch in the first or last few turns (fewer than such a block) is a step as well when those
// turns all lie beyond every other turn, the farthest of them kStep times or more beyond the
// others' quartile on its side (8.62 and 5.88 ms, then 3.73-4.92 ms). And whatever the order, a
// side whose slowest turn is kApart times its fastest or more was not measured one way.
//
// The goal is judged on like against like: the CPU time per frame of the game program's render
// thread, which records, submits and presents each frame, against the bare loop's drawing
// thread, which clears and presents one of the same size to the same kind of server. The
// program's other threads run at rates of their own (a clock ticking every millisecond, a
// vertical blank sleeping to its period, the title's own threads): they are printed by name
// beside it with what sets their rate, and not judged. The frame-time ratio, the ratio of all
// own threads (those that are not the software GPU's, thread_split.h) and the whole processes'
// CPU ratio are printed beside it.

#include <string>
#include <vector>

namespace bench_frames {

constexpr int kFewestTurns = 4;
constexpr double kStep = 1.5;
constexpr double kApart = 3.0;

// Whether the per-turn values, in the order they were taken, step or hold turns kApart times
// apart, as described above. A turn of nothing beside turns of something is a step.
bool TurnsStep(const std::vector<double>& per_turn);

// The judged thread: the sample's render thread, the loop's drawing thread.
struct SideFigures {
    std::vector<double> turn_frame_ms;  // median frame time of each turn, in order
    std::vector<double> turn_cpu_ms;    // the judged thread's CPU per frame of each turn, in order
    double frame_ms = 0;                // median frame time over all turns
    double cpu_ms = 0;                  // the judged thread's CPU per frame over all turns
    double own_cpu_ms = 0;              // all own threads' CPU per frame over all turns
    double process_cpu_ms = 0;          // the whole process's CPU per frame over all turns
};

struct Verdict {
    bool judged = false;         // whether any ratio is given
    bool frames_judged = false;  // whether the frame-time ratio is judged
    bool met = false;            // the goal is judged and met
    std::string text;            // the lines to print, each ending in a newline
};

// Judges the sample against the bare loop. run_error is the run's failure, empty when it ran
// through. The goal: the render thread's CPU per frame at most `most` times the drawing thread's. The frame
// ratio is printed but not judged when the bare frame is shorter than the sample's pacer allows
// (floor_ms / most).
Verdict Judge(const SideFigures& sample, const SideFigures& bare, double most, double floor_ms,
              const std::string& run_error);

}  // namespace bench_frames
