// The menus' capture hooks on the drawing thread while the pad hook polls on another and the
// wheel and pause stamps arrive from a third, on the steady clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app/settings.h"
#include "runtime/game/menus/menu_mouse.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/menu_fakes.h"
#include "tests/runtime/game/menu_mouse_kit.h"

namespace {

TEST(MenuThreads, HooksAndPadHookMeetOnlyThroughTheirLocks) {
    guest_kit::Guest guest;
    app::Settings settings;
    settings.aspect = "4:3";
    app::SetForTest(settings);
    menu_fakes::g_mouse = {};
    menu_fakes::g_mouse.x = 320;
    menu_fakes::g_mouse.y = menu_kit::ItemY(3);
    menu_kit::Fake fake(guest);
    fake.pause = true;
    menus::SetClock(-1);

    std::atomic<bool> done{false};
    std::atomic<int> pressed{0};
    std::thread poller([&] {
        while (!done) {
            input::Pad pad;
            menus::Pad(0, pad);
            if (pad.buttons != 0 || pad.analog[0] != 0) ++pressed;
        }
    });
    std::thread stamps([&] {
        while (!done) {
            menus::Wheel(120);
            menus::Paused();
            std::this_thread::yield();
        }
    });
    // The presses follow the steady clock, so the menu is drawn until the pad hook has pressed
    // at least once (the bound only keeps a broken hook from hanging the test).
    for (int i = 0; i < 400 || (pressed.load() == 0 && i < 400000); ++i) {
        fake.list = (i / 50) % 2 == 0;
        fake.Draw();
    }
    done = true;
    poller.join();
    stamps.join();
    EXPECT_GT(pressed.load(), 0) << "the pad hook pressed while the menu was drawn";
    EXPECT_EQ(menus::Shown().count, fake.count);
}

}  // namespace
