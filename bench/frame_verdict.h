#pragma once
// The frame benchmark's judgement: the ratio of the sample's frames to the bare loop's, by wall
// time and by CPU time, and whether each can be judged at all.
//
// An X server takes in a window's pictures either in well under a millisecond or, when it
// gives its request buffer back to the system after each one, in several; it can switch ways
// during a run. A side whose turns fall into two groups of frame times was measured under two
// different servers, and no ratio against it means anything. The CPU time the two processes
// spend per frame does not depend on how their server takes in pictures; it is the goal's
// measure.

#include <string>
#include <vector>

namespace bench_frames {

// Whether the per-turn values (medians of frame times, or CPU per frame) fall into two groups:
// sorted, two neighbours lie more than kGroupGap times apart. The turns of a loaded machine
// spread out (neighbours seen up to 2.1 times apart at load 20 on 8 cores); a server that
// switched ways leaves a step of about tenfold.
constexpr double kGroupGap = 3.0;
bool TwoGroups(std::vector<double> per_turn);

struct SideFigures {
    std::vector<double> turn_frame_ms;  // median frame time of each turn
    std::vector<double> turn_cpu_ms;    // CPU time per frame of each turn
    double frame_ms = 0;                // median frame time over all turns
    double cpu_ms = 0;                  // CPU time per frame over all turns
};

struct Verdict {
    bool frames_judged = false;  // whether the frame-time ratio is judged
    bool cpu_judged = false;     // whether the CPU ratio is judged
    bool met = false;            // the CPU ratio is judged and within the goal
    std::string text;            // the lines to print, each ending in a newline
};

// Judges the sample against the bare loop: the frame-time ratio is printed and judged only when
// neither side's turns fall into two groups and the bare frame is not shorter than the sample's
// pacer allows (floor_ms / most); the CPU ratio is the goal, judged when neither side's CPU
// turns fall into two groups.
Verdict Judge(const SideFigures& sample, const SideFigures& bare, double most, double floor_ms);

}  // namespace bench_frames
