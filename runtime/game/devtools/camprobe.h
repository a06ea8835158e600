// The camera probe, a developer tool: while XBE_CAMPROBE is set, a thread of its own compares
// every 32-bit word of committed guest memory from pass to pass with the direction the right
// stick is held in, scores the words whose changes follow the stick and, on F7, logs the best
// yaw and pitch candidates with the pointers that lead to them; F8 nudges each pitch candidate
// to show which other words follow it, F6 starts the scores over.
#pragma once

#include "core/input/input.h"

namespace camprobe {

// Called once per presented frame, always from the same thread, with a controller's state:
// only the right stick is used.
void Tick(const input::Pad& pad);

}  // namespace camprobe
