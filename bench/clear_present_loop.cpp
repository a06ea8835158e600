/*
 * Sets up and runs a bare Vulkan loop that clears one swap-chain image per frame in an SDL window
 * and presents it. Open builds the window, instance, surface, device and queue, then calls
 * MakeSwapchain, then creates the command pool and the per-slot command buffers, fences and
 * acquire semaphores. Frame cycles through kSlots slots: it waits on the slot's fence before
 * reusing its command buffer and acquire semaphore, and signals a per-image semaphore that the
 * present waits on. Each failure goes through Fail, which stores the step in error_. Close tears
 * everything down, including whatever a failed Open left behind.
 */
#include "bench/clear_present_loop.h"

#include <SDL3/SDL_vulkan.h>

#include "runtime/vulkan/device/vulkan_choice.h"

namespace bench_frames {

// Appends the numeric VkResult only when one is given, so Fail("vkCreateDevice",
// VK_ERROR_INITIALIZATION_FAILED) stores "vkCreateDevice (-3)", while Fail("SDL_Init") stores just
// the step; always returns false so callers can write return Fail(...).
bool ClearPresentLoop::Fail(const char* step, VkResult result) {
    error_ = std::string(step) + (result != VK_SUCCESS ? " (" + std::to_string(result) + ")" : "");
    return false;
}

// On failure the objects made so far stay in their members, and Close, which the destructor also
// runs, frees them.
bool ClearPresentLoop::Open(uint32_t width, uint32_t height, int x, int y) {
    if (!SDL_Init(SDL_INIT_VIDEO)) return Fail("SDL_Init");
    const SDL_PropertiesID wanted = SDL_CreateProperties();
    SDL_SetStringProperty(wanted, SDL_PROP_WINDOW_CREATE_TITLE_STRING, "clear and present");
    SDL_SetNumberProperty(wanted, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, width);
    SDL_SetNumberProperty(wanted, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, height);
    SDL_SetNumberProperty(wanted, SDL_PROP_WINDOW_CREATE_X_NUMBER, x);
    SDL_SetNumberProperty(wanted, SDL_PROP_WINDOW_CREATE_Y_NUMBER, y);
    SDL_SetBooleanProperty(wanted, SDL_PROP_WINDOW_CREATE_VULKAN_BOOLEAN, true);
    window_ = SDL_CreateWindowWithProperties(wanted);
    SDL_DestroyProperties(wanted);
    if (window_ == nullptr) return Fail("SDL_CreateWindow");
    // Loads the Vulkan loader's entry points; no vk call may come before it.
    if (volkInitialize() != VK_SUCCESS) return Fail("no Vulkan loader");

    Uint32 extension_count = 0;
    // SDL supplies exactly the instance extensions its surface needs; the instance enables no
    // layers.
    const char* const* extensions = SDL_Vulkan_GetInstanceExtensions(&extension_count);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instance_info.pApplicationInfo = &app;
    instance_info.enabledExtensionCount = extension_count;
    instance_info.ppEnabledExtensionNames = extensions;
    if (VkResult r = vkCreateInstance(&instance_info, nullptr, &instance_); r != VK_SUCCESS)
        return Fail("vkCreateInstance", r);
    // Fetches instance-level function pointers, which device enumeration and the surface queries
    // below need.
    volkLoadInstance(instance_);
    if (!SDL_Vulkan_CreateSurface(window_, instance_, nullptr, &surface_))
        return Fail("SDL_Vulkan_CreateSurface");

    // The first device with a family that both draws and presents to the window.
    uint32_t count = 0;
    // Standard two-call query: first the count, then the filled array.
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> gpus(count);
    vkEnumeratePhysicalDevices(instance_, &count, gpus.data());
    for (VkPhysicalDevice gpu : gpus) {
        uint32_t families = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(gpu, &families, nullptr);
        std::vector<VkQueueFamilyProperties> props(families);
        vkGetPhysicalDeviceQueueFamilyProperties(gpu, &families, props.data());
        // Once gpu_ is set, this condition stops every later family and device from replacing it,
        // so the first device and family that both draw and present wins.
        for (uint32_t f = 0; f < families && gpu_ == VK_NULL_HANDLE; ++f) {
            VkBool32 presents = VK_FALSE;
            vkGetPhysicalDeviceSurfaceSupportKHR(gpu, f, surface_, &presents);
            if ((props[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) && presents) {
                gpu_ = gpu;
                family_ = f;
            }
        }
    }
    if (gpu_ == VK_NULL_HANDLE) return Fail("no device presents to the window");

    // The queue info holds a pointer to this value, so it must outlive vkCreateDevice.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueFamilyIndex = family_;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    const char* swapchain_extension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = 1;
    device_info.ppEnabledExtensionNames = &swapchain_extension;
    if (VkResult r = vkCreateDevice(gpu_, &device_info, nullptr, &device_); r != VK_SUCCESS)
        return Fail("vkCreateDevice", r);
    // Loads device-level function pointers for this device only.
    volkLoadDevice(device_);
    vkGetDeviceQueue(device_, family_, 0, &queue_);
    // Needs gpu_, surface_ and device_ from the steps above.
    if (!MakeSwapchain(width, height)) return false;

    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets Frame reset each slot's command buffer on its own, without resetting the pool.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = family_;
    if (VkResult r = vkCreateCommandPool(device_, &pool_info, nullptr, &pool_); r != VK_SUCCESS)
        return Fail("vkCreateCommandPool", r);
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One primary command buffer per frame slot.
    alloc.commandBufferCount = kSlots;
    if (VkResult r = vkAllocateCommandBuffers(device_, &alloc, commands_.data()); r != VK_SUCCESS)
        return Fail("vkAllocateCommandBuffers", r);
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Created signalled, so the first wait on each slot in Frame returns at once.
    fence_info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (uint32_t s = 0; s < kSlots; ++s) {
        // If a step fails, the handles not yet created stay null, and Close skips them.
        if (vkCreateFence(device_, &fence_info, nullptr, &fences_[s]) != VK_SUCCESS ||
            vkCreateSemaphore(device_, &semaphore_info, nullptr, &acquired_[s]) != VK_SUCCESS)
            return Fail("frame slot objects");
    }
    return true;
}

bool ClearPresentLoop::MakeSwapchain(uint32_t width, uint32_t height) {
    VkSurfaceCapabilitiesKHR caps{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu_, surface_, &caps);
    // The images are cleared with vkCmdClearColorImage rather than drawn to, so the surface must
    // allow transfer-destination use.
    if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
        return Fail("the window's images cannot be cleared by a transfer");
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu_, surface_, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu_, surface_, &count, formats.data());
    VkSurfaceFormatKHR format{};
    if (!gpu::vkchoice::ChooseSurfaceFormat(formats, format)) return Fail("no surface format");
    // count is reused here for the present modes.
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu_, surface_, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu_, surface_, &count, modes.data());

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_;
    info.minImageCount = gpu::vkchoice::ImageCount(caps, 1);
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    // A current width of UINT32_MAX means the surface lets the swap chain choose its size; the
    // size passed to Open is used then.
    info.imageExtent = caps.currentExtent.width != UINT32_MAX ? caps.currentExtent
                                                               : VkExtent2D{width, height};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = gpu::vkchoice::ChoosePresentMode(false, modes);
    info.clipped = VK_TRUE;
    if (VkResult r = vkCreateSwapchainKHR(device_, &info, nullptr, &swapchain_); r != VK_SUCCESS)
        return Fail("vkCreateSwapchainKHR", r);
    vkGetSwapchainImagesKHR(device_, swapchain_, &count, nullptr);
    images_.resize(count);
    vkGetSwapchainImagesKHR(device_, swapchain_, &count, images_.data());
    VkSemaphoreCreateInfo semaphore_info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Indexed by image, not slot, so a semaphore is signalled again only after its image has been
    // presented and acquired anew.
    rendered_.assign(count, VK_NULL_HANDLE);
    for (VkSemaphore& s : rendered_)
        if (vkCreateSemaphore(device_, &semaphore_info, nullptr, &s) != VK_SUCCESS)
            return Fail("vkCreateSemaphore");
    return true;
}

