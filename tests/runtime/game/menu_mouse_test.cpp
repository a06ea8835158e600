// The mouse over the game's menus, against a fake game menu on the set clock: the presses the
// game sees, the button a prompt texture shows, and guest pointers into uncommitted memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/app/settings.h"
#include "core/features/warp.h"
#include "core/mem/mem.h"
#include "core/ui/ui.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_mouse.h"
#include "tests/core/kit/guest_kit.h"
#include "tests/runtime/game/game_bodies.h"
#include "tests/runtime/game/menu_fakes.h"
#include "tests/runtime/game/menu_mouse_kit.h"

namespace {

using menu_fakes::g_mouse;
using menu_kit::Fake;
using menu_kit::ItemY;
using menu_kit::ScreenX;

// The whole suite shares one Guest and sets 4:3 once; each table-driven test calls SetUp again
// before every case, because its cases share a single test.
class MenuMouse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        guest_ = new guest_kit::Guest;
        app::Settings settings;
        settings.aspect = "4:3";
        app::SetForTest(settings);
    }
    static void TearDownTestSuite() {
        delete guest_;
        guest_ = nullptr;
    }
    void SetUp() override {
        game_bodies::Reset();
        // Restores the 640 x 480 window with the pointer inside and no button down.
        g_mouse = {};
        ui::Close();
        warp::SetLevel(0);
        warp::SetMultiplayer(false);
    }
    static inline guest_kit::Guest* guest_ = nullptr;
};

// One frame with the left button down at the mouse's place, then released.
void Click(Fake& f) {
    g_mouse.down = true;
    // The press is seen in this one frame only, so later frames see a release and no held button.
    f.Frame();
    g_mouse.down = false;
}

void At(float x, float y) {
    g_mouse.x = x;
    g_mouse.y = y;
}

// events is the expected Follow log; chosen is the item A picks, or -1 when none is picked.
struct Case {
    const char* name;
    std::function<void(Fake&)> play;
    std::string events;
    int chosen = -1;
};

