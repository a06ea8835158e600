#pragma once
// Which shaders a draw runs, and the vertex entry and key of its vertex shader.

#include <cstdint>

#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// A draw runs a guest vertex program when the handle names a shader (bit 0) with program
// words; otherwise the fixed-function stage, whose description travels in fixed_key. Small
// flat: not points, fewer than 7 vertices, depth test off (render state 143).
void ClassifyShaders(const State& state, const Assembled& assembled, uint32_t count,
                     ShaderChoice& choice);

// The vertex entry of the draw's vertex shader (shading row 0; the caller sets the row).
shaderlog::VertexEntry MakeVertexEntry(const State& state, const Assembled& assembled,
                                       const ShaderChoice& choice);

// The 64-bit key of the draw's vertex shader: the hash of its entry.
uint64_t VertexKey(const State& state, const Assembled& assembled, const ShaderChoice& choice);

}  // namespace gpu
