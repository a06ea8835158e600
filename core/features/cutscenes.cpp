#include "core/features/cutscenes.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace cutscenes {

bool g_skippable = false;
int g_volume_db = 0;

namespace {
std::atomic<bool> g_playing{false};
}  // namespace

bool Playing() { return g_playing.load(); }
void SetPlaying(bool playing) { g_playing.store(playing); }

float AudioGain() {
    if (!Playing()) return 1.0f;
    const int db = std::clamp(g_volume_db, 0, 12);
    return std::pow(10.0f, static_cast<float>(db) / 20.0f);
}

}  // namespace cutscenes