TEST_F(MenuMouse, PressesTheGameSees) {
    const Case cases[] = {
        {"resting over an item below the cursor steps down every 140 ms until it is reached",
         [](Fake& f) {
             // From cursor 0, item 3 is three steps, at 0, 140 and 280 ms; Run(600) gives 60
             // frames, more than enough.
             At(320, ItemY(3));
             f.Run(600);
         },
         "down@0 down@140 down@280"},
        {"a click on it presses A once the cursor arrives",
         [](Fake& f) {
             At(320, ItemY(3));
             // The click comes in the frame at 0 ms, but A waits until the cursor reaches 3 at 280
             // ms and comes one 140 ms step later, at 420.
             Click(f);
             f.Run(600);
         },
         "down@0 down@140 down@280 A@420", 3},
        {"an item above the cursor is walked to with up",
         [](Fake& f) {
             f.cursor = 4;
             At(320, ItemY(2));
             Click(f);
             f.Run(600);
         },
         "up@0 up@140 A@280", 2},
        {"a step the game does not follow drops the target",
         [](Fake& f) {
             // After down at 0 the cursor does not move, so the hook stops stepping.
             f.stuck = true;
             At(320, ItemY(3));
             f.Run(600);
         },
         "down@0"},
        {"a click on a greyed item presses nothing",
         [](Fake& f) {
             f.greyed = {3};
             At(320, ItemY(3));
             Click(f);
             f.Run(300);
         },
         ""},
        {"the game skipping a greyed item on the way still arrives",
         [](Fake& f) {
             // The game jumps from 1 to 3 over 2, so two downs reach the item and A follows 140 ms
             // after the second.
             f.greyed = {2};
             At(320, ItemY(3));
             Click(f);
             f.Run(600);
         },
         "down@0 down@140 A@280", 3},
        {"a click outside every item presses nothing",
         [](Fake& f) {
             // ScreenX(-120) is 20, left of the items' x range -60..60, which is 170..470 on
             // screen.
             At(ScreenX(-120), ItemY(3));
             Click(f);
             f.Run(300);
         },
         ""},
        {"wheel +240 in list mode: two steps up 140 ms apart",
         [](Fake& f) {
             f.cursor = 4;
             // With the pointer outside the window only the wheel steers; 240 is two notches of
             // 120, one step each.
             g_mouse.inside = false;
             menus::Wheel(240);
             f.Run(400);
         },
         "up@0 up@140"},
        {"wheel -120 in list mode: one step down",
         [](Fake& f) {
             g_mouse.inside = false;
             menus::Wheel(-120);
             f.Run(400);
         },
         "down@0"},
        {"a click in the pillarbox bar is outside the picture",
         [](Fake& f) {
             // At 4:3 a window 1000 wide and 480 high shows a picture 640 wide with a 180-pixel
             // bar on each side, so x 90 falls in the left bar.
             g_mouse.window_w = 1000;
             At(90, ItemY(3));
             Click(f);
             f.Run(300);
         },
         ""},
        {"the item inside the pillarboxed picture is reached",
         [](Fake& f) {
             g_mouse.window_w = 1000;
             // x 500 is picture x 320, the item's centre.
             At(180 + 320, ItemY(3));
             Click(f);
             f.Run(600);
         },
         "down@0 down@140 down@280 A@420", 3},
        {"while the overlay is open nothing is pressed; a button held past its closing is no click",
         [](Fake& f) {
             ui::Show(ui::Tab::kSettings, 0);
             At(320, ItemY(3));
             // The button goes down while the overlay is open; after it closes, hovering steps
             // from 100 ms on, but the still-held button never yields A.
             g_mouse.down = true;
             f.Run(100);
             ui::Close();
             f.Run(600);
             g_mouse.down = false;
         },
         "down@100 down@240 down@380"},
        {"the window in the background presses nothing",
         [](Fake& f) {
             g_mouse.background = true;
             At(320, ItemY(3));
             Click(f);
             menus::Wheel(120);
             f.Run(300);
         },
         ""},
        {"panel mode: wheel +240 steps left twice",
         [](Fake& f) {
             f.list = false;
             // Panel mode needs both level 29 and the panel flag; a later case drops the flag and
             // gets nothing.
             warp::SetLevel(29);
             guest_->Write32(menu_kit::kPanelFlag, 1);
             menus::Wheel(240);
             f.Run(400);
         },
         "left@0 left@140"},
        {"panel mode: a click presses A",
         [](Fake& f) {
             f.list = false;
             warp::SetLevel(29);
             guest_->Write32(menu_kit::kPanelFlag, 1);
             Click(f);
             f.Run(300);
         },
         "A@0"},
        {"level 29 without the panel flag is no menu",
         [](Fake& f) {
             f.list = false;
             warp::SetLevel(29);
             Click(f);
             f.Run(300);
         },
         ""},
        {"prompt at x 130: A's box is cut at 136",
         [](Fake& f) {
             f.list = false;
             f.pause = true;
             // x 130 is past A's sprite edge at 116 but still inside its box.
             At(130, 408);
             Click(f);
             f.Run(200);
         },
         "A@0"},
        {"prompt at x 138: B's box runs from 136",
         [](Fake& f) {
             f.list = false;
             f.pause = true;
             At(138, 408);
             Click(f);
             f.Run(200);
         },
         "B@0"},
        {"prompt at x 200: past B's label",
         [](Fake& f) {
             f.list = false;
             f.pause = true;
             // x 200 is right of B's sprite at 140..156.
             At(200, 408);
             Click(f);
             f.Run(200);
         },
         ""},
        {"hovering Yes while No is lit presses down, at most twice",
         [](Fake& f) {
             f.list = false;
             f.pause = true;
             // 315, 208 lies inside Yes (300..330 by 200..216) while No is lit; over 800 ms the
             // hook presses down only twice.
             At(315, 208);
             f.Run(800);
         },
         "down@0 down@140"},
        {"a click on No presses A",
         [](Fake& f) {
             f.list = false;
             f.pause = true;
             // Inside No's quad, 300..320 by 230..250.
             At(310, 240);
             Click(f);
             f.Run(200);
         },
         "A@0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh SetUp and a fresh Fake for each case; the new Fake's clock starts 100 s after
        // the last one's.
        SetUp();
        Fake f(*guest_);
        c.play(f);
        EXPECT_EQ(f.events, c.events);
        EXPECT_EQ(f.chosen, c.chosen);
    }
}

TEST_F(MenuMouse, QuitPromptTakesAClickOnNoOnlyWhenAskedWithin500Ms) {
    // The click frame plus Run(asked_ms - 10) leaves the clock at asked_ms: at 400 the click on No
    // is fresh and the answer is 0, at 600 it is stale and 7 passes through.
    for (const auto& [asked_ms, eax] : {std::pair{400, 0u}, std::pair{600, 7u}}) {
        SetUp();
        Fake f(*guest_);
        f.list = false;
        f.pause = true;
        At(310, 240);
        Click(f);
        f.Run(asked_ms - 10);
        EXPECT_EQ(f.QuitChoice(7), eax) << "asked at " << asked_ms << " ms";
        EXPECT_EQ(f.QuitChoice(7), 7u) << "the answer is taken once";
    }
    SetUp();
    Fake f(*guest_);
    f.list = false;
    f.pause = true;
    // A click on Yes presses A, and the quit prompt then answers 1.
    At(320, 208);
    Click(f);
    EXPECT_EQ(f.events, "A@0");
    EXPECT_EQ(f.QuitChoice(7), 1u) << "Yes";
}

TEST_F(MenuMouse, WordsThroughTheBoundVertexProgramLandOnTheScreen) {
    Fake f(*guest_);
    menus::SetClock(f.now);
    // Words are captured only after a pause stamp at the current clock.
    menus::Paused();
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        gpu::State& s = d3d::State();
        s.vertex_shader_handle = 0x11;
        // Each row is a constant register number followed by its four components.
        const float rows[][5] = {{96, 2, 0, 0, 0}, {97, 0, 3, 0, 0}, {99, 0, 0, 0, 1}, {58, 0.5f, 0.5f, 0, 0},
                                 {59, 10, 20, 0, 0}};
        for (const auto& r : rows)
            for (int i = 0; i < 4; ++i) s.vertex_constants[int(r[0])][i] = r[1 + i];
    }
    // Screen x = 2x / 1 x 0.5 + 10, y = 3y / 1 x 0.5 + 20: "Yes" at 310..340, 320..344.
    f.Word("Yes", 300, 200, 330, 216, 0xFFFFFFFF);
    // 325, 330 lies inside Yes's projected box; 305, 205 lies only inside the unprojected one,
    // which counts as no word.
    EXPECT_EQ(menus::WordAt(325, 330, f.now), 1);
    EXPECT_EQ(menus::WordAt(305, 205, f.now), 0);
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::State().vertex_constants[99][3] = 0;  // w = 0: the quad is dropped
    }
    f.Word("No", 300, 200, 330, 216, 0xFFFFFFFF);
    EXPECT_EQ(menus::Highlighted(f.now), -1) << "No has no mark while its w is 0";
    {
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::State().vertex_shader_handle = 0x40;  // a vertex format: positions are on screen
    }
    f.Word("No", 300, 400, 320, 420, 0xFFFFFFFF);
    // As drawn, 310, 410 lies inside No's 300..320 by 400..420, and WordAt returns 2 for No.
    EXPECT_EQ(menus::WordAt(310, 410, f.now), 2);
}

