// Reads cases of the menus' screen geometry from standard input, one per line, and prints what
// the pad hook computes for them, for the Python check beside it:
//   in:  window_w window_h mouse_x mouse_y aspect_w aspect_h frame_w frame_h composite[16]
//        quad_count (x y z u v) x 4 x quad_count point_x point_y
//   out: in frame_x frame_y | sx sy or "behind", for quad 0's four vertices | found u v quad
#include <cstdio>
#include <iostream>
#include <string>

#include "core/app/settings.h"
#include "core/mem/mem.h"
#include "runtime/game/menus/menu_mouse.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/menu_fakes.h"
#include "tests/runtime/game/menu_mouse_kit.h"

int main() {
    guest_kit::Guest guest;
    menu_kit::Fake fake(guest);  // the device and its render target
    const uint32_t surface = guest.Read32(guest.Read32(menu_kit::kDevice) + 0x1A14);
    auto& mouse = menu_fakes::g_mouse;
    float aw, ah, fw, fh;
    while (std::cin >> mouse.window_w >> mouse.window_h >> mouse.x >> mouse.y >> aw >> ah >> fw >> fh) {
        app::Settings settings;
        settings.aspect = std::to_string(int(aw)) + ":" + std::to_string(int(ah));
        app::SetForTest(settings);
        guest.Write32(surface + 0x10, uint32_t(fw - 1) | uint32_t(fh - 1) << 12);
        menus::List list;
        for (auto& row : list.composite)
            for (float& f : row) std::cin >> f;
        std::cin >> list.quad_count;
        for (int q = 0; q < list.quad_count; ++q)
            for (auto& p : list.quads[q]) std::cin >> p.x >> p.y >> p.z >> p.u >> p.v;
        float px, py;
        std::cin >> px >> py;

        float x = -1, y = -1, wx = 0, wy = 0, w = 640, h = 480;
        const bool in = menus::CursorInFrame(x, y, wx, wy, w, h);
        std::printf("%d %.6g %.6g |", in ? 1 : 0, x, y);
        for (const auto& p : list.quads[0]) {
            float sx, sy;
            if (menus::Project(list, p, fw, fh, sx, sy)) std::printf(" %.6g %.6g", sx, sy);
            else std::printf(" behind");
        }
        float u = 0, v = 0;
        int quad = -1;
        const bool found = menus::InTexture(list, px, py, fw, fh, u, v, quad);
        std::printf(" | %d %.6g %.6g %d\n", found ? 1 : 0, u, v, quad);
    }
    return 0;
}
