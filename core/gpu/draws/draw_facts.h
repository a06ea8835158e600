#pragma once
// Facts the renderer asks of a draw before it records it: the point-sprite substitution, the
// tessellated and surface-depth enhancements, whether a draw is drawn in screen space, the
// fur shells' previous value, the guest program a draw runs, and the count of draws the
// renderer had to drop, by reason.

#include <cstdint>
#include <vector>

#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// A point draw that the fixed-function stage must draw as textured sprites
// (core/gpu/facts/sprites.cpp).
bool FixedSprite(const State& state, uint32_t primitive);
// Changes a copy of the state so that the sprite draw can be drawn by the ordinary path.
void SpriteStage(State& state);
// Sees each real draw (not those of an in-between picture): counted for the performance report
// (core/gpu/facts/draw_watch.cpp).
void WatchDraw(const State& state, uint32_t first, uint32_t count, const uint8_t* indices);
// Draws that a device with tessellation draws as patches: the chip's quad primitives
// (core/gpu/facts/tessellation.cpp).
bool TessellatedDraw(const State& state, uint32_t primitive);
// A blended draw over a surface whose depth an extra depth-only pass should write
// (core/gpu/facts/surface_depth.cpp).
bool SurfaceDepth(const State& state, uint32_t first, uint32_t count, const uint8_t* indices);
// The alpha threshold of that depth pass.
extern float g_surface_depth;
// The shell value of the previous draw of a shading row in this frame (or in this in-between
// picture); negative = none (core/gpu/facts/shell_values.cpp).
float ShadingBefore(uint32_t row);
// Where a vertex program's position w comes from: a constant register, -1 = per vertex,
// -2 = unknown (core/gpu/facts/screen_space.cpp).
int32_t PositionWSource(const std::vector<uint32_t>& program);
// The draw is drawn in screen space (a 2D draw) rather than through a 3D projection.
bool ScreenSpace(const State& state, const Assembled& assembled, int32_t w_source);

// The program id of the state's vertex shader, computed from its words the first time.
void EnsureProgramHash(const State& state);
// The guest program words the draw runs; empty for the fixed-function stage.
const std::vector<uint32_t>& DrawProgram(const State& state, const ShaderChoice& choice);

// Drops a draw that cannot be drawn: counted by reason, the first few of each logged.
void CountedSkip(const State& state, const char* reason);
// How many draws were dropped for this reason in this process.
uint64_t SkippedDraws(const char* reason);

}  // namespace gpu
