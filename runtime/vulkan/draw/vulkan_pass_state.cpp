/*
 * Records the dynamic-rendering pass of the current command buffer and the state bound in it, so
 * draws record a command only when something differs from what is already set. Attach builds a
 * push-descriptor update template for every contiguous run of bindings. BindTargets turns the
 * draws' targets into the wanted images, BeginRendering opens a pass on them (taking a pending
 * clear as its load op), and EndRendering closes it. Each setter compares against the values it
 * noted last; pushes and viewport, blend and stencil sets bump dynamic_serial, and
 * ForgetBoundState, run by Begin for every new command buffer, drops the notes. Attach must come
 * before the first push, and Begin before any recording.
 */
#include "runtime/vulkan/draw/vulkan_pass_state.h"

#include "core/gpu/records/same_words.h"
#include "runtime/vulkan/targets/vulkan_target.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace gpu {

void VulkanPassState::Attach(VkDevice on_device, VkDescriptorSetLayout set_layout,
                             VkPipelineLayout layout, VkImageView placeholder_view,
                             VkSampler placeholder_sampler) {
    device = on_device;
    pipeline_layout = layout;
    empty_view = placeholder_view;
    empty_sampler = placeholder_sampler;
    // One command carrying a run of bindings as one block: a software driver copies each write
    // of a plain push into allocations of its own, the template's block at once.
    VkDescriptorUpdateTemplateEntry entries[kBindings]{};
    // Bindings 0 and 1 are uniform buffers, 2 to 7 sampled images, and 8 onward samplers.
    // FillPushData and PushRaw assume this same split.
    for (uint32_t i = 0; i < kBindings; ++i) {
        VkDescriptorUpdateTemplateEntry& e = entries[i];
        e.dstBinding = i;
        e.descriptorCount = 1;
        if (i < 2) {
            e.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            // Offsets are measured from the start of a whole PushData, even in a template for a
            // later run. A partial push therefore still passes a full PushData with only its run
            // filled.
            e.offset = offsetof(PushData, buffers) + i * sizeof(VkDescriptorBufferInfo);
            e.stride = sizeof(VkDescriptorBufferInfo);
        } else if (i < 8) {
            e.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            e.offset = offsetof(PushData, images) + (i - 2) * sizeof(VkDescriptorImageInfo);
            e.stride = sizeof(VkDescriptorImageInfo);
        } else {
            e.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            e.offset = offsetof(PushData, samplers) + (i - 8) * sizeof(VkDescriptorImageInfo);
            e.stride = sizeof(VkDescriptorImageInfo);
        }
    }
    VkDescriptorUpdateTemplateCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_UPDATE_TEMPLATE_CREATE_INFO;
    info.templateType = VK_DESCRIPTOR_UPDATE_TEMPLATE_TYPE_PUSH_DESCRIPTORS_KHR;
    info.descriptorSetLayout = set_layout;
    info.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    info.pipelineLayout = layout;
    info.set = 0;
    // Templates are made only when the extension entry point was loaded. The nested loops make one
    // per pair first ≤ last and stop at the first failure; for example first 2, last 2 writes only
    // the first image.
    templates = vkCmdPushDescriptorSetWithTemplateKHR != nullptr;
    for (uint32_t first = 0; templates && first < kBindings; ++first) {
        for (uint32_t last = first; templates && last < kBindings; ++last) {
            info.descriptorUpdateEntryCount = last - first + 1;
            info.pDescriptorUpdateEntries = entries + first;
            templates = vkCreateDescriptorUpdateTemplate(device, &info, nullptr,
                                                         &RangeTemplate(first, last)) == VK_SUCCESS;
        }
    }
    // A failure can leave some templates made; all of them go and the flag clears, so a partial
    // set is never used.
    if (!templates) DestroyTemplates();
}

void VulkanPassState::DestroyTemplates() {
    for (VkDescriptorUpdateTemplate& t : range_templates) {
        // Handles are nulled after destruction, so a second call, or Release after a failed
        // Attach, destroys nothing twice.
        if (t != VK_NULL_HANDLE) vkDestroyDescriptorUpdateTemplate(device, t, nullptr);
        t = VK_NULL_HANDLE;
    }
    templates = false;
}

