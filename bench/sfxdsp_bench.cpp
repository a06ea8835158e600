// One 32-frame slot of a reverb, a crosstalk canceller, an iir2 filter and a 2:1 mixer, as a
// fraction of the 0.667 ms the slot lasts at 48 kHz.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "runtime/sound/effects/sfxdsp.h"
#include "tests/runtime/sound/sfxdsp_image_kit.h"

namespace {

using namespace sfxdsp_kit;

// Times one slot's processing of four effects and prints it as a share of the slot's real-time
// length. BM_Slot loads the effect image once and times repeated Process calls on the same buffer,
// the Reporter keeps the measured time per iteration in g_seconds, and main prints it after all
// benchmarks have run. The slot lasts 32 / 48000 = 0.000667 s.
constexpr double kSlotSeconds = 32.0 / 48000.0;
// Seconds per iteration of the last iteration run reported; stays 0 when no run was reported, so
// main then prints 0.
double g_seconds = 0;

void BM_Slot(benchmark::State& state) {
    std::vector<uint32_t> x(sfxdsp::kXWords);
    sfxdsp::SetI3dl2({-1000, -100, 0, 2.5f, 0.8f, -300, 0.01f, 200, 0.02f, 100, 100, 5000});
    sfxdsp::Load(MakeImage({
                     {kReverb, 2, {Bin(0), Bin(1), Bin(2), Bin(3), Bin(4), Bin(5)}},
                     {kCrosstalk, 3, {Bin(2), Bin(3), Bin(4), Bin(5), Bin(6), Bin(7), Bin(8), Bin(9)}},
                     {kIir2, 2, {Bin(6), Bin(10), Q23(0.2), Q23(0.3), Q23(0.1), Q23(0.4), Q23(-0.2)}},
                     {kMixer, 2, {Bin(10), Bin(9), Bin(11), Q23(0.5), Q23(0.5)}},
                 }),
                 x.data());
    std::vector<float> slot(32 * 32);
    // Fixed seed and a linear congruential step, so every run times the same input: int(seed >>
    // 16) is 0..65535, % 2001 gives 0..2000, minus 1000 gives -1000..1000, and / 4000 gives
    // samples in -0.25..0.25.
    unsigned seed = 1;
    for (float& v : slot) {
        seed = seed * 1103515245u + 12345u;
        v = float(int(seed >> 16) % 2001 - 1000) / 4000.0f;
    }
    for (auto _ : state) {
        sfxdsp::Process(slot.data(), 32);
        // Keeps the compiler from dropping Process's writes to the buffer as unused.
        benchmark::DoNotOptimize(slot.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Slot)->Unit(benchmark::kMicrosecond);

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                g_seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("reverb + crosstalk + iir2 + 2:1 slot: %.2f us, %.4f of its %.3f ms\n", g_seconds * 1e6,
                g_seconds / kSlotSeconds, kSlotSeconds * 1e3);
    benchmark::Shutdown();
    return 0;
}
