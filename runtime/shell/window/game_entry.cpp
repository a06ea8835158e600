// The game program's entry point: start-up in a fixed order, then the event loop on the main
// thread for the rest of the process's life. The loop is the only reader of SDL events and hands
// each to Handle (game_events.cpp). The program never leaves the loop by returning: it ends
// through kernel::Shutdown.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <string>

#include "core/app/settings.h"
#include "core/input/input.h"
#include "core/logx/logx.h"
#include "runtime/shell/input/game_input_map.h"
#include "runtime/shell/title/crash_report.h"
#include "runtime/shell/title/gamedata.h"
#include "runtime/shell/title/sysinfo.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/display_lost.h"
#include "runtime/shell/window/game_events.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/hudfont.h"
#include "runtime/shell/window/shell_state.h"
#include "runtime/shell/window/utf8.h"
#include "runtime/system/boot/boot.h"

namespace app {
namespace {

using namespace shell;

// The overlay's Dear ImGui context: no settings file, keyboard and gamepad navigation, the
// overlay's style and font, and a cursor the overlay leaves alone.
void SetUpOverlay(SDL_Window* window) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext(nullptr);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  HudFont();
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  ImGui_ImplSDL3_InitForVulkan(window);
  ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_Manual, nullptr, 0);
}

void AddInputDevices() {
  input::SetHooks(kGame.pad, kGame.rumble);
  input::Init();
  int count = 0;
  if (SDL_KeyboardID* keyboards = SDL_GetKeyboards(&count)) {
    for (int i = 0; i < count; ++i) AddKeyboard(keyboards[i]);
    SDL_free(keyboards);
  }
  count = 0;
  if (SDL_MouseID* mice = SDL_GetMice(&count)) {
    for (int i = 0; i < count; ++i) AddMouse(mice[i]);
    SDL_free(mice);
  }
}

int Run(int argc, char** argv) {
  InstallCrashHandler();
  const entry::Arguments args = entry::ParseArguments(argc, argv);
  g_instance = args.instance;
  g_port = args.port;
  g_join = args.join;

  logx::Init(StateDir() / "logs", entry::LogName(kGame.short_name, g_instance), args.relaunched);
  MoveOldData();
  Load(RequestFor(kGame));
  if (kGame.init != nullptr) kGame.init();

  SDL_SetHint(SDL_HINT_APP_NAME, Utf8(kGame.title).c_str());
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    const std::string error = SDL_GetError();
    logx::Write(3, "SDL: no video: %s", error.c_str());
    Alert(L"The game window could not open (" + Widen(error) + L").", false);
    return 1;
  }
  RefreshDesktop();
  if (args.relaunched)
    logx::Write(4, "Relaunched: %s", "default.xbe");
  else
    LogSystem();

  GameData files;
  if (!FindGame(files)) return 1;

  g_user.store(SDL_RegisterEvents(1));

  const std::string title = Utf8(entry::WindowTitle(kGame.title, g_instance));
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), 1280, 720,
                       SDL_WINDOW_VULKAN | SDL_WINDOW_HIGH_PIXEL_DENSITY | SDL_WINDOW_RESIZABLE |
                           SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    logx::Write(3, "SDL: no window: %s", SDL_GetError());
    Alert(L"The game window could not open, see the log: " + Widen(logx::Path()),
          false);
    return 1;
  }
  g_window.store(window);
  LeaveOrderlyWhenTheDisplayIsLost();
  RefreshDesktop();
  ApplyNow();
  SDL_ShowWindow(window);

  SetUpOverlay(window);
  AddInputDevices();
  if (kGame.window != nullptr) kGame.window(window);

  const std::string data_dir = (DataDir() / entry::DataFolderName(g_instance)).string();
  if (!kernel::Boot(std::move(files.image), "default.xbe", files.dir, data_dir)) {
    Alert(L"The game failed to start, see the log: " + Widen(logx::Path()), false);
    return 1;
  }

  for (;;) {
    SDL_Event event;
    // The time-out only lets the loop wait again; nothing runs on it.
    if (SDL_WaitEventTimeout(&event, 100)) Handle(event);
  }
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) { return app::Run(argc, argv); }
