#include "runtime/sound/mixer/mix_voices.h"

#include <algorithm>
#include <chrono>

#include "runtime/sound/voices/audiohle_play.h"

namespace audiohle {
namespace {

constexpr uint32_t kMaxDepth = 8;
// The most a block waits for guest calls to take the lock between its voices: a tenth of a
// 480-frame block, so a call whose thread is slow to wake cannot hold up the sound.
constexpr std::chrono::nanoseconds kHandoffBudget = std::chrono::microseconds(1000);

// The submix voice the voice feeds through bin 31, or null.
Voice* Destination(const Voice& voice) {
    if (voice.output == 0 || voice.output == voice.object) return nullptr;
    Voice* out = Find(voice.output);
    return out && out->mixin ? out : nullptr;
}

// Voices that are not submix voices first; then deeper chains first. Ties keep key order.
uint32_t Rank(const Voice& voice) {
    return (voice.mixin ? kMaxDepth + 1 : 0) + (kMaxDepth - ChainDepth(voice));
}

// Stable order by Rank: a counting sort over its few values, without allocating.
void Order(MixScratch& s) {
    constexpr uint32_t kRanks = 2 * (kMaxDepth + 1);
    uint32_t start[kRanks + 1] = {};
    for (const auto& [key, v] : s.order) ++start[Rank(*v) + 1];
    for (uint32_t r = 0; r < kRanks; ++r) start[r + 1] += start[r];
    s.keys.resize(s.order.size());
    for (const auto& [key, v] : s.order) s.keys[start[Rank(*v)]++] = key;
}

// One frame of the voice through one route's gains.
template <uint32_t K>
float Through(const float* frame, uint32_t w, const float* gains) {
    float sum = 0.0f;
    for (uint32_t j = 0; j < (K ? K : w); ++j) sum += frame[j] * gains[j];
    return sum;
}

// Adds the voice's frames (n frames of k channels) through one route's gains into target and
// returns the energy added. The squares are summed in four interleaved partial sums, which
// lets them run side by side instead of one after another.
template <uint32_t K>
double AddThrough(const float* ab, uint32_t k, const float* gains, uint32_t n, float* target) {
    const uint32_t w = K ? K : k;
    double e0 = 0, e1 = 0, e2 = 0, e3 = 0;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float s0 = Through<K>(ab + size_t(i) * w, w, gains);
        const float s1 = Through<K>(ab + size_t(i + 1) * w, w, gains);
        const float s2 = Through<K>(ab + size_t(i + 2) * w, w, gains);
        const float s3 = Through<K>(ab + size_t(i + 3) * w, w, gains);
        target[i] += s0;
        target[i + 1] += s1;
        target[i + 2] += s2;
        target[i + 3] += s3;
        e0 += double(s0 * s0);
        e1 += double(s1 * s1);
        e2 += double(s2 * s2);
        e3 += double(s3 * s3);
    }
    for (; i < n; ++i) {
        const float s = Through<K>(ab + size_t(i) * w, w, gains);
        target[i] += s;
        e0 += double(s * s);
    }
    return (e0 + e1) + (e2 + e3);
}

double AddRoute(const float* ab, uint32_t k, const float* gains, uint32_t n, float* target) {
    switch (k) {
    case 1: return AddThrough<1>(ab, k, gains, n, target);
    case 2: return AddThrough<2>(ab, k, gains, n, target);
    default: return AddThrough<0>(ab, k, gains, n, target);
    }
}

// starts: the synchronised starts when the block began. A voice let go by a later one waits
// for the next block, as do the others that start let go, whose turns may have passed.
bool Sounds(const Voice& v, uint64_t starts) {
    if (v.mixin) return true;
    if (v.paused || v.sync || v.started > starts || v.hold || v.flushing) return false;
    return v.stream || v.playing;
}

}  // namespace

uint32_t ChainDepth(const Voice& voice) {
    uint32_t depth = 0;
    for (const Voice* v = &voice; depth < kMaxDepth; ++depth) {
        v = Destination(*v);
        if (!v) break;
    }
    return depth;
}

void MixVoices(float* bus, uint32_t n, MixScratch& s) {
    s.ab.resize(8 * size_t(n));
    std::unique_lock lock(g_lock);
    s.order.clear();
    for (auto& [key, v] : g_voices) {
        if (v.mixin) v.input.assign(n, 0.0f);
        s.order.emplace_back(key, &v);
    }
    Order(s);
    s.shared = CurrentRouting();
    const uint64_t starts = g_starts;
    lock.unlock();
    const double alpha = std::min(double(n) / 24000.0, 1.0);
    auto handoff = kHandoffBudget;
    for (const uint32_t key : s.keys) {
        // Between two voices the lock is free for the guest's sound calls; one that waits for
        // it goes first, else the mixer's next lock mostly wins and the call waits on.
        handoff -= g_lock.LetWaiterIn(handoff);
        const std::lock_guard voice_lock(g_lock);
        Voice* v = Find(key);
        if (!v || !Sounds(*v, starts)) continue;
        const uint32_t k = std::min<uint32_t>(std::max<uint32_t>(v->channels, 1), 8);
        Route routes[8];
        const uint32_t count = Routes(*v, s.shared, routes);
        float* ab = s.ab.data();
        std::fill(ab, ab + size_t(n) * k, 0.0f);
        if (v->mixin) {
            const size_t m = std::min<size_t>(n, v->input.size());
            for (size_t i = 0; i < m; ++i) ab[i * k] = v->input[i];
        } else if (v->stream) {
            PlayStream(*v, ab, k, n);
        } else {
            PlayBuffer(*v, ab, k, n);
        }
        Voice* to = Destination(*v);
        // A submix voice made during this block has no input yet: it hears its feeders from
        // the next block on.
        if (to && to->input.size() < n) to = nullptr;
        double energy = 0;
        for (uint32_t r = 0; r < count; ++r) {
            const Route& e = routes[r];
            float* target = e.bin == kSubmixBin && to ? to->input.data() : bus + size_t(e.bin) * n;
            energy += AddRoute(ab, k, e.gains, n, target);
        }
        v->energy += energy;
        if (n > 0) v->level += (energy / n - v->level) * alpha;
    }
}

}  // namespace audiohle
