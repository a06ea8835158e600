// The input layer: keyboards, mice and gamepads as SDL reports them, and the four controller
// ports the game reads. The shell's event loop feeds devices and key and button changes in; the
// game's controller code polls a port for its pad. A port is connected when a gamepad is
// assigned to it, or when its player plays with the keyboard or the mouse and one is present.
#pragma once

#include <cstdint>
#include <string>

union SDL_Event;

namespace input {

// One controller port's state, as the game's controller code reads it (20 bytes).
struct Pad {
    bool connected = false;
    uint16_t buttons = 0;   // 0x1 D-pad up, 0x2 down, 0x4 left, 0x8 right, 0x10 start,
                            // 0x20 back, 0x40 left stick click, 0x80 right stick click
    uint8_t analog[8] = {};  // A, B, X, Y, black, white, left trigger, right trigger (0..255)
    int16_t lx = 0, ly = 0, rx = 0, ry = 0;  // sticks; up and right are positive
};
static_assert(sizeof(Pad) == 20);

constexpr uint16_t kDpadUp = 0x1, kDpadDown = 0x2, kDpadLeft = 0x4, kDpadRight = 0x8;
constexpr uint16_t kStart = 0x10, kBack = 0x20, kLeftThumb = 0x40, kRightThumb = 0x80;
enum AnalogButton { kA = 0, kB, kX, kY, kBlack, kWhite, kLeftTrigger, kRightTrigger };

enum Kind : int { kKeyboard = 0, kMouse = 1, kGamepad = 2 };

constexpr int kPorts = 4;

// Set while a thread polls ports only for their presence: the pad hooks then leave the pad
// alone.
extern thread_local bool t_presence;

// The title's hooks: pad adds keyboard and mouse input to a polled pad, rumble adjusts motor
// speeds before they reach a gamepad. Either may be null. Set before Init.
using PadHook = void (*)(int port, Pad& pad);
using RumbleHook = void (*)(int port, unsigned short& left, unsigned short& right);
void SetHooks(PadHook pad, RumbleHook rumble);

// Opens SDL's gamepad support (gamepads then arrive as events). Main thread, after SDL video.
void Init();

// Keyboards and mice by SDL id (kind kKeyboard or kMouse); gamepads come through HandleEvent.
void AddDevice(Kind kind, uint32_t id, const std::string& name);
void RemoveDevice(Kind kind, uint32_t id);

// A key (Windows virtual-key code, 0 = a key without one) of a keyboard went down or up.
void Key(uint32_t keyboard, int vk, bool down);
// A mouse button (virtual keys 1, 2, 4, 5, 6) went down or up.
void Button(uint32_t mouse, int vk, bool down);
// Gamepad arrivals and removals (SDL_EVENT_GAMEPAD_ADDED / REMOVED).
void HandleEvent(const SDL_Event* event);
// Lets go of every key and button (the window lost the focus).
void ReleaseAll();

// Whether any keyboard holds the key, or any mouse the button (vk 1..6).
bool Held(int vk);

// Fills the port's pad; false (and a pad with connected false) when nothing plays on it.
bool Poll(int port, Pad& out);
// Sets the motor speeds of the port's gamepad, if it has one.
void Rumble(int port, unsigned short left, unsigned short right);
// Whether the port has a device of that kind.
bool Has(int port, Kind kind);

}  // namespace input
