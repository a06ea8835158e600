/*
 * Turns facts already read from the device and surface into choices, making no Vulkan calls, so
 * each result depends only on its arguments. ChooseDevice sends every device through MissingItem,
 * which sorts it into usable or left out, then ranks the usable ones with DeviceScore. The
 * swap-chain helpers take one another's results. A PicturesSetting value goes into ImageCount and
 * UsablePictures, and an image count goes into UsablePictures. A WantedExtent result is then
 * passed to ClampExtent.
 */
#include "runtime/vulkan/device/vulkan_choice.h"

#include <algorithm>

namespace gpu::vkchoice {

// The checks run in a fixed order and the first failure is the one reported. A Vulkan 1.2 device
// is therefore reported as lacking "Vulkan 1.3" even when its feature flags are also false.
const char* MissingItem(const DeviceFacts& d) {
    if (d.api_version < VK_API_VERSION_1_3) return "Vulkan 1.3";
    if (!d.swapchain) return "a swap chain";
    if (!d.push_descriptor) return "push descriptors";
    if (!d.geometry_shader) return "geometry shaders";
    if (!d.texture_bc) return "BC textures";
    // Two Vulkan 1.2 features share one message, so a device lacking either or both gets the same
    // text.
    if (!d.timeline_semaphore || !d.host_query_reset)
        return "timeline semaphores or host query resets";
    if (!d.dynamic_rendering) return "dynamic rendering";
    if (!d.queue) return "a queue that draws and presents to the window";
    return nullptr;
}

// The device type sets the base score and the name bonus is added on top. A preferred integrated
// GPU scores 12 and beats an unpreferred discrete one at 3, because the bonus of 10 exceeds any
// gap between types.
int DeviceScore(const DeviceFacts& d, const std::string& preferred) {
    int score = 1;
    if (d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) score = 3;
    else if (d.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU) score = 2;
    if (d.name == preferred) score += 10;
    return score;
}

// best starts at 0 and every score is at least 1, so the first usable device is always taken.
// Later devices replace it only with a strictly higher score. Example: discrete A and preferred
// integrated B score 3 and 12, so chosen becomes 1.
DeviceChoice ChooseDevice(const std::vector<DeviceFacts>& devices, const std::string& preferred) {
    DeviceChoice choice;
    int best = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (const char* missing = MissingItem(devices[i])) {
            choice.left_out.emplace_back(devices[i].name, missing);
            continue;
        }
        choice.adapters.push_back(devices[i].name);
        const int score = DeviceScore(devices[i], preferred);
        if (score > best) {
            best = score;
            choice.chosen = int(i);
        }
    }
    return choice;
}

// The outer loop sets precedence. A B8G8R8A8 entry with sRGB non-linear colour space wins over an
// R8G8B8A8 one whatever their order in the list. With neither, the first listed entry is used
// unchanged, colour space included.
bool ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkSurfaceFormatKHR& out) {
    if (formats.empty()) return false;
    for (VkFormat wanted : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
        for (const VkSurfaceFormatKHR& f : formats) {
            if (f.format == wanted && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
                out = f;
                return true;
            }
        }
    }
    out = formats.front();
    return true;
}

VkPresentModeKHR ChoosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes) {
    // FIFO is returned without looking at the list because Vulkan requires every surface to
    // support it; the final fallback relies on the same rule.
    if (vsync) return VK_PRESENT_MODE_FIFO_KHR;
    const auto listed = [&](VkPresentModeKHR m) {
        return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    if (listed(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
    if (listed(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Example: 0 gives 1 and 9 gives 4.
uint32_t PicturesSetting(uint32_t setting) { return std::clamp(setting, 1u, 4u); }

uint32_t ImageCount(const VkSurfaceCapabilitiesKHR& caps, uint32_t pictures) {
    // Example: minImageCount 2 and pictures 2 give max(2,3)+1 = 4. A maxImageCount of 3 lowers
    // that to 3, while a maxImageCount of 0 means the surface sets no upper limit.
    uint32_t count = std::max(caps.minImageCount, 3u) + pictures - 1;
    if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
    return count;
}

uint32_t UsablePictures(uint32_t pictures, uint32_t images, uint32_t min_image_count) {
    // held is how many images can be acquired at once. Example: images 4 and minimum 2 give 3, so
    // pictures 4 becomes 3. When images fall below the minimum, the subtraction would wrap, so
    // that case gives 1.
    const uint32_t held = images >= min_image_count ? images - min_image_count + 1 : 1;
    return std::clamp(std::min(pictures, held), 1u, 4u);
}

VkExtent2D WantedExtent(const VkSurfaceCapabilitiesKHR& caps, unsigned pixel_w, unsigned pixel_h) {
    if (caps.currentExtent.width == 0xFFFFFFFFu) return {pixel_w, pixel_h};
    return caps.currentExtent;
}

VkExtent2D ClampExtent(VkExtent2D wanted, const VkSurfaceCapabilitiesKHR& caps) {
    // std::clamp needs its low bound not above its high bound, so the high bound is raised to the
    // minimum when a surface reports a maximum below it. Example: wanted 1920 with min 1 and max
    // 1280 gives 1280.
    return {std::clamp(wanted.width, caps.minImageExtent.width,
                       std::max(caps.minImageExtent.width, caps.maxImageExtent.width)),
            std::clamp(wanted.height, caps.minImageExtent.height,
                       std::max(caps.minImageExtent.height, caps.maxImageExtent.height))};
}

VkCompositeAlphaFlagBitsKHR CompositeAlpha(VkCompositeAlphaFlagsKHR supported) {
    if (supported & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // bit walks from 1 up to 1<<31, and the shift past the top bit makes it 0, which ends the
    // loop. With no supported bit at all, the code falls back to opaque.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (supported & bit) return VkCompositeAlphaFlagBitsKHR(bit);
    }
    return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

VkFormat DepthFormat(VkFormatFeatureFlags d24s8, VkFormatFeatureFlags d32s8) {
    constexpr VkFormatFeatureFlags need =
        VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    // Both feature bits are needed, so a format usable only as an attachment, or only for
    // sampling, is passed over.
    if ((d24s8 & need) == need) return VK_FORMAT_D24_UNORM_S8_UINT;
    if ((d32s8 & need) == need) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_UNDEFINED;
}

VkFormat DepthCopyFormat(VkFormatFeatureFlags d32) {
    constexpr VkFormatFeatureFlags need =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    // The fallback R32 float is a colour format, not a depth format.
    return (d32 & need) == need ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R32_SFLOAT;
}

uint32_t SampleCount(uint32_t setting) {
    // Example: 16 and 3 both give 1.
    return setting == 2 || setting == 4 || setting == 8 ? setting : 1;
}

}  // namespace gpu::vkchoice
