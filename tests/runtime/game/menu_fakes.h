// Stand-ins for the shell's mouse and window and the Direct3D layer's state, which the menus'
// mouse control reads; a test sets them as the player and the game would.
#pragma once

#include <atomic>

namespace menu_fakes {

struct Mouse {
    float x = 0, y = 0;
    float window_w = 640, window_h = 480;
    bool inside = true;
    bool down = false;
    bool background = false;
};
// Read by app::Cursor, app::KeyDown(1) and app::Background; set only while no pad hook runs.
extern Mouse g_mouse;

}  // namespace menu_fakes