void VulkanPassState::Begin(VkCommandBuffer buffer) {
    cmd = buffer;
    // A new command buffer has nothing bound, so every noted value is dropped.
    ForgetBoundState();
}

// Records no vkCmdEndRendering; it only drops the references and marks no pass open.
void VulkanPassState::ForgetPass() {
    want_colour.reset();
    want_depth.reset();
    open_colour.reset();
    open_depth.reset();
    open_clear = {};
    rendering = false;
}

void VulkanPassState::Release() {
    DestroyTemplates();
    want_colour.reset();
    want_depth.reset();
    open_colour.reset();
    open_depth.reset();
    ForgetBoundTargets();
}

void VulkanPassState::WantOnly(const std::shared_ptr<Image>& colour,
                               const std::shared_ptr<Image>& depth) {
    want_colour = colour;
    want_depth = depth;
}

bool VulkanPassState::OpenAsWanted() const {
    // Compares the shared_ptrs by pointer. Two nulls match, so an open pass without attachments
    // counts as wanted when none are wanted.
    return rendering && open_colour == want_colour && open_depth == want_depth;
}

void VulkanPassState::BeginRendering() {
    VkRenderingAttachmentInfo colour{};
    colour.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    VkRenderingAttachmentInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    VkRenderingAttachmentInfo stencil{};
    // Filled below as a copy of the depth attachment, after its common fields are set.
    VkRenderingInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
    info.layerCount = 1;
    // Both start at the maximum so the min below takes whichever attachment exists. With colour
    // 1280x720 and depth 1024x1024, the area is 1024x720.
    uint32_t width = UINT32_MAX, height = UINT32_MAX;
    if (want_colour) {
        colour.imageView = want_colour->view;
        colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        if (open_clear.aspectMask & VK_IMAGE_ASPECT_COLOR_BIT) {
            colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
            colour.clearValue = open_clear.clearValue;
        }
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
        // The clear value goes on the depth attachment before the copy, so the stencil attachment
        // gets the same value.
        depth.clearValue = open_clear.clearValue;
        // Depth and stencil are cleared or loaded each on its own.
        stencil = depth;
        if (open_clear.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT)
            depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        if (open_clear.aspectMask & VK_IMAGE_ASPECT_STENCIL_BIT)
            stencil.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        info.pDepthAttachment = &depth;
        // A stencil attachment is given only when the depth image has a stencil aspect.
        if (want_depth->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) info.pStencilAttachment = &stencil;
        width = std::min(width, want_depth->width);
        height = std::min(height, want_depth->height);
    }
    info.renderArea = {{0, 0}, {width, height}};
    vkCmdBeginRendering(cmd, &info);
    // The clear is used by this one pass only; the next pass loads its attachments.
    open_clear = {};
    rendering = true;
    open_colour = want_colour;
    open_depth = want_depth;
}

void VulkanPassState::ClearOnOpen(const VkClearAttachment& clear) {
    open_clear = clear;
}

bool VulkanPassState::DropOpenClear() {
    // A true result means no pass cleared, so the caller must still carry out the clear some other
    // way.
    const bool owed = open_clear.aspectMask != 0;
    open_clear = {};
    return owed;
}

void VulkanPassState::EndRendering() {
    if (!rendering) return;
    vkCmdEndRendering(cmd);
    rendering = false;
    open_colour.reset();
    open_depth.reset();
}

void VulkanPassState::BindTargets(Target* colour, Target* depth, bool multisampled) {
    // An unchanged binding leaves the wanted images as they are, so an open pass on them stays
    // usable.
    if (colour == bound_colour && depth == bound_depth && multisampled == bound_multisampled)
        return;
    auto image_of = [&](Target* t) -> std::shared_ptr<Image> {
        if (t == nullptr) return nullptr;
        return multisampled ? t->multisample : t->image;
    };
    WantOnly(image_of(colour), image_of(depth));
    bound_colour = colour;
    bound_depth = depth;
    bound_multisampled = multisampled;
}

