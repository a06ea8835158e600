// Values the mixer owns and shares with the host output (the channel count it opens) and the
// game information record (the game's own audio gain).
#pragma once

#include <atomic>
#include <cstdint>

namespace audio {
// The host output's channel count, 2 or 6.
extern std::atomic<uint32_t> g_channels;
// The game's current audio gain, multiplied into the master gain; null counts as 1.0 and a
// negative result as 0.
extern float (*g_title_gain)();
}  // namespace audio
