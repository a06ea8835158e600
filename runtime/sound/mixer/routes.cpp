// Voice routing: bin lists cut into channel groups, DirectSound 3D distance and direction,
// the external 3D override, and the fallback to the front pair when nothing else would play
// the voice.
#include "runtime/sound/mixer/routes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/logx/logx.h"
#include "runtime/sound/effects/sfxdsp.h"

namespace audiohle {
namespace {

constexpr uint8_t kQuad[4] = {0, 1, 4, 5};
constexpr uint8_t kSpeakers[6] = {0, 1, 2, 3, 4, 5};

// A switch is on unless its variable is set and starts with '0'.
bool SwitchOn(const char* name) {
    const char* v = std::getenv(name);
    return !(v && v[0] == '0');
}

bool FrontBackOn() {
    static const bool on = SwitchOn("XBE_AUDIO_FB");
    return on;
}

bool PairGainsOn() {
    static const bool on = SwitchOn("XBE_AUDIO_PAIRB");
    return on;
}

// Gain, pan (-1 left .. +1 right), front/back (+1 in front) and whether front/back counts.
struct Spatial {
    float g3 = 1.0f;
    float x = 0.0f;
    float y = 1.0f;
    bool fb = false;
};

bool Finite3(const float* v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

float DistanceGain(const Voice& voice, float r) {
    if (r <= voice.min_distance) return 1.0f;
    const float reach = std::min(voice.max_distance, r);
    if (voice.curve.empty()) return voice.min_distance / reach;
    if (!(voice.max_distance > voice.min_distance)) return 1.0f;
    const size_t n = voice.curve.size();
    const float t = (reach - voice.min_distance) / (voice.max_distance - voice.min_distance);
    // inf / inf, from an endless or overflowing distance range, is no place on the curve (and
    // would not convert to an index): such a voice is silenced like other non-finite 3D values.
    if (std::isnan(t)) return 0.0f;
    const float u = t * float(n);
    const size_t i = std::min(n - 1, size_t(u));
    const float lo = i == 0 ? 1.0f : voice.curve[i - 1];
    const float hi = voice.curve[i];
    return lo + (hi - lo) * (u - float(i));
}

// A 3D factor past the loudest level (+20 dB, of either sign) is taken at it, as levels are:
// a finite but far-out value (a curve point of 1e38, a listener vector 1e38 long) then gives a
// large route gain instead of an endless one, which would turn silent samples into NaN.
float Bounded(float factor) {
    static const float loudest = VolumeGain(kLoudestMillibels);
    return std::clamp(factor, -loudest, loudest);
}

// DirectSound 3D. Values that are not finite (a bad position, distance, curve point or
// listener) silence the voice rather than spread NaN through the mix.
Spatial Positional(const Voice& voice, const SharedRouting& shared) {
    Spatial s;
    const bool relative = voice.mode == 1;
    bool finite = Finite3(voice.at) && std::isfinite(voice.min_distance) &&
                  std::isfinite(voice.max_distance) &&
                  std::all_of(voice.curve.begin(), voice.curve.end(),
                              [](float c) { return std::isfinite(c); });
    if (!relative)
        finite = finite && Finite3(shared.listener) && Finite3(shared.top) && Finite3(shared.front);
    float p[3] = {voice.at[0], voice.at[1], voice.at[2]};
    if (!relative)
        for (int i = 0; i < 3; ++i) p[i] -= shared.listener[i];
    const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    s.g3 = DistanceGain(voice, r);
    s.fb = true;
    if (r > 0.001f) {
        if (relative) {
            s.x = p[0] / r;
            s.y = p[2] / r;
        } else {
            const float* t = shared.top;
            const float* f = shared.front;
            const float side[3] = {t[1] * f[2] - t[2] * f[1], t[2] * f[0] - t[0] * f[2],
                                   t[0] * f[1] - t[1] * f[0]};
            s.x = (side[0] * p[0] + side[1] * p[1] + side[2] * p[2]) / r;
            s.y = (f[0] * p[0] + f[1] * p[1] + f[2] * p[2]) / r;
        }
    }
    if (!finite || !std::isfinite(s.g3) || !std::isfinite(s.x) || !std::isfinite(s.y)) {
        s.g3 = 0.0f;
        s.x = 0.0f;
        s.y = 1.0f;
    }
    s.g3 = Bounded(s.g3);
    return s;
}

Spatial SpatialOf(const Voice& voice, const SharedRouting& shared) {
    Spatial s;
    if (voice.calc) {
        s.g3 = voice.att;
        s.x = voice.pan_sin;
        s.y = voice.pan_cos;
        s.fb = voice.panned != 0;
        // An angle that was not a number (or endless) silences the voice, as a bad position does.
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) s = Spatial{0.0f, 0.0f, 1.0f, false};
    } else if (voice.is3d && voice.mode != 2) {
        s = Positional(voice, shared);
    }
    return s;
}

// The entry for bin b, appended with zero gains when there is none yet.
Route& EntryFor(Route* routes, uint32_t& n, uint8_t b) {
    for (uint32_t i = 0; i < n; ++i)
        if (routes[i].bin == b) return routes[i];
    Route& r = routes[n++];
    r = Route{};
    r.bin = b;
    return r;
}

}  // namespace

float XtalkShare() {
    static const float share = [] {
        float db = -12.0f;
        if (const char* v = std::getenv("XBE_XTALK_DB")) {
            db = float(std::strtod(v, nullptr));
            logx::Write(4, "audiohle: 3D (crosstalk) sends at %.1f dB (XBE_XTALK_DB)", double(db));
        }
        return std::pow(10.0f, db / 20.0f);
    }();
    return share;
}

SharedRouting CurrentRouting() {
    SharedRouting shared;
    std::copy_n(g_bin_headroom, 32, shared.headroom);
    shared.effects = sfxdsp::Loaded();
    shared.six = audio::g_channels.load() == 6;
    std::copy_n(g_listener, 3, shared.listener);
    std::copy_n(g_front, 3, shared.front);
    std::copy_n(g_top, 3, shared.top);
    return shared;
}

uint32_t Routes(const Voice& voice, const SharedRouting& shared, Route* routes) {
    const uint32_t k = std::min<uint32_t>(std::max<uint32_t>(voice.channels, 1), 8);
    const uint8_t* list = voice.bins;
    uint32_t count = voice.bin_count;
    if (count == 0) {
        list = voice.channels == 4 ? kQuad : kSpeakers;
        count = voice.channels >= 2 ? std::min<uint32_t>(k, 6) : 2;
    }
    const uint8_t per = uint8_t(std::max<uint32_t>(uint8_t(count / ((k + 1) / 2)), 2));

    const Spatial s = SpatialOf(voice, shared);

    bool direct = shared.effects;
    for (uint32_t i = 0; i < count && !direct; ++i) {
        const uint8_t b = list[i];
        direct = (b <= 9 && b != 3) || (b == kSubmixBin && FeedsMixin(voice, voice.output));
    }
    const bool six = shared.six;
    const bool fbw = s.fb && FrontBackOn() && six;

    // Negative only for a listener whose vectors are longer than 1; then bounded like g3.
    const float left = Bounded(std::min(1.0f - s.x, 1.0f));
    const float right = Bounded(std::min(1.0f + s.x, 1.0f));
    const float front = Bounded(std::min(1.0f + s.y, 1.0f));
    const float back = Bounded(std::min(1.0f - s.y, 1.0f));

    uint32_t n = 0;
    for (uint32_t j = 0; j < k; ++j) {
        const uint32_t group = j / 2;
        const uint32_t step = (j | 1) < k ? 2 : 1;
        const uint32_t end = std::min<uint32_t>(count, (group + 1) * per);
        for (uint32_t at = group * per + (j & 1); at < end; at += step) {
            const uint8_t b = list[at];
            float w = VolumeGain(voice.bin_volume[b]) * voice.volume * voice.headroom * s.g3;
            if (direct) {
                float f = 1.0f;
                if (six && voice.calc) {
                    if (b == 2) f = voice.pair_b;
                    if (b >= 6 && b <= 9) f = voice.pair_a;
                }
                if (b <= 9 && b != 2 && b != 3) {
                    w *= (b & 1) ? right : left;
                    if (fbw) {
                        if (b == 0 || b == 1 || b == 6 || b == 7) w *= front;
                        if (b == 4 || b == 5 || b == 8 || b == 9) w *= back;
                    }
                }
                float e = std::ldexp(f * w, -int(shared.headroom[b]));
                if (b >= 6 && b <= 9) e *= XtalkShare();
                EntryFor(routes, n, b).gains[j] += e;
            } else {
                float& l = EntryFor(routes, n, 0).gains[j];
                l = std::max(l, std::ldexp(w * left, -int(shared.headroom[0])));
                float& r = EntryFor(routes, n, 1).gains[j];
                r = std::max(r, std::ldexp(w * right, -int(shared.headroom[1])));
            }
        }
    }
    return n;
}

void SetVoice3d(uint32_t key, uint32_t flags, int32_t dist, int32_t cone, int32_t direct,
                float angle, int32_t pair_a, int32_t pair_b) {
    std::lock_guard lock(g_lock);
    Voice* voice = Find(key);
    if (!voice) return;
    voice->calc = 1;
    if (flags & 0x01) voice->dist = dist;
    if (flags & 0x02) voice->cone = cone;
    if (flags & 0x10) voice->direct = direct;
    // Summed in 64 bits: three extreme levels must not wrap into a loud one.
    const int64_t sum = int64_t(voice->dist) + voice->cone + voice->direct;
    voice->att = VolumeGain(int32_t(std::clamp<int64_t>(sum, -10000, kLoudestMillibels)));
    if (flags & 0x40) {
        const float a = angle * 3.1415927f / 180.0f;
        voice->pan_sin = std::sin(a);
        voice->pan_cos = std::cos(a);
        voice->panned = 1;
        if (PairGainsOn() && (pair_a != 0 || pair_b != 0)) {
            voice->pair_a = VolumeGain(pair_a);
            voice->pair_b = VolumeGain(pair_b);
        } else {
            voice->pair_a = 1.0f;
            voice->pair_b = 1.0f;
        }
    }
}

}  // namespace audiohle
