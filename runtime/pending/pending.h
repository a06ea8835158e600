// Runtime services that the shell calls but whose own files are not in the tree yet: the
// shading enhancements' switches, the game-specific switches, the sound layer's hooks and the
// renderer's diagnostic flags. pending.cpp gives each a minimal weak definition so the game
// program links and starts; a real definition replaces it at link time, and then the
// declaration here moves to its owner's header and the stand-in is deleted.
//
// pending.cpp is compiled into the Game executable only (see title/CMakeLists.txt).
#pragma once

#include <atomic>
#include <cstdint>

// Shading enhancements: they register their shading rows at start.
namespace fur {
extern bool g_shading;
void Init();
}  // namespace fur
namespace grass {
void Init();
}  // namespace grass
namespace lighting {
extern bool g_per_pixel;
void Init();
}  // namespace lighting
namespace vignette {
extern bool g_on;
}  // namespace vignette

// Game-specific switches.
namespace gameplay {
extern bool g_bat_10x_damage;
}  // namespace gameplay
namespace povcam {
extern bool g_allow_toggle;
extern int g_look_speed;
}  // namespace povcam

// Sound layer.
namespace audio {
// The game's current audio gain, multiplied into the mixer's master gain while set.
extern float (*g_title_gain)();
}  // namespace audio
namespace audiohle {
// One summary line and one line per voice, for the thread dump.
void LogState();
}  // namespace audiohle

// Renderer diagnostics the shell's F3 and F4 keys ask for.
namespace gpu {
extern std::atomic<bool> g_capture;
extern std::atomic<bool> g_record_dump;
}  // namespace gpu
