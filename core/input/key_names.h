// Key names as the launcher writes them into the key bindings ("W", "Left Ctrl", "Numpad *",
// "Mouse 2"), turned into Windows virtual-key codes.
#pragma once

#include <string_view>

namespace input {

// The virtual-key code of a key name; 0 for an unknown or empty name. Mouse buttons give 1
// (Mouse 1, left), 2 (Mouse 2, right), 4 (Mouse 3, middle), 5 and 6 (Mouse 4, 5).
int VkOfName(std::string_view name);

}  // namespace input
