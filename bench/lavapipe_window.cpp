/*
 * Sets up and tears down the benchmark window. Open runs its steps in order and records in
 * file-scope flags which ones succeeded. Close undoes the overlay context and removes the cache
 * folder only when those flags show they were made, so it may follow an Open that failed partway.
 */
#include "bench/lavapipe_window.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/app/settings.h"
#include "runtime/shell/window/shell_state.h"
#include "tests/runtime/vulkan/vulkan_guest.h"

namespace bench_window {
namespace {

// mkdtemp rewrites the trailing X's in place, so this is a writable array that afterwards holds
// the made folder's path.
char g_cache[] = "/tmp/vulkan-bench-XXXXXX";
bool g_cache_made = false;
bool g_overlay = false;

}  // namespace

bool Open(const char* title) {
    // Overwrite flag 0: a value already in the environment wins.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    setenv("SDL_VIDEO_DRIVER", "x11", 0);
    // The shader record goes to a folder of the program's own.
    if (mkdtemp(g_cache) == nullptr) return false;
    g_cache_made = true;
    // Overwrite flag 1, so the cache always lands in the fresh folder.
    setenv("XDG_CACHE_HOME", g_cache, 1);
    if (!vulkan_test::StartOwnDisplay()) return false;
    if (!SDL_Init(SDL_INIT_VIDEO)) return false;
    SDL_Window* window = SDL_CreateWindow(title, 640, 480, SDL_WINDOW_VULKAN);
    if (window == nullptr) return false;
    app::shell::g_window = window;
    ImGui::CreateContext(nullptr);
    // No imgui.ini: nothing a test or benchmark runs writes into the folder it runs from.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL3_InitForVulkan(window);
    // Set only after both overlay calls, so Close shuts down only a context that exists.
    g_overlay = true;
    app::Settings settings;
    settings.display_mode = 2;
    settings.width = 640;
    settings.height = 480;
    settings.shader_warmup = false;
    app::SetForTest(settings);
    return true;
}

void Close() {
    if (g_overlay) {
        ImGui_ImplSDL3_Shutdown();
        ImGui::DestroyContext(nullptr);
        g_overlay = false;
    }
    vulkan_test::StopOwnDisplay();
    std::error_code ignored;
    // The error_code overload reports failure instead of throwing during teardown.
    if (g_cache_made) std::filesystem::remove_all(g_cache, ignored);
    g_cache_made = false;
}

}  // namespace bench_window
