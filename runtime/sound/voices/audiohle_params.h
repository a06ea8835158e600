// Method bodies that buffers and streams share: levels, mix bins and the 3D setters. Each takes
// the voice and the call's arguments (argument 1 is the object) and returns the result.
#pragma once

#include <cstdint>

#include "core/kernel/guest.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle::params {

uint32_t Volume(Voice& voice, const kernel::Args& args);
uint32_t Frequency(Voice& voice, const kernel::Args& args);
uint32_t Headroom(Voice& voice, const kernel::Args& args);
uint32_t BinVolumes(Voice& voice, const kernel::Args& args);
uint32_t Bins(Voice& voice, const kernel::Args& args);
uint32_t MaxDistance(Voice& voice, const kernel::Args& args);
uint32_t MinDistance(Voice& voice, const kernel::Args& args);
uint32_t Position(Voice& voice, const kernel::Args& args);
// A new wave format: the rate follows it and the decode cache starts over.
uint32_t Format(Voice& voice, const kernel::Args& args);
// Methods that only check the object (the filter, the velocity, the I3DL2 source).
uint32_t Unchanged(Voice& voice, const kernel::Args& args);

}  // namespace audiohle::params
