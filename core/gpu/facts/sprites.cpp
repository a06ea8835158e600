// Point sprites of the fixed-function stage.
//
// Choices made here:
// - A draw is a fixed-function point sprite when it draws points, the chip's point-sprite switch
//   is on, and no vertex program of the game places the vertices. The host has no such sprites:
//   its points are single squares without texture coordinates across them. The renderer draws
//   every point as a square made by its geometry stage, and gives the square texture
//   coordinates 0 to 1 across only for a draw on the substituted copy of the state.
// - SpriteStage changes that copy so the square is drawn whole: culling off (the square's
//   winding is the geometry stage's, not the game's, so the game's cull mode must not drop it)
//   and the solid fill mode (a wireframe fill would draw the square's outline and diagonal,
//   which the chip never shows for a sprite). Everything else (textures, combiners, blending,
//   the point size) stays as the game set it.
#include "core/gpu/facts/sprites.h"

#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/records/methods.h"

namespace gpu {

namespace {

bool HasProgram(const State& state) {
    return (state.vertex_shader_handle & 1) && state.vertex_shader &&
           !state.vertex_shader->program.empty();
}

void SetMethod(State& state, uint32_t m, uint32_t value) {
    state.methods[m / 4] = value;
    state.method_dirty |= uint64_t(1) << ((m / 4) / kMethodsPerChunk);
}

}  // namespace

bool FixedSprite(const State& state, uint32_t primitive) {
    return primitive == kPoints && method::Read(state, sprite::kPointSpriteEnable) != 0 &&
           !HasProgram(state);
}

void SpriteStage(State& state) {
    SetMethod(state, method::kCullEnable, 0);
    SetMethod(state, method::kFrontPolygonMode, sprite::kFillSolid);
}

}  // namespace gpu
