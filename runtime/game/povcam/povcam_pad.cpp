// The left trigger toggles the first-person view; in gameplay the game never sees it.
#include "core/features/cutscenes.h"
#include "core/features/warp.h"
#include "core/input/mouse.h"
#include "core/logx/logx.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/game/povcam/povcam_state.h"

namespace povcam {
namespace {

constexpr int kPress = 96;    // the trigger counts as pressed from here
constexpr int kRelease = 40;  // and as let go below this

// Per port: the trigger is held, so no new toggle until it drops below kRelease. Relaxed
// atomics: a port may be polled from more than one thread.
std::atomic<bool> g_held[input::kPorts];

void Trace(int port, bool gameplay) {
    const uint8_t* base = mem::Base();
    logx::Write(4, "povcam: LT on port %d: gameplay %d (level %d, load %d), cutscene %d, busy %d %d, menu %d",
                port, gameplay ? 1 : 0, warp::CurrentLevel(), Byte(base, kLoading),
                cutscenes::Playing() ? 1 : 0, Byte(base, kBusy1), Byte(base, kBusy2),
                mouse::MenuShown() ? 1 : 0);
}

}  // namespace

void Pad(int port, input::Pad& pad) {
    if (port < 0 || port >= input::kPorts || input::t_presence) return;
    std::atomic<bool>& held = g_held[port];
    const int trigger = pad.analog[input::kLeftTrigger];
    const bool gameplay = Gameplay(true);
    if (!gameplay) g_active.store(false, std::memory_order_relaxed);
    if (Tracing() && trigger >= kPress && !held.load(std::memory_order_relaxed)) Trace(port, gameplay);
    if (!gameplay || Paused() || mouse::MenuShown()) {
        held.store(trigger >= kPress, std::memory_order_relaxed);
        return;
    }
    if (trigger >= kPress && !held.load(std::memory_order_relaxed)) {
        held.store(true, std::memory_order_relaxed);
        bool was = g_active.load(std::memory_order_relaxed);
        while (!g_active.compare_exchange_weak(was, !was, std::memory_order_relaxed)) {
        }
        const bool on = !was;
        s_pitch.store(0.0f, std::memory_order_relaxed);
        s_pitch_frame.store(0.0f, std::memory_order_relaxed);
        logx::Write(4, "povcam: first-person view %s", on ? "on" : "off");
    } else if (held.load(std::memory_order_relaxed) && trigger < kRelease) {
        held.store(false, std::memory_order_relaxed);
    }
    pad.analog[input::kLeftTrigger] = 0;
}

}  // namespace povcam
