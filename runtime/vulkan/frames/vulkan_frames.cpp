// The frames in flight and what every frame starts from: the one descriptor set layout and
// pipeline layout, the beginning of command buffers, the timeline submission and the reuse of a
// slot around the frame ring's own steps, and the placeholder images and fixed samplers.
#include "runtime/vulkan/device/vulkan_upload_plan.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/perf.h"
#include "runtime/vulkan/frames/vulkan_perf.h"
#include "core/logx/logx.h"

#include <chrono>

namespace gpu {

namespace {

constexpr VkShaderStageFlags kGraphicsStages =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT |
    VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
    VK_SHADER_STAGE_FRAGMENT_BIT;

}  // namespace

bool VulkanBackend::CreateLayouts() {
    VkDescriptorSetLayoutBinding bindings[kBindings]{};
    for (uint32_t i = 0; i < kBindings; ++i) {
        bindings[i].binding = i;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = kGraphicsStages;
        bindings[i].descriptorType = i < 2   ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                     : i < 8 ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                             : VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    VkDescriptorSetLayoutCreateInfo set{};
    set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    set.bindingCount = kBindings;
    set.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(device, &set, nullptr, &set_layout) != VK_SUCCESS) {
        set_layout = VK_NULL_HANDLE;
        return false;
    }
    VkPipelineLayoutCreateInfo layout{};
    layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &set_layout;
    if (vkCreatePipelineLayout(device, &layout, nullptr, &pipeline_layout) != VK_SUCCESS) {
        pipeline_layout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

void VulkanBackend::BeginCommands(VkCommandBuffer buffer) {
    ForgetBoundState();
    frames.BeginCommands(buffer);
}

void VulkanBackend::Begin() {
    const float zero[4] = {0, 0, 0, 0};
    vkCmdSetBlendConstants(frames.Cmd(), zero);
    vkCmdSetStencilReference(frames.Cmd(), VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    ForgetBoundState();
    ForgetBoundTargets();
    // The upload ring starts over: ranges of constants uploaded before are gone.
    vertex_cache.valid = false;
    draw_cache.valid = false;
    // So are the vertices and indices of the runs kept for the replay passes.
    kept_runs.clear();
    next_kept_run = 0;
    want_colour.reset();
    want_depth.reset();
    open_colour.reset();
    open_depth.reset();
    rendering = false;
}

bool VulkanBackend::Submit(bool wait, VkSemaphore wait_semaphore, VkSemaphore signal_semaphore) {
    FlushRun();
    EndRendering();
    const VkResult result = frames.Submit(device_lost, wait_semaphore, signal_semaphore);
    if (result != VK_SUCCESS) {
        if (result == VK_ERROR_DEVICE_LOST) {
            DeviceLost(result);
        } else {
            ForgetRefusedWork(frames.TimelineValue());
            frames.SignalRefused(wait_semaphore);
        }
    }
    if (!wait) return result == VK_SUCCESS;
    if (!device_lost) frames.WaitSubmitted();
    frames.Recycle();
    BeginCommands(frames.Slot().main);
    Begin();
    return result == VK_SUCCESS;
}

void VulkanBackend::ResetFrame() {
    if (!device_lost) frames.WaitForSlot();
    frames.Recycle();
    BeginCommands(frames.Slot().main);
    Begin();
}

namespace {

ImageSpec PlaceholderSpec(VkFormat format, uint32_t width, VkImageViewType type, uint32_t layers,
                          VkImageUsageFlags extra) {
    ImageSpec spec;
    spec.format = format;
    spec.width = width;
    spec.layers = layers;
    spec.view_type = type;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | extra;
    return spec;
}

}  // namespace

bool VulkanBackend::CreateDummies() {
    const VkFormat bgra = VK_FORMAT_B8G8R8A8_UNORM;
    dummy_2d = NewImage(PlaceholderSpec(bgra, 1, VK_IMAGE_VIEW_TYPE_2D, 1, 0));
    dummy_3d = NewImage(PlaceholderSpec(bgra, 1, VK_IMAGE_VIEW_TYPE_3D, 1, 0));
    dummy_cube = NewImage(PlaceholderSpec(bgra, 1, VK_IMAGE_VIEW_TYPE_CUBE, 6, 0));
    dummy_depth = NewImage(PlaceholderSpec(depth_format, 1, VK_IMAGE_VIEW_TYPE_2D, 1,
                                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT));
    for (const auto& image : {dummy_2d, dummy_3d, dummy_cube, dummy_depth}) {
        if (!image) return false;
        ClearWhole(*image);
        Transition(*image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
    return true;
}

bool VulkanBackend::CreateGammaLut() {
    gamma_lut = NewImage(PlaceholderSpec(VK_FORMAT_B8G8R8A8_UNORM, 256, VK_IMAGE_VIEW_TYPE_2D, 1, 0));
    if (!gamma_lut) return false;
    ClearWhole(*gamma_lut);
    Transition(*gamma_lut, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

void VulkanBackend::CreateBlitSamplers() {
    SamplerDesc desc;
    desc.address_u = desc.address_v = desc.address_w = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    desc.max_lod = 1000;
    desc.max_anisotropy = 1;
    for (size_t i = 0; i < blit_samplers.size(); ++i) {
        const uint32_t filter = i == 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
        desc.min_filter = desc.mag_filter = filter;
        desc.mip_mode = i == 0 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        blit_samplers[i] = texture_cache.MakeSampler(desc);
    }
}

}  // namespace gpu
