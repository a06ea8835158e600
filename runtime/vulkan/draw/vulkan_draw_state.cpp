// The dynamic state of the draws, set only on change (the pass state notes what is set):
// descriptors, viewport and scissor, blend constants and stencil reference; and the render
// targets a draw binds.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/programs/constants.h"
#include "core/gpu/records/methods.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t kRenderDepthEnable = 143;
constexpr uint32_t kRenderStencilEnable = 144;

}  // namespace

bool ConstReads::Same(const ConstReads& reads, const float (*a)[4], const float (*b)[4]) {
    for (uint32_t word = 0; word < 3; ++word) {
        uint64_t mask = reads.masks[word];
        while (mask != 0) {
            const uint32_t n = word * 64 + uint32_t(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (std::memcmp(a[n], b[n], 16) != 0) return false;
        }
    }
    return true;
}

void VulkanBackend::Changed(bool changed) { recorder.Changed(changed); }

void VulkanBackend::PushBindings(const Bindings& bindings) {
    const uint32_t changed = pass.ChangedBindings(bindings);
    if (changed == 0) return;
    FlushRun();
    pass.Push(bindings, changed);
}

void VulkanBackend::SetViewportScissor(const State& state, uint32_t guest_width) {
    const Target* t = pass.ScaleTarget();
    if (t == nullptr) return;
    const float host_w = float(t->host_width), host_h = float(t->host_height);
    // A zero guest width would divide by zero; the target is then taken at scale 1.
    const float s = guest_width != 0 ? host_w / float(guest_width) : 1.0f;
    const Viewport& v = state.viewport;
    float left = float(v.x) * s, top = float(v.y) * s;
    float right = (float(v.x) + float(v.width)) * s, bottom = (float(v.y) + float(v.height)) * s;
    if (state.scissors.count > 0) {
        const Rect& r = state.scissors.rects[0];
        left = std::max(left, float(r.x1) * s);
        top = std::max(top, float(r.y1) * s);
        right = std::min(right, float(r.x2) * s);
        bottom = std::min(bottom, float(r.y2) * s);
    }
    // The size is whole, so after clamping the conversion's truncation toward zero gives the
    // pixel edge that truncating first would, without a library call per edge.
    auto clamp = [](float value, float size) { return int32_t(std::clamp(value, 0.0f, size)); };
    const int32_t x0 = clamp(left, host_w), y0 = clamp(top, host_h);
    const int32_t x1 = clamp(right, host_w), y1 = clamp(bottom, host_h);
    const VkViewport viewport{0.0f, host_h, host_w, -host_h, 0.0f, 1.0f};
    const VkRect2D scissor{{x0, y0}, {uint32_t(std::max(0, x1 - x0)), uint32_t(std::max(0, y1 - y0))}};
    if (pass.ViewportScissorSet(viewport, scissor)) return;
    FlushRun();
    pass.SetViewportScissor(viewport, scissor);
}

void VulkanBackend::SetBlendFactorStencilRef(const State& state) {
    const std::array<float, 4> blend = Color(method::Read(state, method::kBlendColour));
    const uint32_t reference = method::Read(state, method::kStencilReference) & 0xFF;
    if (pass.BlendStencilSet(blend, reference)) return;
    FlushRun();
    pass.SetBlendFactorStencilRef(blend, reference);
}

bool VulkanBackend::BindTargets(const State& state) { return BindTargets(state, app::Output()); }

bool VulkanBackend::BindTargets(const State& state, uint64_t output) {
    BoundTargetMemo::Inputs inputs;
    inputs.colour = state.render_target;
    inputs.depth = state.depth_target;
    inputs.depth_wanted = state.render_states[kRenderDepthEnable] != 0 ||
                          state.render_states[kRenderStencilEnable] != 0;
    inputs.output = output;
    inputs.serial = frames.Serial();
    inputs.target_changes = target_cache.Changes();
    inputs.target_count = target_cache.Count();
    Target* colour = nullptr;
    Target* depth = nullptr;
    if (!bound_target_memo.Find(inputs, colour, depth)) {
        colour = EnsureTarget(state.render_target, false);
        if (inputs.depth_wanted != 0) depth = EnsureTarget(state.depth_target, true);
        if (colour != nullptr && depth != nullptr &&
            (colour->host_width != depth->host_width || colour->host_height != depth->host_height))
            depth = nullptr;
        // Kept only when finding them made or let go of no target: a later find gives the same.
        if (target_cache.Changes() == inputs.target_changes &&
            target_cache.Count() == inputs.target_count)
            bound_target_memo.Keep(inputs, colour, depth);
        else
            bound_target_memo.Drop();
    }
    if (colour == nullptr && depth == nullptr) return false;
    if (colour != nullptr && LatchCpuWrite(*colour)) UploadTarget(*colour, state.render_target);
    const bool multisampled = colour != nullptr && depth != nullptr
                                  ? colour->multisample && depth->multisample
                                  : bool((colour != nullptr ? colour : depth)->multisample);
    for (Target* t : {colour, depth}) {
        if (t == nullptr) continue;
        if (multisampled) SpreadSamples(*t);
        else if (t->multisample) ResolveSamples(*t);
    }
    pass.BindTargets(colour, depth, multisampled);
    pass.MarkBoundDrawn();
    bound_target_memo.Bound(TargetBind(state, output));
    return true;
}

BoundTargetMemo::Bind VulkanBackend::TargetBind(const State& state, uint64_t output) {
    return {recorder.DrawCount(), &state,           output,             frames.Serial(),
            target_cache.Changes(), target_cache.Count(), pass.BoundColour(), pass.BoundDepth()};
}

bool VulkanBackend::BindTargetsAgain(const State& state) {
    const uint64_t output = app::Output();
    if (!bound_target_memo.BoundAlready(TargetBind(state, output)))
        return BindTargets(state, output);
    // The same targets, their samples already spread or resolved and bound: only a CPU write
    // since the first bind is new.
    Target* const colour = pass.BoundColour();
    if (colour != nullptr && LatchCpuWrite(*colour)) UploadTarget(*colour, state.render_target);
    pass.MarkBoundDrawn();
    return true;
}

}  // namespace gpu
