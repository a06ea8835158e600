// Draws per second through the Vulkan backend on Mesa's software GPU: a small list draw whose
// state did not change (kept and joined into the open run), the same draw with its state
// changed (the full path: targets, shader and pipeline look-ups, constants, one draw), and a
// strip that is kept but never joins. The reference is gpu::Assemble of the same draw, which
// every draw does: the ratios are what recording adds on top of reading the vertices. The
// submissions that keep the upload ring from filling are left out of the timing.
// Beside them, the game's memory copy of an 8 x 8 rectangle into a 640 x 480 target the GPU drew
// into, against the same copy into a target that agrees with its memory.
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
    // The copies' surfaces in guest memory, the destination's target and the guest's lists.
    vulkan_test::GuestSurface copy_from, copy_to;
    gpu::Target* copy_target = nullptr;
    uint32_t copy_rect = 0, copy_points = 0;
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

// Copies of 8 x 8 rectangles into the 640 x 480 target, each to a place of its own; before
// each the target is marked drawn (the GPU drew into it since it last agreed with its memory)
// or not. What the render thread spends on a copy is timed: a submission and wait inside the
// copy counts, the GPU's later work does not (every 20 copies the work is submitted outside the
// timing, as a frame's end would).
constexpr uint32_t kCopiesPerWait = 20;
constexpr uint32_t kCopyPlaces = 60 * 80;  // 8 x 8 places of the 480 x 640 target

void Copies(benchmark::State& state, bool drawn) {
    uint64_t i = 0;
    for (auto _ : state) {
        g->copy_target->drawn = drawn;
        const uint32_t place = uint32_t(i % kCopyPlaces);
        const uint32_t point[2] = {place % 80 * 8, place / 80 * 8};
        std::memcpy(mem::Base() + g->copy_points, point, sizeof point);
        g->b->Copy(g->copy_from.surface, g->copy_to.surface, 1, g->copy_rect, g->copy_points);
        if (++i % kCopiesPerWait == 0) {
            state.PauseTiming();
            g->b->Flush();
            state.ResumeTiming();
        }
    }
    g->b->Flush();
    state.counters["copies/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CopyIntoDrawnTarget(benchmark::State& state) { Copies(state, true); }
BENCHMARK(BM_CopyIntoDrawnTarget);

void BM_CopyIntoUndrawnTarget(benchmark::State& state) { Copies(state, false); }
BENCHMARK(BM_CopyIntoUndrawnTarget);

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

    g->copy_from = vulkan_test::MakeSurface(640, 480);
    g->copy_to = vulkan_test::MakeSurface(640, 480);
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) {
            g->copy_from.Set(x, y, 0xFF000000u | x << 12 | y);
            g->copy_to.Set(x, y, 0xFF777777u);
        }
    g->copy_target = g->b->EnsureTarget(g->copy_to.surface, false);
    if (g->copy_target == nullptr) return false;
    // Read back once, as a target the game has locked: its memory and picture agree, and the
    // last read-back's pixels are known.
    g->copy_target->drawn = true;
    g->b->Sync(g->copy_to.pixels, 640, 480);
    if (g->copy_target->drawn) return false;
    g->copy_rect = block + 0x1800;
    g->copy_points = block + 0x1810;
    const uint32_t rect[4] = {8, 8, 16, 16};
    std::memcpy(mem::Base() + g->copy_rect, rect, sizeof rect);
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
                    {"BM_ChangedListDraw", "BM_ReferenceAssemble", 0},
                    {"BM_CopyIntoDrawnTarget", "BM_CopyIntoUndrawnTarget", 1.5}});
    const gpu::VulkanBackendProbe::DrawCounts& c = g->b->counts;
    std::printf("draws %llu: %llu full path, %llu kept, %llu joined into %llu runs\n",
                (unsigned long long)c.draws, (unsigned long long)c.slow,
                (unsigned long long)c.fast, (unsigned long long)c.joined,
                (unsigned long long)c.runs);
    g->backend.reset();
    bench_window::Close();
    return 0;
}
