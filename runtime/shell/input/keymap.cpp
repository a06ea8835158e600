#include "runtime/shell/input/keymap.h"

#include <SDL3/SDL_mouse.h>
#include <SDL3/SDL_scancode.h>

namespace app::keymap {
namespace {

constexpr std::array<uint32_t, 256> BuildScancodeOf() {
  std::array<uint32_t, 256> t{};
  for (int vk = 0x41; vk <= 0x5A; ++vk) t[vk] = vk - 0x3D;  // A-Z
  for (int vk = 0x31; vk <= 0x39; ++vk) t[vk] = vk - 0x13;  // 1-9
  t[0x30] = SDL_SCANCODE_0;
  for (int vk = 0x70; vk <= 0x7B; ++vk) t[vk] = vk - 0x36;  // F1-F12
  for (int vk = 0x61; vk <= 0x69; ++vk) t[vk] = vk - 8;     // numeric pad 1-9
  t[0x60] = SDL_SCANCODE_KP_0;
  t[0x08] = SDL_SCANCODE_BACKSPACE;
  t[0x09] = SDL_SCANCODE_TAB;
  t[0x0D] = SDL_SCANCODE_RETURN;
  t[0x13] = SDL_SCANCODE_PAUSE;
  t[0x14] = SDL_SCANCODE_CAPSLOCK;
  t[0x1B] = SDL_SCANCODE_ESCAPE;
  t[0x20] = SDL_SCANCODE_SPACE;
  t[0x21] = SDL_SCANCODE_PAGEUP;
  t[0x22] = SDL_SCANCODE_PAGEDOWN;
  t[0x23] = SDL_SCANCODE_END;
  t[0x24] = SDL_SCANCODE_HOME;
  t[0x25] = SDL_SCANCODE_LEFT;
  t[0x26] = SDL_SCANCODE_UP;
  t[0x27] = SDL_SCANCODE_RIGHT;
  t[0x28] = SDL_SCANCODE_DOWN;
  t[0x2D] = SDL_SCANCODE_INSERT;
  t[0x2E] = SDL_SCANCODE_DELETE;
  t[0x6A] = SDL_SCANCODE_KP_MULTIPLY;
  t[0x6B] = SDL_SCANCODE_KP_PLUS;
  t[0x6D] = SDL_SCANCODE_KP_MINUS;
  t[0x6E] = SDL_SCANCODE_KP_PERIOD;
  t[0x6F] = SDL_SCANCODE_KP_DIVIDE;
  t[0xA0] = SDL_SCANCODE_LSHIFT;
  t[0xA1] = SDL_SCANCODE_RSHIFT;
  t[0xA2] = SDL_SCANCODE_LCTRL;
  t[0xA3] = SDL_SCANCODE_RCTRL;
  t[0xA4] = SDL_SCANCODE_LALT;
  t[0xA5] = SDL_SCANCODE_RALT;
  t[0xBA] = SDL_SCANCODE_SEMICOLON;
  t[0xBB] = SDL_SCANCODE_EQUALS;
  t[0xBC] = SDL_SCANCODE_COMMA;
  t[0xBD] = SDL_SCANCODE_MINUS;
  t[0xBE] = SDL_SCANCODE_PERIOD;
  t[0xBF] = SDL_SCANCODE_SLASH;
  t[0xC0] = SDL_SCANCODE_GRAVE;
  t[0xDB] = SDL_SCANCODE_LEFTBRACKET;
  t[0xDC] = SDL_SCANCODE_BACKSLASH;
  t[0xDD] = SDL_SCANCODE_RIGHTBRACKET;
  t[0xDE] = SDL_SCANCODE_APOSTROPHE;
  return t;
}

struct Inverse {
  std::array<uint8_t, 512> vk{};
  Inverse() {
    // Ascending vk order: a later code would win a shared scancode (the table has none).
    for (int code = 1; code <= 248; ++code) {
      const uint32_t s = kScancodeOf[code];
      if (s != 0 && s < vk.size()) vk[s] = static_cast<uint8_t>(code);
    }
  }
};

}  // namespace

// Constant-initialised, so it is ready for callers in other static initialisers.
constinit const std::array<uint32_t, 256> kScancodeOf = BuildScancodeOf();

uint32_t ScancodeOf(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return kScancodeOf[vk];
}

uint8_t VkOf(uint32_t scancode) {
  static const Inverse inverse;  // thread-safe static initialisation
  if (scancode == 0 || scancode >= inverse.vk.size()) return 0;
  return inverse.vk[scancode];
}

uint8_t VkOfButton(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_MIDDLE: return 4;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_X1: return 5;
    case SDL_BUTTON_X2: return 6;
    default: return 0;
  }
}

int ButtonOfVk(int vk) {
  switch (vk) {
    case 1: return SDL_BUTTON_LEFT;
    case 2: return SDL_BUTTON_RIGHT;
    case 4: return SDL_BUTTON_MIDDLE;
    case 5: return SDL_BUTTON_X1;
    case 6: return SDL_BUTTON_X2;
    default: return 0;  // 3 is "cancel", not a button
  }
}

bool KeyHeld(int vk, uint32_t mouse_buttons, const bool* keys, int num_keys) {
  if (vk < 1 || vk > 255) return false;
  if (vk <= 6) {
    const int button = ButtonOfVk(vk);
    return button != 0 && (mouse_buttons & SDL_BUTTON_MASK(button)) != 0;
  }
  if (keys == nullptr) return false;
  auto held = [&](uint32_t s) { return static_cast<int>(s) < num_keys && keys[s]; };
  switch (vk) {
    case 0x10: return held(SDL_SCANCODE_LSHIFT) || held(SDL_SCANCODE_RSHIFT);
    case 0x11: return held(SDL_SCANCODE_LCTRL) || held(SDL_SCANCODE_RCTRL);
    case 0x12: return held(SDL_SCANCODE_LALT) || held(SDL_SCANCODE_RALT);
    default: break;
  }
  const uint32_t s = kScancodeOf[vk];
  return s != 0 && held(s);
}

}  // namespace app::keymap
