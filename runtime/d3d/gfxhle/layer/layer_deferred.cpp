// The game's deferred states: the render and texture-stage states it keeps in its own arrays
// and hands to the chip only when it flushes (fog, specular), brought into gpu::State.
#include <cstring>

#include "core/kernel/guest.h"
#include "core/kernel/guest_memory.h"
#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred.h"
#include "runtime/d3d/gfxhle/layer/layer_deferred_compare.h"
#include "runtime/d3d/gfxhle/layer/layer_state_writes.h"
#include "runtime/d3d/gfxhle/walker/walker_methods.h"

namespace d3d {

uint32_t g_ps_handle = 0;
bool g_ps_final = false;

namespace {

uint32_t GameState(uint32_t state) {
    return kernel::Get32(kernel::gm::Base(), kRenderStates + 4 * state);
}
float GameFloat(uint32_t state) {
    const uint32_t bits = GameState(state);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The game's fog states as the chip's fog mode and its two parameters.
void Fog(gpu::State& s) {
    s.fog_set = 1;
    s.fog_enable = GameState(92) != 0;
    if (!s.fog_enable) return;
    switch (GameState(93)) {
    case 3: {  // linear, from start to end
        const float start = GameFloat(94), end = GameFloat(95);
        const float k = start == end ? 8192.0f : 1.0f / (end - start);
        s.fog_mode = 0x2601;
        s.fog_bias = end * k + 1.0f;
        s.fog_scale = -k;
        break;
    }
    case 0:
        s.fog_mode = 0x2601;
        s.fog_bias = 1.0f;
        s.fog_scale = 1.0f;
        break;
    case 1:  // exponential
        s.fog_mode = 0x800;
        s.fog_bias = 1.5f;
        s.fog_scale = FromBits(0xBDB8AA0A) * GameFloat(96);
        break;
    default:  // exponential squared
        s.fog_mode = 0x801;
        s.fog_bias = 1.5f;
        s.fog_scale = FromBits(0xBE596D0B) * GameFloat(96);
        break;
    }
}

}  // namespace

void ApplyFlush(uint32_t flags) {
    gpu::State& s = State();
    if (flags & 0x2000) {
        Fog(s);
        // Without a final combiner of its own, the pixel stage ends in the specular and fog
        // combiner.
        if (g_ps_handle == 0 || !g_ps_final) {
            const uint32_t specular = GameState(103) != 0;
            SetMethod(s, 0x288, s.fog_enable ? (0x130C0300 | specular << 17) : (0xC + 2 * specular));
            SetMethod(s, 0x28C, 0x1C80);
        }
    }
    if (flags & 0x1000) g_spec_raw = false;
    // The raw-combiner marker is the pixel shader whose handle word is 0xFFFFFFFF.
    if ((flags & 0x800) && g_ps_handle == 0 && s.pixel_shader && s.pixel_shader->handle == 0xFFFFFFFF)
        s.pixel_shader.reset();
}

namespace {

constexpr uint32_t kFirstDeferred = 92, kLastDeferred = 135;
constexpr uint32_t kDeferredCount = kLastDeferred - kFirstDeferred + 1;
static_assert(4 * kDeferredCount == deferred::kRenderBytes);
static_assert(sizeof(gpu::State::texture_states) == deferred::kStageBytes);

// The two takers are kept out of SyncDeferred, so that the common draw, where nothing changed,
// saves no registers for them.
[[gnu::noinline]] void TakeRenderStates(gpu::State& s, const uint8_t* given) {
    uint32_t game[kDeferredCount];
    std::memcpy(game, given, sizeof game);
    if (g_spec_raw) game[103 - kFirstDeferred] = g_spec_value;
    if (std::memcmp(game, &s.render_states[kFirstDeferred], sizeof game) != 0)
        for (uint32_t i = 0; i < kDeferredCount; ++i) SetRender(s, kFirstDeferred + i, game[i]);
}

[[gnu::noinline]] void TakeStages(gpu::State& s, const uint8_t* given) {
    for (uint32_t stage = 0; stage < 4; ++stage) {
        const uint8_t* words = given + 128 * stage;
        if (std::memcmp(words, s.texture_states[stage], sizeof s.texture_states[stage]) == 0)
            continue;
        for (uint32_t state = 0; state < 32; ++state)
            SetStage(s, stage, state, kernel::Get32(words, 4 * state));
    }
}

}  // namespace

void SyncDeferred() {
    // Runs before every draw, and the game's arrays seldom change between two draws: both
    // blocks are compared in one pass first, and only a block that differs is taken word by word.
    gpu::State& s = State();
    const uint8_t* base = kernel::gm::Base();
    const uint8_t* render = base + kRenderStates + 4 * kFirstDeferred;
    const uint8_t* stages = base + kStageStates;
    const uint32_t differing = deferred::Differing(
        {render, reinterpret_cast<const uint8_t*>(&s.render_states[kFirstDeferred]), stages,
         reinterpret_cast<const uint8_t*>(s.texture_states)});
    // Without the push buffer's specular word in place of the game's, the game's block is
    // compared where it lies.
    if (g_spec_raw || (differing & deferred::kRenderDiffers) != 0) TakeRenderStates(s, render);
    if ((differing & deferred::kStagesDiffer) != 0) TakeStages(s, stages);
}

}  // namespace d3d
