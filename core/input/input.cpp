#include "core/input/input.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <mutex>
#include <vector>

#include "core/app/settings.h"
#include "core/logx/logx.h"

namespace input {

thread_local bool t_presence = false;

namespace {

struct Gamepad {
    SDL_JoystickID id = 0;
    SDL_Gamepad* pad = nullptr;
    std::string name;
};

struct State {
    std::mutex lock;
    std::map<uint32_t, std::string> keyboards;
    std::map<uint32_t, std::string> mice;
    std::vector<Gamepad> gamepads;                  // in the order they arrived
    std::map<uint32_t, std::bitset<256>> keys;      // by keyboard
    std::map<uint32_t, std::bitset<8>> buttons;     // by mouse, indexed by virtual key
    PadHook pad_hook = nullptr;
    RumbleHook rumble_hook = nullptr;
};

State& S() {
    static State state;
    return state;
}

// The gamepad of a port: a player who names a controller gets the first gamepad of that name;
// the others share the remaining gamepads in arrival order, port by port ("give new controllers
// to the next free player"). With that switched off, only player 1 takes an unnamed gamepad.
// Caller holds the lock.
SDL_Gamepad* GamepadFor(State& s, int port) {
    const app::Settings& settings = app::Get();
    std::vector<bool> taken(s.gamepads.size(), false);
    SDL_Gamepad* named[kPorts] = {};
    for (int p = 0; p < kPorts; ++p) {
        const std::string& wanted = settings.players[size_t(p)].controller;
        if (wanted.empty()) continue;
        for (size_t i = 0; i < s.gamepads.size(); ++i) {
            if (!taken[i] && s.gamepads[i].name == wanted) {
                taken[i] = true;
                named[p] = s.gamepads[i].pad;
                break;
            }
        }
    }
    if (!settings.players[size_t(port)].controller.empty()) return named[port];
    size_t next = 0;
    for (int p = 0; p < kPorts; ++p) {
        if (!settings.players[size_t(p)].controller.empty()) continue;
        if (!settings.auto_controllers && p != 0) continue;
        while (next < taken.size() && taken[next]) ++next;
        if (next == taken.size()) return nullptr;
        if (p == port) return s.gamepads[next].pad;
        taken[next] = true;
    }
    return nullptr;
}

bool AnyHeld(const State& s, int vk) {
    if (vk >= 1 && vk <= 6) {
        for (const auto& [id, held] : s.buttons)
            if (held.test(size_t(vk))) return true;
        return false;
    }
    if (vk < 7 || vk > 255) return false;
    for (const auto& [id, held] : s.keys)
        if (held.test(size_t(vk))) return true;
    return false;
}

uint8_t TriggerByte(Sint16 axis) {
    return uint8_t(std::clamp<int>(axis, 0, 32767) * 255 / 32767);
}

int16_t Up(Sint16 axis) {  // SDL's stick axes grow downwards, the game's upwards
    return int16_t(std::clamp(-int(axis), -32768, 32767));
}

void ReadGamepad(SDL_Gamepad* pad, bool invert_aim, Pad& out) {
    static constexpr std::pair<SDL_GamepadButton, uint16_t> kDigital[] = {
        {SDL_GAMEPAD_BUTTON_DPAD_UP, kDpadUp},         {SDL_GAMEPAD_BUTTON_DPAD_DOWN, kDpadDown},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, kDpadLeft},     {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, kDpadRight},
        {SDL_GAMEPAD_BUTTON_START, kStart},            {SDL_GAMEPAD_BUTTON_BACK, kBack},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, kLeftThumb},   {SDL_GAMEPAD_BUTTON_RIGHT_STICK, kRightThumb},
    };
    for (const auto& [button, bit] : kDigital)
        if (SDL_GetGamepadButton(pad, button)) out.buttons |= bit;
    static constexpr std::pair<SDL_GamepadButton, int> kAnalog[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, kA},           {SDL_GAMEPAD_BUTTON_EAST, kB},
        {SDL_GAMEPAD_BUTTON_WEST, kX},            {SDL_GAMEPAD_BUTTON_NORTH, kY},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, kBlack}, {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, kWhite},
    };
    for (const auto& [button, index] : kAnalog)
        if (SDL_GetGamepadButton(pad, button)) out.analog[index] = 255;
    out.analog[kLeftTrigger] = TriggerByte(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    out.analog[kRightTrigger] = TriggerByte(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    out.lx = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
    out.ly = Up(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY));
    out.rx = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX);
    out.ry = Up(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY));
    if (invert_aim) out.ry = int16_t(std::clamp(-int(out.ry), -32768, 32767));
}

}  // namespace

