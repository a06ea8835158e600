// The swap chain: made at start and again whenever the window, vsync or pictures per frame
// change, with the old one handed over as oldSwapchain.
#include "runtime/vulkan/device/vulkan_choice.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/logx/logx.h"
#include "runtime/shell/window/game_main.h"

namespace gpu {

namespace {

// Uses the two-call Vulkan enumeration, count first and then fill; the resize keeps only what the
// second call wrote.
template <class T, class F>
std::vector<T> List(F query) {
    uint32_t count = 0;
    query(&count, nullptr);
    std::vector<T> list(count);
    query(&count, list.data());
    list.resize(count);
    return list;
}

}  // namespace

// Returns true without making a chain when the wanted size is zero, setting minimised instead;
// returns false when a query or a creation fails.
bool VulkanBackend::CreateSwapChain() {
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps) != VK_SUCCESS)
        return false;
    unsigned pixel_w = 0, pixel_h = 0;
    // A currentExtent of 0xFFFFFFFF means the surface lets the swap chain pick its size, so the
    // window's pixel size is read for WantedExtent.
    if (caps.currentExtent.width == 0xFFFFFFFFu) app::PixelSize(pixel_w, pixel_h);
    const VkExtent2D wanted = vkchoice::WantedExtent(caps, pixel_w, pixel_h);

    const app::Settings& settings = app::Get();
    const bool want_vsync = settings.vsync != 0;
    const uint32_t want_pictures = vkchoice::PicturesSetting(settings.pictures_per_frame);

    // out_of_date is cleared on every attempt, including the one that finds the window minimised.
    out_of_date = false;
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
    // The current chain is passed as oldSwapchain and destroyed only after the new one exists, so
    // a failed creation leaves it in place.
    info.oldSwapchain = swapchain;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    const VkResult result = vkCreateSwapchainKHR(device, &info, nullptr, &made);
    if (result != VK_SUCCESS) {
        logx::Write(3, "vulkan: no swap chain (%d)", int(result));
        return false;
    }

    // The old images' records and their semaphores are dropped before the old chain is destroyed,
    // because they belong to its images.
    swap_images.clear();
    for (VkSemaphore s : swap_done) vkDestroySemaphore(device, s, nullptr);
    swap_done.clear();
    if (swapchain != VK_NULL_HANDLE) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = made;
    swap_format = format;
    vsync = want_vsync;
    pictures_setting = want_pictures;

    const VkExtent2D extent = info.imageExtent;
    // Logs only when the size changes; output carries the width in its low 32 bits and the height
    // in its high 32.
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

    const std::vector<VkImage> images = List<VkImage>([&](uint32_t* n, VkImage* out) {
        vkGetSwapchainImagesKHR(device, swapchain, n, out);
    });
    // The chain may hold more images than asked for because minImageCount is only a minimum, so
    // the usable count is worked out from what it really has.
    pictures = vkchoice::UsablePictures(want_pictures, uint32_t(images.size()), caps.minImageCount);
    for (VkImage handle : images) {
        // A swap-chain image's record has no allocation, so its destructor destroys only the view.
        auto image = std::make_shared<Image>();
        image->image = handle;
        image->format = format.format;
        image->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        image->width = extent.width;
        image->height = extent.height;
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = handle;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format.format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(device, &view, nullptr, &image->view) != VK_SUCCESS) {
            image->view = VK_NULL_HANDLE;
            logx::Write(3, "vulkan: no view of a swap-chain image");
            return false;
        }
        VkSemaphoreCreateInfo semaphore{};
        semaphore.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore done = VK_NULL_HANDLE;
        // One semaphore is made per image, and swap_done stays index-matched with swap_images
        // because both are pushed together.
        if (vkCreateSemaphore(device, &semaphore, nullptr, &done) != VK_SUCCESS) return false;
        swap_done.push_back(done);
        swap_images.push_back(std::move(image));
    }
    return true;
}

}  // namespace gpu
