// The sample title's frame time in the game program on Mesa's software GPU, beside a bare Vulkan
// loop that only clears and presents, in a window of the same size on the same X server (one
// the program starts itself). A frame is the time from one present to the next: the game's are
// stamped by the present clock layer loaded into it, the reference's around its own present.
// Each prints its mean, median, 95th percentile and standard deviation over the same number of
// frames, after frames left out at the start (compiles, the sample's start-up work).
#include "bench/clear_present_loop.h"
#include "bench/ratios.h"
#include "bench/sample_run.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>

namespace {

// What the sample shows while it is measured: the environment that chooses it.
const std::vector<std::pair<std::string, std::string>> kShow = {};  // the default picture

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kSkipped = 120;  // frames left out at the start
constexpr int kFrames = 600;   // frames measured
constexpr double kMost = 1.25;  // the sample frame's median at most this many bare frames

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

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_Reference_ClearPresent(benchmark::State& state) {
    bench_frames::ClearPresentLoop loop;
    if (!loop.Open(kWidth, kHeight)) {
        state.SkipWithError(loop.error().c_str());
        return;
    }
    for (int i = 0; i < kSkipped; ++i) {
        if (!loop.Frame()) {
            state.SkipWithError(loop.error().c_str());
            return;
        }
    }
    std::vector<double> ms;
    double last = Now();
    for (auto _ : state) {
        if (!loop.Frame()) {
            state.SkipWithError(loop.error().c_str());
            break;
        }
        const double now = Now();
        state.SetIterationTime(now - last);
        ms.push_back((now - last) * 1e3);
        last = now;
    }
    Spread(state, "BM_Reference_ClearPresent", std::move(ms));
}

void BM_SampleFrame(benchmark::State& state) {
    bench_frames::SampleSetup setup;
    setup.game = VARROW_GAME;
    setup.assets = VARROW_SAMPLE_ASSETS;
    setup.layer_folder = VARROW_PRESENT_CLOCK_FOLDER;
    setup.layer_name = "VK_LAYER_VARROW_present_clock";
    setup.width = kWidth;
    setup.height = kHeight;
    setup.show = kShow;
    bench_frames::SampleRun run;
    if (!run.Start(setup)) {
        state.SkipWithError(run.error().c_str());
        return;
    }
    uint64_t last = 0;
    for (int i = 0; i <= kSkipped; ++i) {
        if (!run.Next(last)) {
            state.SkipWithError(run.error().c_str());
            return;
        }
    }
    std::vector<double> ms;
    for (auto _ : state) {
        uint64_t now = 0;
        if (!run.Next(now)) {
            state.SkipWithError(run.error().c_str());
            break;
        }
        state.SetIterationTime(double(now - last) * 1e-9);
        ms.push_back(double(now - last) * 1e-6);
        last = now;
    }
    Spread(state, "BM_SampleFrame", std::move(ms));
}

BENCHMARK(BM_Reference_ClearPresent)
    ->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleFrame)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    if (!vulkan_test::StartOwnDisplay()) {
        std::printf("sample_frame_bench: no X server could be started; nothing measured\n");
        return 0;
    }
    bench_ratios::Reporter reporter;
    // Both loops share the machine with its other work: the figures mean most beside the load
    // they were taken under.
    const double load_before = bench_ratios::LoadAverage();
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
