// The game information record: what ties the generic shell to this one game. It names the
// game (window title, message-box caption, log and settings file names), lists the executables
// that belong to it, maps settings keys to the runtime's switches and holds the hooks through
// which the shell reaches the settings, overlay, input and display code.
#pragma once

#include <utility>
#include <vector>

struct SDL_Window;

namespace input {
struct Pad;
}

namespace app {

// One option row: the settings key and the switch it sets; exactly one of flag and value is
// set.
struct Option {
  const char* key = nullptr;
  bool* flag = nullptr;
  int* value = nullptr;
};

struct TitleInfo {
  const wchar_t* title = nullptr;
  const wchar_t* caption = nullptr;
  const wchar_t* name = nullptr;
  const char* short_name = nullptr;
  const char* settings_file = nullptr;
  const wchar_t* splash = nullptr;
  const wchar_t* missing_game = nullptr;
  // (title path suffix, executable name beside the running one)
  std::vector<std::pair<const char*, const char*>> executables;
  std::vector<Option> options;
  void (*load_settings)(const void* document) = nullptr;
  void (*save_settings)(void* document) = nullptr;
  void (*init)() = nullptr;
  void (*boot)() = nullptr;
  void (*window)(SDL_Window* window) = nullptr;
  // The overlay's Windows-style message hook; true when it consumed the message.
  bool (*message)(void* window, unsigned msg, unsigned long wparam, long lparam,
                  long* result) = nullptr;
  void (*draw_ui)(double picture_rate) = nullptr;
  void (*pad)(int port, input::Pad& pad) = nullptr;
  void (*rumble)(int port, unsigned short& left, unsigned short& right) = nullptr;
  void (*aspect)(float aspect) = nullptr;
};

// The title's pad hook: the keys of the port's player (keyboard and mouse bindings), then the
// first-person camera's trigger.
void Pad(int port, input::Pad& pad);

// The one record, built by static initialisation before main runs.
extern const TitleInfo kGame;

}  // namespace app
