// Source samples of a voice as floats: unsigned 8-bit and signed 16-bit PCM, and Xbox ADPCM
// decoded a block at a time into the voice's block cache.
#pragma once

#include <cstdint>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Xbox ADPCM: 64 frames in 36 bytes per channel; a block decodes to 65 samples per channel.
constexpr uint32_t kAdpcmFrames = 64;
constexpr uint32_t kAdpcmBytes = 36;

// Decodes one Xbox ADPCM block of `channels` channels (headers, then eight groups of one word
// per channel), the first `decoded` channels (at most channels) of it, into 65 frames of
// `decoded` samples each, frame-major.
void DecodeAdpcmBlock(const uint8_t* block, uint32_t channels, uint32_t decoded, int16_t* out);

// The sample of source channel ch (limited to the voice's last channel) at source frame f of
// the sample data at guest address a, in [-1, 1). Samples that do not lie wholly in committed
// guest memory read as silence. May decode and cache an ADPCM block in the voice. g_lock held.
float Sample(Voice& voice, uint32_t a, uint64_t f, uint32_t ch);

}  // namespace audiohle
