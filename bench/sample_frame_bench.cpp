// The sample title's frame time in the game program on Mesa's software GPU, beside a bare Vulkan
// loop that only clears and presents, in a window of the same size. A frame is the time from one
// present to the next: the game's are stamped by the present clock layer loaded into it, the
// reference's around its own present. Each side draws on an X server of its own, both started
// here alike (same Xvfb arguments, same screen), its window at the same place on each, so that
// each server takes in one program's pictures as the default Xvfb of a player or a check would.
// The two take turns in blocks of frames (the other side stopped or idle meanwhile), so that
// both are measured under the same drift of a shared machine. Each prints its mean, median, 95th
// percentile and standard deviation over the same number of frames, after frames left out once
// at the start (compiles, the sample's start-up work) and at the start of each turn, and the
// median of each turn: Xvfb takes in a 640 x 480 picture either in well under a millisecond or,
// when it gives its request buffer back to the system after each one, in several, and the
// per-turn medians show whether a server kept one way through the run. With one program on each
// server both kept the slow way in every run so far (reference 6-8 ms at load 2-7); a second
// client on a server, such as a screenshot taken during the run, can switch it to the fast way.
// Each turn also takes each side's CPU time per frame, thread by thread, split into the side's
// own threads and the software GPU's (thread_split.h). The goal is judged like with like: the
// game program's render thread against the loop's drawing thread, both presenting the same
// picture size to the same kind of server (frame_verdict.h); the program's other threads are
// printed by name beside it with what sets their pace, not judged. A run that failed, or found
// no X server to measure on, prints no ratio and exits non-zero.
#include "bench/frame_turns.h"
#include "bench/frame_verdict.h"
#include "bench/ratios.h"
#include "bench/sample_run.h"
#include "bench/thread_rates.h"
#include "core/threads/thread_name.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>

namespace {

// What the sample shows while it is measured: the environment that chooses it.
const std::vector<std::pair<std::string, std::string>> kShow = {};  // the default picture

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kSkipped = 120;  // frames left out once at the start
constexpr int kTurns = 12;     // turns each side takes
// Frames measured per turn: long enough that a turn's CPU time per frame averages out how the
// machine's other work and the X server's way of taking pictures come and go within it (turns of
// 50 frames spread their render thread's CPU 3-4 times apart on a quiet machine).
constexpr int kTurnFrames = 200;
constexpr int kFrames = kTurns * kTurnFrames;  // frames measured
// Frames left out at the start of each turn, each side: the loop's three frames in flight
// refill after it sat idle; the game's pacer lets its first frames after a resume go without
// waiting. Both show in the first two or three frames of a turn and are gone by the fourth.
constexpr int kSettle = 3;
// The render thread's CPU time per frame at most this many times the loop's drawing thread's.
constexpr double kMost = 1.5;
// The judged threads: the game program's render thread, and this process's main thread, which
// draws the loop (named so before anything starts, so that threads Mesa starts from it inherit
// the name and are told apart as the later-started holders of it).
const char* const kRenderThread = "render";
const char* const kDrawingThread = "drawing loop";
// Both X servers' screens: the game program centres its window (at 320, 272); the loop's
// window goes to the same place on its own server.
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;
constexpr int kWindowX = (kScreenWidth - int(kWidth)) / 2;
constexpr int kWindowY = (kScreenHeight - int(kHeight)) / 2;

// Both sides' frame times, measured before the benchmarks below report them.
bench_frames::FrameTimes g_times;
std::string g_error;

// The median frame time of each benchmark, by name, for the ratio of medians.
std::map<std::string, double> g_medians;

// Frame times in milliseconds: their median, 95th percentile and standard deviation.
void Spread(benchmark::State& state, const char* name, std::vector<double> ms) {
    if (ms.empty()) return;
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    double squares = 0;
    for (double m : ms) squares += (m - mean) * (m - mean);
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[size_t(q * double(ms.size() - 1) + 0.5)]; };
    state.counters["median_ms"] = g_medians[name] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["stddev_ms"] = std::sqrt(squares / double(ms.size()));
    state.counters["fps"] = 1000.0 / mean;
}

