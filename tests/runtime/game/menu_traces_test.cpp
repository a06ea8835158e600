// The lines of XBE_TRACE_MENU_MOUSE (set, empty, by the test's environment) over the fake game
// menu: the published list, a click in the list, the prompts and the words of the pause screen.
#include <gtest/gtest.h>

#include <string>

#include "core/app/settings.h"
#include "runtime/game/menus/menu_mouse.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/menu_fakes.h"
#include "tests/runtime/game/menu_mouse_kit.h"

namespace {

using menu_fakes::g_mouse;

TEST(MenuTraces, ListClickPromptsAndWords) {
    guest_kit::Guest guest;
    app::Settings settings;
    settings.aspect = "4:3";
    app::SetForTest(settings);
    // stderr is captured across both Fakes; each expected line is searched for anywhere in the
    // log, so order and extra lines do not matter.
    testing::internal::CaptureStderr();
    {
        // A click on item 3 and then 600 ms: the list is published, the click names item 3 with
        // the cursor at 0, and the list is shown again with the cursor at 3.
        menu_kit::Fake f(guest);
        g_mouse.x = 320;
        g_mouse.y = menu_kit::ItemY(3);
        g_mouse.down = true;
        f.Frame();
        g_mouse.down = false;
        f.Run(600);
    }
    {
        // On the pause screen a click at 130, 408 gets button 0 from A's box, then hovering Yes
        // while No is lit logs a down press.
        menu_kit::Fake f(guest);
        f.list = false;
        f.pause = true;
        g_mouse.x = 130;
        g_mouse.y = 408;
        g_mouse.down = true;
        f.Frame();
        g_mouse.down = false;
        f.Run(200);
        g_mouse.x = 315;
        g_mouse.y = 208;
        f.Run(200);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    for (const char* line : {
             "menu mouse: shown, 6 items, cursor 0, 0 panel quads\n",
             "menu mouse:   3: -60.0,-10.0 to 60.0,10.0\n",
             "menu mouse: panel, 6 items, cursor 0, 1 panel quads\n",
             "menu mouse:   quad 0: -1.00,1.00,0.00 uv 0.000,0.000 on screen 0.0,0.0\n",
             "menu mouse:   quad 0: 1.00,-1.00,0.00 uv 1.000,1.000 on screen 640.0,480.0\n",
             "menu mouse:   view 1.000 0.000 0.000 0.000 | 0.000 1.000 0.000 0.000 | 0.000 0.000 1.000 0.000 | "
             "0.000 0.000 0.000 1.000\n",
             "menu mouse: click at 320,240 in the window, 320.0,240.0 of 640x480, quad 0, 0.0,0.0 in the "
             "texture, on item 3 (cursor 0)\n",
             "menu mouse: shown, 6 items, cursor 3, 1 panel quads\n",
             "colour 128.00 0.00 0.00, button 1\n",
             "menu mouse: pause click at 130.0,408.0 on button 0\n",
             "menu mouse:   A: 100.0,400.0 to 116.0,416.0, 0 ms ago\n",
             "menu mouse:   No: 300.0,230.0 to 320.0,250.0, 0 ms ago\n",
             "menu mouse: over Yes, lit 2 (Yes 16.0 high FFC0C0C0, No 20.0 high FFFFFFFF), presses down\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    // Only the tail of B's sprite line is matched: its box at 140..156 and button 1, from the red
    // texture.
    EXPECT_NE(log.find(" at 140.0,400.0 to 156.0,416.0, button 1\n"), std::string::npos) << log;
}

}  // namespace
