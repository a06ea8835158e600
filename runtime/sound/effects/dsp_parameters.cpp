// Effect parameters: the game's writes and read-backs of DSP state words, and its I3DL2
// listener. The guest words move in small pieces: a size from the game never sets the size of
// a host array.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/effects/dsp_replaced.h"
#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_frame.h"
#include "runtime/sound/voices/audiohle_guest.h"

namespace {

constexpr uint32_t kPiece = 64;  // words moved per step

// The number of whole words at data that the game's size names, at most all of X memory; 0
// when the address is 0 or the words are not all committed.
uint32_t GuestWords(uint32_t data, uint32_t size) {
    const uint32_t count = std::min(size / 4, sfxdsp::kXWords);
    if (data == 0 || count == 0 || uint64_t(data) + 4 * count > 0x100000000ull || !mem::IsCommitted(data, 4 * count))
        return 0;
    return count;
}

// The byte offset of word q past offset, as the DSP reads it (indexes wrap with X memory).
uint32_t Past(uint32_t offset, uint32_t q) { return offset + 4 * q; }

}  // namespace

void sub_004C4FBE(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    const uint32_t effect = args[2], offset = args[3], data = args[4], size = args[5];
    {
        std::lock_guard lock(audiohle::g_lock);
        if (audiohle::g_trace)
            logx::Write(4, "audiohle: SetEffectData effect %u offset %X data %08X size %X flags %X", effect, offset,
                        data, size, args[6]);
        const uint32_t count = GuestWords(data, size);
        for (uint32_t q = 0; q < count; q += kPiece) {
            uint32_t words[kPiece];
            const uint32_t n = std::min(kPiece, count - q);
            std::memcpy(words, kernel::g_base + data + 4 * q, 4 * n);
            sfxdsp::SetData(effect, Past(offset, q), words, n);
        }
    }
    audiohle::Return(context, audiohle::kOk, 6);
}

void sub_FFFF0059(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    const uint32_t effect = args[2], offset = args[3], data = args[4], size = args[5];
    if (data != 0) {
        std::lock_guard lock(audiohle::g_lock);
        const uint32_t count = GuestWords(data, size);
        for (uint32_t q = 0; q < count; q += kPiece) {
            uint32_t words[kPiece] = {};
            const uint32_t n = std::min(kPiece, count - q);
            sfxdsp::GetData(effect, Past(offset, q), words, n);
            std::memcpy(kernel::g_base + data + 4 * q, words, 4 * n);
        }
    }
    audiohle::Return(context, audiohle::kOk, 5);
}

void sub_004C67DD(X86Context& context, uint8_t*) {
    const kernel::Args args(context);
    const uint32_t record = args[2];
    if (record != 0) {
        std::lock_guard lock(audiohle::g_lock);
        uint32_t words[12];
        for (uint32_t k = 0; k < 12; ++k)
            words[k] = audiohle::guest::Read32(record + 4 * k);
        sfxdsp::I3dl2 listener;
        std::memcpy(&listener, words, sizeof listener);
        sfxdsp::SetI3dl2(listener);
        if (audiohle::g_trace)
            logx::Write(4, "audiohle: I3DL2 room %d hf %d decay %.2f ratio %.2f reflections %d at %.3f reverb %d at %.3f",
                        listener.room, listener.room_hf, double(listener.decay_time), double(listener.decay_hf_ratio),
                        listener.reflections, double(listener.reflections_delay), listener.reverb,
                        double(listener.reverb_delay));
    }
    audiohle::Return(context, audiohle::kOk, 3);
}
