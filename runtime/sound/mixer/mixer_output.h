// The last steps of a block: the mix bins folded onto the host's speakers and the master gain
// ramped across the block with its soft clip or clamp.
#pragma once

#include <cstdint>

namespace audiohle {

// Adds the speaker bins of bus (32 rows of n floats) into out (n frames of c interleaved
// channels), each bin raised by its headroom: six channels take bins 0 to 5 in order, two
// channels fold the centre and the back pair in at 0.707 and drop the low-frequency bin. The
// crosstalk sends (bins 6 to 9) join their speakers only when no effects image reads them.
// headroom holds the 32 bins' headroom of the block.
void FoldSpeakers(const float* bus, uint32_t n, float* out, uint32_t c, bool effects,
                  const uint8_t* headroom);

// The master gain the settings and the game ask for now: (volume / 100)^2 x the title gain,
// or 0 while muted in the background.
float TargetGain();

// Scales out by a gain ramped from `from` to `to` across the n frames; samples beyond 0.8 are
// softly clipped when either gain boosts (exceeds 1), otherwise clamped to [-1, 1].
void ApplyGain(float* out, uint32_t n, uint32_t c, float from, float to);

}  // namespace audiohle
