// What one pass of the camera probe costs over 64 MiB of committed guest memory, against the
// cheapest sweep that looks at the same words: each compared with a saved copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/ratios.h"
#include "core/mem/mem.h"
#include "runtime/game/devtools/camprobe_steps.h"
#include "runtime/shell/window/game_main.h"

namespace app {
bool KeyDown(int) { return false; }
}  // namespace app

namespace {

constexpr uint32_t kFirst = 0x01000000;
constexpr uint32_t kBytes = 64u << 20;

bool Ready() {
    static const bool ready = [] {
        if (!mem::Init() || !mem::Commit(kFirst, kBytes)) return false;
        uint8_t* p = mem::Base() + kFirst;
        for (uint32_t i = 0; i < kBytes; ++i) p[i] = uint8_t(i * 131 + (i >> 13));
        camprobe::steps::Reset();
        return true;
    }();
    return ready;
}

void BM_Pass(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("guest memory does not start");
    camprobe::steps::Stick(20000, 0);
    int64_t now = 1;
    for (auto _ : state) camprobe::steps::Pass(now += 20000);
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_Pass)->Unit(benchmark::kMillisecond);

void BM_PlainSweep(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("guest memory does not start");
    const uint32_t* words = reinterpret_cast<const uint32_t*>(mem::Base() + kFirst);
    std::vector<uint32_t> saved(words, words + kBytes / 4);
    for (auto _ : state) {
        size_t changed = 0;
        for (size_t i = 0; i < saved.size(); ++i) changed += words[i] != saved[i];
        benchmark::DoNotOptimize(changed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_PlainSweep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"BM_Pass", "BM_PlainSweep", 0}});
    return 0;
}
