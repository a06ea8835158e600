// The fan-out, second-order filter, crosstalk canceller and 2:1 mixer of the DSP effects.
// An output may alias an input or another output, so each frame reads its inputs before it
// writes, in the order given here.

#include <algorithm>

#include "runtime/sound/effects/sfxdsp_effects.h"

namespace sfxdsp::fx {
namespace {

constexpr uint32_t kMaxFanOut = 8;
constexpr uint32_t kXtalkPole = 0x7645A1;  // about 0.9240
constexpr uint32_t kXtalkGain = 0xF88313;  // about -0.0585

// One side pair of the crosstalk canceller: lines la and lb share the position q.
void XtalkPair(Effect& e, uint32_t pair, const float* in_a, const float* in_b, float* out_a, float* out_b,
               float p, float k, uint32_t frames, bool on) {
    float* la = e.xt_line[2 * pair];
    float* lb = e.xt_line[2 * pair + 1];
    float& sa = e.xt_filter[2 * pair];
    float& sb = e.xt_filter[2 * pair + 1];
    uint32_t& q = e.xt_pos[pair];
    for (uint32_t i = 0; i < frames; ++i) {
        const float xa = in_a[i];
        const float xb = in_b[i];
        sa = Flush(sa * p + la[q] * k);
        sb = Flush(sb * p + lb[q] * k);
        const float a = xa + sb;
        const float b = xb + sa;
        la[q] = a;
        lb[q] = b;
        out_a[i] += on ? a : xa;
        out_b[i] += on ? b : xb;
        q = (q + 1) % kXtalkLine;
    }
}

}  // namespace

void RunFanOut(Effect& e, uint32_t frames, bool add) {
    const uint32_t s = e.state;
    const float* in = BufAt(s, 5);
    float* outs[kMaxFanOut];
    for (uint32_t o = 0; o < kMaxFanOut; ++o)
        outs[o] = BufAt(s, 6 + o);
    for (uint32_t o = 0; o < std::min(Word(s, 14) & 0xFFFFFF, kMaxFanOut); ++o) {
        const float g = Fraction(Word(s, 15 + o));
        float* out = outs[o];
        for (uint32_t i = 0; i < frames; ++i)
            out[i] = Prev(out, i, add) + in[i] * g;
    }
}

void RunIir2(Effect& e, uint32_t frames, bool add) {
    const uint32_t s = e.state;
    const float* in = BufAt(s, 5);
    float* out = BufAt(s, 6);
    float c[5];
    for (uint32_t k = 0; k < 5; ++k)
        c[k] = Fraction(Word(s, 7 + k));
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        float acc = c[0] * x;
        acc += c[1] * e.x1;
        acc += c[2] * e.x2;
        acc += c[3] * e.y1;
        acc += c[4] * e.y2;
        e.x2 = e.x1;
        e.x1 = Flush(x);
        e.y2 = e.y1;
        // The coefficients are stored at half scale; only the history carries the doubled sum.
        e.y1 = Flush(std::clamp(2.0f * acc, -1.0f, 1.0f));
        out[i] = Prev(out, i, add) + acc;
    }
}

void RunCrosstalk(Effect& e, uint32_t frames, uint32_t flags) {
    const uint32_t s = e.state;
    if ((flags & 1) == 0) {
        SetWord(s, 63, kXtalkPole);
        SetWord(s, 64, kXtalkGain);
    }
    const float p = Fraction(Word(s, 63));
    const float k = Fraction(Word(s, 64));
    const bool on = (flags & 2) != 0;
    float* front[4] = {BufAt(s, 5), BufAt(s, 6), BufAt(s, 9), BufAt(s, 10)};
    float* back[4] = {BufAt(s, 7), BufAt(s, 8), BufAt(s, 11), BufAt(s, 12)};
    XtalkPair(e, 0, front[0], front[1], front[2], front[3], p, k, frames, on);
    XtalkPair(e, 1, back[0], back[1], back[2], back[3], p, k, frames, on);
}

void RunMixer(Effect& e, uint32_t frames, bool add) {
    const uint32_t s = e.state;
    const float* in_a = BufAt(s, 5);
    const float* in_b = BufAt(s, 6);
    float* out = BufAt(s, 7);
    const float ga = Fraction(Word(s, 8));
    const float gb = Fraction(Word(s, 9));
    for (uint32_t i = 0; i < frames; ++i) {
        const float a = in_a[i];
        const float b = in_b[i];
        out[i] = Prev(out, i, add) + a * ga + b * gb;
    }
}

}  // namespace sfxdsp::fx
