// The app:: services over the shell state. The start-up and the event loop fill the state in;
// these functions only read it, apart from the window requests they post to the main thread.
#include "runtime/shell/window/game_main.h"

#include "core/app/settings.h"
#include "runtime/shell/input/keymap.h"
#include "runtime/shell/title/game_names.h"
#include "runtime/shell/window/pacer.h"
#include "runtime/shell/window/shell_state.h"
#include "runtime/shell/window/utf8.h"
#include "runtime/shell/window/x11_surface.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>
#include <unistd.h>

namespace app {

using namespace shell;

std::filesystem::path ExeDir() {
  // Computed once, on the first call. readlink writes no terminating NUL, so n builds the string;
  // on failure (n < 1) the working folder is used, its error dropped into ec.
  static const std::filesystem::path dir = [] {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n < 1) {
      std::error_code ec;
      return std::filesystem::current_path(ec);
    }
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).parent_path();
  }();
  return dir;
}

int Instance() { return g_instance; }
int PortArg() { return g_port; }
const std::string& JoinArg() { return g_join; }
SDL_Window* Window() { return g_window.load(); }

std::recursive_mutex& UiLock() {
  // A function-local static exists before any caller, whatever the order of static initialisation;
  // it is recursive so overlay code holding it may call code that takes it again.
  static std::recursive_mutex lock;
  return lock;
}

void ApplyDisplay() { PushUser(kApplyDisplay, nullptr); }

void OpenGameWindow(bool apply) {
  // True travels as a non-null pointer; RunWindowRequest only tests data1 against null.
  PushUser(kOpenWindow, reinterpret_cast<void*>(static_cast<uintptr_t>(apply ? 1 : 0)));
}

void Post(unsigned msg) {
  PushUser(kPostMessage, reinterpret_cast<void*>(static_cast<uintptr_t>(msg)));
}

void Quit() {
  // SDL's own quit event rather than the user event, so it works before g_user is registered and
  // ends in Handle's quit branch.
  SDL_Event event{};
  event.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&event);
}

bool OpenSplash() { return false; }
bool StartHandover() { return false; }
bool HandingOver() { return false; }
void SplashFirstFrame() {}
void CloseSplash() {}
void FinishHandover() {}

bool KeyDown(int vk) {
  // Codes up to 6 are the Windows mouse-button virtual keys, answered from SDL's button mask; the
  // rest come from SDL's scancode-indexed keyboard array, bounded by count.
  if (vk < 1 || vk > 255) return false;
  if (vk <= 6) return keymap::KeyHeld(vk, SDL_GetMouseState(nullptr, nullptr), nullptr, 0);
  int count = 0;
  const bool* keys = SDL_GetKeyboardState(&count);
  return keymap::KeyHeld(vk, 0, keys, count);
}

bool Cursor(float& x, float& y, float& w, float& h) {
  SDL_Window* window = g_window.load();
  if (window == nullptr || SDL_GetMouseFocus() != window) return false;
  SDL_GetMouseState(&x, &y);
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window, &width, &height);
  w = static_cast<float>(width);
  h = static_cast<float>(height);
  return display::Inside(x, y, w, h);
}

void SetTitle(const std::wstring& title) {
  SDL_Window* window = g_window.load();
  if (window == nullptr) return;
  if (SDL_IsMainThread()) {
    SDL_SetWindowTitle(window, Utf8(title).c_str());
    return;
  }
  // Window calls belong to the main thread: hand it the text.
  auto* text = new std::string(Utf8(title));
  // A refused push leaves the string without an owner, so it is freed here; a pushed one is
  // deleted by RunWindowRequest.
  if (!PushUser(kSetTitle, text)) delete text;
}

bool Background() { return g_background.load(); }

bool Focused() {
  SDL_Window* window = g_window.load();
  if (window == nullptr) return false;
  const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
  return (flags & SDL_WINDOW_INPUT_FOCUS) != 0 && (flags & SDL_WINDOW_MINIMIZED) == 0;
}