bool ClearPresentLoop::Frame() {
    // Slots rotate with the frame count: frame 4 uses slot 1, frame 5 slot 2, frame 6 slot 0.
    const uint32_t slot = uint32_t(frame_ % kSlots);
    // Blocks until the slot's previous submission has finished, so its command buffer and acquire
    // semaphore are free to reuse.
    vkWaitForFences(device_, 1, &fences_[slot], VK_TRUE, UINT64_MAX);
    uint32_t image = 0;
    VkResult r = vkAcquireNextImageKHR(device_, swapchain_, UINT64_MAX, acquired_[slot],
                                       VK_NULL_HANDLE, &image);
    // A suboptimal image is still usable; the swap chain is never rebuilt.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return Fail("vkAcquireNextImageKHR", r);
    // The fence is reset only after a successful acquire, so a failed acquire leaves it signalled,
    // and a later wait on it does not hang.
    vkResetFences(device_, 1, &fences_[slot]);

    VkCommandBuffer cb = commands_[slot];
    vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &begin);
    // The UNDEFINED old layout discards the image's previous contents, which the clear overwrites
    // anyway.
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = 0;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = images_[image];
    // Colour aspect, one mip level, one layer; the clear below reuses the same range.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    // The colour changes every frame, so that no two presented pictures are alike.
    const float shade = float(frame_ % 64) / 63.0f;
    // For example, frame 0 gives red 0 and blue 1, and frame 63 gives red 1 and blue 0; frame 64
    // starts over at 0.
    const VkClearColorValue colour{{shade, 0.25f, 1.0f - shade, 1.0f}};
    vkCmdClearColorImage(cb, images_[image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                         &barrier.subresourceRange);
    // Moves the image to the present layout once the clear's writes are done; presentation is not
    // a pipeline stage, so the destination is bottom-of-pipe with no access mask.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &barrier);
    vkEndCommandBuffer(cb);

    // The first barrier runs at the transfer stage, so waiting on the acquire semaphore at that
    // stage keeps the clear from touching the image before it is acquired.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired_[slot];
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &rendered_[image];
    // The slot's fence signals when this submission finishes, and the slot's next Frame waits on
    // it.
    if (r = vkQueueSubmit(queue_, 1, &submit, fences_[slot]); r != VK_SUCCESS)
        return Fail("vkQueueSubmit", r);

    VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &rendered_[image];
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain_;
    present.pImageIndices = &image;
    r = vkQueuePresentKHR(queue_, &present);
    // The frame count advances even when the present fails.
    ++frame_;
    // True on success or suboptimal; otherwise Fail records the step and returns false.
    return r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR || Fail("vkQueuePresentKHR", r);
}

