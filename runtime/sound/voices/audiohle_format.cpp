// Wave formats, frame counts and the millibel conversions.
#include <atomic>
#include <cmath>

#include "core/logx/logx.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/sound/voices/audiohle_guest.h"

namespace audiohle {
namespace {

constexpr int kUnsupportedLines = 8;
std::atomic<int> g_unsupported{0};

}  // namespace

void ReadFormat(Voice& voice, uint32_t format) {
    if (format == 0) return;
    voice.tag = guest::Read16(format);
    voice.channels = std::max<uint16_t>(1, guest::Read16(format + 2));
    voice.rate = guest::Read32(format + 4);
    voice.align = std::max<uint16_t>(1, guest::Read16(format + 12));
    voice.bits = guest::Read16(format + 14);
    if (g_trace)
        logx::Write(4, "audiohle: %08X format tag %X %u ch %u Hz align %u bits %u", voice.object,
                    voice.tag, voice.channels, voice.rate, voice.align, voice.bits);
    if (voice.tag != kTagPcm && voice.tag != kTagXboxAdpcm &&
        g_unsupported.fetch_add(1, std::memory_order_relaxed) < kUnsupportedLines)
        logx::Write(1, "audiohle: format tag %X not supported", voice.tag);
}

uint64_t FramesFromBytes(const Voice& voice, uint64_t bytes) {
    const uint64_t channels = std::max<uint64_t>(1, voice.channels);
    if (voice.tag == kTagXboxAdpcm) return bytes / (36 * channels) * 64;
    return bytes / std::max<uint64_t>(1, voice.align);
}

float VolumeGain(int32_t millibels) {
    if (millibels < -9999) return 0.0f;
    // Levels past +20 dB are taken as +20 dB: a product of a few such gains stays finite, so no
    // voice can overflow a shared mix bin into infinity or NaN.
    return std::pow(10.0f, float(std::min(millibels, kLoudestMillibels)) / 2000.0f);
}

float HeadroomGain(uint32_t millibels) {
    if (millibels > 9999) return 0.0f;
    return std::pow(10.0f, -float(millibels) / 2000.0f);
}

int32_t GainMillibels(float gain) {
    if (!std::isfinite(gain) || gain <= 0) return -10000;
    return int32_t(std::lround(2000.0 * std::log10(double(gain))));
}

float CreationHeadroom(uint32_t flags) {
    constexpr uint32_t kKeepsFullLevel = 0x382010;  // 3D, mix-in and effect-send flags
    return (flags & kKeepsFullLevel) ? 1.0f : 0.501187f;
}

}  // namespace audiohle