void HoldMouse(bool on) {
  SDL_Window* window = g_window.load();
  if (window == nullptr) return;
  if (SDL_IsMainThread()) {
    SDL_SetWindowRelativeMouseMode(window, on);
    return;
  }
  // On is sent as 1 and off as null; RunWindowRequest turns data1 != null back into the bool.
  PushUser(kHoldMouse, reinterpret_cast<void*>(static_cast<uintptr_t>(on ? 1 : 0)));
}

bool Alert(const std::wstring& text, bool ask) {
  const std::string caption = Utf8(shell::GameCaption());
  const std::string message = Utf8(text);
  SDL_Window* window = g_window.load();
  if (!ask) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), message.c_str(), window);
    return false;
  }
  // No is the default for both Return and Escape, so a dismissed box answers No; buttonID 1 marks
  // Yes.
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
      {0, 1, "Yes"},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_WARNING;
  box.window = window;
  box.title = caption.c_str();
  box.message = message.c_str();
  box.numbuttons = 2;
  box.buttons = buttons;
  box.colorScheme = nullptr;
  // A failed box, or any answer but buttonID 1, gives false.
  int chosen = -1;
  return SDL_ShowMessageBox(&box, &chosen) && chosen == 1;
}

// g_desktop is kept current by RefreshDesktop on the main thread; here it is only read and
// decoded.
uint64_t Desktop() { return display::DesktopFromPacked(g_desktop.load()); }

std::vector<Mode> DisplayModes() {
  std::vector<Mode> listed;
  int count = 0;
  // SDL returns one array to free with SDL_free; a null result leaves the list empty for
  // FoldModes.
  if (SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(WindowDisplay(), &count)) {
    for (int i = 0; i < count; ++i) {
      listed.push_back(
          Mode{static_cast<uint32_t>(modes[i]->w), static_cast<uint32_t>(modes[i]->h)});
    }
    SDL_free(modes);
  }
  return display::FoldModes(listed, Desktop());
}

std::vector<const char*> VulkanExtensions() {
  Uint32 count = 0;
  const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
  if (names == nullptr) return {};
  std::vector<const char*> extensions(names, names + count);
  X11Surface::AddExtension(extensions);
  return extensions;
}

bool VulkanSurface(void* instance, void* surface_out) {
  SDL_Window* window = g_window.load();
  if (window == nullptr) return false;
  // The renderer's own X connection first; SDL's when that cannot be.
  static X11Surface& own = *new X11Surface;  // never destroyed: surfaces may outlive main
  if (own.Make(window, instance, surface_out)) return true;
  // The untyped arguments are a VkInstance and a VkSurfaceKHR* that receives the surface.
  return SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(instance), nullptr,
                                  static_cast<VkSurfaceKHR*>(surface_out));
}

void PixelSize(unsigned& w, unsigned& h) {
  int width = 0;
  int height = 0;
  if (SDL_Window* window = g_window.load()) SDL_GetWindowSizeInPixels(window, &width, &height);
  // Sizes below 1, including the zeros left when there is no window, become 0.
  w = width < 1 ? 0 : static_cast<unsigned>(width);
  h = height < 1 ? 0 : static_cast<unsigned>(height);
}

void UiNewFrame() {
  ImGui_ImplSDL3_NewFrame();
  // In manual gamepad mode with no gamepads the platform back-end clears this flag; the input
  // layer feeds the overlay's gamepad itself.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

namespace {
// constinit: zero-initialised before any code runs, so Pace needs no set-up call.
constinit pacing::Pacer g_pacer{};
}

void Pace(unsigned n) {
  // One thread (the game's presenting thread) calls this: no lock, no allocation.
  const unsigned rate = pacing::Rate(n, static_cast<int>(Get().frame_rate_cap));
  // Plan runs even at rate 0, so the deadline resynchronises to now and the next capped frame
  // counts from there. Example: cap 30 with n 1 gives rate 30, a 33,333,333 ns period; n 2 with no
  // cap gives 60 / 2 = 30 too.
  const int64_t deadline = g_pacer.Plan(rate, pacing::NowNs());
  if (rate != 0) pacing::WaitUntil(deadline);
}

}  // namespace app
