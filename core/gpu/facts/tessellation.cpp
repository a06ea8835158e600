// Draws drawn as patches.
//
// Choices made here:
// - The chip's quad primitives (quads and quad strips) are the ones the host has no topology
//   for: assembly splits each quad into two triangles of a list, and on a device with
//   tessellation that list is drawn as three-point patches through the tessellation stages
//   (core/gpu/hlsl/hlsl_extra.h), which hand each triangle on as it is. Every other primitive
//   is drawn with the host topology it maps to.
// - Patches never join a run of like draws, so a quad draw costs one draw call of its own; the
//   renderer only asks when the device reports tessellation, so other devices draw quads as
//   triangle lists as before.

#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/draw_facts.h"

namespace gpu {

bool TessellatedDraw(const State&, uint32_t primitive) {
    return primitive == kQuads || primitive == kQuadStrip;
}

}  // namespace gpu
