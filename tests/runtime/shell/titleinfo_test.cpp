// The game information record: its texts, its option table (read by the real settings loader
// from a settings.toml this test writes), its hooks and the init hook's order of effects.
#include "runtime/shell/title/titleinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "core/features/warp.h"
#include "core/mem/mem.h"
#include "core/features/cutscenes.h"
#include "core/features/display.h"
#include "core/features/scenery.h"
#include "core/input/gamepad.h"
#include "core/input/input.h"
#include "core/input/keyboard.h"
#include "core/ui/ui.h"
#include "runtime/d3d/shading/fur.h"
#include "runtime/d3d/shading/grass.h"
#include "runtime/d3d/shading/lighting.h"
#include "runtime/d3d/shading/vignette.h"
#include "runtime/game/gameplay.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/sound/output/audio_values.h"
#include "tests/tools/make_xiso_fixture.h"

// The game's own overlay function, which the vignette switch calls through; not called here.
void __imp__sub_0015CAF0(X86Context&, uint8_t*) {}

// The mouse in the game's menus: records the ports it is asked about.
namespace menus {
std::vector<int> g_ports;
void Pad(int port, input::Pad&) { g_ports.push_back(port); }
}  // namespace menus

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(TitleInfo, NamesTheGame) {
  EXPECT_STREQ(kGame.title, L"Bracken Port");
  EXPECT_STREQ(kGame.caption, L"Bracken Port");
  EXPECT_STREQ(kGame.name, L"Varrow");
  EXPECT_STREQ(kGame.short_name, "game");
  EXPECT_STREQ(kGame.settings_file, "settings.toml");
  EXPECT_STREQ(kGame.splash, L"splash");
  EXPECT_STREQ(kGame.missing_game,
               L"Put the game in the assets folder: its disc image (.iso), or default.xbe with "
               L"its folders beside it.");
  ASSERT_EQ(kGame.executables.size(), 1u);
  EXPECT_STREQ(kGame.executables[0].first, "default.xbe");
  EXPECT_STREQ(kGame.executables[0].second, "Game");
}

// The pad hook ends with the first-person camera: in a single-player level the left trigger
// toggles the view and never reaches the game.
TEST(TitleInfo, PadHookEndsWithTheCameraTrigger) {
  ASSERT_TRUE(mem::Init());
  ASSERT_TRUE(mem::Commit(0x781000, 0x1000));  // the game's loading byte, 0: not loading
  warp::SetLevel(1);
  input::Pad pad;
  pad.connected = true;
  pad.analog[input::kLeftTrigger] = 255;
  kGame.pad(3, pad);
  EXPECT_EQ(pad.analog[input::kLeftTrigger], 0);
  EXPECT_TRUE(povcam::g_active);
  warp::SetLevel(29);
  pad.analog[input::kLeftTrigger] = 0;
  kGame.pad(3, pad);
  pad.analog[input::kLeftTrigger] = 255;
  kGame.pad(3, pad);
  EXPECT_EQ(pad.analog[input::kLeftTrigger], 255) << "a menu level keeps the trigger";
  EXPECT_FALSE(povcam::g_active);
  warp::SetLevel(-1);
}

TEST(TitleInfo, HooksReachTheirComponents) {
  EXPECT_EQ(kGame.load_settings, &keyboard::Load);
  EXPECT_EQ(kGame.save_settings, &keyboard::Save);
  EXPECT_NE(kGame.init, nullptr);
  EXPECT_EQ(kGame.boot, nullptr);
  EXPECT_EQ(kGame.window, nullptr);
  EXPECT_EQ(kGame.message, &ui::Message);
  EXPECT_EQ(kGame.draw_ui, &ui::Draw);
  EXPECT_EQ(kGame.pad, &app::Pad);
  // A polled pad goes through the keyboard's bindings, then to the menus' mouse.
  ASSERT_NE(kGame.pad, nullptr);
  input::Pad pad;
  menus::g_ports.clear();  // other tests poll pads too
  kGame.pad(2, pad);
  kGame.pad(0, pad);
  EXPECT_EQ(menus::g_ports, (std::vector<int>{2, 0}));
  EXPECT_EQ(kGame.rumble, &gamepad::Rumble);
  EXPECT_EQ(kGame.aspect, &display::Aspect);
}

