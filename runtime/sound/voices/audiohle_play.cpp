#include "runtime/sound/voices/audiohle_play.h"

#include <cmath>

#include "runtime/sound/mixer/audiohle_sample.h"
#include "runtime/sound/mixer/resample_run.h"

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
    ResampleRun run;
    const double d = Step(voice);
    const uint64_t s = voice.looping ? FramesFromBytes(voice, voice.loop_start) : 0;
    const uint64_t e = voice.looping
                           ? FramesFromBytes(voice, uint64_t(voice.loop_start) + voice.loop_length)
                           : FramesFromBytes(voice, voice.play_length);
    const uint32_t a = voice.data + voice.play_start;
    for (uint32_t i = 0; i < n;) {
        if (uint64_t(voice.pos) >= e) {
            if (voice.looping && e > s) {
                voice.pos = double(s) + std::fmod(voice.pos - double(s), double(e - s));
            } else {
                voice.playing = 0;
                voice.pos = 0;
                return;
            }
        }
        if (voice.data == 0) return;
        const uint32_t m = run.Plan(voice.pos, d, e, n - i);
        // The loop's last frame leans on the loop start; a buffer's last frame on itself.
        run.Read(voice, source, a, k, e, {voice.looping != 0, a, s});
        run.Interpolate(ab + size_t(i) * k, k);
        voice.pos = run.End();
        i += m;
    }
}

void PlayStream(Voice& voice, float* ab, uint32_t k, uint32_t n) {
    voice.cached_block = -1;
    GuestSource source;
    ResampleRun run;
    const double d = Step(voice);
    for (uint32_t i = 0; i < n;) {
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
        const uint32_t m = run.Plan(voice.pos, d, l, n - i);
        // The packet's last frame leans on the next packet's first, or on itself at the end of
        // the queue.
        const bool next = voice.packets.size() >= 2;
        run.Read(voice, source, voice.packets.front().data, k, l,
                 {next, next ? voice.packets[1].data : 0, 0});
        run.Interpolate(ab + size_t(i) * k, k);
        voice.pos = run.End();
        i += m;
    }
}

}  // namespace audiohle
