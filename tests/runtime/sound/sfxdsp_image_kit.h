#pragma once
// Effects images with chosen effects for the DSP effects tests and benchmark: effect i's state
// block starts at X index 128 + 80 i; mix-bin addresses and 24-bit fractions.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sfxdsp_kit {

// Pair-0 and state sizes of each kind.
struct Sizes {
    uint32_t code, state;
};
constexpr Sizes kFanOut{144, 184}, kIir2{192, 156}, kReverb{4844, 2216}, kCrosstalk{464, 372},
    kMixer{168, 112}, kCapture{496, 156}, kOther{100, 100};

// DSP address of mix bin b in the slot window, in its alias window, and a scratch buffer.
constexpr uint32_t Bin(uint32_t b) { return 0x1400 + 32 * b; }
constexpr uint32_t BinAlias(uint32_t b) { return 0xC00 + 32 * b; }
constexpr uint32_t kSinkAddress = 0xFFFFFF;

// The 24-bit word of a fraction in [-1, 1).
inline uint32_t Q23(double v) {
    const long q = std::lround(v * 8388608.0);
    return uint32_t(std::max(-8388608L, std::min(8388607L, q))) & 0xFFFFFF;
}
inline float Frac(uint32_t w) { return float(int32_t(w << 8)) * (1.0f / 2147483648.0f); }

// An image whose data words start at X index 128 (B = 0); effect i's state block starts at
// X index 128 + 80 i. Each effect's words: flags at +4, then the io and parameter words given.
struct Effect {
    Sizes sizes;
    uint32_t flags;
    std::vector<uint32_t> words;  // from state word 5 on
};
constexpr uint32_t kStride = 80;
constexpr uint32_t StateIndex(uint32_t i) { return 128 + kStride * i; }

inline std::vector<uint8_t> MakeImage(const std::vector<Effect>& effects) {
    const uint32_t n = kStride * uint32_t(effects.size());
    std::vector<uint32_t> data(n);
    for (size_t i = 0; i < effects.size(); ++i) {
        data[kStride * i + 4] = effects[i].flags;
        for (size_t k = 0; k < effects[i].words.size(); ++k)
            data[kStride * i + 5 + k] = effects[i].words[k];
    }
    std::vector<uint32_t> words(0x818 / 4);
    words[0x80C / 4] = n;
    words.insert(words.end(), data.begin(), data.end());
    words.push_back(uint32_t(effects.size()));
    words.push_back(0);
    for (size_t i = 0; i < effects.size(); ++i) {
        const uint32_t v = 0x818 + 4 * kStride * uint32_t(i);
        const uint32_t d[8] = {0, effects[i].sizes.code, v, effects[i].sizes.state, 0, 0, 0, 0};
        words.insert(words.end(), d, d + 8);
    }
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
    return bytes;
}

}  // namespace sfxdsp_kit