struct Row {
  const char* key;
  bool* flag;
  int* value;
};
const Row kRows[] = {
    {"fps_overlay", &ui::g_fps_overlay, nullptr},
    {"fps_in_title", &ui::g_fps_title, nullptr},
    {"frame_rate", nullptr, &display::g_frame_rate},
    {"console_timing", &display::g_console_timing, nullptr},
    {"skippable_cutscenes", &cutscenes::g_skippable, nullptr},
    {"cutscene_volume", nullptr, &cutscenes::g_volume_db},
    {"rope_physics", &rope::g_physics, nullptr},
    {"grass_wind", &grass::g_wind, nullptr},
    {"grass_max_lod", &grass::g_max_lod, nullptr},
    {"grass_fade", &grass::g_fade, nullptr},
    {"fur_shading", &fur::g_shading, nullptr},
    {"fur_distant", &fur::g_distant, nullptr},
    {"character_max_lod", &characters::g_max_lod, nullptr},
    {"dynamic_water", &water::g_dynamic, nullptr},
    {"per_pixel_lighting", &lighting::g_per_pixel, nullptr},
    {"floor_depth", &reflection::g_floor_depth, nullptr},
    {"bat_10x_damage", &gameplay::g_bat_10x_damage, nullptr},
    {"povcam_toggle", &povcam::g_allow_toggle, nullptr},
    {"povcam_look_speed", nullptr, &povcam::g_look_speed},
    {"vignette", &vignette::g_on, nullptr},
};

TEST(TitleInfo, OptionTableHasTwentyRowsInOrder) {
  ASSERT_EQ(kGame.options.size(), 20u);
  for (size_t i = 0; i < kGame.options.size(); ++i) {
    const Option& o = kGame.options[i];
    SCOPED_TRACE(kRows[i].key);
    EXPECT_STREQ(o.key, kRows[i].key);
    EXPECT_EQ(o.flag, kRows[i].flag);
    EXPECT_EQ(o.value, kRows[i].value);
    EXPECT_NE(o.flag == nullptr, o.value == nullptr);  // exactly one is set
    // Rows 3, 6 and 19 (counting from 1) are the integers.
    EXPECT_EQ(o.value != nullptr, i == 2 || i == 5 || i == 18);
  }
  // Starting values of the switches whose owners state them.
  EXPECT_FALSE(fur::g_shading);
  EXPECT_TRUE(lighting::g_per_pixel);
  EXPECT_FALSE(gameplay::g_bat_10x_damage);
  EXPECT_TRUE(povcam::g_allow_toggle);
  EXPECT_EQ(povcam::g_look_speed, 120);
  EXPECT_TRUE(vignette::g_on);
}

// The settings loader fills every row from settings.toml; a missing key keeps its value.
TEST(TitleInfo, SettingsLoaderSetsTheTargets) {
  xiso_test::TempDir dir;
  xiso_test::WriteFile(dir / "portable.txt", std::vector<uint8_t>{});
  std::ofstream(dir / "settings.toml") << "fps_overlay = true\n"
                                          "frame_rate = 120\n"
                                          "cutscene_volume = 6\n"
                                          "grass_fade = true\n"
                                          "fur_shading = true\n"
                                          "per_pixel_lighting = false\n"
                                          "bat_10x_damage = true\n"
                                          "povcam_look_speed = 150\n"
                                          "vignette = false\n";
  SetExeDirForTest(dir.path());
  ASSERT_TRUE(Load(RequestFor(kGame)));
  SetExeDirForTest({});
  EXPECT_TRUE(ui::g_fps_overlay);
  EXPECT_TRUE(ui::g_fps_title);  // not in the file
  EXPECT_EQ(display::g_frame_rate, 120);
  EXPECT_EQ(cutscenes::g_volume_db, 6);
  EXPECT_TRUE(grass::g_fade);
  EXPECT_TRUE(fur::g_shading);
  EXPECT_FALSE(lighting::g_per_pixel);
  EXPECT_TRUE(gameplay::g_bat_10x_damage);
  EXPECT_EQ(povcam::g_look_speed, 150);
  EXPECT_FALSE(vignette::g_on);
  EXPECT_TRUE(povcam::g_allow_toggle);  // not in the file
}

TEST(TitleInfo, InitHookInstallsTheCutsceneGain) {
  audio::g_title_gain = nullptr;
  kGame.init();
  ASSERT_EQ(audio::g_title_gain, &cutscenes::AudioGain);
  cutscenes::g_volume_db = 6;
  cutscenes::SetPlaying(false);
  EXPECT_FLOAT_EQ(audio::g_title_gain(), 1.0f);
  cutscenes::SetPlaying(true);
  EXPECT_NEAR(audio::g_title_gain(), 1.9953f, 1e-3);  // +6 dB
  cutscenes::SetPlaying(false);
}

}  // namespace
}  // namespace app
