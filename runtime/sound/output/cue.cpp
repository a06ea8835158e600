// The interface cues: a ring of four playing slots over two sample vectors made on first use.
#include "runtime/sound/output/cue.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace audio {
namespace {

constexpr uint32_t kSlots = 4;

struct Slot {
    const std::vector<float>* samples = nullptr;  // null: free
    uint64_t position = 0;
};

// Never destroyed: SDL's audio thread mixes cues until the process ends, past static destructors.
std::mutex& g_lock = *new std::mutex;
Slot* const g_voices = new Slot[kSlots];
uint32_t g_next = 0;  // under g_lock

int16_t WavSample(uint32_t frame, uint32_t channel) {
    int16_t value;
    std::memcpy(&value, kWav + kWavHeader + 4 * frame + 2 * channel, 2);
    return value;
}

float Mix(uint32_t frame) { return float(WavSample(frame, 0)) + float(WavSample(frame, 1)); }

}  // namespace

std::vector<float> Load(double speed) {
    const double step = speed * 0.91875;  // 44,100 / 48,000
    std::vector<float> out;
    double pos = 0;
    do {
        const uint32_t i = uint32_t(pos);
        const float f = float(pos - i);
        const float a = Mix(i), b = Mix(i + 1);
        out.push_back((a / 65536 * (1 - f) + b / 65536 * f) * 0.5f);
        pos += step;
    } while (pos + 1 < kWavFrames);
    return out;
}

void Play(Cue cue) {
    // Made once and kept for the run (never destroyed, as above).
    static const std::vector<float>& select = *new std::vector<float>(Load(1.0));
    static const std::vector<float>& move = *new std::vector<float>(Load(0.8));
    std::lock_guard lock(g_lock);
    g_voices[g_next] = {cue == kSelect ? &select : &move, 0};
    g_next = (g_next + 1) % kSlots;
}

void MixCues(float* out, unsigned frames, unsigned channels) {
    std::lock_guard lock(g_lock);
    for (uint32_t s = 0; s < kSlots; ++s) {
        Slot& slot = g_voices[s];
        if (!slot.samples) continue;
        const std::vector<float>& samples = *slot.samples;
        const uint64_t m = std::min<uint64_t>(samples.size() - slot.position, frames);
        for (uint64_t j = 0; j < m; ++j) {
            const float v = samples[slot.position + j];
            out[j * channels] += v;
            out[j * channels + 1] += v;
        }
        slot.position += m;
        if (slot.position >= samples.size()) slot.samples = nullptr;
    }
}

}  // namespace audio
