// The game program's entry point: start-up in a fixed order, then the event loop on the main
// thread for the rest of the process's life. The loop is the only reader of SDL events; it
// turns window, keyboard and mouse events into Windows vocabulary (virtual keys for the input
// layer, message numbers for the overlay's hook). The program never leaves the loop by
// returning: it ends through kernel::Shutdown.
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "core/app/settings.h"
#include "core/input/input.h"
#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "runtime/pending/pending.h"
#include "runtime/shell/crash_report.h"
#include "runtime/shell/game_input_map.h"
#include "runtime/shell/game_main.h"
#include "runtime/shell/gamedata.h"
#include "runtime/shell/hudfont.h"
#include "runtime/shell/keymap.h"
#include "runtime/shell/shell_state.h"
#include "runtime/shell/sysinfo.h"
#include "runtime/shell/titleinfo.h"
#include "runtime/shell/utf8.h"
#include "runtime/system/boot.h"
#include "runtime/system/boot_exit.h"
#include "title/guest_code.h"

namespace app {
namespace {

using namespace shell;

// The overlay's message hook; the result word is required by its signature but not read.
bool Hook(unsigned msg, unsigned long wparam, long lparam) {
  if (kGame.message == nullptr) return false;
  long result = 0;
  return kGame.message(g_window.load(), msg, wparam, lparam, &result);
}

void AddKeyboard(SDL_KeyboardID id) {
  const char* name = SDL_GetKeyboardNameForID(id);
  input::AddDevice(input::kKeyboard, id, name != nullptr ? name : "");
}

void AddMouse(SDL_MouseID id) {
  const char* name = SDL_GetMouseNameForID(id);
  input::AddDevice(input::kMouse, id, name != nullptr ? name : "");
}

// F3: a frame capture, every guest thread's stack, the outstanding I/O and the sound layer.
void DumpThreads() {
  gpu::g_capture.exchange(true);
  for (const auto& thread : kernel::Threads()) {
    if (thread == nullptr || thread->context == nullptr) continue;
    logx::Write(3, "thread %X", thread->id);
    kernel::LogGuestStack(*thread->context, 32);
  }
  kernel::LogPendingIo();
  audiohle::LogState();
}

uint8_t VkOfScancode(SDL_Scancode scancode) {
  return keymap::VkOf(static_cast<uint32_t>(scancode));  // 0 for 0 and 512 and above
}

void KeyDown(const SDL_KeyboardEvent& key) {
  const int vk = VkOfScancode(key.scancode);
  input::Key(key.which, vk, true);
  if (vk == 0) return;
  if (Hook(entry::kMsgKeyDown, static_cast<unsigned long>(vk),
           key.repeat ? entry::kRepeatFlag : 0))
    return;
  switch (entry::ShellKeyFor(vk, key.repeat, (key.mod & SDL_KMOD_ALT) != 0)) {
    case entry::ShellKey::kDumpThreads: DumpThreads(); break;
    case entry::ShellKey::kRecordDump: gpu::g_record_dump.exchange(true); break;
    case entry::ShellKey::kProfileDump: x86_profile_dump(); break;
    case entry::ShellKey::kProfileMark: x86_profile_mark(); break;
    case entry::ShellKey::kToggleWindowed: ToggleWindowed(); break;
    case entry::ShellKey::kNone: break;
  }
}

void Wheel(const SDL_MouseWheelEvent& wheel) {
  static entry::Wheel rest;
  const int steps = rest.Add(wheel.y, wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
  if (steps != 0) Hook(entry::kMsgMouseWheel, entry::WheelWParam(steps), 0);
}

void Motion(const SDL_MouseMotionEvent& motion) {
  static entry::Motion rests;
  SDL_Window* window = g_window.load();
  if (window == nullptr || !SDL_GetWindowRelativeMouseMode(window)) return;
  if (!entry::RealMouse(motion.which)) return;
  int dx = 0;
  int dy = 0;
  if (rests.Add(motion.which, motion.xrel, motion.yrel, dx, dy))
    Hook(entry::kMsgRawMotion, entry::MotionWParam(dx, dy), static_cast<long>(motion.which));
}

void UserEvent(const SDL_UserEvent& user) {
  if (user.code == kPostMessage) {
    Hook(static_cast<unsigned>(reinterpret_cast<uintptr_t>(user.data1)), 0, 0);
    return;
  }
  RunWindowRequest(user);  // ApplyNow, show and raise, and the window calls of other threads
}

void Handle(const SDL_Event& event) {
  {
    std::lock_guard<std::recursive_mutex> hold(UiLock());
    ImGui_ImplSDL3_ProcessEvent(&event);
  }
  switch (event.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      logx::Flush();
      kernel::Shutdown(0);
    case SDL_EVENT_DISPLAY_DESKTOP_MODE_CHANGED:
    case SDL_EVENT_DISPLAY_CURRENT_MODE_CHANGED:
      RefreshDesktop();
      return;
    case SDL_EVENT_WINDOW_MOVED:
    case SDL_EVENT_WINDOW_DISPLAY_CHANGED:
      RefreshDesktop();
      Hook(entry::kMsgMove, 0, 0);
      return;
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
      Hook(entry::kMsgSize, 0, 0);
      return;
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
      g_background.exchange(false);
      Hook(entry::kMsgActivate, 1, 0);
      return;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      input::ReleaseAll();
      g_background.exchange(true);
      Hook(entry::kMsgActivate, 0, 0);
      return;
    case SDL_EVENT_KEY_DOWN:
      KeyDown(event.key);
      return;
    case SDL_EVENT_KEY_UP:
      input::Key(event.key.which, VkOfScancode(event.key.scancode), false);
      return;
    case SDL_EVENT_KEYBOARD_ADDED:
      AddKeyboard(event.kdevice.which);
      return;
    case SDL_EVENT_KEYBOARD_REMOVED:
      input::RemoveDevice(input::kKeyboard, event.kdevice.which);
      return;
    case SDL_EVENT_MOUSE_MOTION:
      Motion(event.motion);
      return;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      if (entry::RealMouse(event.button.which))
        input::Button(event.button.which, keymap::VkOfButton(event.button.button),
                      event.button.down);
      return;
    case SDL_EVENT_MOUSE_WHEEL:
      Wheel(event.wheel);
      return;
    case SDL_EVENT_MOUSE_ADDED:
      AddMouse(event.mdevice.which);
      return;
    case SDL_EVENT_MOUSE_REMOVED:
      input::RemoveDevice(input::kMouse, event.mdevice.which);
      return;
    case SDL_EVENT_GAMEPAD_ADDED:
    case SDL_EVENT_GAMEPAD_REMOVED:
      input::HandleEvent(&event);
      return;
    default:
      if (const uint32_t user = g_user.load(); user != 0 && event.type == user)
        UserEvent(event.user);
      return;
  }
}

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