void VulkanPassState::ForgetBoundTargets() {
    bound_colour = nullptr;
    bound_depth = nullptr;
}

void VulkanPassState::ForgetIfBound(const Target& target) {
    if (bound_colour == &target || bound_depth == &target) ForgetBoundTargets();
}

Target* VulkanPassState::ScaleTarget() const {
    return bound_colour != nullptr ? bound_colour : bound_depth;
}

void VulkanPassState::MarkBoundDrawn() {
    for (Target* t : {bound_colour, bound_depth}) {
        if (t == nullptr) continue;
        // Drawing into the multisample image makes the samples newer. Drawing into the single
        // image of a target that has a multisample image makes the single image newer.
        if (bound_multisampled) t->samples_newer = true;
        else if (t->multisample) t->single_newer = true;
        t->drawn = true;
    }
}

void VulkanPassState::ForgetBoundState() {
    // Bumping the serial lets a caller holding an older DynamicSerial see that what it set is no
    // longer known to be set.
    ++dynamic_serial;
    bound_pipeline = VK_NULL_HANDLE;
    pushed_valid = false;
    viewport_valid = false;
    blend_valid = false;
    // A pipeline whose topology is not dynamic leaves the dynamic one unset for the next draw.
    topology = kNoTopology;
    // A pipeline whose vertex stride is not dynamic leaves the stride unset for the next draw;
    // a new command buffer has no buffers bound.
    vertex_base = VK_NULL_HANDLE;
    // Any buffer at all differs from null, so the next BindVertexBase and BindIndexBase always
    // record.
    index_base = VK_NULL_HANDLE;
}

void VulkanPassState::BindPipeline(VkPipeline pipeline) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    bound_pipeline = pipeline;
}

