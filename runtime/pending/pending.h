// Runtime services that the shell and the Direct3D layer call but whose own files are not in
// the tree yet: the game-specific switches, the sound layer's hooks, the renderer's diagnostic
// flags and two gpu core operations. pending.cpp gives each a minimal weak definition so the game
// program links and starts; a real definition replaces it at link time, and then the
// declaration here moves to its owner's header and the stand-in is deleted.
//
// pending.cpp is compiled into the Game executable only (see title/CMakeLists.txt).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Game-specific switches.
namespace povcam {
extern bool g_allow_toggle;
extern int g_look_speed;
}  // namespace povcam

// Whether the environment variable XBE_PERF is present (read once): the performance timers and
// their log lines depend on it.
namespace diag {
bool Perf();
}  // namespace diag

// Renderer diagnostics the shell's F3 and F4 keys ask for.
namespace gpu {
extern std::atomic<bool> g_capture;
extern std::atomic<bool> g_record_dump;
}  // namespace gpu

// The threaded backend: records the Direct3D layer's calls and replays them on the render
// thread into inner. The stand-in hands inner back unwrapped.
namespace gpu {
class Backend;
std::unique_ptr<Backend> CreateThreadedBackend(std::unique_ptr<Backend> inner);
}  // namespace gpu
