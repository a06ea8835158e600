// Draw submission: every draw of the Direct3D layer ends here. Draws are dropped without a
// backend and while hidden; otherwise the backend draws with the live state.
#include "runtime/d3d/gfxhle_walk.h"

namespace d3d {

void BackendDraw(uint32_t prim, uint32_t first, uint32_t count, const uint16_t* indices) {
    if (!g_backend || g_hidden.load()) return;
    g_backend->Draw(State(), prim, first, count, reinterpret_cast<const uint8_t*>(indices));
}

}  // namespace d3d
