#pragma once
// What the effect kinds of the DSP effects share inside sfxdsp: the effect record, X-memory
// access, address resolution and the state flushes.

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sfxdsp::fx {

// The effects' own lock: every entry point of sfxdsp takes it, so the mixer runs the effects
// without the sound layer's lock that every guest sound call waits for.
std::mutex& Lock();

enum Kind : uint32_t { kUnknown = 0, kFanOut = 1, kIir2 = 2, kReverb = 3, kCrosstalk = 4, kMixer = 5, kCapture = 6 };

constexpr uint32_t kXtalkLine = 11;      // crosstalk delay, samples
constexpr uint32_t kPreDelay = 24000;    // reverb pre-delay line, samples
constexpr uint32_t kAllPass1 = 142;
constexpr uint32_t kAllPass2 = 379;
constexpr uint32_t kFbLine = 5000;       // reverb feedback lines, samples

// The reverb's lines, allocated on the effect's first slot.
struct ReverbLines {
    float pre[kPreDelay] = {};
    uint32_t w = 0;
    float lp = 0;
    float ap1[kAllPass1] = {};
    float ap2[kAllPass2] = {};
    uint32_t a1 = 0, a2 = 0;
    float line[4][kFbLine] = {};
    uint32_t j[4] = {};
    float d[4] = {};
};

struct Effect {
    uint32_t kind = kUnknown;
    uint32_t state = 0;  // X-memory word index of the state block
    // iir2 history
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // crosstalk: lines A and B of the front pair, then of the back pair; filter states alike
    float xt_line[4][kXtalkLine] = {};
    float xt_filter[4] = {};
    uint32_t xt_pos[2] = {};
    std::unique_ptr<ReverbLines> reverb;
};

// X-memory word s + k (indexes taken modulo 4,096).
uint32_t Word(uint32_t s, uint32_t k);
void SetWord(uint32_t s, uint32_t k, uint32_t value);
// The 32 samples a 24-bit DSP address names in the current slot.
float* Buf(uint32_t address);
// The buffer named by X word s + k.
inline float* BufAt(uint32_t s, uint32_t k) { return Buf(Word(s, k)); }

// A 24-bit signed fraction in the low 24 bits of a word.
inline float Fraction(uint32_t word) {
    return float(int32_t(word << 8)) * (1.0f / 2147483648.0f);
}

// Recursive states never keep a NaN, an infinity or a denormal-range value: one bad input
// sample would otherwise stay in the loop for good, or slow every sample after it.
inline float Flush(float v) { return std::isfinite(v) && std::fabs(v) >= 1e-20f ? v : 0.0f; }

// What output o holds before frame i is written: kept when adding, else 0.
inline float Prev(const float* out, uint32_t i, bool add) { return add ? out[i] : 0.0f; }

void RunFanOut(Effect& e, uint32_t frames, bool add);
void RunIir2(Effect& e, uint32_t frames, bool add);
// flags: the effect's flags word (bit 0: it ran since the word was written; bit 1: filter on).
void RunCrosstalk(Effect& e, uint32_t frames, uint32_t flags);
void RunMixer(Effect& e, uint32_t frames, bool add);
void RunReverb(Effect& e, uint32_t frames, bool add);

}  // namespace sfxdsp::fx
