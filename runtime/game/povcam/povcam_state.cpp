// The first-person camera's shared state and the tests every step makes: paused, gameplay.
#include <cstdlib>

#include "core/features/cutscenes.h"
#include "core/features/warp.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/game/povcam/povcam_state.h"

namespace povcam {

// Relaxed atomics: the controller poller and the game thread each read and write them, and
// no other data is published through them.
std::atomic<bool> g_active{false};
std::atomic<float> s_pitch{0.0f};
std::atomic<float> s_pitch_frame{0.0f};
View s_view;
Draw s_draw;

bool Tracing() {
    static const bool on = std::getenv("XBE_TRACE_POVCAM") != nullptr;
    return on;
}

bool Paused() {
    if (cutscenes::Playing()) return true;
    const uint8_t* base = mem::Base();
    return Byte(base, kBusy1) != 0 || Byte(base, kBusy2) != 0;
}

bool Gameplay(bool with_setting) {
    if (with_setting && !g_allow_toggle) return false;
    const int level = warp::CurrentLevel();
    if (level < 0 || warp::Multiplayer()) return false;
    for (int menu : {29, 33, 34, 70, 71})
        if (level == menu) return false;
    // No game data to read: no level is played.
    return Readable(kLoading, 1) && mem::Base()[kLoading] == 0;
}

bool IsInGameplay() { return Gameplay(false); }

bool Viewing() { return g_active.load(std::memory_order_relaxed) && !Paused(); }

}  // namespace povcam
