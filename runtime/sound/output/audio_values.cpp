/*
 * Storage for the shared output values: two channels until an output opens, and no game gain.
 */
#include "runtime/sound/output/audio_values.h"

namespace audio {
std::atomic<uint32_t> g_channels{2};
float (*g_title_gain)() = nullptr;
}  // namespace audio