void VulkanPassState::FillPushData(const Bindings& bindings, uint32_t first, uint32_t last,
                                   PushData& data) const {
    for (uint32_t i = first; i <= last; ++i) {
        if (i < 2) {
            data.buffers[i] = {bindings.uniforms[i].buffer, bindings.uniforms[i].offset,
                               bindings.uniforms[i].range};
        } else if (i < 8) {
            const VkImageView view = bindings.views[i - 2];
            // A null view is replaced by the placeholder, so every pushed binding holds a usable
            // descriptor.
            data.images[i - 2] = {VK_NULL_HANDLE, view != VK_NULL_HANDLE ? view : empty_view,
                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        } else {
            const VkSampler sampler = bindings.samplers[i - 8];
            data.samplers[i - 8] = {sampler != VK_NULL_HANDLE ? sampler : empty_sampler,
                                    VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        }
    }
}

void VulkanPassState::PushRaw(const Bindings& bindings) {
    ++dynamic_serial;
    PushData data;
    // The whole set is filled, so this push never depends on an earlier one.
    FillPushData(bindings, 0, kBindings - 1, data);
    if (templates) {
        vkCmdPushDescriptorSetWithTemplateKHR(cmd, RangeTemplate(0, kBindings - 1),
                                              pipeline_layout, 0, &data);
        return;
    }
    // This is the path without templates; each write points into data, which lives until the push
    // is recorded.
    VkWriteDescriptorSet writes[kBindings]{};
    for (uint32_t i = 0; i < kBindings; ++i) {
        VkWriteDescriptorSet& w = writes[i];
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstBinding = i;
        w.descriptorCount = 1;
        if (i < 2) {
            w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            w.pBufferInfo = &data.buffers[i];
        } else if (i < 8) {
            w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            w.pImageInfo = &data.images[i - 2];
        } else {
            w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            w.pImageInfo = &data.samplers[i - 8];
        }
    }
    vkCmdPushDescriptorSetKHR(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout, 0, kBindings,
                              writes);
}

bool VulkanPassState::Pushed(const Bindings& bindings) const {
    return pushed_valid && SameWords(bindings, pushed_bindings);
}

uint32_t VulkanPassState::ChangedBindings(const Bindings& bindings) const {
    // With no noted push, all kBindings low bits are set, so every binding counts as changed.
    return pushed_valid ? DifferingBindings(bindings, pushed_bindings) : (1u << kBindings) - 1;
}

void VulkanPassState::Push(const Bindings& bindings, uint32_t changed) {
    // Without a noted push, or without templates, the whole set is written. A zero changed mask
    // records nothing but still notes these bytes.
    if (!pushed_valid || !templates) {
        PushRaw(bindings);
    } else if (changed != 0) {
        // The bindings outside the run keep what the noted push gave them, which is what
        // bindings holds there.
        const uint32_t first = uint32_t(__builtin_ctz(changed));
        // For changed = 0b100100 (bindings 2 and 5), first is 2 and last is 5. Bindings 3 and 4
        // are written again with their current values, which equal what was pushed.
        const uint32_t last = 31 - uint32_t(__builtin_clz(changed));
        ++dynamic_serial;
        PushData data;
        FillPushData(bindings, first, last, data);
        vkCmdPushDescriptorSetWithTemplateKHR(cmd, RangeTemplate(first, last), pipeline_layout,
                                              0, &data);
    }
    pushed_bindings = bindings;
    pushed_valid = true;
}

void VulkanPassState::SetViewportScissor(float x, float y, float width, float height,
                                         uint32_t scissor_w, uint32_t scissor_h) {
    const VkViewport viewport{x, y, width, height, 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {scissor_w, scissor_h}};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    ++dynamic_serial;
    // The noted draw values are no longer what is set, so the next draw-path set cannot be
    // skipped.
    viewport_valid = false;  // not the draw path's own values
}

bool VulkanPassState::ViewportScissorSet(const VkViewport& viewport,
                                         const VkRect2D& scissor) const {
    // Both were just made field by field: compared in their fields' width.
    return viewport_valid && SameWords<uint32_t>(viewport, viewport_set) &&
           SameWords<uint32_t>(scissor, scissor_set);
}

void VulkanPassState::SetViewportScissor(const VkViewport& viewport, const VkRect2D& scissor) {
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    viewport_set = viewport;
    scissor_set = scissor;
    viewport_valid = true;
    ++dynamic_serial;
}

bool VulkanPassState::BlendStencilSet(const std::array<float, 4>& blend,
                                      uint32_t reference) const {
    // Compares the floats by value, not bit for bit like the viewport.
    return blend_valid && blend == blend_set && reference == stencil_set;
}

void VulkanPassState::SetBlendFactorStencilRef(const std::array<float, 4>& blend,
                                               uint32_t reference) {
    vkCmdSetBlendConstants(cmd, blend.data());
    // One reference serves both faces.
    vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
    blend_set = blend;
    stencil_set = reference;
    blend_valid = true;
    ++dynamic_serial;
}

void VulkanPassState::SetTopology(uint32_t wanted) {
    // kNoTopology matches no real topology, so the first call after forgetting always records.
    if (topology == wanted) return;
    vkCmdSetPrimitiveTopology(cmd, VkPrimitiveTopology(wanted));
    topology = wanted;
}

void VulkanPassState::BindVertexBase(VkBuffer buffer, VkDeviceSize stride) {
    if (vertex_base == buffer && vertex_stride == stride) return;
    const VkDeviceSize offset = 0;
    // Null sizes bind the buffer to its end from offset 0, with the stride set dynamically.
    vkCmdBindVertexBuffers2(cmd, 0, 1, &buffer, &offset, nullptr, &stride);
    vertex_base = buffer;
    vertex_stride = stride;
}

void VulkanPassState::BindIndexBase(VkBuffer buffer, VkIndexType type) {
    // The index buffer is always bound at offset 0, so only buffer and type decide a rebind.
    if (index_base == buffer && index_type == type) return;
    vkCmdBindIndexBuffer(cmd, buffer, 0, type);
    index_base = buffer;
    index_type = type;
}

}  // namespace gpu
