// The backend's end: every resource before the device, the device before the instance.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

VulkanBackend::~VulkanBackend() {
    pipeline_cache.StopWarmUp();
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    overlay.Shutdown();

    held.clear();
    kept.clear();
    shown.reset();
    blur_h.reset();
    blur_v.reset();
    want_colour.reset();
    want_depth.reset();
    open_colour.reset();
    open_depth.reset();
    ForgetBoundTargets();
    targets.clear();
    texture_cache.Release();
    for (const auto& [key, pipeline] : copy_pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    copy_pipelines.clear();
    ReleaseDiagnosticsAndPost();
    for (const auto& [key, pipeline] : fullscreen_pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    }
    fullscreen_pipelines.clear();
    swap_chain.ReleaseImages();
    dummy_2d.reset();
    dummy_3d.reset();
    dummy_cube.reset();
    dummy_depth.reset();
    gamma_lut.reset();

    frames.DestroyFrames();

    pipeline_cache.DestroyPipelines();
    field_images.clear();
    occlusion_queries.Destroy();
    for (VkSampler s : blit_samplers) {
        if (s != VK_NULL_HANDLE) vkDestroySampler(device, s, nullptr);
    }
    swap_chain.DestroySemaphores();
    frames.DestroyTimeline();
    overlay.DestroyPool();
    if (pipeline_layout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
    if (set_layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    swap_chain.DestroySwapchain();

    if (allocator != VK_NULL_HANDLE) vmaDestroyAllocator(allocator);
    if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (messenger != VK_NULL_HANDLE) vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    g_vk = {};
}

}  // namespace gpu
