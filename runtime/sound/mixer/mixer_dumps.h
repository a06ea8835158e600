// Listening dumps of the mix, each asked for by an environment variable and opened once per
// run: XBE_AUDIO_RAW gets every block as it leaves the master gain; XBE_AUDIO_STEMS gets, per
// 480 frames, the energies of the dry and wet speaker bins and of the folded front pair.
#pragma once

#include <cstdint>

namespace audiohle {

// Whether the stems dump is open (looked up and opened on the first call).
bool StemsOpen();
// Adds one block to the stems records: dry holds bins 0, 1, 2, 4 and 5 before the effects
// (5 rows of n), bus the bins after them, out the folded block before the master gain;
// headroom the bins' headroom of the block (32 values).
void DumpStems(const float* dry, const float* bus, const float* out, uint32_t n, uint32_t c,
               const uint8_t* headroom);

// Appends the block to the raw dump, when it is asked for (opened on the first call).
void DumpRaw(const float* out, uint32_t n, uint32_t c);

}  // namespace audiohle
