#pragma once
// The game's pixel shader constants as the combiner sees them: each combiner stage's two
// factor registers and the final combiner's two take the constant the definition maps to them.

#include <cstdint>

#include "runtime/d3d/gpu_state.h"

namespace gpu {

// Copies pixel constants first to first + count - 1, as colours, into the factor registers of
// the current pixel shader's definition that map to them (method registers 0xA60 and 0xA80 per
// stage, 0x1E20 and 0x1E24 for the final combiner). Nothing without a game pixel shader.
void ApplyPixelConstants(State& state, uint32_t first, uint32_t count);

}  // namespace gpu
