// One guest draw into Vulkan commands. A draw whose state did not change since the previous
// one, which was kept, takes the fast path: the kept pipeline, bindings and targets, its
// geometry joined to the open run when it can be. A draw whose changes reached only the
// pipeline key takes the same path with a pipeline of its own key (vulkan_rekey_draw.cpp), one
// whose changes reached only the texture stages with views and samplers of its own
// (vulkan_retexture_draw.cpp), and a draw whose changes lead back to the state of the kept draw
// before takes the fast path with that one (vulkan_other_kept_draw.cpp).
// Every other draw takes the slow path:
// targets, shaders, textures, pipeline and constants found or made anew, and the draw kept
// for the next one when it may be.
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/draws/assemble.h"
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/hlsl/shading.h"
#include "core/gpu/programs/shader_choice.h"
#include "core/gpu/records/capture_lines.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/records/methods.h"
#include "core/gpu/records/perf.h"
#include "core/gpu/textures/stage_textures.h"
#include "core/gpu/textures/surfaces.h"
#include "core/gpu/records/perf_switch.h"
#include "core/logx/logx.h"

#include <algorithm>
#include <cstring>

namespace gpu {

namespace {

constexpr uint32_t kPixelCountEnable = 0x17CC;

// KeptDraw: the backend's kept draw (a record private to it).
template <class KeptDraw>
bool SameInputs(const Assembled& a, const KeptDraw& k) {
    if (a.stream_mask != k.stream_mask || a.layout != k.layout ||
        a.primitive_class != k.primitive_class || a.variant != k.variant ||
        a.variant_flags != k.variant_flags)
        return false;
    for (uint32_t left = a.stream_mask; left != 0; left &= left - 1) {
        const uint32_t s = uint32_t(__builtin_ctz(left));
        if (std::memcmp(&a.inputs[s], &k.inputs[s], sizeof a.inputs[s]) != 0) return false;
    }
    return true;
}

// Post-processing must see every draw while one of its effects is on.
bool PostWatching() {
    const app::Settings& settings = app::Get();
    return settings.smaa || settings.film_grain != 0 || settings.chromatic_aberration != 0 ||
           (settings.ambient_occlusion != 0 && g_view_constants.viewport_scale >= 0);
}

}  // namespace

void VulkanBackend::Draw(const State& caller, uint32_t primitive, uint32_t first, uint32_t count,
                         const uint8_t* indices) {
    const PerfClock::time_point start = PerfClock::now();
    recorder.NextDraw();
    if (presenter.Replaying() && recorder.Covered()) return;
    const State* state = &caller;
    if (FixedSprite(caller, primitive)) state = &recorder.SpriteState(caller);
    const bool own = state == &caller;
    if (!presenter.Replaying()) WatchDraw(caller, first, count, indices);
    recorder.CountDraw(method::Read(*state, method::kBlendEnable) == 0);
    if (frame_capture.Running()) {
        CapStep(state->render_target);
        CapturePreDraw(*state);
    }

    const VulkanDrawRecorder::Told told = recorder.TakeTold();
    const bool other = told == VulkanDrawRecorder::Told::kChanged && own &&
                       !presenter.Replaying() && TakeOtherKept(*state);
    const bool was_unchanged = (told == VulkanDrawRecorder::Told::kUnchanged || other) && own;
    const bool key_only = told == VulkanDrawRecorder::Told::kKeyOnly && own;
    const bool texture_only = told == VulkanDrawRecorder::Told::kTextureOnly && own;
    const bool tessellated =
        device.Caps().tessellation_shader != 0 && TessellatedDraw(*state, primitive);
    const VulkanDrawRecorder::KeptDraw& kept_draw = recorder.Kept();
    // A captured draw writes its line on the slow path, so a capture takes every draw there.
    const bool kept_fits = (was_unchanged || key_only || texture_only) && kept_draw.valid &&
                           !frame_capture.Running() &&
                           (!PostWatching() || post.Applied() || kept_draw.not_screen);
    const bool fast = kept_fits && was_unchanged &&
                      !(kept_draw.surface_candidate && SurfaceDepth(*state, first, count, indices));
    if (fast && presenter.Replaying() && ReplayKeptRun(*state)) return;
    if (!AssembleDraw(*state, primitive, first, count, indices, tessellated)) {
        // Skipped, but its changes stand: the next draw is told only what changed since this
        // one, which the kept draw would no longer match.
        if (told != VulkanDrawRecorder::Told::kUnchanged) recorder.DropKept();
        return;
    }
    // The other kept draw is drawn alone, as the slow draw it stands for would be.
    const bool kept =
        fast ? FastDraw(*state, count, !other)
             : kept_fits && (key_only       ? RekeyDraw(*state, first, count, indices)
                             : texture_only ? RetextureDraw(*state, first, count, indices)
                                            : false);
    if (other && !kept) recorder.DropPair();
    else if (other) recorder.CountOther();
    if (!kept) SlowDraw(*state, primitive, first, count, indices, own, tessellated);
    if (diag::Perf()) g_perf.draw_ms += PerfMs(start, PerfClock::now());
}

// A draw a replay pass leaves out takes its number as Draw does: the draws after it meet the
// runs kept from the frame at the numbers they had there. No run that holds it is replayed
// whole (LeavingOut told of it before the pass); its other draws are drawn one by one.
void VulkanBackend::LeaveOut() {
    recorder.NextDraw();
    static bool said = false;
    if (recorder.Covered() && !said) {
        said = true;
        logx::Write(1, "vulkan: a draw left out of an in-between picture was drawn with a run "
                       "replayed whole");
    }
}

void VulkanBackend::LeavingOut(const uint32_t* draws, uint32_t count) {
    recorder.LeavingOut(draws, count);
}

bool VulkanBackend::AssembleDraw(const State& state, uint32_t primitive, uint32_t first,
                                 uint32_t count, const uint8_t* indices, bool tessellated) {
    if (recorder.Assemble(state, primitive, first, count, indices, tessellated)) return true;
    CountedSkip(state, "assemble");
    return false;
}


bool VulkanBackend::FastDraw(const State& state, uint32_t count, bool join) {
    const Assembled& a = recorder.Assembly();
    const VulkanDrawRecorder::KeptDraw& kept_draw = recorder.Kept();
    const bool small_flat = a.primitive_class != 0 && count < 7 &&
                            state.render_states[143] == 0;
    if (kept_draw.reads_own_target || !SameInputs(a, kept_draw) ||
        bool(kept_draw.small_flat) != small_flat ||
        !recorder.KeptStillCurrent(state, frames.Slot().upload_used, pass.BoundColour(), pass.BoundDepth(),
                                   pass.BoundMultisampled()))
        return false;
    EnsureRendering();
    if (!pass.PipelineBound(kept_draw.pipeline)) {
        FlushRun();
        pass.BindPipeline(kept_draw.pipeline);
    }
    const Target* const scale = pass.ScaleTarget();
    KeptStateMemo::Inputs inputs;
    inputs.kept = kept_draw.serial;
    inputs.pass = pass.DynamicSerial();
    inputs.target = scale;
    inputs.host_width = scale != nullptr ? scale->host_width : 0;
    inputs.host_height = scale != nullptr ? scale->host_height : 0;
    inputs.viewport_x = state.viewport.x;
    inputs.viewport_y = state.viewport.y;
    inputs.viewport_width = state.viewport.width;
    inputs.viewport_height = state.viewport.height;
    inputs.scissor_count = state.scissors.count;
    const Rect& scissor = state.scissors.rects[0];
    inputs.scissor_x1 = scissor.x1;
    inputs.scissor_y1 = scissor.y1;
    inputs.scissor_x2 = scissor.x2;
    inputs.scissor_y2 = scissor.y2;
    inputs.blend_colour = method::Read(state, method::kBlendColour);
    inputs.stencil_reference = method::Read(state, method::kStencilReference);
    inputs.unit_texcoords = UnitTexcoords(state, a);
    inputs.anisotropy = app::Get().anisotropy;
    inputs.sampler_generation = texture_cache.SamplerGeneration();
    if (!kept_state_memo.Set(inputs)) {
        Bindings bindings = kept_draw.bindings;
        // Pushes the bindings with the views and samplers in them.
        const bool cached =
            SetTextureViewsAndSamplers(state, a, kept_draw.textures, bindings, &kept_draw.cache);
        SetViewportScissor(state, kept_draw.guest_width);
        SetBlendFactorStencilRef(state);
        // Views and samplers made from the stages' states are not kept: the stages are no input.
        if (cached) {
            inputs.pass = pass.DynamicSerial();
            kept_state_memo.Keep(inputs);
        } else {
            kept_state_memo.Drop();
        }
    }
    pass.MarkBoundDrawn();
    recorder.CountFast();
    // Counted once here: each joining step takes the count.
    const uint32_t joinable =
        join && (method::Read(state, kPixelCountEnable) == 0 || presenter.Replaying())
            ? recorder.JoinableVertices(a)
            : 0;
    if (joinable != 0) {
        if (!JoinRun(a, joinable)) CountedSkip(state, "assemble");
        return true;
    }
    FlushRun();
    const int32_t slot = BeginCountedDraw(state);
    DrawGeometry(a);
    EndCountedDraw(slot);
    return true;
}

bool VulkanBackend::SlowDraw(const State& state, uint32_t primitive, uint32_t first,
                             uint32_t count, const uint8_t* indices, bool own, bool tessellated) {
    recorder.CountSlow();
    recorder.DropKept();
    FlushRun();
    // The output size every target of the draw is found by, read once.
    const uint64_t output = app::Output();
    if (DepthCopyInstead(state, output)) return false;
    const Assembled& a = recorder.Assembly();

    const bool watching = PostWatching();
    const bool screen = (watching || frame_capture.Running()) && ScreenSpaceDraw(state, a);
    if (watching && !post.Applied()) WatchForPost(state, screen);

    if (frames.Slot().upload_used > VulkanDrawRecorder::kRingSoftLimit)
        Submit(true, VK_NULL_HANDLE, VK_NULL_HANDLE);
    if (!BindTargets(state, output)) {
        CountedSkip(state, "targets");
        return false;
    }

    DrawShaders shaders;
    ClassifyShaders(state, a, count, shaders.choice);
    if (shaders.choice.program == 1) EnsureProgramHash(state);
    shaderlog::VertexEntry entry = MakeVertexEntry(state, a, shaders.choice);
    const std::vector<uint32_t>& program = DrawProgram(state, shaders.choice);
    VertexKeyMemo::Inputs key_inputs;
    key_inputs.entry = entry;
    key_inputs.switches = VulkanDrawRecorder::ShadingSwitches();
    key_inputs.rows = g_program_shading.size();
    VertexKeyMemo::Keys keys;
    if (!vertex_key_memo.Find(key_inputs, keys)) {
        keys.row = recorder.ShadingRow(entry, program);
        entry.shading_row = uint8_t(keys.row);
        keys.vertex_key = Hash(&entry, sizeof entry, kHashSeed);
        vertex_key_memo.Keep(key_inputs, keys);
    }
    const uint32_t row = keys.row;
    entry.shading_row = uint8_t(row);
    shaders.shading_row = row;
    shaders.vertex_key = keys.vertex_key;
    pipeline_cache.EnsureVertexShader(entry, program, shaders);
    const ProgramShading* shading = row != 0 ? &g_program_shading[row - 1] : nullptr;

    DrawTextures textures;
    if (!BindStageTexturesAndTargets(state, textures, shading != nullptr && shading->screen_copy)) {
        CountedSkip(state, "textures");
        return false;
    }
    uint8_t kinds[4];
    for (int s = 0; s < 4; ++s) kinds[s] = textures.stage[s].kind;
    PixelKey pixel;
    MakePixelKey(state, kinds, pixel);
    pixel.small_flat = shaders.choice.small_flat;
    pixel.shading_row = row;
    pixel.depth_threshold = 0;
    shaders.pixel_key = pipeline_cache.PixelKeyHash(pixel);
    pipeline_cache.EnsurePixelShader(pixel, shaders);
    if (shaders.vertex_words == nullptr || shaders.pixel_words == nullptr) {
        CountedSkip(state, "shaders");
        return false;
    }
    KeyTargets key_targets;
    const Target* const bound_colour = pass.BoundColour();
    key_targets.colour = bound_colour != nullptr;
    key_targets.colour_format =
        bound_colour != nullptr ? VkFormat(bound_colour->colour_format) : VK_FORMAT_UNDEFINED;
    key_targets.depth = pass.BoundDepth() != nullptr;
    key_targets.multisampled = pass.BoundMultisampled();
    PsoKey key;
    pipeline_cache.BuildPipelineKey(state, a, shaders.vertex_source, shaders.pixel_source,
                                    key_targets, settings.Samples(), key);

    // An extra depth-only pass for blended draws whose depth should still hide what is behind.
    const bool blend = key.blend_enable != 0, depth_test = key.depth_test != 0,
               depth_write = key.depth_write != 0;
    float threshold = 0;
    const char* surface = "";  // whether the surface depth test took the draw, for the capture
    if (shading != nullptr && shading->depth_pass > 0) {
        if (blend && depth_test && depth_write &&
            (shading->shell_constant < 0 || shading->shell_constant >= 192 ||
             state.vertex_constants[shading->shell_constant][0] > 0))
            threshold = shading->depth_pass;
    } else if (blend && depth_test && !depth_write && !screen) {
        surface = " surface refused";
        if (SurfaceDepth(state, first, count, indices)) {
            threshold = g_surface_depth;
            surface = " surface taken";
        }
    }
    VkPipeline depth_pass = VK_NULL_HANDLE;
    if (threshold > 0) {
        PixelKey depth_pixel = pixel;
        depth_pixel.depth_threshold = threshold;
        DrawShaders depth_shaders = shaders;
        depth_shaders.pixel_key = Hash(&depth_pixel, sizeof depth_pixel, kHashSeed);
        pipeline_cache.EnsurePixelShader(depth_pixel, depth_shaders);
        if (depth_shaders.pixel_words != nullptr) {
            PsoKey depth_key = key;
            depth_key.pixel_source = depth_shaders.pixel_source;
            depth_key.blend_enable = 0;
            depth_key.colour_write_mask = 0;
            depth_key.stencil_test = 0;
            depth_key.depth_write = 1;
            depth_pass = pipeline_cache.EnsurePipeline(depth_key, depth_shaders);
            if (depth_pass != VK_NULL_HANDLE) key.depth_write = 0;
        }
    }
    const VkPipeline pipeline = pipeline_cache.EnsurePipeline(key, shaders);
    if (pipeline == VK_NULL_HANDLE) {
        CountedSkip(state, "pipeline");
        return false;
    }

    uint32_t width = 0, height = 0;
    SurfaceSize(pass.BoundColour() != nullptr ? state.render_target : state.depth_target, width,
                height);
    DrawConstants constants{};
    Bindings bindings{};
    UploadConstants(state, shaders, key, textures, width, height, constants, bindings);
    if (frame_capture.Running()) {
        CaptureDraw(state, primitive, count, key, textures);
        frame_capture.CaptureLine(
            " pkey %016llX%s%s%s%s%s", (unsigned long long)shaders.pixel_key,
            screen ? " screen" : "", surface, depth_pass != VK_NULL_HANDLE ? " depth pass" : "",
            tessellated ? " patches" : "",
            DescribeInputs(state, first, indices, std::min(count, kCapturedVertices)).c_str());
        if (shading != nullptr)
            frame_capture.CaptureLine(" | shading %u%s", row,
                                      shading->screen_copy ? " screen copy" : "");
        CaptureDrawFields(state, a, primitive, textures, constants);
        frame_capture.ConstantChanges(state);
        frame_capture.EndDrawCapture(a, primitive);
        frame_capture.CaptureShaders(entry, program, shaders, pixel);
    }

    EnsureRendering();
    if (!pass.PipelineBound(pipeline)) pass.BindPipeline(pipeline);
    // The views and samplers made for the same textures and stage states, when they were.
    const ViewsAndSamplers* made =
        stage_texture_memo.Reused() ? stage_texture_memo.Views() : nullptr;
    if (made != nullptr) made = &recorder.KeepViewsAndSamplers(*made);
    // Pushes the bindings with the views and samplers in them.
    SetTextureViewsAndSamplers(state, a, textures, bindings, made);
    stage_texture_memo.KeepViews(recorder.ViewsAndSamplersNow());
    SetViewportScissor(state, width);
    SetBlendFactorStencilRef(state);
    const bool shells =
        shading != nullptr && DrawBetweenShells(state, a, row, bindings, pipeline, depth_pass);
    const int32_t slot = BeginCountedDraw(state);
    if (shells) IssueGeometry(a);
    else DrawGeometry(a);
    EndCountedDraw(slot);
    if (depth_pass != VK_NULL_HANDLE) {
        pass.BindPipeline(depth_pass);
        IssueGeometry(a);
    }

    if (own && depth_pass == VK_NULL_HANDLE && (shading == nullptr || shading->keep)) {
        recorder.KeepDraw(state, shaders, textures, pipeline, bindings, width, height,
                          pass.BoundColour(), pass.BoundDepth(), pass.BoundMultisampled(),
                          blend && depth_test && !depth_write, !screen, CacheCounts());
    }
    return true;
}

void VulkanBackend::EndDrawFrame() {
    recorder.EndFrame();
    post.StartOver();
}

}  // namespace gpu
