// The frame benchmark's verdict: no ratio at all for a run that failed, for a side with too few
// turns or for a side whose turns step (its X server switched how it takes in pictures), while
// the spread of a loaded machine is still judged; the goal is the CPU ratio of the sample's render
// thread to the loop's drawing thread, whatever the program's other threads spend.
#include "bench/frame_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bench_frames::Judge;
using bench_frames::SideFigures;
using bench_frames::TurnsStep;

struct StepCase {
    const char* name;
    std::vector<double> turns;  // in the order they were taken
    bool steps;
};

TEST(FrameVerdict, OnlyASustainedShiftIsAStep) {
    const StepCase cases[] = {
        {"steady", {6.1, 6.4, 6.0, 6.9, 7.2, 6.5}, false},
        // A loaded machine spreads its turns up to three times apart in all, back and forth.
        {"spread_back_and_forth", {17, 10, 24, 12, 29, 14, 20}, false},
        // Under load neighbouring CPU turns were seen up to 2.1 times apart.
        {"loaded_cpu_turns_2.9_apart_in_all", {1.29, 1.38, 1.13, 1.06, 1.29, 2.63, 1.20, 0.91, 0.99},
         false},
        // The same turns with the slowest 3.1 times the fastest: not taken one way.
        {"loaded_cpu_turns_3.1_apart_in_all", {1.29, 1.38, 1.13, 1.06, 1.29, 2.83, 1.20, 0.91, 0.99},
         true},
        // Noisy turns whose first and last are the slowest and the fastest, but not beyond all.
        {"noisy_ends_within_the_others", {9.8, 12.4, 8.1, 10.9, 13.0, 7.9, 11.2, 9.0, 12.1, 8.0},
         false},
        {"loaded_neighbours_2.1_apart", {3.0, 6.3, 3.1, 6.2, 3.0, 6.3, 3.2, 6.1}, false},
        // A slow pair at the end of twelve, beyond every other turn: the server switched in the
        // last turns. A single turn three times or more from the others was not taken the same
        // way.
        {"two_slow_turns_at_the_end_of_twelve", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 10.5, 10.5}, true},
        {"two_slow_turns_inside_twelve", {5, 5, 5, 5, 5, 10.5, 10.5, 5, 5, 5, 5, 5}, false},
        {"one_slow_turn", {6, 6.2, 6.1, 25}, true},
        {"one_fast_turn_of_twelve", {9, 9.5, 9, 9.2, 2.9, 9.1, 9, 9.3, 9.4, 9, 9.1, 9.2}, true},
        // The measured run: the server switched ways after three screenshots.
        {"server_switched_6.9_8.4_then_4.0_4.2",
         {7.4, 6.9, 8.4, 7.9, 7.1, 7.7, 4.1, 4.0, 4.2, 4.1, 4.0, 4.2}, true},
        {"twofold_step_up", {3.0, 3.1, 2.9, 3.0, 6.0, 6.1, 5.9, 6.2}, true},
        {"tenfold_step_down", {33, 34, 32, 35, 33, 5.1, 5.0, 4.9, 5.2}, true},
        {"twofold_step_in_four_turns", {4, 4.1, 8, 8.1}, true},
        {"a_quarter_of_twelve_turns_twice_as_slow", {5, 5, 5, 5, 5, 5, 5, 5, 5, 10, 10, 10}, true},
        {"a_turn_of_nothing", {6, 0, 6}, true},
        // Runs that switch and switch back: a plateau or a dip in the middle between two blocks
        // alike, each block a quarter of the turns or more.
        {"twofold_plateau_in_the_middle", {5, 5, 5, 10, 10, 10, 10, 10, 10, 5, 5, 5}, true},
        {"twofold_plateau_of_a_third", {5, 5, 5, 5, 10, 10, 10, 10, 5, 5, 5, 5}, true},
        {"twofold_dip_in_the_middle", {10, 10, 10, 5, 5, 5, 5, 5, 5, 10, 10, 10}, true},
        {"plateau_2.9_times_the_rest",
         {2.0, 2.05, 2.0, 2.02, 5.8, 5.75, 5.8, 5.78, 2.0, 2.03, 2.01, 2.0}, true},
        {"frames_7.4_then_4.1_then_7.9",
         {7.4, 7.3, 7.5, 7.4, 4.1, 4.0, 4.2, 4.1, 7.9, 7.8, 8.0, 7.9}, true},
        // A plateau shorter than a quarter of the turns, within the spread of the rest.
        {"two_turn_plateau_of_twelve", {5, 5.5, 5, 5.2, 5, 7.4, 7.4, 5.1, 5, 5.3, 5, 5.2}, false},
        // Measured runs with screenshots of the sample's server: the switch in the first turn
        // (3.47 times apart), over the first two turns, and in the last turn.
        {"switched_in_the_first_turn",
         {13.18, 4.21, 3.80, 4.56, 5.18, 4.02, 4.40, 3.95, 4.87, 4.12, 4.66, 3.91}, true},
        {"switched_over_the_first_two_turns",
         {8.62, 5.88, 3.73, 4.10, 4.92, 3.95, 4.41, 3.88, 4.60, 4.05, 4.33, 3.79}, true},
        {"switched_in_the_last_turn",
         {12.1, 9.3, 20.4, 14.8, 10.6, 17.2, 11.5, 9.9, 15.3, 13.0, 18.7, 4.08}, true},
        {"cpu_switched_in_the_last_turn",
         {4.8, 6.99, 3.9, 5.6, 4.2, 6.1, 3.5, 5.0, 4.4, 6.5, 5.3, 1.32}, true},
        {"fast_after_slow_first_turn_within_the_step",
         {6.0, 4.9, 4.2, 4.6, 4.0, 4.4, 4.8, 4.1, 4.5, 4.3, 4.7, 4.2}, false},
        {"one_turn", {6}, false},
    };
    for (const StepCase& c : cases) EXPECT_EQ(TurnsStep(c.turns), c.steps) << c.name;
}