// Measures both sides, turn after turn; the reason in g_error when a step fails.
void Measure(const std::string& game_display) {
    bench_frames::SampleSetup setup;
    setup.game = VARROW_GAME;
    setup.assets = VARROW_SAMPLE_ASSETS;
    setup.layer_folder = VARROW_PRESENT_CLOCK_FOLDER;
    setup.layer_name = "VK_LAYER_VARROW_present_clock";
    setup.width = kWidth;
    setup.height = kHeight;
    setup.show = kShow;
    setup.display = game_display;
    bench_frames::TurnPlan plan;
    plan.warm_reference = kSkipped;
    plan.warm_game = kSkipped;
    plan.turns = kTurns;
    plan.frames = kTurnFrames;
    plan.settle_reference = kSettle;
    plan.settle_game = kSettle;
    plan.reference_x = kWindowX;
    plan.reference_y = kWindowY;
    bench_frames::FrameTurns turns;
    if (!turns.Measure(setup, plan, g_times)) g_error = turns.error();
    std::printf("game program stopped exactly at the present asked %d times (%ld presents "
                "run between stops)\n",
                turns.game().exact_stops(), turns.game().presents_run());
    std::fflush(stdout);
}

// The median of each whole turn's frames in milliseconds, printed on one line and returned: a
// server that changed how it takes in pictures during the run shows as a step.
std::vector<double> PrintTurnMedians(const char* side, const std::vector<double>& ms) {
    std::vector<double> medians;
    const int turns = int(ms.size()) / kTurnFrames;  // a failed run's whole turns
    if (turns == 0) return medians;
    std::printf("%-9s per-turn medians (ms):", side);
    for (int turn = 0; turn < turns; ++turn) {
        std::vector<double> block(ms.begin() + turn * kTurnFrames,
                                  ms.begin() + (turn + 1) * kTurnFrames);
        std::nth_element(block.begin(), block.begin() + kTurnFrames / 2, block.end());
        medians.push_back(block[kTurnFrames / 2]);
        std::printf(" %.2f", medians.back());
    }
    std::printf("\n");
    return medians;
}

// Each turn's CPU time per frame of the side's judged thread in milliseconds, printed on one
// line and returned in order.
std::vector<double> PrintTurnCpu(const char* side, const char* thread,
                                 const std::vector<bench_frames::ThreadShares>& turns) {
    std::vector<double> per_turn;
    if (turns.empty()) return per_turn;
    std::printf("%-9s per-turn CPU per frame of [%s] (ms):", side, thread);
    for (const bench_frames::ThreadShares& turn : turns) {
        const auto found = turn.own_by_name.find(thread);
        per_turn.push_back(found == turn.own_by_name.end() ? 0 : found->second * 1e-6 / kTurnFrames);
        std::printf(" %.3f", per_turn.back());
    }
    std::printf("\n");
    return per_turn;
}

// The side's CPU time per frame over all its turns, by group, its judged thread's, and each other
// own thread's by name with what sets its pace (no verdict on those); the figures go into the
// side's figures.
void PrintCpuGroups(const char* side, const char* judged,
                    const std::vector<bench_frames::ThreadShares>& turns,
                    bench_frames::SideFigures& figures) {
    if (turns.empty()) return;
    double own = 0, driver = 0, process = 0;
    int started = 0, own_ended = 0, driver_ended = 0;
    bool schedstat = true;
    std::map<std::string, double> by_name;
    for (const bench_frames::ThreadShares& turn : turns) {
        own += turn.own_ns;
        driver += turn.driver_ns;
        process += turn.process_ns;
        started += turn.started_inside;
        own_ended += turn.own_ended_inside;
        driver_ended += turn.driver_ended_inside;
        schedstat = schedstat && turn.from_schedstat;
        for (const auto& [name, ns] : turn.own_by_name) by_name[name] += ns;
    }
    const double frames = double(turns.size()) * kTurnFrames;
    const auto per_frame = [&](double ns) { return ns * 1e-6 / frames; };
    figures.own_cpu_ms = per_frame(own);
    figures.process_cpu_ms = per_frame(process);
    figures.cpu_ms = per_frame(by_name[judged]);
    std::printf("%-9s CPU per frame (ms): own threads %.3f, software GPU %.3f, whole process "
                "%.3f%s\n",
                side, per_frame(own), per_frame(driver), per_frame(process),
                schedstat ? "" : " (from clock ticks: no schedstat)");
    std::printf("%-9s judged thread [%s]: %.3f ms per frame\n", side, judged,
                figures.cpu_ms);
    std::printf("%-9s other own threads, not judged (ms per frame):\n", side);
    for (const auto& [name, ns] : by_name) {
        if (name == judged || per_frame(ns) < 0.0005) continue;
        const std::string pace = bench_frames::WhatSetsThePace(name);
        std::printf("%-9s   [%s] %.3f%s%s\n", side, name.c_str(), per_frame(ns),
                    pace.empty() ? "" : "  -- ", pace.c_str());
    }
    if (started + own_ended + driver_ended > 0)
        std::printf("%-9s threads started inside windows: %d; ended inside: %d own, %d software "
                    "GPU\n", side, started, own_ended, driver_ended);
}

