#include "runtime/sound/mixer/mixer.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <vector>

#include "runtime/sound/effects/sfxdsp.h"
#include "runtime/sound/mixer/mix_voices.h"
#include "runtime/sound/mixer/mixer_dumps.h"
#include "runtime/sound/mixer/mixer_output.h"
#include "runtime/sound/output/audio_out.h"
#include "runtime/sound/reports/voice_report.h"
#include "runtime/system/services/clock.h"

namespace audiohle {
namespace {

constexpr uint32_t kBins = 32;
constexpr uint32_t kDryBins[5] = {0, 1, 2, 4, 5};

// Scratch that lives for the whole run and keeps its memory from block to block, so a block
// allocates nothing once warm. Touched only by the audio thread; never destroyed, since that
// thread may still render while the process exits.
struct RenderState {
    std::vector<float> bus;     // 32 bins of n frames, planar
    MixScratch voices;
    float frame[sfxdsp::kBins * sfxdsp::kSlotFrames] = {};  // one effects slot of all bins
    std::vector<float> direct;  // bins 0, 1, 2, 4 and 5 before the effects (stems only)
    float gain = 1.0f;          // the previous block's master gain
};

// The effects on 32-frame slots of all bins: each slot is copied out, processed and copied
// back.
void RunEffects(RenderState& s, uint32_t n) {
    float* bus = s.bus.data();
    for (uint32_t at = 0; at < n; at += sfxdsp::kSlotFrames) {
        const uint32_t m = std::min(sfxdsp::kSlotFrames, n - at);
        for (uint32_t b = 0; b < kBins; ++b)
            std::copy_n(bus + size_t(b) * n + at, m, s.frame + b * sfxdsp::kSlotFrames);
        sfxdsp::Process(s.frame, m);
        for (uint32_t b = 0; b < kBins; ++b)
            std::copy_n(s.frame + b * sfxdsp::kSlotFrames, m, bus + size_t(b) * n + at);
    }
}

// The voices of one block into out (zeroed). g_lock, which every guest sound call waits for,
// is held only while the block's order is taken and while one voice is rendered; the effects
// run under their own lock. The effects, the fold and the stems go by the effects image and
// headroom the block's voices were routed by.
void MixBlock(RenderState& s, float* out, uint32_t n, uint32_t c) {
    s.bus.assign(size_t(kBins) * n, 0.0f);
    const bool stems = StemsOpen();
    if (stems) s.direct.resize(5 * size_t(n));
    g_mixed.store(NowMs());
    MixVoices(s.bus.data(), n, s.voices);
    const bool effects = s.voices.shared.effects;
    const uint8_t* headroom = s.voices.shared.headroom;
    if (stems)
        for (uint32_t r = 0; r < 5; ++r)
            std::copy_n(s.bus.data() + size_t(kDryBins[r]) * n, n, s.direct.data() + size_t(r) * n);
    if (effects && n > 0) RunEffects(s, n);
    FoldSpeakers(s.bus.data(), n, out, c, effects, headroom);
    if (stems) DumpStems(s.direct.data(), s.bus.data(), out, n, c, headroom);
    const float target = TargetGain();
    ApplyGain(out, n, c, s.gain, target);
    s.gain = target;
    DumpRaw(out, n, c);
    if (g_trace) {
        std::lock_guard lock(g_lock);
        AudibleReport(n);
    }
}

}  // namespace

void Render(float* out, unsigned frames, unsigned channels) {
    static RenderState& s = *new RenderState;
    std::fill(out, out + size_t(frames) * channels, 0.0f);
    if (!kernel::Held()) MixBlock(s, out, frames, channels);
    audio::MixCues(out, frames, channels);
}

void RenderFlushingDenormals(float* out, unsigned frames, unsigned channels) {
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
    Render(out, frames, channels);
}

}  // namespace audiohle
