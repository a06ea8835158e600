// Dynamic rendering on the wanted colour and depth images, the record of what the current
// command buffer has bound, and the push of the one descriptor set.
#include "runtime/vulkan/vulkan_backend.h"

#include <algorithm>

namespace gpu {

void VulkanBackend::WantOnly(const std::shared_ptr<Image>& colour,
                             const std::shared_ptr<Image>& depth) {
    want_colour = colour;
    want_depth = depth;
}

void VulkanBackend::ForgetBoundTargets() {
    bound_colour = nullptr;
    bound_depth = nullptr;
}

void VulkanBackend::ForgetBoundState() {
    bound_pipeline = VK_NULL_HANDLE;
    pushed_valid = false;
    viewport_valid = false;
    blend_valid = false;
    // A pipeline whose topology is not dynamic leaves the dynamic one unset for the next draw.
    topology = kNoTopology;
}

void VulkanBackend::EnsureRendering() {
    if (rendering && open_colour == want_colour && open_depth == want_depth) return;
    EndRendering();
    if (!want_colour && !want_depth) return;
    if (want_colour) Transition(*want_colour, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    if (want_depth) Transition(*want_depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    Barrier();

    VkRenderingAttachmentInfo colour{};
    colour.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    VkRenderingAttachmentInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.layerCount = 1;
    uint32_t width = UINT32_MAX, height = UINT32_MAX;
    if (want_colour) {
        colour.imageView = want_colour->view;
        colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        info.colorAttachmentCount = 1;
        info.pColorAttachments = &colour;
        width = want_colour->width;
        height = want_colour->height;
    }
    if (want_depth) {
        depth.imageView = want_depth->view;
        depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        info.pDepthAttachment = &depth;
        if (want_depth->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) info.pStencilAttachment = &depth;
        width = std::min(width, want_depth->width);
        height = std::min(height, want_depth->height);
    }
    info.renderArea = {{0, 0}, {width, height}};
    vkCmdBeginRendering(frames.Cmd(), &info);
    rendering = true;
    open_colour = want_colour;
    open_depth = want_depth;
}

void VulkanBackend::SetViewportScissor(float x, float y, float width, float height,
                                       uint32_t scissor_w, uint32_t scissor_h) {
    FlushRun();
    const VkViewport viewport{x, y, width, height, 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {scissor_w, scissor_h}};
    vkCmdSetViewport(frames.Cmd(), 0, 1, &viewport);
    vkCmdSetScissor(frames.Cmd(), 0, 1, &scissor);
    viewport_valid = false;  // not the draw path's own values
}

void VulkanBackend::PushRaw(const Bindings& bindings) {
    VkDescriptorBufferInfo buffers[2]{};
    VkDescriptorImageInfo images[6]{};
    VkDescriptorImageInfo samplers[6]{};
    VkWriteDescriptorSet writes[kBindings]{};
    for (uint32_t i = 0; i < kBindings; ++i) {
        VkWriteDescriptorSet& w = writes[i];
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstBinding = i;
        w.descriptorCount = 1;
        if (i < 2) {
            buffers[i] = {bindings.uniforms[i].buffer, bindings.uniforms[i].offset,
                          bindings.uniforms[i].range};
            w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            w.pBufferInfo = &buffers[i];
        } else if (i < 8) {
            const VkImageView view = bindings.views[i - 2];
            images[i - 2] = {VK_NULL_HANDLE, view != VK_NULL_HANDLE ? view : dummy_2d->view,
                             VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            w.pImageInfo = &images[i - 2];
        } else {
            const VkSampler sampler = bindings.samplers[i - 8];
            samplers[i - 8].sampler = sampler != VK_NULL_HANDLE ? sampler : blit_samplers[0];
            w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            w.pImageInfo = &samplers[i - 8];
        }
    }
    vkCmdPushDescriptorSetKHR(frames.Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0,
                              kBindings, writes);
}

}  // namespace gpu
