// Stand-ins for the draw facts whose enhancements are not written yet: no sprite substitution,
// no tessellation, no surface-depth pass, no fur shells and no screen-space detection. Each is
// weak, so the module that owns it replaces it at link time.
#include "core/gpu/draws/draw_facts.h"

#define PENDING [[gnu::weak]]

namespace gpu {

PENDING float g_surface_depth = 0.5f;
PENDING bool FixedSprite(const State&, uint32_t) { return false; }
PENDING void SpriteStage(State&) {}
PENDING void WatchDraw(const State&, uint32_t, uint32_t, const uint8_t*) {}
PENDING bool TessellatedDraw(const State&, uint32_t) { return false; }
PENDING bool SurfaceDepth(const State&, uint32_t, uint32_t, const uint8_t*) { return false; }
PENDING float ShadingBefore(uint32_t) { return -1.0f; }
PENDING int32_t PositionWSource(const std::vector<uint32_t>&) { return -2; }
PENDING bool ScreenSpace(const State&, const Assembled&, int32_t) { return false; }

}  // namespace gpu
