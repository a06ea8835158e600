#pragma once
// The renderer's GPU memory: reference-counted images and buffers made through the memory
// allocator, the requests that make them, the upload ring's allocation, the sampler request and
// the holder that runs a clean-up when the frame slot that retired it is reused.

#include <volk.h>
#include <vk_mem_alloc.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace gpu {

// Device and allocator for resource destructors, so a resource can die without a pointer to the
// backend. Set by Init as soon as the allocator exists; cleared by the backend's destructor
// after every resource is gone.
struct VulkanGlobals {
    VkDevice device = VK_NULL_HANDLE;
    VmaAllocator allocator = VK_NULL_HANDLE;
};
extern VulkanGlobals g_vk;

// The aspect of a format: depth and stencil, depth alone, or colour.
VkImageAspectFlags AspectOf(VkFormat format);

struct Image : std::enable_shared_from_this<Image> {
    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;  // null for a swap-chain image
    VkImageView view = VK_NULL_HANDLE;          // all levels, layers and the image's aspect
    VkImageView depth_view = VK_NULL_HANDLE;    // sampled depth-stencil images only
    VkImageView stencil_view = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    uint32_t width = 1, height = 1, depth = 1;
    uint32_t samples = 1;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;  // after the commands recorded so far
    uint64_t layout_recording = 0;  // the command buffer that last changed it (layout record)

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();
};

// The request to NewImage. view_type: 1 2D, 2 3D, 3 cube.
struct ImageSpec {
    uint32_t format = VK_FORMAT_UNDEFINED;
    uint32_t width = 1, height = 1, depth = 1;
    uint32_t levels = 1, layers = 1;
    uint32_t view_type = VK_IMAGE_VIEW_TYPE_2D;
    uint32_t samples = 1;
    uint32_t usage = 0;
};

struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
    uint64_t size = 0;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();
};

// A place handed out by the upload ring. An empty one (null buffer and host address) means the
// bytes have nowhere to go: the caller skips its work.
struct Alloc {
    VkBuffer buffer = VK_NULL_HANDLE;
    uint64_t offset = 0;
    uint8_t* host = nullptr;
    explicit operator bool() const { return buffer != VK_NULL_HANDLE && host != nullptr; }
};

// The request to MakeSampler; filters and address modes hold Vulkan enumeration values; compare
// is 0 for none, else the VkCompareOp value plus 1.
struct SamplerDesc {
    uint32_t min_filter = 0, mag_filter = 0, mip_mode = 0;
    uint32_t address_u = 0, address_v = 0, address_w = 0;
    float lod_bias = 0, min_lod = 0, max_lod = 0;
    uint32_t max_anisotropy = 1;
    uint32_t compare = 0;
    float border[4] = {0, 0, 0, 0};
};

// Runs its function when destroyed: a clean-up kept in a frame slot's retired list.
struct Deferred {
    std::function<void()> run;
    explicit Deferred(std::function<void()> f) : run(std::move(f)) {}
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;
    ~Deferred() {
        if (run) run();
    }
};

}  // namespace gpu
