// Stand-ins for gpu core operations whose modules are not written yet: frame interpolation and
// the shading rows' replay switch. With them every replayed draw is drawn as recorded, which is
// what a frame without a match in the previous one gets anyway. Each is weak, so the module
// that owns it replaces it at link time (and tests replace them with scripted ones).
#include "core/gpu/interp.h"
#include "core/gpu/shading.h"

#define PENDING [[gnu::weak]]

namespace gpu {

PENDING void ShadingReplay(bool, float) {}

namespace interp {

PENDING Tag g_draw_tag;
PENDING void MoveRing(uint32_t, uint32_t, uint32_t, uint32_t) {}
PENDING bool Tracing() { return false; }
PENDING bool Recording() { return false; }
PENDING void Draw(const State&, bool, const Tag&, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
PENDING void Presented(uint32_t) {}
PENDING void Match() {}
PENDING void BeginPass(float) {}
PENDING void EndPass(uint32_t) {}
PENDING void EndFrame() {}
PENDING void CheckVertices(uint32_t, const State&, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
PENDING Blended Blend(uint32_t, float, State&, Undo&) { return {}; }
PENDING bool MoveVertices(uint32_t, float, const Blended&, State&, uint32_t&, Undo&) {
    return false;
}
PENDING bool Hidden(const Blended& blended) { return blended.hidden; }

}  // namespace interp
}  // namespace gpu
