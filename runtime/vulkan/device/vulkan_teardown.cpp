// The backend's end: every resource before the device, the device before the instance.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

VulkanBackend::~VulkanBackend() {
    // Warm-up stops first, then the device is waited idle (only if one was made), so nothing is in
    // use while it is freed.
    pipeline_cache.StopWarmUp();
    if (device.Handle() != VK_NULL_HANDLE) vkDeviceWaitIdle(device.Handle());
    overlay.Shutdown();

    presenter.ReleasePictures();
    post.ReleaseBlur();
    pass.Release();
    target_cache.ReleaseTargets();
    texture_cache.Release();
    target_cache.DestroyCopyPipelines(device.Handle());
    ReleaseDiagnosticsAndPost();
    post.DestroyPipelines(device.Handle());
    swap_chain.ReleaseImages();
    device.ReleaseDummies();
    presenter.ReleaseGammaLut();
    filled_once.Clear();

    // Frames go after the resources that can be held in their slots, and the layouts after the
    // pipelines; the device is destroyed last.
    frames.DestroyFrames();

    pipeline_cache.DestroyPipelines();
    recorder.ReleaseFields();
    occlusion_queries.Destroy();
    device.DestroyBlitSamplers();
    swap_chain.DestroySemaphores();
    frames.DestroyTimeline();
    overlay.DestroyPool();
    device.DestroyLayouts();
    swap_chain.DestroySwapchain();

    device.Destroy();
}

}  // namespace gpu
