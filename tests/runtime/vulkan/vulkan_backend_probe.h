#pragma once
// The one way the tests and benchmarks reach inside the Vulkan backend: references to the state
// they read or set up, and the steps they drive one at a time, each forwarded to the part of the
// backend that owns it. The renderer itself never includes this header; the parts name this
// class as their friend.
#include "runtime/vulkan/vulkan_backend.h"

#include <utility>

namespace gpu {

// A state member of the backend, under its own name, as a reference.
#define VULKAN_PROBE_FIELD(owner, name) decltype(owner.name)& name = owner.name;
// A step of the backend, under its own name, with the arguments passed on unchanged.
#define VULKAN_PROBE_CALL(owner, name)                                 \
    template <class... Args>                                           \
    decltype(auto) name(Args&&... args) {                              \
        return owner.name(std::forward<Args>(args)...);                \
    }

class VulkanBackendProbe {
public:
    explicit VulkanBackendProbe(VulkanBackend& backend) : backend_(backend) {}
    VulkanBackendProbe(const VulkanBackendProbe&) = delete;
    VulkanBackendProbe& operator=(const VulkanBackendProbe&) = delete;

    // The backend as the GPU core sees it.
    VulkanBackend& backend() { return backend_; }
    operator VulkanBackend&() { return backend_; }
    operator Backend&() { return backend_; }

