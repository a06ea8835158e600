#pragma once
// Guest surface formats and sizes, as the Xbox's Direct3D resource headers give them.

#include <cstdint>

#include "core/gpu/gpu_state.h"

namespace gpu {

// The linear (unswizzled) form of a colour format: a render target's pixels are stored in rows.
// Formats that are linear already, or that have no linear form, come back unchanged.
uint32_t LinearColorFormat(uint32_t format);
// The same for the depth-stencil formats (D24S8 0x2A -> 0x2E, F24S8 0x2B -> 0x2F, D16 0x2C ->
// 0x30, F16 0x2D -> 0x31).
uint32_t LinearDepthFormat(uint32_t format);

// The surface's size in pixels: from the size word of a linear surface, else from the
// power-of-two sizes in the format word; 0 x 0 for no surface.
void SurfaceSize(const Surface& surface, uint32_t& width, uint32_t& height);

}  // namespace gpu
