// Where a voice's signal goes in a block: its mix bins with one gain per source channel, from
// the voice's bin list and levels, the bins' headroom and its 3D state (DirectSound 3D or
// values set from outside through SetVoice3d).
#pragma once

#include <cstdint>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// One routing entry: the gain from each source channel to one mix bin.
struct Route {
    uint8_t bin = 0;
    float gains[8] = {};
};

// The layer-wide values every voice's routing reads: the bins' headroom, whether an effects
// image is loaded, whether the output has six channels, and the listener. The mixer takes them
// once per block, with the block's voice order: a guest call that changes one while the block
// renders reaches all of its voices from the next block on, and the speaker fold raises each
// bin by the headroom its voices were lowered by.
struct SharedRouting {
    uint8_t headroom[32] = {};
    bool effects = false;
    bool six = false;
    float listener[3] = {};
    float front[3] = {};
    float top[3] = {};
};

// The values as they are now. g_lock held.
SharedRouting CurrentRouting();

// Writes the voice's routing entries (at most 8) and returns their number. g_lock held.
uint32_t Routes(const Voice& voice, const SharedRouting& shared, Route* routes);

// The level of the crosstalk sends (bins 6 to 9) as a linear factor, from XBE_XTALK_DB
// (-12 dB when unset), read once.
float XtalkShare();

// Switches the voice with that key to externally calculated 3D and sets the values the flags
// select: 0x01 dist, 0x02 cone, 0x10 direct (millibels), 0x40 the pan angle in degrees with
// the pair gains of the crosstalk sends and the centre bin. Takes g_lock; an unknown key is
// ignored.
void SetVoice3d(uint32_t voice, uint32_t flags, int32_t dist, int32_t cone, int32_t direct,
                float angle, int32_t pair_a, int32_t pair_b);

}  // namespace audiohle
