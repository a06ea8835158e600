// Samplers as SamplerDesc asks, within the device's limits.
#include "runtime/vulkan/textures/vulkan_sampler.h"
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

// Only custom_border_made lives across calls; the limits are rebuilt from the device on every
// call.
VkSampler VulkanBackend::MakeSampler(const SamplerDesc& desc) {
    vksampler::Limits limits;
    limits.max_lod_bias = properties.limits.maxSamplerLodBias;
    limits.max_anisotropy = properties.limits.maxSamplerAnisotropy;
    limits.anisotropy = sampler_anisotropy != 0;
    limits.custom_border = custom_border;
    limits.custom_max = custom_border_max;
    // custom_border_made counts samplers already created with a custom border, so the plan asks
    // for one only while that count is below custom_max.
    vksampler::Plan plan = vksampler::PlanSampler(desc, limits, custom_border_made);
    // The link is made on this local plan, so pNext points at the custom member of the very struct
    // handed to vkCreateSampler.
    if (plan.uses_custom) plan.info.pNext = &plan.custom;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(device, &plan.info, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
    // Counted only after creation succeeds, so a failed vkCreateSampler does not use up a
    // custom-border slot.
    if (plan.uses_custom) ++custom_border_made;
    return sampler;
}

}  // namespace gpu
