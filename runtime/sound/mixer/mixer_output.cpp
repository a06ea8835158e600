#include "runtime/sound/mixer/mixer_output.h"

#include <algorithm>
#include <cmath>

#include "core/app/settings.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/sound/voices/audiohle.h"

namespace audiohle {
namespace {

constexpr float kSide = 0.707f;  // centre and back pair on a stereo output

// Adds bin b of bus, raised by its headroom and scaled, into channel ch of out.
void Add(const float* bus, const uint8_t* headroom, uint32_t b, uint32_t n, float* out, uint32_t c,
         uint32_t ch, float scale = 1.0f) {
    const float* row = bus + size_t(b) * n;
    const float g = std::ldexp(scale, int(headroom[b]));
    for (uint32_t i = 0; i < n; ++i) out[size_t(i) * c + ch] += row[i] * g;
}

float Clip(float x, bool boost) {
    // NaN compares false everywhere and would pass the clamp: it becomes silence.
    if (std::isnan(x)) return 0.0f;
    const float a = std::fabs(x);
    if (boost && a > 0.8f) return std::copysign(0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f), x);
    return std::clamp(x, -1.0f, 1.0f);
}

}  // namespace

void FoldSpeakers(const float* bus, uint32_t n, float* out, uint32_t c, bool effects,
                  const uint8_t* headroom) {
    if (c >= 6) {
        for (uint32_t b = 0; b < 6; ++b) Add(bus, headroom, b, n, out, c, b);
        if (!effects) {
            Add(bus, headroom, 6, n, out, c, 0);
            Add(bus, headroom, 7, n, out, c, 1);
            Add(bus, headroom, 8, n, out, c, 4);
            Add(bus, headroom, 9, n, out, c, 5);
        }
    } else if (c >= 2) {
        Add(bus, headroom, 0, n, out, c, 0);
        Add(bus, headroom, 1, n, out, c, 1);
        if (!effects) {
            Add(bus, headroom, 6, n, out, c, 0);
            Add(bus, headroom, 7, n, out, c, 1);
            Add(bus, headroom, 8, n, out, c, 0);
            Add(bus, headroom, 9, n, out, c, 1);
        }
        Add(bus, headroom, 2, n, out, c, 0, kSide);
        Add(bus, headroom, 2, n, out, c, 1, kSide);
        Add(bus, headroom, 4, n, out, c, 0, kSide);
        Add(bus, headroom, 5, n, out, c, 1, kSide);
    }
}

float TargetGain() {
    const app::Settings& s = app::Get();
    if (s.mute_in_background && app::Background()) return 0.0f;
    const float v = float(s.volume) / 100.0f;
    // max(0, t) also turns a title gain that is not a number into silence.
    const float t = audio::g_title_gain ? std::max(0.0f, audio::g_title_gain()) : 1.0f;
    return v * v * t;
}

void ApplyGain(float* out, uint32_t n, uint32_t c, float from, float to) {
    const bool boost = to > 1.0f || from > 1.0f;
    for (uint32_t i = 1; i <= n; ++i) {
        const float g = from + (to - from) * float(i) / float(n);
        float* frame = out + size_t(i - 1) * c;
        for (uint32_t ch = 0; ch < c; ++ch) frame[ch] = Clip(frame[ch] * g, boost);
    }
}

}  // namespace audiohle
