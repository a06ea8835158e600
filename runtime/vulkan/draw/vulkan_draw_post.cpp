// What the draw path tells post-processing: which target took the frame's 3D picture and its
// view, and the first 2D draw on it, where the picture is complete and post-processing runs.
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/textures/surfaces.h"
#include "core/gpu/textures/textures.h"

#include <unordered_map>

namespace gpu {

// w_source is -2 unless the low bit of the handle is set and a non-empty program is present.
// PositionWSource runs once per program hash and is then memoized in a static map that only grows.
bool VulkanBackend::ScreenSpaceDraw(const State& state, const Assembled& a) {
    int32_t w_source = -2;
    if ((state.vertex_shader_handle & 1) && state.vertex_shader &&
        !state.vertex_shader->program.empty()) {
        EnsureProgramHash(state);
        static std::unordered_map<uint64_t, int32_t> sources;  // render thread only
        const uint64_t h = state.vertex_shader->program_hash;
        auto found = sources.find(h);
        if (found == sources.end())
            found = sources.emplace(h, PositionWSource(state.vertex_shader->program)).first;
        w_source = found->second;
    }
    return ScreenSpace(state, a, w_source);
}

// A colour target counts only when its slot is found at the same size; that target is then marked
// used at the current frame serial.
void VulkanBackend::WatchForPost(const State& state, bool screen) {
    Target* colour = nullptr;
    if (state.render_target.header != 0) {
        const TargetSlot slot = target_cache.FindTargetSlot(state.render_target, false);
        if (slot.entry != nullptr && slot.same_size) {
            colour = slot.entry;
            target_cache.MarkUsed(colour->address, frames.Serial());
        }
    }
    // A 2D draw triggers ApplyOcclusion when it writes the scene target or reads it through any of
    // the first four texture stages, as long as occlusion has not been applied yet.
    if (screen && !post.OcclusionApplied() && post.SceneTarget() != 0) {
        bool reads_scene = colour != nullptr && colour->address == post.SceneTarget();
        for (int s = 0; s < 4 && !reads_scene; ++s) {
            TextureDesc desc;
            reads_scene = state.textures[s] != 0 && Describe(state.textures[s], desc) &&
                          desc.data == post.SceneTarget();
        }
        if (reads_scene) ApplyOcclusion();
    }
    const uint64_t output = app::Output();
    // app::Output packs the width in the low 32 bits and the height in the high 32 bits.
    const bool output_size = colour != nullptr && colour->guest_width == uint32_t(output) &&
                             colour->guest_height == uint32_t(output >> 32);
    // The order of the cases matters. With no colour target, a flat count is taken. An
    // output-sized 3D draw marks the scene and tracks the view. An output-sized 2D draw on the
    // scene target runs post unless it reads a target. Other output-sized 2D draws are counted. 3D
    // draws of another size are counted with their size, and 2D draws of another size are not
    // counted at all.
    if (colour == nullptr) {
        post.CountFlatOnNone();
    } else if (output_size && !screen) {
        post.SceneDraw(colour->address);
        post.TrackView(state);
    } else if (output_size && colour->address == post.SceneTarget()) {
        if (!ReadsTarget(state)) {
            post.SetReason("at a 2D draw");
            ApplyPost(*colour);
        } else {
            post.CountFlatReading();
        }
    } else if (output_size) {
        post.CountFlatOther();
    } else if (!screen) {
        post.CountOtherSize(colour->address, colour->guest_width, colour->guest_height);
    }
}

// Only stage 0 is looked at. The target-cache key is built from the texture's address, its depth
// flag, its size and the output size.
bool VulkanBackend::ReadsTarget(const State& state) {
    TextureDesc desc;
    if (state.textures[0] == 0 || !Describe(state.textures[0], desc)) return false;
    const bool depth = Format(desc.format).depth != 0;
    const uint64_t output = app::Output();
    const uint64_t key = vktarget::Key(desc.data, depth, desc.width, desc.height,
                                       uint32_t(output), uint32_t(output >> 32));
    return target_cache.HasKey(key);
}

}  // namespace gpu
