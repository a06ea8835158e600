// Windows virtual-key codes <-> SDL scancodes and mouse buttons. The game and its overlay speak
// virtual keys; SDL speaks scancodes. These tables are shared by the event loop (SDL -> vk) and
// by app::KeyDown (vk -> SDL), and are pure so they can be tested without a window.
#pragma once

#include <array>
#include <cstdint>

namespace app::keymap {

// Indexed by virtual-key code: the SDL scancode, 0 = no key. The generic Shift/Ctrl/Alt codes
// (0x10-0x12) have no row: KeyDown checks both keys of the pair instead.
extern const std::array<uint32_t, 256> kScancodeOf;

// The SDL scancode for a virtual key, 0 for none (also for codes outside 0..255).
uint32_t ScancodeOf(int vk);

// The virtual key for an SDL scancode, 0 for none (also for scancodes 0 and 512 and above).
// The inverse table is built once, on first use.
uint8_t VkOf(uint32_t scancode);

// SDL mouse button number (1 left, 2 middle, 3 right, 4 X1, 5 X2) -> virtual key, 0 for others.
uint8_t VkOfButton(uint8_t button);

// Mouse virtual key (1, 2, 4, 5, 6) -> SDL button number; 0 for every other code (3 among them).
int ButtonOfVk(int vk);

// Whether vk is held, given SDL's mouse button mask and keyboard state array (which may be
// null). The pure core of app::KeyDown.
bool KeyHeld(int vk, uint32_t mouse_buttons, const bool* keys, int num_keys);

}  // namespace app::keymap
