// The four controller ports as the game's XInput calls see them. In the game program a port
// gives what its devices give (gamepads and the keyboard and mouse, through input::Poll); a
// test can script a port instead: plug in a pad of its own making, change it, pull it out.
// Every rumble request is recorded per port before it goes on to the port's gamepad.
#pragma once

#include <cstdint>

#include "core/input/input.h"

namespace input::ports {

// Scripting (any thread). A scripted port gives the scripted pad (connected, unless Unplug)
// and ignores the devices until Release.
void Plug(int port, const Pad& pad);
// The port is scripted and has nothing plugged in.
void Unplug(int port);
// The port follows its devices again.
void Release(int port);
void ReleaseAll();

// Fills the port's pad from the script or the devices; false (and connected false) when
// nothing plays on the port or the port number is out of range.
bool Poll(int port, Pad& out);

// Records the motor speeds and passes them on to the port's gamepad (input::Rumble).
void Rumble(int port, unsigned short left, unsigned short right);

// The last rumble request of a port and how many there were.
struct RumbleRecord {
    unsigned short left = 0;
    unsigned short right = 0;
    uint32_t count = 0;
};
RumbleRecord LastRumble(int port);
// Forgets the recorded rumble requests.
void ClearRumble();

}  // namespace input::ports
