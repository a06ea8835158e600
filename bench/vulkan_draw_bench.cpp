// Draws per second through the Vulkan backend on Mesa's software GPU: a small list draw whose
// state did not change (kept and joined into the open run), the same draw with its state
// changed (the full path: targets, shader and pipeline look-ups, constants, one draw), and a
// strip that is kept but never joins. The reference is gpu::Assemble of the same draw, which
// every draw does: the ratios are what recording adds on top of reading the vertices. The
// submissions that keep the upload ring from filling are left out of the timing.
// The program starts an X server of its own and points the Vulkan loader at lavapipe.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/lavapipe_window.h"
#include "bench/ratios.h"
#include "core/gpu/draws/assemble.h"
#include "core/gpu/records/factory.h"
#include "core/gpu/records/methods.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/shell/title/titleinfo.h"
#include "tests/runtime/vulkan/vulkan_backend_probe.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

namespace app {
const TitleInfo kGame = [] {
    TitleInfo title;
    title.short_name = "vulkanbench";
    return title;
}();
}  // namespace app

namespace {

struct Vertex {
    float x, y, z, rhw;
    uint32_t colour;
};

struct Setup {
    std::unique_ptr<gpu::Backend> backend;
    std::unique_ptr<gpu::VulkanBackendProbe> b;
    std::unique_ptr<gpu::State> state;
    gpu::Assembled assembled;
};
Setup* g = nullptr;

constexpr uint32_t kDrawsPerFlush = 4096;

// Keeps the upload ring from filling: every few thousand draws the work is submitted, outside
// the timing (the software GPU's drawing is not what is measured here).
void Every(benchmark::State& state, uint64_t i) {
    if (i % kDrawsPerFlush != kDrawsPerFlush - 1) return;
    state.PauseTiming();
    g->b->Flush();
    state.ResumeTiming();
}

void Rate(benchmark::State& state) {
    state.counters["draws/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same draw again and again with the state unchanged: kept, and joined when a list.
void KeptDraws(benchmark::State& state, uint32_t primitive) {
    uint64_t i = 0;
    g->b->Changed(true);
    g->b->Draw(*g->state, primitive, 0, 6, nullptr);
    for (auto _ : state) {
        g->b->Changed(false);
        g->b->Draw(*g->state, primitive, 0, 6, nullptr);
        Every(state, i++);
    }
    g->b->Flush();
    Rate(state);
}

void BM_KeptListDraw(benchmark::State& state) { KeptDraws(state, 5); }
BENCHMARK(BM_KeptListDraw);

void BM_KeptStripDraw(benchmark::State& state) { KeptDraws(state, 6); }
BENCHMARK(BM_KeptStripDraw);

void BM_ChangedListDraw(benchmark::State& state) {
    uint64_t i = 0;
    for (auto _ : state) {
        g->b->Changed(true);
        g->b->Draw(*g->state, 5, 0, 6, nullptr);
        Every(state, i++);
    }
    g->b->Flush();
    Rate(state);
}
BENCHMARK(BM_ChangedListDraw);

void BM_ReferenceAssemble(benchmark::State& state) {
    for (auto _ : state) {
        const bool ok = gpu::Assemble(*g->state, 5, 0, 6, nullptr, g->assembled, false);
        benchmark::DoNotOptimize(ok);
    }
    Rate(state);
}
BENCHMARK(BM_ReferenceAssemble);

bool Prepare() {
    if (!bench_window::Open("vulkan draw bench")) return false;
    g = new Setup;
    g->backend = gpu::CreateBackend(640, 480);
    if (!g->backend) return false;
    g->b = std::make_unique<gpu::VulkanBackendProbe>(static_cast<gpu::VulkanBackend&>(*g->backend));

    const vulkan_test::GuestSurface s = vulkan_test::MakeSurface(640, 480);
    const uint32_t block = 0x84000000;
    if (!mem::Commit(block, 0x2000)) return false;
    const Vertex vertices[6] = {{10, 10, 0.5f, 1, 0xFF808080}, {20, 10, 0.5f, 1, 0xFF808080},
                                {10, 20, 0.5f, 1, 0xFF808080}, {20, 10, 0.5f, 1, 0xFF808080},
                                {20, 20, 0.5f, 1, 0xFF808080}, {10, 20, 0.5f, 1, 0xFF808080}};
    const uint32_t header[5] = {1, block + 0x1000 - mem::kPhysicalWindow, 0, 0, 0};
    std::memcpy(mem::Base() + block, header, sizeof header);
    std::memcpy(mem::Base() + block + 0x1000, vertices, sizeof vertices);
    g->state = std::make_unique<gpu::State>();
    g->state->render_target = s.surface;
    g->state->vertex_shader_handle = 0x004 | 0x040;
    g->state->streams[0] = {block, sizeof(Vertex), 0};
    g->state->methods[gpu::method::kColourMask / 4] = 0x01010101;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Prepare()) {
        std::fprintf(stderr, "vulkan_draw_bench: no Vulkan backend on lavapipe\n");
        bench_window::Close();
        return 1;
    }
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"BM_KeptListDraw", "BM_ReferenceAssemble", 0},
                    {"BM_KeptStripDraw", "BM_ReferenceAssemble", 0},
                    {"BM_ChangedListDraw", "BM_ReferenceAssemble", 0}});
    const gpu::VulkanBackendProbe::DrawCounts& c = g->b->counts;
    std::printf("draws %llu: %llu full path, %llu kept, %llu joined into %llu runs\n",
                (unsigned long long)c.draws, (unsigned long long)c.slow,
                (unsigned long long)c.fast, (unsigned long long)c.joined,
                (unsigned long long)c.runs);
    g->backend.reset();
    bench_window::Close();
    return 0;
}
