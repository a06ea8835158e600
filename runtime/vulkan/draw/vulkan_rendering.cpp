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
    ChangeLayouts({{want_colour.get(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
                   {want_depth.get(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}},
                  true);
    pass.BeginRendering();
}

void VulkanBackend::SetViewportScissor(float x, float y, float width, float height,
                                       uint32_t scissor_w, uint32_t scissor_h) {
    FlushRun();
    pass.SetViewportScissor(x, y, width, height, scissor_w, scissor_h);
}

}  // namespace gpu
