#include "core/input/ports.h"

#include <array>
#include <mutex>

namespace input::ports {
namespace {

struct Script {
    bool scripted = false;
    Pad pad;  // connected false while unplugged
};

struct State {
    std::mutex lock;
    std::array<Script, kPorts> scripts;
    std::array<RumbleRecord, kPorts> rumble;
};

State& S() {
    static State state;
    return state;
}

bool Valid(int port) { return port >= 0 && port < kPorts; }

}  // namespace

void Plug(int port, const Pad& pad) {
    if (!Valid(port)) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    Script& script = s.scripts[size_t(port)];
    script.scripted = true;
    script.pad = pad;
    script.pad.connected = true;
}

void Unplug(int port) {
    if (!Valid(port)) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.scripts[size_t(port)] = Script{true, Pad{}};
}

void Release(int port) {
    if (!Valid(port)) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.scripts[size_t(port)] = Script{};
}

void ReleaseAll() {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.scripts.fill(Script{});
}

bool Poll(int port, Pad& out) {
    out = Pad{};
    if (!Valid(port)) return false;
    {
        State& s = S();
        std::lock_guard<std::mutex> hold(s.lock);
        const Script& script = s.scripts[size_t(port)];
        if (script.scripted) {
            out = script.pad;
            return out.connected;
        }
    }
    // Outside the lock: the device layer may run the title's pad hook.
    return input::Poll(port, out);
}

void Rumble(int port, unsigned short left, unsigned short right) {
    if (!Valid(port)) return;
    {
        State& s = S();
        std::lock_guard<std::mutex> hold(s.lock);
        RumbleRecord& record = s.rumble[size_t(port)];
        record.left = left;
        record.right = right;
        ++record.count;
    }
    input::Rumble(port, left, right);
}

RumbleRecord LastRumble(int port) {
    if (!Valid(port)) return {};
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.rumble[size_t(port)];
}

void ClearRumble() {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    s.rumble.fill(RumbleRecord{});
}

}  // namespace input::ports
