// A draw whose changes since the kept draw reached only the texture stages (their resource and
// palette headers, their stage states). Of what the stages resolve to, the kept draw's shaders,
// pipeline and constants were made only from the stages' texture kinds, which stages name a
// texture and which the shaders sample (the pixel program's key) and the linear textures'
// coordinate scales (the draw constants): while those come out the same, the draw samples no
// copy of its own target and stage 0 does not make it a depth copy, the draw is the kept draw
// with the stages' own views and samplers pushed. Anything else sends it to the slow path.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/draw_facts.h"

#include <cstring>

namespace gpu {

namespace {

// The stages resolved to what the kept draw's shaders and constants were made from.
bool SameShadersAndConstants(const DrawTextures& now, const DrawTextures& kept) {
    if (now.named != kept.named || now.sampled != kept.sampled) return false;
    for (int s = 0; s < 4; ++s)
        if (now.stage[s].kind != kept.stage[s].kind) return false;
    return std::memcmp(now.coordinate_scale, kept.coordinate_scale,
                       sizeof now.coordinate_scale) == 0;
}

}  // namespace

bool VulkanBackend::RetextureDraw(const State& state, uint32_t first, uint32_t count,
                                  const uint8_t* indices) {
    const VulkanDrawRecorder::KeptDraw& kept_draw = recorder.Kept();
    if (kept_draw.shaders.shading_row != 0 || kept_draw.reads_own_target) return false;
    if (kept_draw.surface_candidate && SurfaceDepth(state, first, count, indices)) return false;
    // A draw that is a depth copy is made one by the slow path.
    if (FindDepthCopy(state, app::Output()).source != nullptr) return false;
    // The open run samples the old stages, and binding the new ones may upload into an image.
    FlushRun();
    DrawTextures textures;
    if (!BindStageTexturesOnBoundTargets(state, textures)) return false;
    if (!SameShadersAndConstants(textures, kept_draw.textures) ||
        VulkanDrawRecorder::ReadsOwnTarget(textures, pass.BoundColour()))
        return false;
    EnsureRendering();
    // The views and samplers made for the same textures and stage states, when they were.
    const ViewsAndSamplers* made =
        stage_texture_memo.Reused() ? stage_texture_memo.Views() : nullptr;
    if (made != nullptr) made = &recorder.KeepViewsAndSamplers(*made);
    Bindings bindings = kept_draw.bindings;
    const uint64_t before = pass.DynamicSerial();
    SetTextureViewsAndSamplers(state, recorder.Assembly(), textures, bindings, made);
    stage_texture_memo.KeepViews(recorder.ViewsAndSamplersNow());
    const uint64_t was = kept_draw.serial;
    recorder.Retexture(textures, bindings);
    // The kept draw's viewport, scissor, blend colour and stencil reference, when they were set
    // and nothing since, stay set: only its views and samplers changed, pushed just now.
    kept_state_memo.Retextured(was, kept_draw.serial, before, pass.DynamicSerial());
    // Drawn alone, as a slow draw is.
    if (!FastDraw(state, count, false)) return false;
    recorder.CountRetextured();
    return true;
}

}  // namespace gpu
