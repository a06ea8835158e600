// The frame benchmark's verdict: no ratio is judged against a side whose turns were measured
// under two ways of its X server, and the CPU ratio is the goal.
#include "bench/frame_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bench_frames::Judge;
using bench_frames::SideFigures;
using bench_frames::TwoGroups;

struct GroupCase {
    const char* name;
    std::vector<double> turns;
    bool two_groups;
};

TEST(FrameVerdict, TurnsThatStepApartAreTwoGroups) {
    const GroupCase cases[] = {
        {"steady", {6.1, 6.4, 6.0, 6.9, 7.2, 6.5}, false},
        // A loaded machine spreads its turns out evenly, up to three times apart in all.
        {"spread_evenly", {10, 12, 14, 17, 20, 24, 29}, false},
        // The run of the report: the server switched ways half-way.
        {"server_switched", {33, 34, 32, 35, 33, 5.1, 5.0, 4.9, 5.2}, true},
        {"one_slow_turn", {6, 6.2, 6.1, 25}, true},
        // Under load the CPU turns were seen up to 2.1 times apart in neighbours.
        {"loaded_cpu_turns", {1.29, 1.38, 1.13, 1.06, 1.29, 2.83, 1.20, 0.91, 0.99}, false},
        {"a_turn_of_nothing", {0, 6, 6}, true},
        {"one_turn", {6}, false},
    };
    for (const GroupCase& c : cases) EXPECT_EQ(TwoGroups(c.turns), c.two_groups) << c.name;
}

SideFigures Side(std::vector<double> frame_turns, double frame_ms, std::vector<double> cpu_turns,
                 double cpu_ms) {
    SideFigures side;
    side.turn_frame_ms = std::move(frame_turns);
    side.frame_ms = frame_ms;
    side.turn_cpu_ms = std::move(cpu_turns);
    side.cpu_ms = cpu_ms;
    return side;
}

TEST(FrameVerdict, ASideInTwoGroupsGetsNoFrameVerdict) {
    // The reported run: the reference steady at 29-39 ms, the sample dropping from about 33 ms
    // to 5 ms half-way. Its frame ratio (0.32) is printed but must not be judged.
    const SideFigures bare = Side({29, 33, 39, 31, 35, 30}, 33, {3.0, 3.1, 2.9, 3.0, 3.2, 3.0}, 3.03);
    const SideFigures sample = Side({33, 34, 32, 5.1, 5.0, 4.9}, 10.5, {3.3, 3.4, 3.2, 3.3, 3.5, 3.2}, 3.32);
    const auto verdict = Judge(sample, bare, 1.25, 1000.0 / 240);
    EXPECT_FALSE(verdict.frames_judged);
    EXPECT_NE(verdict.text.find("ratio of the median frames: 0.32"), std::string::npos) << verdict.text;
    EXPECT_NE(verdict.text.find("not judged: the sample's frame-time turns fall into two groups"),
              std::string::npos) << verdict.text;
    // The CPU ratio still holds: 3.32 / 3.03.
    EXPECT_TRUE(verdict.cpu_judged);
    EXPECT_TRUE(verdict.met);
    EXPECT_NE(verdict.text.find("ratio of the CPU time per frame: 1.10 (3.32 ms / 3.03 ms); at most "
                                "1.25: met"),
              std::string::npos) << verdict.text;

    // Forced the other way round: the reference in two groups.
    const auto swapped = Judge(bare, sample, 1.25, 1000.0 / 240);
    EXPECT_FALSE(swapped.frames_judged);
    EXPECT_NE(swapped.text.find("the reference's frame-time turns fall into two groups"),
              std::string::npos) << swapped.text;
}

TEST(FrameVerdict, CpuTurnsInTwoGroupsGetNoVerdictAtAll) {
    const SideFigures bare = Side({6, 6, 6, 6}, 6, {3.0, 3.0, 0.9, 0.9}, 1.95);
    const SideFigures sample = Side({6.5, 6.6, 6.4, 6.5}, 6.5, {3.1, 3.2, 3.1, 3.0}, 3.1);
    const auto verdict = Judge(sample, bare, 1.25, 1000.0 / 240);
    EXPECT_TRUE(verdict.frames_judged);
    EXPECT_FALSE(verdict.cpu_judged);
    EXPECT_FALSE(verdict.met);
    EXPECT_EQ(verdict.text.find(": met"), std::string::npos) << verdict.text;
    EXPECT_EQ(verdict.text.find("NOT met"), std::string::npos) << verdict.text;
    EXPECT_NE(verdict.text.find("not judged: the reference's CPU turns fall into two groups"),
              std::string::npos) << verdict.text;
}

TEST(FrameVerdict, JudgedRatiosMeetOrMissTheGoal) {
    struct Case {
        const char* name;
        double sample_cpu, bare_cpu;
        bool met;
    } cases[] = {{"within", 3.7, 3.0, true}, {"at_the_goal", 3.75, 3.0, true},
                 {"over", 4.0, 3.0, false}};
    for (const Case& c : cases) {
        const auto verdict = Judge(Side({7, 7}, 7, {c.sample_cpu, c.sample_cpu}, c.sample_cpu),
                                   Side({6, 6}, 6, {c.bare_cpu, c.bare_cpu}, c.bare_cpu), 1.25,
                                   1000.0 / 240);
        EXPECT_TRUE(verdict.cpu_judged) << c.name;
        EXPECT_EQ(verdict.met, c.met) << c.name;
        EXPECT_NE(verdict.text.find(c.met ? ": met" : ": NOT met"), std::string::npos)
            << c.name << "\n" << verdict.text;
    }
    // A bare frame shorter than the sample's pacer allows: the frame ratio is not judged.
    const auto fast = Judge(Side({4.2, 4.2}, 4.2, {1, 1}, 1), Side({1, 1}, 1, {1, 1}, 1), 1.25,
                            1000.0 / 240);
    EXPECT_FALSE(fast.frames_judged);
    EXPECT_NE(fast.text.find("below the 4.17 ms the sample's pacer keeps a frame at least"),
              std::string::npos) << fast.text;
}

}  // namespace
