// What the texture cache costs a draw: binding four stages whose textures are cached and were
// checked in this frame (the path of every draw after the first), and binding them at their
// first use in a frame (one memory signature per texture), each against the least any lookup
// does: reading the four texture headers (gpu::Describe). No GPU is needed: the cached entries
// stand in for decoded images, and the textures' memory does not change, so nothing uploads.

#include <benchmark/benchmark.h>

#include "bench/ratios.h"

#include "core/gpu/draws/change.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/textures/textures.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/vulkan/textures/vulkan_texture_plan.h"
#include "tests/runtime/vulkan/vulkan_backend_probe.h"

#include <cstring>
#include <memory>

// The game program's title record, which the renderer's objects refer to.
namespace app {
const TitleInfo kGame = [] {
    TitleInfo title;
    title.short_name = "texturebench";
    return title;
}();
}  // namespace app

namespace {

struct Setup {
    std::unique_ptr<gpu::VulkanBackend> backend = std::make_unique<gpu::VulkanBackend>();
    gpu::VulkanBackendProbe probe{*backend};
    std::unique_ptr<gpu::State> state = std::make_unique<gpu::State>();
};

// Four 256 x 256 A8R8G8B8 textures (256 KiB each) in guest memory, in the cache as checked.
Setup* Ready() {
    static Setup* setup = [] {
        if (!mem::Init()) return static_cast<Setup*>(nullptr);
        kernel::g_base = mem::Base();
        auto* s = new Setup;
        for (int stage = 0; stage < 4; ++stage) {
            const uint32_t block = mem::AllocContiguous(0x1000 + (256 << 10), 0, 0x0FFFFFFF, 4096);
            if (block == 0) return static_cast<Setup*>(nullptr);
            const uint32_t data = block + 0x1000;
            for (uint32_t i = 0; i < (256u << 10); ++i) mem::Base()[data + i] = uint8_t(i * 7);
            const uint32_t words[5] = {1, mem::PhysicalFromVirtual(data), 0,
                                       (2u << 4) | 0x06u << 8 | 1u << 16 | 8u << 20 | 8u << 24, 0};
            std::memcpy(mem::Base() + block, words, sizeof words);
            s->state->textures[stage] = block;
            gpu::TextureDesc desc;
            if (!gpu::Describe(block, desc)) return static_cast<Setup*>(nullptr);
            gpu::Tex& tex = s->probe.texture_cache[{gpu::vktex::TextureKey(desc.data, 0), 0}];
            tex.image = std::make_shared<gpu::Image>();  // stands in for the decoded image
            tex.image->format = VK_FORMAT_B8G8R8A8_UNORM;
            tex.desc = desc;
            tex.levels = desc.levels;
            const uint32_t total = gpu::TotalSize(desc);
            const uint64_t epoch = gpu::DirtyEpoch(desc.data);
            tex.signature = gpu::MemSig(desc.data, total) ^ epoch;
            tex.content = gpu::Hash(mem::Base() + desc.data, total, gpu::kHashSeed) ^ epoch;
            tex.stamp = 1;
        }
        return s;
    }();
    return setup;
}

void BM_CheckedThisFrame(benchmark::State& state) {
    Setup* s = Ready();
    if (s == nullptr) return state.SkipWithError("guest memory does not start");
    gpu::DrawTextures textures;
    for (auto _ : state) {
        s->probe.BindStageTexturesAndTargets(*s->state, textures, false);
        benchmark::DoNotOptimize(textures.views.data());
    }
}
BENCHMARK(BM_CheckedThisFrame);

void BM_FirstUseInFrame(benchmark::State& state) {
    Setup* s = Ready();
    if (s == nullptr) return state.SkipWithError("guest memory does not start");
    gpu::DrawTextures textures;
    for (auto _ : state) {
        ++s->probe.presents;  // every bind is the first of its frame
        s->probe.BindStageTexturesAndTargets(*s->state, textures, false);
        benchmark::DoNotOptimize(textures.views.data());
    }
    s->probe.presents = 0;
}
BENCHMARK(BM_FirstUseInFrame);

void BM_ReadFourHeaders(benchmark::State& state) {
    Setup* s = Ready();
    if (s == nullptr) return state.SkipWithError("guest memory does not start");
    gpu::TextureDesc desc;
    for (auto _ : state)
        for (int stage = 0; stage < 4; ++stage)
            benchmark::DoNotOptimize(gpu::Describe(s->state->textures[stage], desc));
}
BENCHMARK(BM_ReadFourHeaders);

void BM_SignFourTextures(benchmark::State& state) {
    Setup* s = Ready();
    if (s == nullptr) return state.SkipWithError("guest memory does not start");
    gpu::TextureDesc desc;
    for (auto _ : state)
        for (int stage = 0; stage < 4; ++stage) {
            gpu::Describe(s->state->textures[stage], desc);
            benchmark::DoNotOptimize(gpu::MemSig(desc.data, gpu::TotalSize(desc)));
        }
}
BENCHMARK(BM_SignFourTextures);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"BM_CheckedThisFrame", "BM_ReadFourHeaders", 0},
                    {"BM_FirstUseInFrame", "BM_SignFourTextures", 0}});
    benchmark::Shutdown();
    return 0;
}
