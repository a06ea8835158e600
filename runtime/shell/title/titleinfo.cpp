// The game information record of Bracken Port.
#include "runtime/shell/title/titleinfo.h"

#include "core/features/cutscenes.h"
#include "core/features/display.h"
#include "core/features/scenery.h"
#include "core/input/gamepad.h"
#include "core/input/keyboard.h"
#include "core/ui/ui.h"
#include "runtime/d3d/shading/fur.h"
#include "runtime/d3d/shading/grass.h"
#include "runtime/d3d/shading/lighting.h"
#include "runtime/d3d/shading/vignette.h"
#include "runtime/game/gameplay.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/game/menus/menu_mouse.h"
#include "runtime/shell/input/polled_pads.h"
#include "runtime/sound/output/audio_values.h"

namespace app {
namespace {

// Runs right after the settings loaded: the features read their switches once here. The
// order matters to the shading rows that fur, grass and lighting register.
void Init() {
  display::Init();
  fur::Init();
  water::Init();
  grass::Init();
  lighting::Init();
  reflection::Init();
  audio::g_title_gain = &cutscenes::AudioGain;
}

}  // namespace

void Pad(int port, input::Pad& pad) {
  keyboard::Pad(port, pad);
  menus::Pad(port, pad);
  povcam::Pad(port, pad);
  if (!input::t_presence) NotePolledPad(port, pad);
}

namespace {

TitleInfo MakeGame() {
  TitleInfo t;
  t.title = L"Bracken Port";
  t.caption = L"Bracken Port";
  t.name = L"Varrow";
  t.short_name = "game";
  t.settings_file = "settings.toml";
  t.splash = L"splash";
  t.missing_game =
      L"Put the game in the assets folder: its disc image (.iso), or default.xbe with its "
      L"folders beside it.";
  t.executables = {{"default.xbe", "Game"}};
  t.options = {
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
  t.load_settings = &keyboard::Load;
  t.save_settings = &keyboard::Save;
  t.init = &Init;
  t.boot = nullptr;
  t.window = nullptr;
  t.message = &ui::Message;
  t.draw_ui = &ui::Draw;
  t.pad = &Pad;
  t.rumble = &gamepad::Rumble;
  t.aspect = &display::Aspect;
  return t;
}

}  // namespace

const TitleInfo kGame = MakeGame();

}  // namespace app
