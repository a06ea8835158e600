/*
 * Keeps the window's swap chain in step with the surface and the settings. Create reads the
 * surface's capabilities and wanted extent, and picks the format, present mode, image count and
 * alpha through vkchoice. It then makes the new chain with the old one as oldSwapchain, and
 * releases the old chain's images, semaphores and handle only once every new image, view and
 * semaphore exists. WantsRemaking compares the same inputs with those the last Create used.
 * Acquire and Present mark the chain out of date on suboptimal or failing results, which makes
 * WantsRemaking true on the next check.
 */
#include "runtime/vulkan/swapchain/vulkan_swap_chain.h"

#include "runtime/vulkan/device/vulkan_choice.h"

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/shell/window/game_main.h"

namespace gpu {

namespace {

template <class T, class F>
std::vector<T> List(F query) {
    uint32_t count = 0;
    // The first call only counts and the second fills. The second call rewrites count to what it
    // actually wrote, so the resize drops any unfilled tail.
    query(&count, nullptr);
    std::vector<T> list(count);
    query(&count, list.data());
    list.resize(count);
    return list;
}

// The surface's capabilities and the extent the window asks for (zero while minimised); false
// when the surface cannot be asked.
bool SurfaceWants(VkPhysicalDevice physical, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR& caps,
                  VkExtent2D& wanted) {
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps) != VK_SUCCESS)
        return false;
    unsigned pixel_w = 0, pixel_h = 0;
    // A current extent of 0xFFFFFFFF means the surface leaves the size to the swap chain. Only
    // then is the window's pixel size read; otherwise both stay 0 for WantedExtent.
    if (caps.currentExtent.width == 0xFFFFFFFFu) app::PixelSize(pixel_w, pixel_h);
    wanted = vkchoice::WantedExtent(caps, pixel_w, pixel_h);
    return true;
}

}  // namespace

void VulkanSwapChain::Attach(VkPhysicalDevice physical_device, VkSurfaceKHR window_surface,
                             VkDevice on_device, VkQueue present_queue) {
    physical = physical_device;
    surface = window_surface;
    device = on_device;
    queue = present_queue;
}

bool VulkanSwapChain::Create(uint32_t guest_width, uint32_t guest_height) {
    VkSurfaceCapabilitiesKHR caps{};
    VkExtent2D wanted{};
    if (!SurfaceWants(physical, surface, caps, wanted)) return false;

    const app::Settings& settings = app::Get();
    const bool want_vsync = settings.vsync != 0;
    const uint32_t want_pictures = vkchoice::PicturesSetting(settings.pictures_per_frame);

    // Cleared at every attempt; each failure path below sets it again, so the next frame tries
    // once more.
    out_of_date = false;
    // A zero extent makes no chain and keeps the current one. It returns true so that the caller
    // does not treat minimising as a failure, while Usable() stays false.
    if (wanted.width == 0 || wanted.height == 0) {
        minimised = true;
        return true;
    }
    minimised = false;

    const std::vector<VkSurfaceFormatKHR> formats = List<VkSurfaceFormatKHR>(
        [&](uint32_t* n, VkSurfaceFormatKHR* out) {
            vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, n, out);
        });
    VkSurfaceFormatKHR format{};
    if (!vkchoice::ChooseSurfaceFormat(formats, format)) return false;
    const std::vector<VkPresentModeKHR> modes = List<VkPresentModeKHR>(
        [&](uint32_t* n, VkPresentModeKHR* out) {
            vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, n, out);
        });

    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface;
    info.minImageCount = vkchoice::ImageCount(caps, want_pictures);
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = vkchoice::ClampExtent(wanted, caps);
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = vkchoice::CompositeAlpha(caps.supportedCompositeAlpha);
    info.presentMode = vkchoice::ChoosePresentMode(want_vsync, modes);
    info.clipped = VK_TRUE;
    // A chain already handed to a failed creation is not handed over again.
    info.oldSwapchain = retired ? VK_NULL_HANDLE : swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    const VkResult result = vkCreateSwapchainKHR(device, &info, nullptr, &made);
    // Handed over as oldSwapchain, the old one is retired even when no new one comes of it:
    // its images stay whole for what was acquired, but no more can be acquired from it, and
    // the next frame tries again.
    if (info.oldSwapchain != VK_NULL_HANDLE) retired = true;
    if (result != VK_SUCCESS) {
        logx::Write(3, "vulkan: no swap chain (%d)", int(result));
        out_of_date = true;
        return false;
    }

    // The new images, views and semaphores are made before anything of the old swap chain
    // goes: when one cannot be made, the new swap chain goes instead.
    const VkExtent2D extent = info.imageExtent;
    std::vector<std::shared_ptr<Image>> images;
    std::vector<VkSemaphore> done;
    if (!MakeImages(made, format.format, extent, images, done)) {
        // Only the semaphores are destroyed here. The images are dropped, and the old chain stays
        // current, retired if it was handed over, so Acquire refuses it until a later Create
        // succeeds.
        for (VkSemaphore s : done) vkDestroySemaphore(device, s, nullptr);
        images.clear();
        vkDestroySwapchainKHR(device, made, nullptr);
        out_of_date = true;
        return false;
    }

    // The old images and semaphores go before the old chain's handle is destroyed, since those
    // images belong to it.
    swap_images.clear();
    for (VkSemaphore s : swap_done) vkDestroySemaphore(device, s, nullptr);
    swap_done.clear();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = made;
    retired = false;
    swap_format = format;
    composite = info.compositeAlpha;
    vsync = want_vsync;
    pictures_setting = want_pictures;
    swap_images = std::move(images);
    swap_done = std::move(done);
    pictures = vkchoice::UsablePictures(want_pictures, uint32_t(swap_images.size()),
                                        caps.minImageCount);

    // Logged only when the size changes, so a remake for vsync or pictures per frame alone writes
    // no line. The output value carries its width in the low 32 bits and its height in the high 32
    // bits.
    if (extent.width != swap_extent.width || extent.height != swap_extent.height) {
        unsigned window_w = 0, window_h = 0;
        app::PixelSize(window_w, window_h);
        const uint64_t output = app::Output();
        logx::Write(4,
                    "display: swap chain %ux%u (window %ux%u, resolution %ux%u, %u%% render, "
                    "the game's %ux%u drawn at %.2fx)",
                    extent.width, extent.height, window_w, window_h, uint32_t(output),
                    uint32_t(output >> 32), settings.render_percent, guest_width, guest_height,
                    double(app::RenderScale(guest_height)));
    }
    swap_extent = extent;
    return true;
}

