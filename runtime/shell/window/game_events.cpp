// The event loop's translation of SDL events: window, keyboard and mouse events become virtual
// keys for the input layer and Windows message numbers for the overlay's hook; the shell's own
// keys and the requests of other threads are carried out here, on the main thread.
#include "runtime/shell/window/game_events.h"

#include <SDL3/SDL.h>
#include <imgui_impl_sdl3.h>

#include <cstdint>
#include <mutex>

#include "core/app/settings.h"
#include "core/input/input.h"
#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "runtime/game/menus/menu_mouse.h"
#include "runtime/shell/input/game_input_map.h"
#include "runtime/shell/input/keymap.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/shell_state.h"
#include "runtime/sound/reports/voice_report.h"
#include "runtime/system/boot/boot_exit.h"
#include "runtime/vulkan/capture/vulkan_capture.h"
#include "title/guest_code.h"

namespace app::shell {
namespace {

// The overlay's message hook; the result word is required by its signature but not read.
bool Hook(unsigned msg, unsigned long wparam, long lparam) {
  // Until the overlay installs its hook, every message counts as not taken, so shell keys still
  // run and wheel notches still reach the menus.
  if (kGame.message == nullptr) return false;
  long result = 0;
  // The window may still be null here. A true result means the overlay took the message, and the
  // caller stops.
  return kGame.message(g_window.load(), msg, wparam, lparam, &result);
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
  // The input layer sees every key-down, with unmapped keys as vk 0; only mapped keys go on to the
  // overlay and the shell keys.
  input::Key(key.which, vk, true);
  if (vk == 0) return;
  // The overlay gets the key first, with entry::kRepeatFlag in lparam on auto-repeat; a key it
  // takes never becomes a shell key.
  if (Hook(entry::kMsgKeyDown, static_cast<unsigned long>(vk),
           key.repeat ? entry::kRepeatFlag : 0))
    return;
  // The shell key depends on the key, whether it repeats and whether Alt is held; kNone leaves the
  // key to the game.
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
  // Kept across events. Add turns the delta and the device's flipped flag into whole steps and may
  // return 0, in which case nothing is sent.
  static entry::Wheel rest;
  const int steps = rest.Add(wheel.y, wheel.direction == SDL_MOUSEWHEEL_FLIPPED);
  // Notches the overlay does not take move the game's menus.
  if (steps != 0 && !Hook(entry::kMsgMouseWheel, entry::WheelWParam(steps), 0)) menus::Wheel(steps);
}

void Motion(const SDL_MouseMotionEvent& motion) {
  static entry::Motion rests;
  SDL_Window* window = g_window.load();
  // Raw motion is forwarded only while the window holds the mouse in relative mode (see
  // HoldMouse); ordinary pointer motion reaches the overlay through Dear ImGui in Handle.
  if (window == nullptr || !SDL_GetWindowRelativeMouseMode(window)) return;
  if (!entry::RealMouse(motion.which)) return;
  int dx = 0;
  int dy = 0;
  // Nothing is sent when Add returns false; the device ID travels in lparam.
  if (rests.Add(motion.which, motion.xrel, motion.yrel, dx, dy))
    Hook(entry::kMsgRawMotion, entry::MotionWParam(dx, dy), static_cast<long>(motion.which));
}

void UserEvent(const SDL_UserEvent& user) {
  if (user.code == kPostMessage) {
    // data1 is the message number itself, packed into the pointer by Post; wparam and lparam are
    // always 0 for posted messages.
    Hook(static_cast<unsigned>(reinterpret_cast<uintptr_t>(user.data1)), 0, 0);
    return;
  }
  RunWindowRequest(user);  // ApplyNow, show and raise, and the window calls of other threads
}

}  // namespace

void AddKeyboard(SDL_KeyboardID id) {
  const char* name = SDL_GetKeyboardNameForID(id);
  input::AddDevice(input::kKeyboard, id, name != nullptr ? name : "");
}

void AddMouse(SDL_MouseID id) {
  const char* name = SDL_GetMouseNameForID(id);
  input::AddDevice(input::kMouse, id, name != nullptr ? name : "");
}

void Handle(const SDL_Event& event) {
  {
    // Dear ImGui sees every event first, under the lock it shares with other threads; the lock is
    // released before the switch, so it is not held while the kernel, input layer or hook run.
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
      // The flag changes before the hook runs, so an overlay reacting to the activate message
      // already sees it through Background().
      g_background.exchange(false);
      Hook(entry::kMsgActivate, 1, 0);
      return;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      // Keys and buttons held as focus leaves would get their up events in another window, so they
      // are released here.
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
      // The overlay already got the button through Dear ImGui above; only devices RealMouse
      // accepts reach the input layer.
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
      // The shell's event type is registered at run time and cannot be a case label; while g_user
      // is 0 nothing matches here.
      if (const uint32_t user = g_user.load(); user != 0 && event.type == user)
        UserEvent(event.user);
      return;
  }
}

}  // namespace app::shell
