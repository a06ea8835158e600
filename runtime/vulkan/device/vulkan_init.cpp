// The backend's start: the device first, then every other part on its handles, in the order
// their steps need each other.
#include "runtime/vulkan/pipelines/vulkan_spirv.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/factory.h"
#include "core/logx/logx.h"

namespace gpu {

std::unique_ptr<Backend> CreateVulkanBackend() { return std::make_unique<VulkanBackend>(); }

uint32_t VulkanBackend::DebugMessages() { return VulkanDevice::DebugMessages(); }

// Returns false at the first step that fails, and the parts after that step are never attached.
bool VulkanBackend::Init(uint32_t width, uint32_t height) {
    // The guest size is set first because the swap chain is created at that size and settings.Load
    // takes the render scale from it.
    settings.SetGuestSize(width, height);
    InitialiseGlslang();
    // The short-circuit order matters because each call uses what the one before it made: the
    // surface needs the instance, and the device needs the chosen physical device.
    if (!device.LoadLoader() || !device.CreateInstance() || !device.CreateSurface()) return false;
    if (!device.ChoosePhysicalDevice() || !device.ChooseDepthFormats() || !device.CreateDevice() ||
        !device.CreateAllocator())
        return false;

    // The frame slots and their timeline come right after the device because the occlusion queries
    // attach to that timeline.
    frames.Attach(device);
    if (!frames.CreateTimeline()) return false;
    occlusion_queries.Attach(device.Handle(), frames.Timeline(), device.Caps().occlusion_precise != 0);
    // Gathers the device's LOD-bias and anisotropy ceilings and its custom-border support for the
    // texture cache's samplers.
    vksampler::Limits sampler_limits;
    sampler_limits.max_lod_bias = device.Properties().limits.maxSamplerLodBias;
    sampler_limits.max_anisotropy = device.Properties().limits.maxSamplerAnisotropy;
    sampler_limits.anisotropy = device.Caps().sampler_anisotropy != 0;
    sampler_limits.custom_border = device.Caps().custom_border;
    sampler_limits.custom_max = device.Caps().custom_border_max;
    texture_cache.Attach(device.Handle(), sampler_limits);

    swap_chain.Attach(device.Physical(), device.WindowSurface(), device.Handle(), device.Queue());
    // The layouts are created after the swap chain, and the pipeline cache below needs the
    // pipeline layout they make.
    if (!swap_chain.Create(settings.GuestWidth(), settings.GuestHeight()) || !device.CreateLayouts())
        return false;
    pipeline_cache.Attach(device.Physical(), device.Properties(), device.Handle(),
                          device.PipelineLayout(), device.DepthFormat(),
                          device.Caps().tessellation_shader, device.Caps().fill_mode_non_solid);
    if (!frames.CreateFrames()) return false;
    // A command buffer is begun in the current slot so that the steps after it have an open buffer
    // to record into.
    BeginCommands(frames.Slot().main);
    Begin();
    if (!CreateDummies() || !CreateGammaLut()) return false;
    CreateBlitSamplers();
    // The pass takes the 2D dummy's view and blit sampler 0, so CreateDummies and
    // CreateBlitSamplers must run before it.
    pass.Attach(device.Handle(), device.SetLayout(), device.PipelineLayout(), device.Dummy2d().view,
                device.BlitSampler(0));
    overlay.Attach(device.Instance(), device.Physical(), device.Handle(), device.QueueFamily(),
                   device.Queue(), device.WindowSurface(), swap_chain);
    if (!overlay.Init()) return false;
    // Load runs late, so the log line reports the render scale and sample count that are in force.
    settings.Load();
    const VkExtent2D window = swap_chain.Extent();
    logx::Write(1, "vulkan: %ux%u guest, %ux%u window, render scale %.3f, %ux msaa",
                settings.GuestWidth(), settings.GuestHeight(), window.width, window.height,
                double(settings.Scale()), settings.Samples());
    // Warm-up starts only after every earlier step has succeeded.
    pipeline_cache.StartWarmUp();
    return true;
}

}  // namespace gpu