void SetHooks(PadHook pad, RumbleHook rumble) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.pad_hook = pad;
    s.rumble_hook = rumble;
}

void Init() {
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD))
        logx::Write(2, "input: no gamepad support: %s", SDL_GetError());
}

void AddDevice(Kind kind, uint32_t id, const std::string& name) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (kind == kKeyboard) s.keyboards[id] = name;
    if (kind == kMouse) s.mice[id] = name;
    logx::Write(1, "input: %s %u \"%s\" added", kind == kKeyboard ? "keyboard" : "mouse", id,
                name.c_str());
}

void RemoveDevice(Kind kind, uint32_t id) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (kind == kKeyboard) {
        s.keyboards.erase(id);
        s.keys.erase(id);
    } else if (kind == kMouse) {
        s.mice.erase(id);
        s.buttons.erase(id);
    }
}

void Key(uint32_t keyboard, int vk, bool down) {
    if (vk < 1 || vk > 255) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.keys[keyboard].set(size_t(vk), down);
}

void Button(uint32_t mouse, int vk, bool down) {
    if (vk < 1 || vk > 6) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.buttons[mouse].set(size_t(vk), down);
}

void HandleEvent(const SDL_Event* event) {
    if (!event) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (event->type == SDL_EVENT_GAMEPAD_ADDED) {
        const SDL_JoystickID id = event->gdevice.which;
        for (const Gamepad& g : s.gamepads)
            if (g.id == id) return;
        SDL_Gamepad* pad = SDL_OpenGamepad(id);
        if (!pad) {
            logx::Write(2, "input: controller %u cannot be opened: %s", id, SDL_GetError());
            return;
        }
        const char* name = SDL_GetGamepadName(pad);
        s.gamepads.push_back({id, pad, name ? name : ""});
        logx::Write(1, "input: controller %u \"%s\" connected", id, name ? name : "");
    } else if (event->type == SDL_EVENT_GAMEPAD_REMOVED) {
        const SDL_JoystickID id = event->gdevice.which;
        auto it = std::find_if(s.gamepads.begin(), s.gamepads.end(),
                               [id](const Gamepad& g) { return g.id == id; });
        if (it == s.gamepads.end()) return;
        SDL_CloseGamepad(it->pad);
        s.gamepads.erase(it);
        logx::Write(1, "input: controller %u disconnected", id);
    }
}

void ReleaseAll() {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    for (auto& [id, held] : s.keys) held.reset();
    for (auto& [id, held] : s.buttons) held.reset();
}

bool Held(int vk) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    return AnyHeld(s, vk);
}

bool Poll(int port, Pad& out) {
    out = Pad{};
    if (port < 0 || port >= kPorts) return false;
    State& s = S();
    PadHook hook;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        const app::Player& player = app::Get().players[size_t(port)];
        SDL_Gamepad* pad = GamepadFor(s, port);
        out.connected = pad || (player.keyboard && !s.keyboards.empty()) ||
                        (player.mouse && !s.mice.empty());
        if (pad) ReadGamepad(pad, player.invert_aim, out);
        hook = s.pad_hook;
    }
    if (out.connected && hook) hook(port, out);
    return out.connected;
}

void Rumble(int port, unsigned short left, unsigned short right) {
    if (port < 0 || port >= kPorts) return;
    State& s = S();
    RumbleHook hook;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        hook = s.rumble_hook;
    }
    if (hook) hook(port, left, right);
    std::lock_guard<std::mutex> hold(s.lock);
    // The game keeps a rumble until it changes it; SDL wants a duration, so take its longest.
    if (SDL_Gamepad* pad = GamepadFor(s, port)) SDL_RumbleGamepad(pad, left, right, 0xFFFF);
}

bool Has(int port, Kind kind) {
    if (port < 0 || port >= kPorts) return false;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    const app::Player& player = app::Get().players[size_t(port)];
    switch (kind) {
        case kKeyboard: return player.keyboard && !s.keyboards.empty();
        case kMouse: return player.mouse && !s.mice.empty();
        case kGamepad: return GamepadFor(s, port) != nullptr;
    }
    return false;
}

}  // namespace input
