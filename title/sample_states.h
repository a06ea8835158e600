// The chip state a game's Direct3D code sets up once its device exists. The runtime's
// CreateDevice leaves the chip in its reset state (no colour channel written), so every show of
// the sample writes these defaults itself after creating the device, as the game would.
#pragma once

#include <cstdint>

#include "core/x86/context.h"

namespace sample {

// Writes words at the push buffer's put pointer and moves it on, asking for room first (with
// return_address as the call's return address) when they would pass the limit.
void PushCommands(X86Context& ctx, uint8_t* base, const uint32_t* words, uint32_t count,
                  uint32_t return_address);

// All colour channels written, filled polygons, clockwise front faces, no depth test, blending
// that keeps the source, an alpha test that passes everything.
void DefaultStates(X86Context& ctx, uint8_t* base, uint32_t return_address);

}  // namespace sample
