// What the draw path tells post-processing: which target took the frame's 3D picture and its
// view, and the first 2D draw on it, where the picture is complete and post-processing runs.
#include "runtime/vulkan/targets/vulkan_target_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/textures/surfaces.h"
#include "core/gpu/textures/textures.h"

#include <cstring>
#include <unordered_map>

namespace gpu {

namespace {

constexpr uint32_t kRenderDepthEnable = 143;

}  // namespace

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

void VulkanBackend::WatchForPost(const State& state, bool screen) {
    Target* colour = nullptr;
    if (state.render_target.header != 0) {
        const TargetSlot slot = FindTargetSlot(state.render_target, false);
        if (slot.entry != nullptr && slot.same_size) {
            colour = slot.entry;
            last_use[colour->address] = frames.Serial();
        }
    }
    if (screen && !occlusion_applied && scene_target != 0) {
        bool reads_scene = colour != nullptr && colour->address == scene_target;
        for (int s = 0; s < 4 && !reads_scene; ++s) {
            TextureDesc desc;
            reads_scene = state.textures[s] != 0 && Describe(state.textures[s], desc) &&
                          desc.data == scene_target;
        }
        if (reads_scene) ApplyOcclusion();
    }
    const uint64_t output = app::Output();
    const bool output_size = colour != nullptr && colour->guest_width == uint32_t(output) &&
                             colour->guest_height == uint32_t(output >> 32);
    if (colour == nullptr) {
        post_counts.flat_none += 1;
    } else if (output_size && !screen) {
        scene_target = colour->address;
        post_counts.scene_draws += 1;
        TrackView(state);
    } else if (output_size && colour->address == scene_target) {
        if (!ReadsTarget(state)) {
            post_reason = "at a 2D draw";
            ApplyPost(*colour);
        } else {
            post_counts.flat_reading += 1;
        }
    } else if (output_size) {
        post_counts.flat_other += 1;
    } else if (!screen) {
        post_counts.other_size_draws += 1;
        post_counts.other_address = colour->address;
        post_counts.other_width = colour->guest_width;
        post_counts.other_height = colour->guest_height;
    }
}

void VulkanBackend::TrackView(const State& state) {
    const int32_t v = g_view_constants.viewport_scale, w = g_view_constants.projection;
    if (v < 0 || v + 1 >= 192 || w < 0 || w + 3 >= 192) return;
    if ((state.vertex_shader_handle & 1) == 0 || state.render_states[kRenderDepthEnable] == 0)
        return;
    const auto& c = state.vertex_constants;
    const float last_row[4] = {0, 0, -1, 0};
    if (c[w][0] == 0 || c[w + 1][1] == 0 || c[w + 2][3] == 0 ||
        std::memcmp(c[w + 3], last_row, sizeof last_row) != 0)
        return;
    if (c[v][0] == 0 || c[v][1] == 0 || c[v][2] == 0) return;
    std::memcpy(scene_view.viewport, c[v], 16);
    std::memcpy(scene_view.viewport + 4, c[v + 1], 16);
    std::memcpy(scene_view.projection, c[w], 64);
    scene_view.projection[14] = -1.0f;
    scene_view.colour = state.render_target;
    scene_view.depth = state.depth_target;
    scene_view.depth_max = state.depth_max;
    view_known = true;
}

bool VulkanBackend::ReadsTarget(const State& state) {
    TextureDesc desc;
    if (state.textures[0] == 0 || !Describe(state.textures[0], desc)) return false;
    const bool depth = Format(desc.format).depth != 0;
    const uint64_t output = app::Output();
    const uint64_t key = vktarget::Key(desc.data, depth, desc.width, desc.height,
                                       uint32_t(output), uint32_t(output >> 32));
    return targets.count(key) != 0;
}

}  // namespace gpu