// Reports frame times measured beforehand, one per iteration.
void Report(benchmark::State& state, const char* name, const std::vector<double>& ms) {
    if (!g_error.empty() || ms.size() != size_t(kFrames)) {
        state.SkipWithError(g_error.empty() ? "too few frames" : g_error.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(ms[i++] * 1e-3);
    Spread(state, name, ms);
}

void BM_Reference_ClearPresent(benchmark::State& state) {
    Report(state, "BM_Reference_ClearPresent", g_times.reference_ms);
}

void BM_SampleFrame(benchmark::State& state) {
    Report(state, "BM_SampleFrame", g_times.game_ms);
}

BENCHMARK(BM_Reference_ClearPresent)
    ->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleFrame)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    threads::Name(kDrawingThread);
    benchmark::Initialize(&argc, argv);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    // The loop's server is this process's DISPLAY; the game program is told its own.
    vulkan_test::XServer game_server;
    if (!vulkan_test::StartOwnDisplay(kScreenWidth, kScreenHeight) ||
        !game_server.Start(kScreenWidth, kScreenHeight)) {
        std::printf("sample_frame_bench: no X server could be started; nothing measured\n");
        return 1;
    }
    std::printf("X servers: reference on %s, sample on %s\n", std::getenv("DISPLAY"),
                game_server.display().c_str());
    std::fflush(stdout);
    bench_ratios::Reporter reporter;
    // Both loops share the machine with its other work: the figures mean most beside the load
    // they were taken under.
    const double load_before = bench_ratios::LoadAverage();
    bench_frames::SampleRun::EndPausedOnSignals();
    Measure(game_server.display());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("load average (1 min) before %.2f, after %.2f, %ld cores online\n", load_before,
                bench_ratios::LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    bench_frames::SideFigures sample, bare;
    sample.frame_ms = g_medians["BM_SampleFrame"];
    bare.frame_ms = g_medians["BM_Reference_ClearPresent"];
    bare.turn_frame_ms = PrintTurnMedians("reference", g_times.reference_ms);
    sample.turn_frame_ms = PrintTurnMedians("sample", g_times.game_ms);
    bare.turn_cpu_ms = PrintTurnCpu("reference", kDrawingThread, g_times.reference_cpu);
    sample.turn_cpu_ms = PrintTurnCpu("sample", kRenderThread, g_times.game_cpu);
    PrintCpuGroups("reference", kDrawingThread, g_times.reference_cpu, bare);
    PrintCpuGroups("sample", kRenderThread, g_times.game_cpu, sample);
    // The game program's pacer keeps at most 240 frames a second: a sample frame never takes
    // less than this, so against a shorter bare frame the frame times cannot be judged.
    const double floor_ms = 1000.0 / 240;
    if (!g_error.empty()) std::printf("the run failed: %s\n", g_error.c_str());
    const bench_frames::Verdict verdict = bench_frames::Judge(sample, bare, kMost, floor_ms, g_error);
    std::printf("%s", verdict.text.c_str());
    // The mean frames' ratio only beside a verdict: a refused run gives no ratio at all.
    if (verdict.judged) {
        const std::string tail = "/iterations:" + std::to_string(kFrames) + "/manual_time";
        const std::string ours = "BM_SampleFrame" + tail;
        const std::string reference = "BM_Reference_ClearPresent" + tail;
        reporter.Print({{ours.c_str(), reference.c_str(), 0}});
    }
    std::printf("(the game program's pacer keeps at most 240 frames a second: a sample frame "
                "never takes less than %.2f ms)\n", floor_ms);
    vulkan_test::StopOwnDisplay();
    return g_error.empty() ? 0 : 1;
}