bool VulkanSwapChain::MakeImages(VkSwapchainKHR chain, VkFormat format, VkExtent2D extent,
                                 std::vector<std::shared_ptr<Image>>& images,
                                 std::vector<VkSemaphore>& done) const {
    const std::vector<VkImage> handles = List<VkImage>([&](uint32_t* n, VkImage* out) {
        vkGetSwapchainImagesKHR(device, chain, n, out);
    });
    if (handles.empty()) {
        logx::Write(3, "vulkan: a swap chain without images");
        return false;
    }
    // Each image is pushed only after its view exists, and each semaphore after its image. A
    // failed semaphore therefore leaves images one longer than done, which the caller must allow
    // for.
    for (VkImage handle : handles) {
        auto image = std::make_shared<Image>();
        image->image = handle;
        image->format = format;
        image->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        image->width = extent.width;
        image->height = extent.height;
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = handle;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(device, &view, nullptr, &image->view) != VK_SUCCESS) {
            image->view = VK_NULL_HANDLE;
            logx::Write(3, "vulkan: no view of a swap-chain image");
            return false;
        }
        images.push_back(std::move(image));
        VkSemaphoreCreateInfo semaphore{};
        semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore finished = VK_NULL_HANDLE;
        if (vkCreateSemaphore(device, &semaphore, nullptr, &finished) != VK_SUCCESS) {
            logx::Write(3, "vulkan: no semaphore for a swap-chain image");
            return false;
        }
        done.push_back(finished);
    }
    return true;
}

bool VulkanSwapChain::WantsRemaking() {
    VkSurfaceCapabilitiesKHR caps{};
    VkExtent2D wanted{};
    if (!SurfaceWants(physical, surface, caps, wanted)) return false;
    // Recorded here too, so that Usable() follows the window even when no Create runs.
    minimised = wanted.width == 0 || wanted.height == 0;
    if (minimised) return false;
    const app::Settings& settings = app::Get();
    const bool want_vsync = settings.vsync != 0;
    const uint32_t want_pictures = vkchoice::PicturesSetting(settings.pictures_per_frame);
    // For example, a window grown from 1280x720 to 1920x1080, or a change to vsync, asks for a
    // remake. A surface that cannot be read gives false, so no remake is tried.
    return !(swapchain != VK_NULL_HANDLE && !out_of_date && wanted.width == swap_extent.width &&
             wanted.height == swap_extent.height && want_vsync == vsync &&
             want_pictures == pictures_setting);
}

VkResult VulkanSwapChain::Acquire(VkSemaphore semaphore, uint32_t& image) {
    // A retired chain gives out no images: reporting it out of date makes the caller remake it.
    if (retired) {
        out_of_date = true;
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    const VkResult result =
        vkAcquireNextImageKHR(device, swapchain, UINT64_MAX, semaphore, VK_NULL_HANDLE, &image);
    if (result != VK_SUCCESS && result != VK_SUBOPTIMAL_KHR) {
        out_of_date = true;
        return result;
    }
    // A suboptimal result still gives a usable image: this frame goes on, and the chain is remade
    // afterwards.
    if (result == VK_SUBOPTIMAL_KHR) out_of_date = true;
    // An acquired image's old contents need not be kept, so its tracked layout restarts from
    // undefined for the next transition.
    swap_images[image]->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return result;
}

VkResult VulkanSwapChain::Present(uint32_t image) {
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.waitSemaphoreCount = 1;
    // Presentation waits on that image's own semaphore, which the frame drawing into it must
    // signal.
    info.pWaitSemaphores = &swap_done[image];
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &image;
    const VkResult result = vkQueuePresentKHR(queue, &info);
    // Only these two results mark the chain for remaking; any other result is passed back to the
    // caller unchanged.
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR) out_of_date = true;
    return result;
}

void VulkanSwapChain::DestroySemaphores() {
    for (VkSemaphore s : swap_done) vkDestroySemaphore(device, s, nullptr);
    swap_done.clear();
}

void VulkanSwapChain::DestroySwapchain() {
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    // With no chain left, nothing is retired any more.
    retired = false;
}

}  // namespace gpu
