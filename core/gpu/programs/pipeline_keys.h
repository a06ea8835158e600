#pragma once
// The fixed-function parts of a pipeline key, from the chip's method registers: blending and
// colour writes, depth and stencil, culling, fill mode and depth bias. Each fills only its own
// fields of a key the caller zeroed.

#include "core/gpu/programs/keys.h"
#include "core/gpu/records/records.h"
#include "core/gpu/gpu_state.h"

namespace gpu {

// Blend enable, source and destination factors, equation (guest values) and the colour write
// mask in the renderer's bit order (1 red, 2 green, 4 blue, 8 alpha).
void KeyBlend(const State& state, PsoKey& key);

// Depth test, write and compare; stencil test, compare, masks and operations. Called only when
// a depth target is bound. Depth writes need the depth test on, as on the chip.
void KeyDepthStencil(const State& state, const Assembled& assembled, PsoKey& key);

// Cull enable and front face (a chip that culls front faces gets the front face swapped, since
// the renderer always culls back faces), fill mode, and the depth bias of the primitive's class.
void KeyRasterizer(const State& state, const Assembled& assembled, PsoKey& key);

}  // namespace gpu
