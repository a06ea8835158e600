#pragma once
// The extra shader stages: the point-sprite geometry shader and the tessellation pass-through
// of a shading row.

#include <cstdint>
#include <string>

namespace gpu {

// One geometry shader for every point draw: each point becomes a screen-aligned square of the
// vertex's point size (in guest pixels, times the point scale); a point-sprite draw (ptc.y)
// gets texture coordinates 0-1 across, others keep the vertex's.
const std::string& PointHlsl();

// Hull ("hs") and domain ("ds") shaders for the patches of a shading row: triangles passed
// through unsubdivided.
std::string TessHlsl(uint32_t row);

}  // namespace gpu
