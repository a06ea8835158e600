// The shell state and the window work that runs on the main thread: display mode, desktop size
// and the requests other threads post.
#include "runtime/shell/window/shell_state.h"

#include "core/app/settings.h"
#include "runtime/shell/window/display_modes.h"
#include "runtime/shell/window/game_main.h"

#include <SDL3/SDL.h>

namespace app::shell {

int g_instance = 0;
int g_port = 0;
std::string g_join;
// Atomic because app:: services on any thread read these while the main thread writes them.
std::atomic<SDL_Window*> g_window{nullptr};
std::atomic<uint32_t> g_user{0};
std::atomic<bool> g_background{false};
std::atomic<uint64_t> g_desktop{0};

bool PushUser(int32_t code, void* data1) {
  const uint32_t type = g_user.load();
  // Handle matches no event while g_user is 0, so nothing is pushed then.
  if (type == 0) return false;
  SDL_Event event{};
  event.type = type;
  event.user.code = code;
  event.user.data1 = data1;
  // SDL_PushEvent may be called from any thread and returns false when the event is filtered out
  // or cannot be queued.
  return SDL_PushEvent(&event);
}

SDL_DisplayID WindowDisplay() {
  SDL_Window* window = g_window.load();
  return window != nullptr ? SDL_GetDisplayForWindow(window) : SDL_GetPrimaryDisplay();
}

void RefreshDesktop() {
  const SDL_DisplayMode* mode = SDL_GetDesktopDisplayMode(WindowDisplay());
  if (mode == nullptr) return;
  g_desktop.exchange(display::PackDesktop(static_cast<uint32_t>(mode->w),
                                          static_cast<uint32_t>(mode->h)));
}

void ApplyNow() {
  SDL_Window* window = g_window.load();
  if (window == nullptr) return;
  const Settings& settings = Get();
  // Mode 2 leaves full screen and sizes the window from Output(), with the width in the low 32
  // bits and the height in the high ones, then centres it.
  if (settings.display_mode == 2) {
    SDL_SetWindowFullscreen(window, false);
    const uint64_t size = Output();
    SDL_SetWindowSize(window, static_cast<int>(static_cast<uint32_t>(size)),
                      static_cast<int>(static_cast<uint32_t>(size >> 32)));
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return;
  }
  // Borderless full screen on the desktop unless an exclusive mode of another size is asked
  // for and the display has one close to it.
  SDL_DisplayMode closest{};
  // Left null, SDL_SetWindowFullscreenMode picks borderless full screen on the desktop mode.
  const SDL_DisplayMode* chosen = nullptr;
  // 0.0f asks for the desktop refresh rate, and true lets high-density modes count in the search.
  if (display::WantsExclusive(settings.display_mode, settings.width, settings.height,
                              Desktop()) &&
      SDL_GetClosestFullscreenDisplayMode(SDL_GetDisplayForWindow(window),
                                          static_cast<int>(settings.width),
                                          static_cast<int>(settings.height), 0.0f, true,
                                          &closest)) {
    chosen = &closest;
  }
  // The mode is set before full screen is switched on so the switch goes straight to it.
  SDL_SetWindowFullscreenMode(window, chosen);
  SDL_SetWindowFullscreen(window, true);
}

bool RunWindowRequest(const SDL_UserEvent& event) {
  // Read once; the branches that call SDL directly check it for null, and ApplyNow checks on its
  // own.
  SDL_Window* window = g_window.load();
  switch (event.code) {
    case kApplyDisplay:
      ApplyNow();
      return true;
    case kOpenWindow:
      if (event.data1 != nullptr) ApplyNow();
      if (window != nullptr) {
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
      }
      return true;
    case kSetTitle: {
      auto* title = static_cast<std::string*>(event.data1);
      if (window != nullptr && title != nullptr) SDL_SetWindowTitle(window, title->c_str());
      // The event owns the string, so it is freed even when no window exists; deleting null does
      // nothing.
      delete title;
      return true;
    }
    case kHoldMouse:
      if (window != nullptr) SDL_SetWindowRelativeMouseMode(window, event.data1 != nullptr);
      return true;
    default:
      return false;
  }
}

}  // namespace app::shell
