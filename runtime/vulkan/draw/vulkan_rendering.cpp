// Dynamic rendering on the wanted colour and depth images: the steps of the pass state's that
// first need the open draw run recorded or the attachments' layouts changed.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

void VulkanBackend::EnsureRendering() {
    if (pass.OpenAsWanted()) return;
    EndRendering();
    const std::shared_ptr<Image>& want_colour = pass.WantedColour();
    const std::shared_ptr<Image>& want_depth = pass.WantedDepth();
    if (!want_colour && !want_depth) return;
    // The attachments' layouts and the barrier before the pass, in one call.
    constexpr VkImageLayout kColour = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    constexpr VkImageLayout kDepth = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    if (want_colour && want_depth)
        ChangeLayouts({{want_colour.get(), kColour}, {want_depth.get(), kDepth}}, true);
    else if (want_colour)
        ChangeLayouts({{want_colour.get(), kColour}}, true);
    else
        ChangeLayouts({{want_depth.get(), kDepth}}, true);
    pass.BeginRendering();
}

void VulkanBackend::SetViewportScissor(float x, float y, float width, float height,
                                       uint32_t scissor_w, uint32_t scissor_h) {
    FlushRun();
    pass.SetViewportScissor(x, y, width, height, scissor_w, scissor_h);
}

}  // namespace gpu