SideFigures Side(std::vector<double> frame_turns, std::vector<double> cpu_turns,
                 double process_cpu_ms = 0, double own_cpu_ms = 0) {
    SideFigures side;
    side.turn_frame_ms = std::move(frame_turns);
    side.turn_cpu_ms = std::move(cpu_turns);
    side.frame_ms = side.turn_frame_ms.empty() ? 0 : side.turn_frame_ms[0];
    side.cpu_ms = side.turn_cpu_ms.empty() ? 0 : side.turn_cpu_ms[0];
    side.process_cpu_ms = process_cpu_ms;
    side.own_cpu_ms = own_cpu_ms;
    return side;
}

std::vector<double> Repeat(double value, int turns) { return std::vector<double>(size_t(turns), value); }

constexpr double kFloor = 1000.0 / 240;

struct RefusedCase {
    const char* name;
    SideFigures sample, bare;
    const char* error;
    const char* why;  // what the printed refusal says
};

TEST(FrameVerdict, RefusedRunsPrintNoRatio) {
    const SideFigures steady_bare = Side(Repeat(6, 12), Repeat(0.4, 12), 1.5);
    const SideFigures steady_sample = Side(Repeat(7, 12), Repeat(0.5, 12), 40);
    const RefusedCase cases[] = {
        // The game was killed after three turns: the figures are of a part of the run.
        {"failed_run", steady_sample, steady_bare, "the game program ended",
         "no ratio: the run failed (the game program ended)"},
        {"one_turn_a_side", Side({7}, {0.5}), Side({6}, {0.4}), "",
         "no ratio: the reference has 1 frame-time turns, fewer than 4"},
        {"three_sample_turns", Side(Repeat(7, 3), Repeat(0.5, 3)), steady_bare, "",
         "no ratio: the sample has 3 frame-time turns, fewer than 4"},
        {"three_cpu_turns", Side(Repeat(7, 12), Repeat(0.5, 3)), steady_bare, "",
         "no ratio: the sample has 3 CPU turns, fewer than 4"},
        // The measured run: 6.9-8.4 ms turns, then 4.0-4.2 ms once the server switched.
        {"sample_frames_step",
         Side({7.4, 6.9, 8.4, 7.9, 7.1, 7.7, 4.1, 4.0, 4.2, 4.1, 4.0, 4.2}, Repeat(0.5, 12)),
         steady_bare, "", "no ratio: the sample's frame-time turns step"},
        {"reference_frames_step", steady_sample,
         Side({3, 3, 3, 3, 3, 3, 6, 6, 6, 6, 6, 6}, Repeat(0.4, 12)), "",
         "no ratio: the reference's frame-time turns step"},
        {"reference_cpu_steps", steady_sample, Side(Repeat(6, 4), {3.0, 3.0, 0.9, 0.9}), "",
         "no ratio: the reference's CPU turns step"},
        // Measured runs with screenshots of the sample's server during the run.
        {"switched_in_the_first_turn",
         Side({13.18, 4.21, 3.80, 4.56, 5.18, 4.02, 4.40, 3.95, 4.87, 4.12, 4.66, 3.91},
              Repeat(0.5, 12)),
         steady_bare, "", "no ratio: the sample's frame-time turns step"},
        {"switched_over_the_first_two_turns",
         Side({8.62, 5.88, 3.73, 4.10, 4.92, 3.95, 4.41, 3.88, 4.60, 4.05, 4.33, 3.79},
              Repeat(0.5, 12)),
         steady_bare, "", "no ratio: the sample's frame-time turns step"},
        {"switched_in_the_last_turn",
         Side({12.1, 9.3, 20.4, 14.8, 10.6, 17.2, 11.5, 9.9, 15.3, 13.0, 18.7, 4.08},
              {4.8, 6.99, 3.9, 5.6, 4.2, 6.1, 3.5, 5.0, 4.4, 6.5, 5.3, 1.32}),
         steady_bare, "", "no ratio: the sample's frame-time turns step"},
        {"cpu_switched_in_the_last_turn",
         Side(Repeat(12, 12), {4.8, 6.99, 3.9, 5.6, 4.2, 6.1, 3.5, 5.0, 4.4, 6.5, 5.3, 1.32}),
         steady_bare, "", "no ratio: the sample's CPU turns step"},
        // The frames went 7.4 -> 4.1 -> 7.9 ms: the server switched and switched back.
        {"sample_frames_switch_and_switch_back",
         Side({7.4, 7.3, 7.5, 7.4, 4.1, 4.0, 4.2, 4.1, 7.9, 7.8, 8.0, 7.9}, Repeat(0.5, 12)),
         steady_bare, "", "no ratio: the sample's frame-time turns step"},
        {"reference_cpu_plateau", steady_sample,
         Side(Repeat(6, 12), {0.4, 0.4, 0.4, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.4, 0.4, 0.4}), "",
         "no ratio: the reference's CPU turns step"},
        {"no_render_thread", Side(Repeat(7, 4), Repeat(0, 4)), Side(Repeat(6, 4), Repeat(0.5, 4)),
         "", "no ratio: the sample's render thread has no CPU time"},
    };
    for (const RefusedCase& c : cases) {
        const auto verdict = Judge(c.sample, c.bare, 1.5, kFloor, c.error);
        EXPECT_FALSE(verdict.judged) << c.name;
        EXPECT_FALSE(verdict.frames_judged) << c.name;
        EXPECT_FALSE(verdict.met) << c.name;
        EXPECT_EQ(verdict.text.rfind(c.why, 0), 0u) << c.name << "\n" << verdict.text;
        EXPECT_EQ(verdict.text.find("ratio of"), std::string::npos) << c.name << "\n" << verdict.text;
        EXPECT_EQ(verdict.text.find("met"), std::string::npos) << c.name << "\n" << verdict.text;
    }
}

