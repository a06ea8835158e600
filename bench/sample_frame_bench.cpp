// The sample title's frame time in the game program on Mesa's software GPU, beside a bare Vulkan
// loop that only clears and presents, in a window of the same size on the same X server (one
// the program starts itself). A frame is the time from one present to the next: the game's are
// stamped by the present clock layer loaded into it, the reference's around its own present.
// The two take turns in blocks of frames (the other side stopped or idle meanwhile), so that
// both are measured under the same drift of a shared machine; their windows sit side by side on
// a screen wide enough that neither covers the other (a covered window's picture is clipped,
// which would make that side cheaper). Each prints its mean, median, 95th percentile and
// standard deviation over the same number of frames, after frames left out once at the start
// (compiles, the sample's start-up work) and at the start of each turn.
#include "bench/frame_turns.h"
#include "bench/ratios.h"
#include "bench/sample_run.h"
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
constexpr int kTurnFrames = 50;  // frames measured per turn
constexpr int kFrames = kTurns * kTurnFrames;  // frames measured
// Frames left out at the start of each turn, each side: the loop's three frames in flight
// refill after it sat idle; the game's pacer lets its first frames after a resume go without
// waiting. Both show in the first two or three frames of a turn and are gone by the fourth.
constexpr int kSettle = 3;
constexpr double kMost = 1.25;  // the sample frame's median at most this many bare frames
// The X server's screen: the game program centres its window (at 704, 272), the loop's goes
// to the top left corner, clear of it.
constexpr int kScreenWidth = 2048, kScreenHeight = 1024;
// Each picture reaches the X server as one 1.2 MB request. With the C library's default
// allocator settings the server sometimes frees the request's buffer back to the system after
// each one and faults it in again for the next (about 15 ms of its time per picture, against
// 0.3 ms otherwise), and which of the two it does changes within a run. Holding such buffers
// keeps the server the same for both sides and for every run.
const std::vector<std::string> kServerEnvironment = {
    "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=67108864"};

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
void Measure() {
    bench_frames::SampleSetup setup;
    setup.game = VARROW_GAME;
    setup.assets = VARROW_SAMPLE_ASSETS;
    setup.layer_folder = VARROW_PRESENT_CLOCK_FOLDER;
    setup.layer_name = "VK_LAYER_VARROW_present_clock";
    setup.width = kWidth;
    setup.height = kHeight;
    setup.show = kShow;
    bench_frames::TurnPlan plan;
    plan.warm_reference = kSkipped;
    plan.warm_game = kSkipped;
    plan.turns = kTurns;
    plan.frames = kTurnFrames;
    plan.settle_reference = kSettle;
    plan.settle_game = kSettle;
    bench_frames::FrameTurns turns;
    if (!turns.Measure(setup, plan, g_times)) g_error = turns.error();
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
    benchmark::Initialize(&argc, argv);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    if (!vulkan_test::StartOwnDisplay(kScreenWidth, kScreenHeight, kServerEnvironment)) {
        std::printf("sample_frame_bench: no X server could be started; nothing measured\n");
        return 0;
    }
    bench_ratios::Reporter reporter;
    // Both loops share the machine with its other work: the figures mean most beside the load
    // they were taken under.
    const double load_before = bench_ratios::LoadAverage();
    bench_frames::SampleRun::EndPausedOnSignals();
    Measure();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("load average (1 min) before %.2f, after %.2f, %ld cores online\n", load_before,
                bench_ratios::LoadAverage(), sysconf(_SC_NPROCESSORS_ONLN));
    const std::string tail = "/iterations:" + std::to_string(kFrames) + "/manual_time";
    const std::string ours = "BM_SampleFrame" + tail;
    const std::string reference = "BM_Reference_ClearPresent" + tail;
    reporter.Print({{ours.c_str(), reference.c_str(), 0}});
    const double sample = g_medians["BM_SampleFrame"];
    const double bare = g_medians["BM_Reference_ClearPresent"];
    if (sample > 0 && bare > 0)
        std::printf("ratio of the median frames: %.2f (%.2f ms / %.2f ms); at most %.2f: %s\n",
                    sample / bare, sample, bare, kMost, sample / bare <= kMost ? "met" : "NOT met");
    std::printf("(the game program's pacer keeps at most 240 frames a second: a sample frame "
                "never takes less than %.2f ms)\n", 1000.0 / 240);
    vulkan_test::StopOwnDisplay();
    return 0;
}