TEST_F(MenuMouse, ButtonFromTheTextureColours) {
    Fake f(*guest_);
    const struct {
        const char* name;
        uint16_t colour;
        bool committed;
        int button;
    } cases[] = {
        {"green", 0x07E0, true, 0}, {"red", 0xF800, true, 1},     {"blue", 0x001F, true, 2},
        {"yellow", 0xFFE0, true, 3}, {"grey", 0x8410, true, -1}, {"green, texels not committed", 0x07E0, false, -1},
    };
    // Each texture is asked twice; the cached second answer must match, -1 included.
    for (const auto& c : cases) {
        const uint32_t texture = f.Texture(c.colour, c.committed);
        EXPECT_EQ(menus::Button(guest_->base(), texture), c.button) << c.name;
        EXPECT_EQ(menus::Button(guest_->base(), texture), c.button) << c.name << ", cached";
    }
    const uint32_t big = f.Texture(0x07E0);
    guest_->Write32(big + 0xC, 0x06600E05);  // 64 x 64 texels
    EXPECT_EQ(menus::Button(guest_->base(), big), -1);
    const uint32_t other = f.Texture(0x07E0);
    guest_->Write32(other + 0xC, 0x05500C05);  // another block format
    EXPECT_EQ(menus::Button(guest_->base(), other), -1);
}

TEST_F(MenuMouse, GuestPointersIntoUncommittedMemoryDoNothing) {
    constexpr uint32_t kNowhere = 0x10000000;
    // The checks below mean something only if this address really is uncommitted.
    ASSERT_FALSE(mem::IsCommitted(kNowhere));
    Fake f(*guest_);
    At(320, ItemY(3));
    // Two frames publish the list and its one panel quad before any pointer is moved away.
    f.Run(20);
    const menus::List before = menus::Shown();
    ASSERT_EQ(before.count, 6);
    ASSERT_EQ(before.quad_count, 1);

    // Item records and the camera record out in uncommitted memory: the pass publishes nothing
    // new and the panel keeps its camera.
    guest_->Write32(menu_kit::kRecords, kNowhere);
    guest_->Write32(menu_kit::kCamera, kNowhere);
    f.Frame();
    const menus::List after = menus::Shown();
    // An unchanged time shows the frame published nothing, and composite[0][0] of 1 shows the
    // identity camera was kept.
    EXPECT_EQ(after.time, before.time);
    EXPECT_EQ(after.composite[0][0], 1.0f);

    // The device's render target out there: the frame size falls back to the caller's.
    const uint32_t device = guest_->Read32(menu_kit::kDevice);
    guest_->Write32(device + 0x1A14, kNowhere);
    float w = 640, h = 480;
    EXPECT_FALSE(menus::FrameSize(guest_->base(), w, h));
    // FrameSize fails and leaves w and h as they were passed.
    EXPECT_EQ(w, 640);

    // A prompt sprite whose vertices run into uncommitted memory is not marked; a text whose
    // characters lie there is no word.
    menus::SetClock(f.now);
    menus::Paused();
    // 64 vertices of stride 24 start ten vertices below kNowhere, so the run crosses into
    // uncommitted memory.
    guest_->PushCall({64, kNowhere - 24 * 10, 24});
    VarrowSpriteDraw(guest_->context(), guest_->base());
    guest_->context().esp += 16;
    EXPECT_EQ(menus::PromptAt(100, 100, f.now), -1);
    guest_->PushCall({kNowhere});
    guest_->context().ecx = 0;
    sub_003D3D00(guest_->context(), guest_->base());
    guest_->context().esp += 4;
    EXPECT_EQ(menus::WordAt(0, 0, f.now), 0);
}

}  // namespace