TEST(FrameVerdict, FourTurnsAndALoadedSpreadAreJudged) {
    // Four turns a side, the fewest judged.
    // The program's other threads take three times what the loop's threads do: printed, not
    // judged; the render thread against the drawing thread meets the goal.
    const auto four = Judge(Side(Repeat(7, 4), Repeat(0.6, 4), 40, 1.8),
                            Side(Repeat(6, 4), Repeat(0.5, 4), 1.5, 0.6), 1.5, kFloor, "");
    EXPECT_TRUE(four.judged) << four.text;
    EXPECT_TRUE(four.met) << four.text;
    EXPECT_NE(four.text.find("ratio of the render thread's CPU time per frame to the loop's "
                             "drawing thread's: 1.20 (0.600 ms / 0.500 ms); at most 1.50: met"),
              std::string::npos) << four.text;
    EXPECT_NE(four.text.find("ratio of all own threads' CPU time per frame (software GPU left "
                             "out; not judged): 3.00 (1.800 ms / 0.600 ms)\n"),
              std::string::npos) << four.text;
    EXPECT_NE(four.text.find("ratio of the whole processes' CPU time per frame (software GPU "
                             "included): 26.67 (40.00 ms / 1.50 ms)"),
              std::string::npos) << four.text;

    // A loaded machine: neighbouring turns up to 2.1 times apart, on both series of both sides.
    SideFigures sample = Side({7, 14.7, 7.2, 7.1, 14.5, 7.0, 7.3, 15, 7.1}, 
                              {1.29, 1.38, 1.13, 1.06, 1.29, 2.63, 1.20, 0.91, 0.99});
    SideFigures bare = Side({6, 6.2, 12.6, 6.1, 6.0, 12.5, 6.3, 6.1, 6.2},
                            {1.0, 2.1, 1.0, 1.1, 2.2, 1.0, 1.0, 1.05, 2.1});
    sample.frame_ms = 7.2;
    sample.cpu_ms = 1.35;
    bare.frame_ms = 6.2;
    bare.cpu_ms = 1.3;
    const auto loaded = Judge(sample, bare, 1.5, kFloor, "");
    EXPECT_TRUE(loaded.judged) << loaded.text;
    EXPECT_TRUE(loaded.frames_judged) << loaded.text;
    EXPECT_NE(loaded.text.find("ratio of the median frames: 1.16 (7.20 ms / 6.20 ms)\n"),
              std::string::npos) << loaded.text;
    EXPECT_NE(loaded.text.find("drawing thread's: 1.04 (1.350 ms / 1.300 ms); at most 1.50: met"),
              std::string::npos) << loaded.text;
}

