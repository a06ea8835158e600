/*
 * Runs Dear ImGui's Vulkan renderer for the in-game overlay on the backend's device and queue.
 * Attach stores the handles; Init then makes a descriptor pool and starts the renderer with
 * dynamic rendering into the swap chain's colour format. Before each present BuildFrame runs the
 * title's draw hook and renders the frame; Record then writes that draw data into a command
 * buffer, and Draws says whether it has any vertices. Every call that touches ImGui holds the
 * application's recursive UI lock.
 */
#include "runtime/vulkan/overlay/vulkan_overlay.h"

#include "runtime/vulkan/device/vulkan_choice.h"
#include "runtime/vulkan/swapchain/vulkan_swap_chain.h"

#include "core/logx/logx.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/hudfont.h"

#include <imgui.h>
#include <imgui_impl_vulkan.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace gpu {

// Only stores the handles; the swap chain is kept by pointer, so it must outlive the overlay.
void VulkanOverlay::Attach(VkInstance vulkan_instance, VkPhysicalDevice physical_device,
                           VkDevice on_device, uint32_t family, VkQueue draw_queue,
                           VkSurfaceKHR window_surface,
                           const VulkanSwapChain& pictures_swap_chain) {
    instance = vulkan_instance;
    physical = physical_device;
    device = on_device;
    queue_family = family;
    queue = draw_queue;
    surface = window_surface;
    swap_chain = &pictures_swap_chain;
}

bool VulkanOverlay::Init() {
    // Allows 16 descriptors of each type across up to 32 sets. The free flag lets the renderer
    // free sets one by one. On failure the handle is reset to null so DestroyPool skips it.
    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 16},
                                    {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16},
                                    {VK_DESCRIPTOR_TYPE_SAMPLER, 16}};
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 32;
    pool.poolSizeCount = 3;
    pool.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(device, &pool, nullptr, &ui_pool) != VK_SUCCESS) {
        ui_pool = VK_NULL_HANDLE;
        return false;
    }

    // A window of zero size at start has no swap chain yet: take the format the swap chain will
    // choose from the same list, so the overlay's pipeline matches it.
    VkFormat format = swap_chain->Format();
    // Uses the two-call enumeration: the count first, then the list, trimmed to the count actually
    // written. When ChooseSurfaceFormat picks nothing, B8G8R8A8_UNORM is used.
    if (!swap_chain->Made()) {
        uint32_t count = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(count);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &count, formats.data());
        formats.resize(count);
        VkSurfaceFormatKHR chosen{};
        format = vkchoice::ChooseSurfaceFormat(formats, chosen) ? chosen.format
                                                                : VK_FORMAT_B8G8R8A8_UNORM;
    }

    ImGui_ImplVulkan_InitInfo info{};
    info.ApiVersion = VK_API_VERSION_1_3;
    info.Instance = instance;
    info.PhysicalDevice = physical;
    info.Device = device;
    info.QueueFamily = queue_family;
    info.Queue = queue;
    info.DescriptorPool = ui_pool;
    info.MinImageCount = 2;
    // Takes the swap chain's image count but never fewer than 13.
    info.ImageCount = std::max<uint32_t>(13, uint32_t(swap_chain->ImageCount()));
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.UseDynamicRendering = true;
    info.PipelineRenderingCreateInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
    info.PipelineRenderingCreateInfo.colorAttachmentCount = 1;
    info.PipelineRenderingCreateInfo.pColorAttachmentFormats = &format;
    ui_format = format;
    {
        // Init runs under the same UI lock that BuildFrame, Record and Draws take.
        std::lock_guard<std::recursive_mutex> hold(app::UiLock());
        ui_ready = ImGui_ImplVulkan_Init(&info);
    }
    if (!ui_ready) {
        logx::Write(3, "vulkan: the overlay could not start");
        return false;
    }
    return true;
}

void VulkanOverlay::Shutdown() {
    // Does nothing unless Init succeeded; clearing ui_ready makes a second call return at once.
    if (!ui_ready) return;
    std::lock_guard<std::recursive_mutex> hold(app::UiLock());
    ImGui_ImplVulkan_Shutdown();
    ui_ready = false;
}

void VulkanOverlay::DestroyPool() {
    if (ui_pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, ui_pool, nullptr);
    // Resetting the handle makes a repeated call do nothing.
    ui_pool = VK_NULL_HANDLE;
}

void VulkanOverlay::BuildFrame(double picture_rate) {
    std::lock_guard<std::recursive_mutex> hold(app::UiLock());
    // Follows the frame order ImGui expects: the platform frame, the font resize, the renderer's
    // NewFrame, then ImGui::NewFrame, the title's hook if one is set, and Render, which produces
    // the draw data that Record and Draws read.
    app::UiNewFrame();
    app::HudFontResize();
    ImGui_ImplVulkan_NewFrame();
    ImGui::NewFrame();
    if (app::kGame.draw_ui != nullptr) app::kGame.draw_ui(picture_rate);
    ImGui::Render();
}

void VulkanOverlay::Record(VkCommandBuffer cmd) {
    std::lock_guard<std::recursive_mutex> hold(app::UiLock());
    // Records nothing when no frame has been rendered yet.
    if (ImDrawData* data = ImGui::GetDrawData()) ImGui_ImplVulkan_RenderDrawData(data, cmd);
}

bool VulkanOverlay::Draws() const {
    std::lock_guard<std::recursive_mutex> hold(app::UiLock());
    const ImDrawData* data = ImGui::GetDrawData();
    // False when there is no draw data or it has no vertices.
    return data != nullptr && data->TotalVtxCount > 0;
}

}  // namespace gpu
