#pragma once
// The GPU the renderer draws with: the Vulkan loader, the instance (with the validation layer
// and its messenger when asked for), the window's surface, the chosen physical device and what
// it can do, the logical device with its one queue, the memory allocator with the images and
// buffers made through it, the depth formats, the one descriptor set layout and pipeline layout
// every pass uses, and the placeholder images and fixed samplers passes bind where they have
// nothing of their own. The backend's Init runs the steps in order; its teardown releases what
// is here in its own order, interleaved with the other parts. Render thread only.
#include "runtime/vulkan/device/vulkan_resources.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace gpu {

// The one descriptor set's bindings: 0-1 uniform buffers, 2-7 sampled images, 8-13 samplers.
constexpr uint32_t kBindings = 14;

// What the chosen device can do, found when it is chosen and when the device is made.
struct DeviceCaps {
    uint8_t sampler_anisotropy = 0, fill_mode_non_solid = 0, tessellation_shader = 0,
            vertex_stores = 0;
    uint8_t occlusion_precise = 0;  // occlusion queries count samples exactly
    bool demote_to_helper = false;
    bool custom_border = false;     // custom border colours are usable
    bool lists_custom_border = false;
    bool lists_dynamic_rendering = false;
    uint32_t custom_border_max = 0;
};

class VulkanDevice {
public:
    // Start-up, in this order. Each returns false when its step cannot be done, said in the log
    // (and, where the player has to act, in the note the start failure shows).
    bool LoadLoader();
    bool CreateInstance();
    bool CreateSurface();  // for the game's window
    bool ChoosePhysicalDevice();
    bool ChooseDepthFormats();
    bool CreateDevice();
    bool CreateAllocator();  // and the globals the images' and buffers' destructors use
    bool CreateLayouts();
    // The four placeholders (2D, 3D, cube, depth), each made and then handed by its index in
    // that order to make_ready, which clears it and puts it in the sampled layout on the frame's
    // command buffer.
    static constexpr size_t kPlaceholders = 4;
    bool CreateDummies(const std::function<void(size_t index)>& make_ready);
    // The fixed samplers of full-screen passes (0 linear, the others nearest), each made by
    // make_sampler from its description; this device destroys them.
    void CreateBlitSamplers(const std::function<VkSampler(const SamplerDesc&)>& make_sampler);

    // An image or buffer in memory of its own; null when none can be made (said for the first
    // few). readback: the host reads the buffer, else writes it.
    std::shared_ptr<Buffer> NewBuffer(uint64_t size, uint32_t usage, bool readback);
    std::shared_ptr<Image> NewImage(const ImageSpec& spec);

    // The debug messenger's callback, and the messages it has passed on in this process.
    static VkBool32 VKAPI_PTR DebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                           VkDebugUtilsMessageTypeFlagsEXT types,
                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                           void* user);
    static uint32_t DebugMessages();

    VkInstance Instance() const { return instance; }
    VkSurfaceKHR WindowSurface() const { return surface; }
    VkPhysicalDevice Physical() const { return physical; }
    const VkPhysicalDeviceProperties& Properties() const { return properties; }
    uint32_t QueueFamily() const { return queue_family; }
    VkDevice Handle() const { return device; }
    VkQueue Queue() const { return queue; }
    VmaAllocator Allocator() const { return allocator; }
    const DeviceCaps& Caps() const { return caps; }
    // The targets' depth and stencil format, and the format depth bytes are copied through.
    VkFormat DepthFormat() const { return depth_format; }
    VkFormat DepthCopyFormat() const { return depth_copy_format; }
    VkPipelineLayout PipelineLayout() const { return pipeline_layout; }
    VkDescriptorSetLayout SetLayout() const { return set_layout; }
    const Image& Dummy2d() const { return *dummy_2d; }
    const Image& Dummy3d() const { return *dummy_3d; }
    const Image& DummyCube() const { return *dummy_cube; }
    const Image& DummyDepth() const { return *dummy_depth; }
    // The placeholder of an index of CreateDummies (null before it and after ReleaseDummies).
    const std::shared_ptr<Image>& Placeholder(size_t index) const {
        return index == 0   ? dummy_2d
               : index == 1 ? dummy_3d
               : index == 2 ? dummy_cube
                            : dummy_depth;
    }
    VkSampler BlitSampler(size_t index) const { return blit_samplers[index]; }

    // The backend's teardown, in its order: the placeholders, the samplers, the layouts, then
    // the allocator, the device, the surface, the messenger and the instance.
    void ReleaseDummies();
    void DestroyBlitSamplers();
    void DestroyLayouts();
    void Destroy();

private:
    friend class VulkanBackendProbe;

    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    uint32_t queue_family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VmaAllocator allocator = VK_NULL_HANDLE;
    bool validation = false;
    DeviceCaps caps;

    VkFormat depth_format = VK_FORMAT_UNDEFINED;
    VkFormat depth_copy_format = VK_FORMAT_UNDEFINED;

    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;

    // Placeholders for stages and passes without an image of their own.
    std::shared_ptr<Image> dummy_2d, dummy_3d, dummy_cube, dummy_depth;
    std::array<VkSampler, 4> blit_samplers{};
};

}  // namespace gpu
