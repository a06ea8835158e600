// The sound layer's reports on its voices: the state dump of the game program's thread dump,
// one voice's description, and the mixer's periodic list of the voices that were audible.
#pragma once

#include <cstdint>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Logs a summary line, one line per stream and playing buffer, and the description of every
// voice that sounds. Waits at most a second for g_lock: when the layer stays busy (a hung game)
// it logs what it can without the lock and says so. Any thread.
void LogState();

// Two lines about one voice: its format, levels, routes and 3D state, and its front/back pan
// when panned. g_lock held.
void Describe(uint32_t object, const Voice& voice);

// Counts rendered frames and, every 48,000 of them, logs the voices whose energy since the last
// report was audible and clears their energy. Only while XBE_TRACE_AUDIOHLE is set; the mixer
// calls it for every block with g_lock held, on the audio thread.
void AudibleReport(uint32_t frames);

}  // namespace audiohle
