// Source samples of a voice as floats: unsigned 8-bit and signed 16-bit PCM, and Xbox ADPCM
// decoded a block at a time into the voice's block cache.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/sound/voices/audiohle.h"

namespace audiohle {

// Xbox ADPCM: 64 frames in 36 bytes per channel; a block decodes to 65 samples per channel.
constexpr uint32_t kAdpcmFrames = 64;
constexpr uint32_t kAdpcmBytes = 36;

// Decodes one Xbox ADPCM block of `channels` channels (headers, then eight groups of one word
// per channel), the first `decoded` channels (at most channels) of it, into 65 frames of
// `decoded` samples each, frame-major.
void DecodeAdpcmBlock(const uint8_t* block, uint32_t channels, uint32_t decoded, int16_t* out);

// A voice's view of guest memory for one pass of the mixer: whether sample data lies in
// committed memory is asked once for a whole 64 KiB window (a block's worth of samples, mostly)
// instead of once per sample. Reading through it cannot fault: committed guest pages stay
// readable for good (memory the game gives back reads as zeros), so a window checked at the
// start of a pass may be read to its end even while a guest thread frees the memory.
class GuestSource {
public:
    // The host address of [address, address + size) when all of it is committed guest memory;
    // null otherwise (address 0, freed memory, a bogus pointer, past the top).
    const uint8_t* Bytes(uint64_t address, uint32_t size) {
        if (address >= lo_ && address + size <= hi_) return base_ + address;
        return Refill(address, size);
    }

private:
    const uint8_t* Refill(uint64_t address, uint32_t size);

    const uint8_t* base_ = nullptr;
    uint64_t lo_ = 0, hi_ = 0;  // the committed window; empty at first
};

// Xbox ADPCM's part of Sample: decodes and caches the frame's block in the voice.
float AdpcmSample(Voice& voice, GuestSource& source, uint32_t a, uint64_t f, uint32_t ch);

// The sample of source channel ch (limited to the voice's last channel) at source frame f of
// the sample data at guest address a, in [-1, 1). Samples that do not lie wholly in committed
// guest memory read as silence. May decode and cache an ADPCM block in the voice. g_lock held.
// ReadFrames reads through it wherever a span is not wholly committed.
inline float Sample(Voice& voice, GuestSource& source, uint32_t a, uint64_t f, uint32_t ch) {
    if (voice.tag == kTagXboxAdpcm) return AdpcmSample(voice, source, a, f, ch);
    ch = std::min<uint32_t>(ch, std::max<uint32_t>(voice.channels, 1) - 1);
    const uint64_t frame = uint64_t(a) + f * voice.align;
    if (voice.bits == 8) {
        const uint8_t* p = source.Bytes(frame + ch, 1);
        return p ? float(int32_t(*p) - 128) * (1.0f / 128.0f) : 0.0f;
    }
    const uint8_t* p = source.Bytes(frame + 2 * uint64_t(ch), 2);
    if (!p) return 0.0f;
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return float(v) * (1.0f / 32768.0f);
}

// Source frames [first, first + count) of channels 0 to k - 1 (k from 1 to 8) at guest address
// a into out, frame-major with stride k, each exactly the value Sample reads: a span that lies
// wholly in committed memory is read straight through, an ADPCM block decoded once for all its
// frames and channels; anything else is read sample by sample. May decode and cache an ADPCM
// block in the voice. g_lock held.
void ReadFrames(Voice& voice, GuestSource& source, uint32_t a, uint64_t first, uint32_t count,
                uint32_t k, float* out);

}  // namespace audiohle
