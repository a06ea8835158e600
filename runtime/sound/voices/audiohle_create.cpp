// Buffer creation and the sample memory the layer allocates for buffers.
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_guest.h"

namespace audiohle {
namespace {

// Size of a buffer object in guest memory; NewVoice zeroes all 64 bytes before any field is set.
constexpr uint32_t kBufferObjectBytes = 64;
constexpr uint32_t kDescriptorBytes = 24;
// An asked size above this does not fail the call: NewBuffer then creates a buffer with no sample
// memory.
constexpr uint32_t kMaxBufferBytes = 0x1000000;  // 16 MiB
constexpr uint32_t kFlag3d = 0x10;
constexpr uint32_t kFlagMixin = 0x2000;

}  // namespace

// Sets data, owned, bytes, loop_length and play_length to the whole new region, so a fresh buffer
// plays and loops over every byte it has. When the allocation fails, all five are 0.
void TakeNewSamples(Voice& voice, uint32_t bytes) {
    const uint32_t samples = mem::AllocContiguous(bytes, 0, 0xFFFFFFFF, 4);
    if (samples == 0) {
        // Address 0 is no sample memory: the buffer stays empty rather than playing page 0.
        logx::Write(3, "audiohle: %08X no memory for %X sample bytes", voice.object, bytes);
        bytes = 0;
    }
    voice.owned = voice.data = samples;
    voice.bytes = voice.loop_length = voice.play_length = bytes;
}

Voice* NewVoice(uint32_t object_bytes, const char* kind, uint32_t out) {
    const uint32_t object = mem::AllocSystem(object_bytes, 16);
    if (object == 0) {
        // Address 0 is no object: the game gets a null pointer and an error instead.
        logx::Write(3, "audiohle: no memory for a sound %s", kind);
        guest::Write32(out, 0);
        return nullptr;
    }
    guest::Zero(object, object_bytes);
    // The map is keyed by the object's guest address. An entry already at that address is reused
    // as it stands, with only object and made set.
    Voice& voice = g_voices[object];
    voice.object = object;
    voice.made = NowMs();
    return &voice;
}

uint32_t NewBuffer(uint32_t descriptor, uint32_t out) {
    // Start takes its own lock, not g_lock, so the output is started before the first buffer
    // exists.
    Start();
    std::lock_guard lock(g_lock);
    Voice* created = NewVoice(kBufferObjectBytes, "buffer", out);
    if (!created) return kOutOfMemory;
    Voice& voice = *created;
    const uint32_t object = voice.object;

    const uint32_t flags = guest::Read32(descriptor + 4);
    const uint32_t asked = guest::Read32(descriptor + 8);
    // The size is kept only when the descriptor's first word is 24 and the size is at most 16 MiB.
    // For example, a first word of 24 with 0x8000 asked gives 0x8000, while a first word of 20 or
    // 0x2000000 asked gives 0, and the call still returns kOk.
    const uint32_t bytes =
        guest::Read32(descriptor) == kDescriptorBytes && asked <= kMaxBufferBytes ? asked : 0;
    ReadFormat(voice, guest::Read32(descriptor + 12));
    SetBins(voice, guest::Read32(descriptor + 16));
    if (g_trace)
        logx::Write(4, "audiohle: %08X new buffer flags %X bytes %X", object, flags, bytes);
    voice.is3d = (flags & kFlag3d) ? 1 : 0;
    voice.mixin = (flags & kFlagMixin) ? 1 : 0;
    voice.headroom = CreationHeadroom(flags);
    if (bytes > 0) TakeNewSamples(voice, bytes);
    // The caller's out word gets the object only here; on failure NewVoice has already written 0.
    guest::Write32(out, object);
    return kOk;
}

}  // namespace audiohle
