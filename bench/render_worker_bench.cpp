// What recording a draw costs the game's thread: a draw that changes one render state, one
// that changes nothing, and one with four bound textures whose headers are unchanged, each
// recorded into the threaded backend (its render thread replaying into a backend that draws
// nothing), against copying one whole gpu::State (what sending the state with every draw would
// cost). Prints each ratio recording time / state copy time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker.h"
#include "tests/runtime/d3d/null_backend.h"

namespace {

std::map<std::string, double> g_ns;  // benchmark name -> ns per iteration

uint32_t Header() {
    const uint32_t at = mem::AllocSystem(32, 32);
    const uint32_t words[5] = {1 | (4 << 16), 0x1000, 0x1234, 0x5678, 0x9ABC};
    std::memcpy(mem::Base() + at, words, sizeof words);
    return at;
}

void Record(benchmark::State& run, int kind) {
    if (!mem::Init()) return run.SkipWithError("guest memory does not start");
    auto backend = gpu::CreateThreadedBackend(std::make_unique<push_test::NullBackend>());
    auto state = std::make_unique<gpu::State>();
    if (kind == 2)
        for (uint32_t& t : state->textures) t = Header();
    uint32_t value = 0;
    for (auto _ : run) {
        if (kind == 0) {
            state->render_states[100] = ++value;
            state->render_dirty |= 1 << 6;
        }
        backend->Draw(*state, 4, 0, 3, nullptr);
    }
    backend->Flush();
}

void BM_DrawOneChange(benchmark::State& run) { Record(run, 0); }
void BM_DrawUnchanged(benchmark::State& run) { Record(run, 1); }
void BM_DrawFourTextures(benchmark::State& run) { Record(run, 2); }
BENCHMARK(BM_DrawOneChange);
BENCHMARK(BM_DrawUnchanged);
BENCHMARK(BM_DrawFourTextures);

void BM_CopyState(benchmark::State& run) {
    auto from = std::make_unique<gpu::State>();
    auto to = std::make_unique<gpu::State>();
    for (auto _ : run) {
        from->render_states[100]++;
        *to = *from;
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyState);

class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.iterations != 0)
                g_ns[run.benchmark_name()] = run.GetAdjustedRealTime() * 1e9 /
                                             benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double copy = g_ns["BM_CopyState"];
    for (const char* name : {"BM_DrawOneChange", "BM_DrawUnchanged", "BM_DrawFourTextures"})
        if (copy > 0 && g_ns[name] > 0)
            std::printf(
                "%s: %.0f ns a draw; ratio %.2f (recording time / one state copy %.0f ns)\n", name,
                g_ns[name], g_ns[name] / copy, copy);
    benchmark::Shutdown();
    return 0;
}
