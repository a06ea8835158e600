// Every voice of the store rendered into the 32 mix bins of one block, voices that feed submix
// voices before the submix voices they feed.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Steps along the voice's chain of output voices that reach another submix voice of the store
// (at most 8). g_lock held.
uint32_t ChainDepth(const Voice& voice);

// Scratch kept by the caller for the whole run, so that a block allocates nothing once warm.
struct MixScratch {
    std::vector<float> ab;
    std::vector<Voice*> order;
    std::vector<Voice*> sorted;
};

// Adds every sounding voice into bus (32 rows of n floats, planar) and advances it; submix
// voices' inputs are reset and filled on the way. g_lock held.
void MixVoices(float* bus, uint32_t n, MixScratch& scratch);

}  // namespace audiohle
