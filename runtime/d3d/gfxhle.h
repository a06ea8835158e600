#pragma once
// The Direct3D layer's live graphics state and the one lock that guards it.

#include <mutex>

#include "runtime/d3d/gpu_state.h"

namespace d3d {

// The layer's single gpu::State, built as the default image when the program starts. Read and
// written only while Lock() is held.
gpu::State& State();

// The layer's recursive mutex: held by the replacements and the push-buffer walk, and by any
// code outside the layer that reads State().
std::recursive_mutex& Lock();

}  // namespace d3d
