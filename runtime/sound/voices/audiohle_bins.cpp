// Mix-bin lists, mix-bin volumes and links to output (mix-in) buffers.
#include <algorithm>
#include <cmath>

#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_guest.h"

namespace audiohle {

// False for 0 and for the voice itself, so a voice linked to itself never gets submix bins.
bool FeedsMixin(const Voice& voice, uint32_t target) {
    if (target == 0 || target == voice.object) return false;
    const Voice* out = Find(target);
    return out && out->mixin;
}

namespace {

// Default bins for a four-channel voice; other channel counts take the first k of kSpeakers.
constexpr uint8_t kQuad[4] = {0, 1, 4, 5};
constexpr uint8_t kSpeakers[6] = {0, 1, 2, 3, 4, 5};

// A voice feeding a mix-in buffer sends one channel each through the submix bin: default
// speaker bins when it named none, then enough entries of bin 31 for its channels.
void CompleteSubmix(Voice& voice) {
    if (voice.bin_count == 0) {
        if (voice.channels == 4) {
            std::copy(std::begin(kQuad), std::end(kQuad), voice.bins);
            voice.bin_count = 4;
        } else {
            // Mono takes two speaker bins, so its channel's bin-31 entry lands third. Example: a
            // mono voice gets {0, 1}, then need = 1, start = 2, giving {0, 1, 31} with count 3.
            const int k = voice.channels <= 1 ? 2 : std::min<int>(voice.channels, 6);
            std::copy(kSpeakers, kSpeakers + k, voice.bins);
            voice.bin_count = uint8_t(k);
        }
    }
    const int present = int(std::count(voice.bins, voice.bins + voice.bin_count, kSubmixBin));
    const int need = std::min<int>(voice.channels, 8) - present;
    if (need <= 0) return;
    // Keeps the fill within eight entries. A stereo voice with eight bins and no bin 31 starts at
    // 6, overwriting its last two bins.
    const int start = voice.bin_count + need > 8 ? 8 - need : voice.bin_count;
    std::fill(voice.bins + start, voice.bins + start + need, kSubmixBin);
    voice.bin_count = uint8_t(start + need);
}

}  // namespace

void SetBins(Voice& voice, uint32_t list) {
    voice.bin_count = 0;
    const uint32_t count = list ? guest::Read32(list) : 0;
    if (count != 0) {
        const uint32_t pairs = guest::Read32(list + 4);
        const uint32_t n = std::min<uint32_t>(count, 8);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t bin = uint8_t(guest::Read32(pairs + 8 * i) & 31);
            voice.bins[i] = bin;
            voice.bin_volume[bin] = int32_t(guest::Read32(pairs + 8 * i + 4));
        }
        voice.bin_count = uint8_t(n);
    }
    if (FeedsMixin(voice, voice.output)) CompleteSubmix(voice);
}

// Same list layout, up to 32 pairs. Only the named bins change, bin_count is untouched, and a null
// or empty list changes nothing.
void SetBinVolumes(Voice& voice, uint32_t list) {
    const uint32_t count = list ? guest::Read32(list) : 0;
    if (count == 0) return;
    const uint32_t pairs = guest::Read32(list + 4);
    const uint32_t n = std::min<uint32_t>(count, 32);
    for (uint32_t i = 0; i < n; ++i)
        voice.bin_volume[guest::Read32(pairs + 8 * i) & 31] = int32_t(guest::Read32(pairs + 8 * i + 4));
}

// Submix entries added for the old output are removed first. A new mix-in target then replaces the
// first n bins with bin 31 and drops the rest.
void SetOut(Voice& voice, uint32_t target) {
    if (FeedsMixin(voice, voice.output)) {
        uint8_t* end = std::remove(voice.bins, voice.bins + voice.bin_count, kSubmixBin);
        voice.bin_count = uint8_t(end - voice.bins);
    }
    voice.output = target;
    if (!FeedsMixin(voice, target)) return;
    const uint32_t channels = std::max<uint32_t>(voice.channels, 1);
    const uint32_t n = std::min<uint32_t>(channels, 8);
    std::fill(voice.bins, voice.bins + n, kSubmixBin);
    voice.bin_count = uint8_t(n);
    // The per-channel share in millibels: 2000·log10(1/channels). Stereo gives -602 and mono 0; 0
    // channels is treated as 1.
    voice.bin_volume[kSubmixBin] = int32_t(std::lround(2000.0 * std::log10(1.0 / channels)));
}

}  // namespace audiohle
