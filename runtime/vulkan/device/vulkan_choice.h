#pragma once
// The renderer's choices from what the device and the window's surface offer, as pure functions
// of those facts: which GPU, which surface format and present mode, how many swap-chain images,
// what extent, which depth formats, how many samples and how many pictures a frame may show.

#include <volk.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gpu::vkchoice {

// What the device choice needs to know of one physical device.
struct DeviceFacts {
    std::string name;
    uint32_t api_version = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    bool swapchain = false;          // lists VK_KHR_swapchain
    bool push_descriptor = false;    // lists VK_KHR_push_descriptor
    bool geometry_shader = false;
    bool texture_bc = false;
    bool timeline_semaphore = false;  // Vulkan 1.2 feature
    bool host_query_reset = false;    // Vulkan 1.2 feature
    bool dynamic_rendering = false;   // Vulkan 1.3 feature
    bool queue = false;               // a family that draws and presents to the window
};

// The first thing the renderer needs that the device lacks ("push descriptors", ...); null when
// it has everything.
const char* MissingItem(const DeviceFacts& device);

// 3 discrete, 2 integrated, 1 any other type; 10 more when the name is the preferred one.
int DeviceScore(const DeviceFacts& device, const std::string& preferred);

struct DeviceChoice {
    int chosen = -1;                   // index into the facts; -1 when none can be used
    std::vector<std::string> adapters;  // names of the usable devices, in order
    std::vector<std::pair<std::string, const char*>> left_out;  // name, missing item
};
// The highest score wins; ties keep the earlier device.
DeviceChoice ChooseDevice(const std::vector<DeviceFacts>& devices, const std::string& preferred);

// B8G8R8A8 or R8G8B8A8 UNORM with the sRGB non-linear colour space, else the first entry;
// false when the list is empty.
bool ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats, VkSurfaceFormatKHR& out);

// FIFO with vsync; without it immediate, else mailbox, else FIFO.
VkPresentModeKHR ChoosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes);

// The pictures-per-frame setting as used: 1 to 4, 0 counting as 1.
uint32_t PicturesSetting(uint32_t setting);

// max(minimum, 3) + pictures - 1, lowered to the maximum when the surface has one.
uint32_t ImageCount(const VkSurfaceCapabilitiesKHR& caps, uint32_t pictures);

// How many pictures one frame can show: every picture of a frame is acquired before the first
// is presented, and no more than images - minimum + 1 images can be held at once without an
// acquire that never returns.
uint32_t UsablePictures(uint32_t pictures, uint32_t images, uint32_t min_image_count);

// The size wanted: the current extent, or the window's pixel size when the surface leaves it to
// the swap chain (width 0xFFFFFFFF).
VkExtent2D WantedExtent(const VkSurfaceCapabilitiesKHR& caps, unsigned pixel_w, unsigned pixel_h);

// The wanted size clamped into the surface's minimum and maximum extents.
VkExtent2D ClampExtent(VkExtent2D wanted, const VkSurfaceCapabilitiesKHR& caps);

// Opaque when supported, else the lowest supported bit.
VkCompositeAlphaFlagBitsKHR CompositeAlpha(VkCompositeAlphaFlagsKHR supported);

// D24S8 when it can be drawn into and sampled, else D32S8 under the same test, else undefined.
VkFormat DepthFormat(VkFormatFeatureFlags d24s8, VkFormatFeatureFlags d32s8);
// D32 float when it can be sampled and copied into, else R32 float.
VkFormat DepthCopyFormat(VkFormatFeatureFlags d32);

// 2, 4 or 8 as asked; anything else is 1.
uint32_t SampleCount(uint32_t setting);

}  // namespace gpu::vkchoice
