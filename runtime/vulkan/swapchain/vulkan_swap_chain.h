#pragma once
// The swap chain: made at start and again whenever the window, vsync or pictures per frame
// change (the old one handed over as oldSwapchain), its images with one "picture finished"
// semaphore each, acquiring and presenting. Render thread only.
#include "runtime/vulkan/device/vulkan_resources.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

class VulkanSwapChain {
public:
    // The objects the swap chain is made with and presented on; before any other call.
    void Attach(VkPhysicalDevice physical_device, VkSurfaceKHR window_surface,
                VkDevice on_device, VkQueue present_queue);
    // Made anew for the window's size and the settings of the moment; false when it cannot be
    // (a minimised window makes none and is no failure). The guest size is for the log line.
    bool Create(uint32_t guest_width, uint32_t guest_height);
    // The window's size or the settings ask for a new swap chain, or the last one went out of
    // date; false while the window is minimised (which this notes).
    bool WantsRemaking();

    // The next image with semaphore signalled once it can be drawn into; the result is
    // vkAcquireNextImageKHR's (anything but success marks the swap chain out of date).
    VkResult Acquire(VkSemaphore semaphore, uint32_t& image);
    // Shows image once its picture is finished; the result is vkQueuePresentKHR's.
    VkResult Present(uint32_t image);
    // An acquired image cannot go back: the next frame makes a new swap chain.
    void MarkOutOfDate() { out_of_date = true; }

    bool Made() const { return swapchain != VK_NULL_HANDLE; }
    bool Usable() const { return swapchain != VK_NULL_HANDLE && !minimised; }
    // Pictures per frame it can show (1 to 4).
    uint32_t Pictures() const { return pictures; }
    VkFormat Format() const { return swap_format.format; }
    // The window shows the images opaque, whatever their alpha.
    bool IgnoresAlpha() const { return composite == VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR; }
    VkExtent2D Extent() const { return swap_extent; }
    size_t ImageCount() const { return swap_images.size(); }
    const std::shared_ptr<Image>& ImageAt(uint32_t index) const { return swap_images[index]; }
    // Signalled when the picture in image index is finished.
    VkSemaphore DoneAt(uint32_t index) const { return swap_done[index]; }

    // The backend's teardown, in its order: the images, then the semaphores, then the swap
    // chain itself.
    void ReleaseImages() { swap_images.clear(); }
    void DestroySemaphores();
    void DestroySwapchain();

private:
    friend class VulkanBackendProbe;

    // The images of chain with a view and a "picture finished" semaphore each; false when one
    // cannot be made (what was made is in the lists for the caller to release).
    bool MakeImages(VkSwapchainKHR chain, VkFormat format, VkExtent2D extent,
                    std::vector<std::shared_ptr<Image>>& images,
                    std::vector<VkSemaphore>& done) const;

    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;

    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkSurfaceFormatKHR swap_format{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    bool vsync = true;
    uint32_t pictures_setting = 1;  // pictures per frame asked for at the last creation
    uint32_t pictures = 1;          // pictures per frame the swap chain can show (1 to 4)
    bool out_of_date = false;
    bool retired = false;  // handed to a creation that failed: nothing more is acquired from it
    bool minimised = false;
    std::vector<std::shared_ptr<Image>> swap_images;
    std::vector<VkSemaphore> swap_done;  // one per swap-chain image: its picture is finished
    VkExtent2D swap_extent{0, 0};
    VkCompositeAlphaFlagBitsKHR composite = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
};

}  // namespace gpu
