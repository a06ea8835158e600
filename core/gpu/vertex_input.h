#pragma once
// What a draw reads of its vertex streams.

#include <cstdint>

#include "runtime/d3d/gpu_state.h"

namespace gpu {

// Bit s set when the draw reads vertex stream s: the streams named by the attributes of the
// state's vertex shader (or of the layout made for its FVF code). 0 without a vertex shader.
uint32_t StreamsRead(const State& state);

}  // namespace gpu
