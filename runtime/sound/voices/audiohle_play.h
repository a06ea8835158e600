// One voice's samples for a block: a buffer played through its region or loop, or a stream
// played packet by packet, resampled to 48 kHz by linear interpolation.
#pragma once

#include <cstdint>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// The voice's step per output frame in source frames: its frequency (or, when 0, its rate)
// over 48 kHz.
double Step(const Voice& voice);

// Fill ab (n frames interleaved with stride k, at most 8, zeroed by the caller) and advance the
// voice. Frames that are not sampled keep their zeros. g_lock held.
void PlayBuffer(Voice& voice, float* ab, uint32_t k, uint32_t n);
// Streams hand every packet played to its end to Complete.
void PlayStream(Voice& voice, float* ab, uint32_t k, uint32_t n);

}  // namespace audiohle
