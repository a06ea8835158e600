#include "runtime/sound/voices/audiohle_play.h"

#include <cmath>

#include "runtime/sound/mixer/audiohle_sample.h"

namespace audiohle {
namespace {

// A stream whose queue ran dry: an ending stream stops, any other one starves.
void QueueEmpty(Voice& voice, bool starve) {
    voice.pos = 0;
    if (voice.ending) {
        voice.starved = 0;
        voice.sync = 0;
        if (voice.active) {
            voice.paused = 0;
            voice.active = 0;
            voice.ending = 0;
        }
    } else if (starve) {
        voice.starved = 1;
    }
}

}  // namespace

double Step(const Voice& voice) {
    return double(voice.frequency ? voice.frequency : voice.rate) / 48000.0;
}

void PlayBuffer(Voice& voice, float* ab, uint32_t k, uint32_t n) {
    // Each pass decodes afresh: a block the game rewrote in place since the last one is heard.
    voice.cached_block = -1;
    GuestSource source;
    const double d = Step(voice);
    const uint64_t s = voice.looping ? FramesFromBytes(voice, voice.loop_start) : 0;
    const uint64_t e = voice.looping
                           ? FramesFromBytes(voice, uint64_t(voice.loop_start) + voice.loop_length)
                           : FramesFromBytes(voice, voice.play_length);
    const uint32_t a = voice.data + voice.play_start;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t p = uint64_t(voice.pos);
        if (p >= e) {
            if (voice.looping && e > s) {
                voice.pos = double(s) + std::fmod(voice.pos - double(s), double(e - s));
                p = uint64_t(voice.pos);
            } else {
                voice.playing = 0;
                voice.pos = 0;
                return;
            }
        }
        if (voice.data == 0) return;
        const uint64_t q = p + 1 < e ? p + 1 : (voice.looping ? s : p);
        const float t = float(voice.pos - double(p));
        // Every channel's first frame before any second one: an ADPCM frame pair that straddles
        // two blocks decodes each of them once, not once per channel.
        float s0[8];
        for (uint32_t j = 0; j < k; ++j) s0[j] = Sample(voice, source, a, p, j);
        for (uint32_t j = 0; j < k; ++j) {
            const float s1 = Sample(voice, source, a, q, j);
            ab[i * k + j] = s0[j] + (s1 - s0[j]) * t;
        }
        voice.pos += d;
    }
}

void PlayStream(Voice& voice, float* ab, uint32_t k, uint32_t n) {
    voice.cached_block = -1;
    GuestSource source;
    const double d = Step(voice);
    for (uint32_t i = 0; i < n; ++i) {
        if (voice.packets.empty()) {
            QueueEmpty(voice, false);
            return;
        }
        uint64_t p = uint64_t(voice.pos);
        uint64_t l = FramesFromBytes(voice, voice.packets.front().size);
        while (p >= l) {
            const Packet done = voice.packets.front();
            voice.packets.pop_front();
            // The packet's memory may be reused for the next one: decode it afresh.
            voice.cached_block = -1;
            Complete(voice, done, 0);
            voice.pos -= double(l);
            if (voice.packets.empty()) {
                QueueEmpty(voice, true);
                return;
            }
            p = uint64_t(voice.pos);
            l = FramesFromBytes(voice, voice.packets.front().size);
        }
        const uint32_t a = voice.packets.front().data;
        const float t = float(voice.pos - double(p));
        float s0[8];
        for (uint32_t j = 0; j < k; ++j) s0[j] = Sample(voice, source, a, p, j);
        for (uint32_t j = 0; j < k; ++j) {
            float s1 = s0[j];
            if (p + 1 < l)
                s1 = Sample(voice, source, a, p + 1, j);
            else if (voice.packets.size() >= 2)
                s1 = Sample(voice, source, voice.packets[1].data, 0, j);
            ab[i * k + j] = s0[j] + (s1 - s0[j]) * t;
        }
        voice.pos += d;
    }
}

}  // namespace audiohle
