// The push-buffer walker over a 64 KiB buffer of the commands a frame is made of (register
// writes, vertex constants, texture stages, draws by ranges, inline indices and immediate
// vertices), in methods per second, and the cost of a walk that finds nothing to do. The
// reference is a plain loop that reads the same words once. Prints the walk's time per word as
// a ratio to the reference's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_submit.h"
#include "runtime/d3d/gfxhle/walker/walker.h"
#include "tests/runtime/d3d/null_backend.h"
#include "tests/runtime/d3d/push_encoder.h"

namespace {

constexpr uint32_t kBuffer = 0x10000;

struct Setup {
    uint32_t main = 0;
    uint32_t words = 0;    // words written
    uint64_t methods = 0;  // data words among them: methods dispatched by one walk
    push_test::NullBackend backend;  // the walker's own cost is measured
    double walk_ns_per_word = 0, reference_ns_per_word = 0;

    // Header and words; the words are the methods a walk dispatches.
    void Methods(push_test::Encoder& e, uint32_t first, const std::vector<uint32_t>& values,
                 bool same = false) {
        same ? e.Same(first, values) : e.Increasing(first, values);
        methods += values.size();
    }

    // One frame's worth of commands, repeated while another fits.
    void Fill() {
        using push_test::FloatBits;
        push_test::Encoder e(main);
        for (uint32_t frame = 0;; ++frame) {
            const uint32_t before = e.Here();
            Methods(e, 0x300, {1, 0x302, 0x303, frame & 1});
            Methods(e, 0x1EA4, {uint32_t(frame % 32) * 4});
            std::vector<uint32_t> constants;
            for (uint32_t i = 0; i < 32; ++i) constants.push_back(FloatBits(float(i + frame)));
            Methods(e, 0x0B80, constants);
            Methods(e, 0x1B00, {0x123000 + frame * 0x1000, 0x1A129, 0x30201, 0x25, 0, 0x31061F00});
            Methods(e, 0x1720, {0x456780});
            Methods(e, 0x1760, {0x2042});
            Methods(e, 0x17FC, {5});
            Methods(e, 0x1810, {0x02000000, 0x0B000003}, true);
            Methods(e, 0x17FC, {0});
            Methods(e, 0x17FC, {4});
            Methods(e, 0x1800, std::vector<uint32_t>(24, 0x00010000), true);
            Methods(e, 0x17FC, {0});
            Methods(e, 0x17FC, {6});
            for (uint32_t v = 0; v < 4; ++v) {
                Methods(e, 0x1A10, {FloatBits(float(v)), FloatBits(1), 0, FloatBits(1)});
                Methods(e, 0x1880, {FloatBits(float(v)), FloatBits(0.5f)});
            }
            Methods(e, 0x17FC, {0});
            words = (e.Here() - main) / 4;
            if (e.Here() - main + (e.Here() - before) > kBuffer) break;
        }
    }
};
Setup* g_setup = nullptr;

void WalkWhole(const Setup& s) {
    std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
    d3d::g_walk = s.main;
    kernel::Put32(mem::Base(), d3d::kPutPointer, s.main + 4 * s.words);
    d3d::Walk(s.main + 4 * s.words);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_WalkMixedBuffer(benchmark::State& state) {
    Setup& s = *g_setup;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) WalkWhole(s);
    s.walk_ns_per_word = Seconds(start) * 1e9 / double(state.iterations()) / s.words;
    state.counters["methods/s"] =
        benchmark::Counter(double(s.methods) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkMixedBuffer);

// The walk every Direct3D replacement makes when the game has written nothing new.
void BM_EmptyWalk(benchmark::State& state) {
    Setup& s = *g_setup;
    WalkWhole(s);
    for (auto _ : state) d3d::FlushPending();
}
BENCHMARK(BM_EmptyWalk);

void BM_ReferenceReadWords(benchmark::State& state) {
    Setup& s = *g_setup;
    const uint8_t* base = mem::Base();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < s.words; ++i) sum += kernel::Get32(base, s.main + 4 * i);
        benchmark::DoNotOptimize(sum);
    }
    s.reference_ns_per_word = Seconds(start) * 1e9 / double(state.iterations()) / s.words;
}
BENCHMARK(BM_ReferenceReadWords);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!mem::Init()) return 1;
    kernel::g_base = mem::Base();
    Setup setup;
    g_setup = &setup;
    setup.main = mem::AllocContiguous(kBuffer, 0, 0xFFFFFFFF, 4096);
    if (setup.main == 0) return 1;
    setup.Fill();
    d3d::g_scratch_push = setup.main;
    d3d::g_scratch_size = kBuffer;
    d3d::g_backend = &setup.backend;
    std::printf("buffer: %u words, %llu methods per walk\n", setup.words,
                static_cast<unsigned long long>(setup.methods));
    benchmark::RunSpecifiedBenchmarks();
    if (setup.walk_ns_per_word > 0 && setup.reference_ns_per_word > 0)
        std::printf("walk %.2f ns per word, reference loop %.3f ns per word; ratio %.1f (walk / reference)\n",
                    setup.walk_ns_per_word, setup.reference_ns_per_word,
                    setup.walk_ns_per_word / setup.reference_ns_per_word);
    benchmark::Shutdown();
    return 0;
}
