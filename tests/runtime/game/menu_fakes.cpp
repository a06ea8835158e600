/*
 * Answers the shell's key, cursor and focus queries from the shared g_mouse record and gives the
 * Direct3D layer one function-local state and lock, so a test steers them by writing g_mouse and
 * that state.
 */
#include "tests/runtime/game/menu_fakes.h"

#include <mutex>

#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/shell/window/game_main.h"

namespace menu_fakes {
Mouse g_mouse;
}

namespace app {
bool KeyDown(int vk) { return vk == 1 && menu_fakes::g_mouse.down; }
bool Cursor(float& x, float& y, float& w, float& h) {
    const auto& m = menu_fakes::g_mouse;
    // When the pointer is outside the window the call returns false and leaves all four outputs as
    // they were.
    if (!m.inside) return false;
    x = m.x;
    y = m.y;
    w = m.window_w;
    h = m.window_h;
    return true;
}
bool Background() { return menu_fakes::g_mouse.background; }
}  // namespace app

namespace d3d {
gpu::State& State() {
    static gpu::State state;
    return state;
}
RecursiveLock& Lock() {
    static RecursiveLock lock;
    return lock;
}
void FlushPending() {}
}  // namespace d3d
