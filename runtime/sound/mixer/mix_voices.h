// Every voice of the store rendered into the 32 mix bins of one block, voices that feed submix
// voices before the submix voices they feed.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/sound/mixer/routes.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Steps along the voice's chain of output voices that reach another submix voice of the store
// (at most 8). g_lock held.
uint32_t ChainDepth(const Voice& voice);

// Scratch kept by the caller for the whole run, so that a block allocates nothing once warm.
struct MixScratch {
    std::vector<float> ab;
    std::vector<std::pair<uint32_t, const Voice*>> order;  // key and voice, in key order
    std::vector<uint32_t> keys;  // the voices of the block in render order
    SharedRouting shared;        // the block's shared routing values, taken with its order
};

// Adds every sounding voice into bus (32 rows of n floats, planar) and advances it; submix
// voices' inputs are reset and filled on the way. Takes g_lock for the block's voice order and
// shared routing values (left in scratch.shared for the rest of the block) and then for one
// voice at a time, so a guest sound call never waits for a whole block: a voice released
// between two of them is skipped, one made meanwhile waits for the next block. Voices that a
// synchronised start lets go while the block renders wait for the next block, so voices
// started together start in the same block.
void MixVoices(float* bus, uint32_t n, MixScratch& scratch);

}  // namespace audiohle