TEST(FrameVerdict, JudgedRatiosMeetOrMissTheGoal) {
    struct Case {
        const char* name;
        double sample_cpu, bare_cpu;
        bool met;
    } cases[] = {{"within", 3.7, 3.0, true}, {"at_the_goal", 4.5, 3.0, true},
                 {"over", 4.6, 3.0, false}};
    for (const Case& c : cases) {
        const auto verdict = Judge(Side(Repeat(7, 4), Repeat(c.sample_cpu, 4)),
                                   Side(Repeat(6, 4), Repeat(c.bare_cpu, 4)), 1.5, kFloor, "");
        EXPECT_TRUE(verdict.judged) << c.name;
        EXPECT_EQ(verdict.met, c.met) << c.name;
        EXPECT_NE(verdict.text.find(c.met ? ": met" : ": NOT met"), std::string::npos)
            << c.name << "\n" << verdict.text;
    }
    // A bare frame shorter than the sample's pacer allows: the frame ratio is not judged, the
    // CPU ratio still is.
    const auto fast = Judge(Side(Repeat(4.2, 4), Repeat(1, 4)), Side(Repeat(1, 4), Repeat(1, 4)),
                            1.25, kFloor, "");
    EXPECT_TRUE(fast.judged);
    EXPECT_FALSE(fast.frames_judged);
    EXPECT_TRUE(fast.met);
    EXPECT_NE(fast.text.find("below the 4.17 ms the sample's pacer keeps a frame at least"),
              std::string::npos) << fast.text;
}

}  // namespace
