// The post-processing chain per frame on Mesa's software GPU: ambient occlusion (four passes),
// SMAA (three passes), SMAA with the grade pass, each recorded and waited for, against one
// full-screen blit of the same 640 x 480 picture recorded and waited for the same way.
#include "bench/ratios.h"
#include "tests/runtime/vulkan/vulkan_fixture.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

#include "core/gpu/draws/change.h"

#include <cstring>

namespace {

using gpu::VulkanBackend;
using gpu::VulkanBackendProbe;

constexpr uint32_t kW = 640, kH = 480;

struct Setup {
    std::unique_ptr<gpu::Backend> backend;
    std::unique_ptr<VulkanBackendProbe> b;
    gpu::Target* target = nullptr;
    std::shared_ptr<gpu::Image> copy, depth;
};
Setup* g = nullptr;

bool Begin() {
    setenv("SDL_VIDEO_DRIVER", "x11", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    if (!vulkan_test::StartOwnDisplay()) return false;
    if (!SDL_Init(SDL_INIT_VIDEO)) return false;
    SDL_Window* window = SDL_CreateWindow("post bench", kW, kH, SDL_WINDOW_VULKAN);
    if (window == nullptr) return false;
    app::shell::g_window = window;
    ImGui::CreateContext(nullptr);
    // No imgui.ini: nothing a test or benchmark runs writes into the folder it runs from.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL3_InitForVulkan(window);
    static xiso_test::TempDir temp;
    setenv("XDG_CACHE_HOME", (temp.path() / "cache").c_str(), 1);
    logx::Init(temp.path(), "bench", false);
    app::Settings settings;
    settings.display_mode = 2;
    settings.width = kW;
    settings.height = kH;
    app::SetForTest(settings);
    g = new Setup;
    g->backend = gpu::CreateBackend(kW, kH);
    if (!g->backend) return false;
    g->b = std::make_unique<VulkanBackendProbe>(static_cast<VulkanBackend&>(*g->backend));
    const vulkan_test::GuestSurface s = vulkan_test::MakeSurface(kW, kH);
    g->target = g->b->EnsureTarget(s.surface, false);
    if (g->target == nullptr) return false;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            s.Set(x, y, ((x / 7 + y / 5) & 1) ? 0xFFE0C0A0u : 0xFF203040u);
    gpu::MarkDirty(s.header);
    g->b->LatchCpuWrite(*g->target);
    g->b->UploadTarget(*g->target, s.surface);
    gpu::ImageSpec spec;
    spec.format = VK_FORMAT_B8G8R8A8_UNORM;
    spec.width = kW;
    spec.height = kH;
    spec.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    g->copy = g->b->NewImage(spec);
    spec.format = VK_FORMAT_R32_SFLOAT;
    spec.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    g->depth = g->b->NewImage(spec);
    g->b->Flush();
    return g->copy && g->depth;
}

void Use(bool smaa, uint32_t grain) {
    app::Settings settings;
    settings.display_mode = 2;
    settings.width = kW;
    settings.height = kH;
    settings.smaa = smaa;
    settings.film_grain = grain;
    settings.chromatic_aberration = grain;
    app::SetForTest(settings);
}

void BM_Reference_Blit(benchmark::State& state) {
    for (auto _ : state) {
        g->b->Transition(*g->target->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        g->b->BlitInto(g->copy, g->target->image->view, gpu::BlitOptions{});
        g->b->Flush();
    }
}

void Chain(benchmark::State& state, bool smaa, uint32_t grain) {
    Use(smaa, grain);
    for (auto _ : state) {
        g->b->post_applied = g->b->occlusion_applied = false;
        g->b->ApplyPost(*g->target);
        g->b->Flush();
    }
}
void BM_Smaa(benchmark::State& state) { Chain(state, true, 0); }
void BM_SmaaGrade(benchmark::State& state) { Chain(state, true, 40); }

const float kConstants[20] = {1.0f / kW, 1.0f / kH, 30, 0.5f, kW, kH, 1.001f, -1.001f,
                              kW / 2.0f, -(kH / 2.0f), kW / 2.0f, kH / 2.0f,
                              1, 0, 0, 0, 1.3f, 0, 0, 0};

// Every program compiled and every image made before anything is timed.
void WarmUp() {
    for (const bool smaa : {true, false}) {
        Use(smaa, 40);
        g->b->post_applied = g->b->occlusion_applied = false;
        g->b->ApplyPost(*g->target);
    }
    g->b->OcclusionPasses(*g->target, *g->depth, 0, kConstants);
    g->b->Flush();
}

void BM_Occlusion(benchmark::State& state) {
    for (auto _ : state) {
        g->b->OcclusionPasses(*g->target, *g->depth, 0, kConstants);
        g->b->Flush();
    }
}

BENCHMARK(BM_Reference_Blit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Smaa)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmaaGrade)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Occlusion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!Begin()) {
        std::printf("vulkan_post_bench: no display or no Vulkan device; nothing measured\n");
        vulkan_test::StopOwnDisplay();
        return 0;
    }
    WarmUp();
    bench_ratios::Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print({{"BM_Smaa/real_time", "BM_Reference_Blit/real_time", 0},
                    {"BM_SmaaGrade/real_time", "BM_Reference_Blit/real_time", 0},
                    {"BM_Occlusion/real_time", "BM_Reference_Blit/real_time", 0}});
    delete g;
    vulkan_test::StopOwnDisplay();
    return 0;
}
