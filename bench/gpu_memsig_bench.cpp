// How much signing guest memory costs: MemSig over a 4 MiB texture (and a 64 KiB one) against
// memchr reading the same bytes once (the cheapest full pass over them), and the hash of one
// 352-byte pixel key. Prints the ratio MemSig time / read time for each size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/gpu/draws/change.h"
#include "core/gpu/records/hash.h"
#include "core/mem/mem.h"

namespace {

uint32_t g_block = 0;
std::map<std::pair<int, int64_t>, double> g_ns;  // (0 sign / 1 read, bytes) -> ns per pass

bool Ready() {
    static bool ready = [] {
        if (!mem::Init()) return false;
        g_block = mem::AllocContiguous(4 << 20, 0, 0xFFFFFFFF, 4096);
        if (g_block == 0) return false;
        uint8_t* p = mem::Base() + g_block;
        // Every byte value but 255, which the read pass looks for.
        for (uint32_t i = 0; i < (4u << 20); ++i) p[i] = uint8_t((i * 131 + (i >> 11)) % 255);
        return true;
    }();
    return ready;
}

void CountBytes(benchmark::State& state) {
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_MemSig(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("guest memory does not start");
    for (auto _ : state) benchmark::DoNotOptimize(gpu::MemSig(g_block, uint32_t(state.range(0))));
    CountBytes(state);
}
BENCHMARK(BM_MemSig)->Arg(64 << 10)->Arg(4 << 20);

void BM_ReadOnce(benchmark::State& state) {
    if (!Ready()) return state.SkipWithError("guest memory does not start");
    const uint8_t* p = mem::Base() + g_block;
    // 255 never occurs, so memchr reads every byte.
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(p, 255, size_t(state.range(0))));
    CountBytes(state);
}
BENCHMARK(BM_ReadOnce)->Arg(64 << 10)->Arg(4 << 20);

void BM_PixelKeyHash(benchmark::State& state) {
    uint8_t key[352];
    for (int i = 0; i < 352; ++i) key[i] = uint8_t(i);
    for (auto _ : state) {
        benchmark::DoNotOptimize(gpu::Hash(key, sizeof key, gpu::kHashSeed));
        key[0]++;
    }
}
BENCHMARK(BM_PixelKeyHash);

// Keeps each run's time per pass, to print the ratios at the end.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const int kind = name.rfind("BM_MemSig", 0) == 0     ? 0
                             : name.rfind("BM_ReadOnce", 0) == 0 ? 1
                                                                 : -1;
            if (kind < 0 || run.iterations == 0) continue;
            const int64_t bytes = std::stoll(name.substr(name.find('/') + 1));
            g_ns[{kind, bytes}] = run.GetAdjustedRealTime() * 1e9 /
                                  benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const int64_t bytes : {int64_t(64 << 10), int64_t(4 << 20)}) {
        const double sign = g_ns[{0, bytes}];
        const double read = g_ns[{1, bytes}];
        if (sign > 0 && read > 0)
            std::printf("%lld bytes: MemSig %.1f GB/s, one read pass %.1f GB/s; ratio %.2f "
                        "(MemSig time / read time)\n",
                        static_cast<long long>(bytes), bytes / sign, bytes / read, sign / read);
    }
    benchmark::Shutdown();
    return 0;
}
