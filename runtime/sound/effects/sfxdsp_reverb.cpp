// The I3DL2 reverb of the DSP effects: a pre-delay line with early-reflection taps, two
// diffusing all-passes and four damped feedback lines mixed by a Householder reflection; and
// the conversion of the game's listener settings into its parameters.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/effects/sfxdsp_effects.h"

namespace sfxdsp {

ReverbParams g_rev;

namespace fx {
namespace {

// A = the line, a = its position; returns the all-pass output.
float AllPass(float* line, uint32_t length, uint32_t& a, float g, float input) {
    const float v = line[a];
    const float t = input + g * v;
    line[a] = Flush(t);
    a = (a + 1) % length;
    return v - g * t;
}

}  // namespace

void RunReverb(Effect& e, uint32_t frames, bool add) {
    const uint32_t s = e.state;
    const float* in1 = BufAt(s, 5);
    const float* in2 = BufAt(s, 6);
    float* out[4] = {BufAt(s, 7), BufAt(s, 8), BufAt(s, 9), BufAt(s, 10)};
    if (frames == 0)
        return;
    if (!e.reverb)
        e.reverb = std::make_unique<ReverbLines>();
    ReverbLines& r = *e.reverb;
    const ReverbParams p = g_rev;
    const uint32_t rev_delay = std::min(p.rev_delay, kPreDelay - 1);
    uint32_t refl_delay[4];
    uint32_t line_delay[4];
    for (int k = 0; k < 4; ++k) {
        refl_delay[k] = std::min(p.refl_delay[k], kPreDelay - 1);
        line_delay[k] = p.line_delay[k] % kFbLine;
    }

    for (uint32_t i = 0; i < frames; ++i) {
        const float x = (in1[i] + in2[i]) * 0.5f;
        r.lp = Flush(x + p.lp_coef * (r.lp - x));
        const float y = (r.lp + p.hf_gain * (x - r.lp)) * p.in_gain;
        r.pre[r.w] = Flush(y);

        const float late = r.pre[(r.w + kPreDelay - rev_delay) % kPreDelay] * p.rev_gain;
        const float o = AllPass(r.ap2, kAllPass2, r.a2, p.ap_gain, AllPass(r.ap1, kAllPass1, r.a1, p.ap_gain, late));

        float tap[4];
        for (int k = 0; k < 4; ++k)
            tap[k] = r.pre[(r.w + kPreDelay - refl_delay[k]) % kPreDelay] * p.refl_gain;

        float read[4];
        for (int k = 0; k < 4; ++k) {
            read[k] = r.line[k][(r.j[k] + kFbLine - line_delay[k]) % kFbLine];
            r.d[k] = Flush((p.damp[k] * r.d[k] + (1.0f - p.damp[k]) * read[k]) * p.fb_gain[k]);
        }
        const float sum = r.d[0] + r.d[1] + r.d[2] + r.d[3];
        for (int k = 0; k < 4; ++k) {
            // I - J/2, the 4 x 4 Householder reflection: lossless, so the decay is the gains'.
            r.line[k][r.j[k]] = Flush(r.d[k] - 0.5f * sum + p.line_in[k] * o);
            r.j[k] = (r.j[k] + 1) % kFbLine;
        }

        for (int k = 0; k < 4; ++k)
            out[k][i] = Prev(out[k], i, add) + tap[k] + read[k];
        r.w = (r.w + 1) % kPreDelay;
    }
}

}  // namespace fx

namespace {

constexpr float kRate = 48000.0f;
constexpr uint32_t kLineBase[4] = {1597, 1949, 2311, 2729};
constexpr float kReflectionSpread[4] = {1.0f, 1.13f, 1.26f, 1.39f};

// A level in millibels, at most `top`, as a linear factor; below -9999 mB silence.
float Level(int32_t millibels, int32_t top) {
    if (millibels < -9999)
        return 0.0f;
    return std::pow(10.0f, float(std::min(millibels, top)) / 2000.0f);
}

// The value limited to [low, high]; a NaN or an infinity counts as the lower limit.
float Limit(float v, float low, float high) { return std::isfinite(v) ? std::clamp(v, low, high) : low; }

}  // namespace

void SetI3dl2(const I3dl2& l) {
    const std::lock_guard lock(fx::Lock());
    ReverbParams& p = g_rev;
    p.in_gain = Level(l.room, 0);
    p.hf_gain = Level(l.room_hf, 0);
    const float f = Limit(l.hf_reference, 20.0f, 20000.0f);
    p.lp_coef = std::exp(-2.0f * std::numbers::pi_v<float> * f / kRate);
    p.refl_gain = 0.5f * Level(l.reflections, 1000);
    p.rev_gain = Level(l.reverb, 2000);

    const float rd = Limit(l.reflections_delay, 0.0f, 0.3f);
    for (int k = 0; k < 4; ++k)
        p.refl_delay[k] = std::max(1u, uint32_t((rd * kReflectionSpread[k]) * kRate));
    const float vd = Limit(l.reverb_delay, 0.0f, 0.1f);
    p.rev_delay = uint32_t((vd + rd) * kRate);
    if (p.rev_delay < 2)
        p.rev_delay = 1;

    // Negative percentages (and non-finite ones) take the bottom of the range.
    p.ap_gain = Limit(l.diffusion, 0.0f, 100.0f) * 0.7f / 100.0f;
    const float density = 0.4f + Limit(l.density, 0.0f, 100.0f) * 0.6f / 100.0f;
    const float t = kRate * Limit(l.decay_time, 0.1f, 20.0f);
    const float th = t * Limit(l.decay_hf_ratio, 0.1f, 1.0f);
    for (int k = 0; k < 4; ++k) {
        uint32_t delay = uint32_t(density * float(kLineBase[k]));
        if (delay < 101)
            delay = 100;
        p.line_delay[k] = delay;
        const float g = std::pow(10.0f, -3.0f * float(delay) / t);
        const float h = std::pow(10.0f, -3.0f * float(delay) / th);
        const float q = h / g;
        p.fb_gain[k] = g;
        p.damp[k] = (1.0f - q) / (1.0f + q);
        p.line_in[k] = 0.5f * std::sqrt(1.0f - g * g);
    }
}

}  // namespace sfxdsp
