#pragma once
// The overlay's Vulkan renderer (Dear ImGui): started and shut down under the overlay lock that
// the event loop holds while it feeds the overlay, a frame built once per present, and its draw
// data recorded into the picture. Render thread only.
#include <volk.h>

#include <cstdint>

namespace gpu {

class VulkanSwapChain;

class VulkanOverlay {
public:
    // The objects the overlay draws with; before any other call.
    void Attach(VkInstance vulkan_instance, VkPhysicalDevice physical_device, VkDevice on_device,
                uint32_t family, VkQueue draw_queue, VkSurfaceKHR window_surface,
                const VulkanSwapChain& pictures_swap_chain);
    // Starts the renderer for the swap chain's format (or the one it will choose while the
    // window has no swap chain); false when it cannot start (said in the log).
    bool Init();
    // Stops the renderer; nothing when it is not running.
    void Shutdown();
    // The backend's teardown, after the device is idle.
    void DestroyPool();

    // The overlay's next frame, built by the title's hook; picture_rate: pictures shown a second.
    void BuildFrame(double picture_rate);
    // The last built frame drawn into cmd (inside the picture's rendering).
    void Record(VkCommandBuffer cmd);
    // The last built frame draws something.
    bool Draws() const;

private:
    friend class VulkanBackendProbe;

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VulkanSwapChain* swap_chain = nullptr;

    VkDescriptorPool ui_pool = VK_NULL_HANDLE;
    bool ui_ready = false;
    VkFormat ui_format = VK_FORMAT_UNDEFINED;  // the colour format the overlay draws into
};

}  // namespace gpu