bool ClearPresentLoop::Settle() {
    const VkResult r = vkDeviceWaitIdle(device_);
    return r == VK_SUCCESS || Fail("vkDeviceWaitIdle", r);
}

void ClearPresentLoop::Close() {
    if (device_ != VK_NULL_HANDLE) {
        // Waits for all queue work to finish, since nothing may be destroyed while the GPU still
        // uses it.
        vkDeviceWaitIdle(device_);
        for (uint32_t s = 0; s < kSlots; ++s) {
            if (fences_[s] != VK_NULL_HANDLE) vkDestroyFence(device_, fences_[s], nullptr);
            if (acquired_[s] != VK_NULL_HANDLE) vkDestroySemaphore(device_, acquired_[s], nullptr);
        }
        for (VkSemaphore s : rendered_)
            if (s != VK_NULL_HANDLE) vkDestroySemaphore(device_, s, nullptr);
        // Destroying the pool also frees the command buffers allocated from it.
        if (pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(device_, pool_, nullptr);
        if (swapchain_ != VK_NULL_HANDLE) vkDestroySwapchainKHR(device_, swapchain_, nullptr);
        vkDestroyDevice(device_, nullptr);
    }
    // The surface is destroyed only after the swap chain built on it, and the instance last.
    if (surface_ != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance_, surface_, nullptr);
    if (instance_ != VK_NULL_HANDLE) vkDestroyInstance(instance_, nullptr);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    // Resetting every handle lets a second Close, such as the destructor's after an explicit call,
    // find nothing left to destroy.
    fences_ = {};
    acquired_ = {};
    rendered_.clear();
    pool_ = VK_NULL_HANDLE;
    swapchain_ = VK_NULL_HANDLE;
    device_ = VK_NULL_HANDLE;
    surface_ = VK_NULL_HANDLE;
    instance_ = VK_NULL_HANDLE;
    window_ = nullptr;
}

}  // namespace bench_frames