    using Bindings = gpu::Bindings;
    using Clock = VulkanBackend::Clock;
    using DrawCounts = VulkanBackend::DrawCounts;
    static constexpr uint32_t kQuerySlots = VulkanOcclusionQueries::kSlots;

private:
    VulkanBackend& backend_;

public:
    VULKAN_PROBE_FIELD(backend_.device, allocator)
    VULKAN_PROBE_FIELD(backend_.post, ao_copy)
    VULKAN_PROBE_FIELD(backend_.post, ao_half1)
    VULKAN_PROBE_FIELD(backend_.post, ao_half2)
    VULKAN_PROBE_FIELD(backend_.device, blit_samplers)
    VULKAN_PROBE_FIELD(backend_.post, blur_v)
    VULKAN_PROBE_FIELD(backend_.pass, bound_colour)
    VULKAN_PROBE_FIELD(backend_.pass, bound_depth)
    VULKAN_PROBE_FIELD(backend_.pass, bound_multisampled)
    VULKAN_PROBE_FIELD(backend_.frame_capture, capture_draw)
    VULKAN_PROBE_FIELD(backend_.frame_capture, capture_file)
    VULKAN_PROBE_FIELD(backend_.frames, cmd)
    VULKAN_PROBE_FIELD(backend_.recorder, counts)
    VULKAN_PROBE_FIELD(backend_.device.caps, custom_border)
    VULKAN_PROBE_FIELD(backend_.texture_cache, custom_border_made)
    VULKAN_PROBE_FIELD(backend_.device, depth_format)
    VULKAN_PROBE_FIELD(backend_.device, device)
    VULKAN_PROBE_FIELD(backend_.presenter, device_lost)
    VULKAN_PROBE_FIELD(backend_.recorder, draw_count)
    VULKAN_PROBE_FIELD(backend_.device, dummy_2d)
    VULKAN_PROBE_FIELD(backend_.device, dummy_3d)
    VULKAN_PROBE_FIELD(backend_.device, dummy_cube)
    VULKAN_PROBE_FIELD(backend_.device, dummy_depth)
    VULKAN_PROBE_FIELD(backend_.recorder, field_images)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, fill_mode_non_solid)
    VULKAN_PROBE_FIELD(backend_.frames, frame_serial)
    VULKAN_PROBE_FIELD(backend_.post, fullscreen_pipelines)
    VULKAN_PROBE_FIELD(backend_.presenter, gamma_active)
    VULKAN_PROBE_FIELD(backend_.presenter, gamma_lut)
    VULKAN_PROBE_FIELD(backend_.presenter, held)
    VULKAN_PROBE_FIELD(backend_.device, instance)
    VULKAN_PROBE_FIELD(backend_.presenter, kept_mask)
    VULKAN_PROBE_FIELD(backend_.recorder, kept_runs)
    VULKAN_PROBE_FIELD(backend_.presenter, last_present)
    VULKAN_PROBE_FIELD(backend_.target_cache, last_use)
    VULKAN_PROBE_FIELD(backend_.target_cache, late)
    VULKAN_PROBE_FIELD(backend_.device, messenger)
    VULKAN_PROBE_FIELD(backend_.swap_chain, minimised)
    VULKAN_PROBE_FIELD(backend_.post, occlusion_applied)
    VULKAN_PROBE_FIELD(backend_.device, physical)
    VULKAN_PROBE_FIELD(backend_.presenter, picture_interval)
    VULKAN_PROBE_FIELD(backend_.presenter, picture_rate)
    VULKAN_PROBE_FIELD(backend_.swap_chain, pictures)
    VULKAN_PROBE_FIELD(backend_.swap_chain, pictures_setting)
    VULKAN_PROBE_FIELD(backend_.device, pipeline_layout)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, pipeline_memo)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, pipelines)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, pixel_memo)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, pixel_shaders)
    VULKAN_PROBE_FIELD(backend_.post, post_applied)
    VULKAN_PROBE_FIELD(backend_.post, post_copy)
    VULKAN_PROBE_FIELD(backend_.post, post_counts)
    VULKAN_PROBE_FIELD(backend_.post, post_reason)
    VULKAN_PROBE_FIELD(backend_.post, post_status)
    VULKAN_PROBE_FIELD(backend_.presenter, presents)
    VULKAN_PROBE_FIELD(backend_, stage_texture_memo)
    VULKAN_PROBE_FIELD(backend_, bound_target_memo)
    VULKAN_PROBE_FIELD(backend_, depth_copy_memo)
    VULKAN_PROBE_FIELD(backend_, memory_copy_written)
    VULKAN_PROBE_FIELD(backend_.presenter, presents_published)
    VULKAN_PROBE_FIELD(backend_.device, properties)
    VULKAN_PROBE_FIELD(backend_.presenter, rate_window)
    VULKAN_PROBE_FIELD(backend_.occlusion_queries, queries)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, recorder)
    VULKAN_PROBE_FIELD(backend_.presenter, redisplay_since)
    VULKAN_PROBE_FIELD(backend_.settings, render_scale)
    VULKAN_PROBE_FIELD(backend_.occlusion_queries, reports)
    VULKAN_PROBE_FIELD(backend_.recorder, run)
    VULKAN_PROBE_FIELD(backend_.texture_cache, sampler_generation)
    VULKAN_PROBE_FIELD(backend_.texture_cache, samplers)
    VULKAN_PROBE_FIELD(backend_.settings, samples)
    VULKAN_PROBE_FIELD(backend_.post, scene_target)
    VULKAN_PROBE_FIELD(backend_.post, scene_view)
    VULKAN_PROBE_FIELD(backend_.pass, scissor_set)
    VULKAN_PROBE_FIELD(backend_.device, set_layout)
    VULKAN_PROBE_FIELD(backend_.presenter, shown)
    VULKAN_PROBE_FIELD(backend_.frames, slots)
    VULKAN_PROBE_FIELD(backend_.post, smaa_area)
    VULKAN_PROBE_FIELD(backend_.post, smaa_edges)
    VULKAN_PROBE_FIELD(backend_.post, smaa_search)
    VULKAN_PROBE_FIELD(backend_.post, smaa_output)
    VULKAN_PROBE_FIELD(backend_.post, smaa_weights)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, spirv_cache)
    VULKAN_PROBE_FIELD(backend_.device, surface)
    VULKAN_PROBE_FIELD(backend_.swap_chain, swap_done)
    VULKAN_PROBE_FIELD(backend_.swap_chain, swap_extent)
    VULKAN_PROBE_FIELD(backend_.swap_chain, swap_format)
    VULKAN_PROBE_FIELD(backend_.swap_chain, swap_images)
    VULKAN_PROBE_FIELD(backend_.swap_chain, swapchain)
    VULKAN_PROBE_FIELD(backend_.target_cache, targets)
    decltype(backend_.target_cache.changes)& target_changes = backend_.target_cache.changes;
    VULKAN_PROBE_FIELD(backend_.texture_cache, image_changes)
    // The texture cache's map of textures, under the name the tests have always used.
    decltype(backend_.texture_cache.textures)& texture_cache = backend_.texture_cache.textures;
    VULKAN_PROBE_FIELD(backend_.frames, timeline)
    VULKAN_PROBE_FIELD(backend_.frames, timeline_value)
    VULKAN_PROBE_FIELD(backend_.overlay, ui_format)
    VULKAN_PROBE_FIELD(backend_.overlay, ui_pool)
    VULKAN_PROBE_FIELD(backend_.overlay, ui_ready)
    VULKAN_PROBE_FIELD(backend_.device, validation)
    VULKAN_PROBE_FIELD(backend_.pass, vertex_base)
    VULKAN_PROBE_FIELD(backend_.post, view_known)
    VULKAN_PROBE_FIELD(backend_.pass, viewport_set)
    VULKAN_PROBE_FIELD(backend_.recorder, views_and_samplers)
    VULKAN_PROBE_FIELD(backend_.swap_chain, vsync)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, warm_pipelines)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, warm_spirv)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, warm_stop)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, warm_thread)
    VULKAN_PROBE_FIELD(backend_.pipeline_cache, warm_workers)
    VULKAN_PROBE_FIELD(backend_.presenter, on_device_lost)

    VULKAN_PROBE_CALL(backend_, ApplyOcclusion)
    VULKAN_PROBE_CALL(backend_, ApplyPost)
    VULKAN_PROBE_CALL(backend_, ApplySettings)
    VULKAN_PROBE_CALL(backend_, Between)
    VULKAN_PROBE_CALL(backend_, BindStageTexturesAndTargets)
    VULKAN_PROBE_CALL(backend_, BindTargets)
    VULKAN_PROBE_CALL(backend_, BindTargetsAgain)
    VULKAN_PROBE_CALL(backend_, BlitInto)
    VULKAN_PROBE_CALL(backend_, CapStep)
    VULKAN_PROBE_CALL(backend_, CaptureDraw)
    VULKAN_PROBE_CALL(backend_.frame_capture, CaptureLine)
    VULKAN_PROBE_CALL(backend_, Changed)
    VULKAN_PROBE_CALL(backend_, ChangedWords)
    VULKAN_PROBE_CALL(backend_, Clear)
    VULKAN_PROBE_CALL(backend_, ClearReport)
    VULKAN_PROBE_CALL(backend_, ClearWhole)
    VULKAN_PROBE_CALL(backend_.pipeline_cache, Compile)
    VULKAN_PROBE_CALL(backend_, Copy)
    VULKAN_PROBE_CALL(backend_.pipeline_cache, CreateDrawPipeline)
    VULKAN_PROBE_CALL(backend_.pipeline_cache, CreateFullScreenPipeline)
    VULKAN_PROBE_CALL(backend_, CreatePixelTexture)
    VULKAN_PROBE_CALL(backend_, DeliverLate)
    VULKAN_PROBE_CALL(backend_.presenter, DeviceLost)
    VULKAN_PROBE_CALL(backend_, Draw)
    VULKAN_PROBE_CALL(backend_, DrawDepthCopy)
    VULKAN_PROBE_CALL(backend_, DrawGeometry)
    VULKAN_PROBE_CALL(backend_, Due)
    VULKAN_PROBE_CALL(backend_.frame_capture, EndDrawCapture)
    VULKAN_PROBE_CALL(backend_, EnsureDepthCopyPipeline)
    VULKAN_PROBE_CALL(backend_.pipeline_cache, EnsurePipeline)
    VULKAN_PROBE_CALL(backend_.pipeline_cache, EnsurePixelShader)
    VULKAN_PROBE_CALL(backend_, EnsureRendering)
    VULKAN_PROBE_CALL(backend_, EnsureTarget)
    VULKAN_PROBE_CALL(backend_, Feedback)
    VULKAN_PROBE_CALL(backend_, FinishFront)
    VULKAN_PROBE_CALL(backend_, Flush)
    VULKAN_PROBE_CALL(backend_, FlushRun)
    VULKAN_PROBE_CALL(backend_, CacheCounts)
    VULKAN_PROBE_CALL(backend_.pass, ForgetBoundState)
    VULKAN_PROBE_CALL(backend_.pass, ForgetBoundTargets)
    VULKAN_PROBE_CALL(backend_, GetReport)
    VULKAN_PROBE_CALL(backend_, Init)
    VULKAN_PROBE_CALL(backend_, JoinRun)
    VULKAN_PROBE_CALL(backend_, Keep)
    VULKAN_PROBE_CALL(backend_, LatchCpuWrite)
    VULKAN_PROBE_CALL(backend_.texture_cache, MakeSampler)
    VULKAN_PROBE_CALL(backend_.recorder, JoinableVertices)
    VULKAN_PROBE_CALL(backend_.recorder, DrawConstantsRange)
    VULKAN_PROBE_CALL(backend_.device, NewBuffer)
    VULKAN_PROBE_CALL(backend_.device, NewImage)
    VULKAN_PROBE_CALL(backend_, Note)
    VULKAN_PROBE_CALL(backend_, OcclusionPasses)
    VULKAN_PROBE_CALL(backend_, Pictures)
    VULKAN_PROBE_CALL(backend_, Present)
    VULKAN_PROBE_CALL(backend_, RecordLate)
    VULKAN_PROBE_CALL(backend_, Redisplay)
    VULKAN_PROBE_CALL(backend_, ReleaseTarget)
    VULKAN_PROBE_CALL(backend_, Replaying)
    VULKAN_PROBE_CALL(backend_, ResolveSamples)
    VULKAN_PROBE_CALL(backend_, SetGamma)
    VULKAN_PROBE_CALL(backend_, SetTextureViewsAndSamplers)
    VULKAN_PROBE_CALL(backend_, SetViewportScissor)
    VULKAN_PROBE_CALL(backend_, Show)
    VULKAN_PROBE_CALL(backend_, SpreadSamples)
    VULKAN_PROBE_CALL(backend_, StageSampler)
    VULKAN_PROBE_CALL(backend_, Sync)
    VULKAN_PROBE_CALL(backend_, SyncLate)
    VULKAN_PROBE_CALL(backend_, ToSampled)
    VULKAN_PROBE_CALL(backend_, Transition)
    VULKAN_PROBE_CALL(backend_.frames, Upload)
    VULKAN_PROBE_CALL(backend_, UploadField)
    VULKAN_PROBE_CALL(backend_, UploadTarget)
    VULKAN_PROBE_CALL(backend_, UploadTextureLevel)
    VULKAN_PROBE_CALL(backend_.pass, WantOnly)

    // The overlay's start and end, under the names the tests have always used.
    bool InitUi() { return backend_.overlay.Init(); }
    void ShutdownUi() { backend_.overlay.Shutdown(); }
    // A draw's pipeline key at the backend's sample count.
    void BuildPipelineKey(const State& state, const Assembled& assembled, uint64_t vertex_source,
                          uint64_t pixel_source, const KeyTargets& targets, PsoKey& key) const {
        backend_.pipeline_cache.BuildPipelineKey(state, assembled, vertex_source, pixel_source,
                                                 targets, backend_.settings.Samples(), key);
    }
    // The texture cache's look at idle textures at the backend's present count.
    void EvictTextures() {
        backend_.texture_cache.Evict(backend_.presenter.Presents(),
                                     backend_.frames.Current().retired);
    }
    // The target cache's look at idle late rings at the backend's present count.
    void RetireIdleLate() {
        backend_.target_cache.RetireIdleLate(backend_.presenter.Presents(),
                                             backend_.frames.Current().retired);
    }
    // The current frame slot, for the tests to read and set up.
    FrameSlot& Slot() { return backend_.frames.Current(); }

    // Steps the tests call with braced lists, which a forwarding template cannot take.
    void EnsureVertexShader(const shaderlog::VertexEntry& entry,
                            const std::vector<uint32_t>& program, DrawShaders& shaders) {
        backend_.pipeline_cache.EnsureVertexShader(entry, program, shaders);
    }
    void Pass(const std::string& text, const char* entry, VkFormat format, Image& output,
              int width, int height, const std::array<VkImageView, 3>& views,
              const float* constants, uint32_t count) {
        backend_.Pass(text, entry, format, output, width, height, views, constants, count);
    }
    void CaptureShaders(const shaderlog::VertexEntry& entry, const std::vector<uint32_t>& program,
                        const DrawShaders& shaders, const PixelKey& pixel_key) {
        backend_.frame_capture.CaptureShaders(entry, program, shaders, pixel_key);
    }
    void RecordShown(Target& t, const std::vector<std::shared_ptr<Image>>& pictures,
                     const std::vector<std::string>& notes, size_t ring_size) {
        backend_.RecordShown(t, pictures, notes, ring_size);
    }
};

#undef VULKAN_PROBE_FIELD
#undef VULKAN_PROBE_CALL

}  // namespace gpu
