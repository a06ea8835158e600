// Gamepad options of each player.
#pragma once

namespace gamepad {

// The title's rumble hook: scales the motor speeds by the player's vibration setting (0 when
// vibration is off).
void Rumble(int port, unsigned short& left, unsigned short& right);

}  // namespace gamepad
