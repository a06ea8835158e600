#pragma once
// The sampler a SamplerDesc asks for, within what the device allows: LOD bias and anisotropy
// limits, the comparison, and the border colour (a standard colour, or a custom one while the
// device has custom border colours and room for another sampler with one).

#include "runtime/vulkan/device/vulkan_resources.h"

namespace gpu::vksampler {

struct Limits {
    float max_lod_bias = 0;
    float max_anisotropy = 1;
    bool anisotropy = false;     // the device's samplerAnisotropy feature
    bool custom_border = false;  // custom border colours are usable
    uint32_t custom_max = 0;     // maxCustomBorderColorSamplers
};

struct Plan {
    VkSamplerCreateInfo info{};
    VkSamplerCustomBorderColorCreateInfoEXT custom{};
    bool uses_custom = false;  // info.pNext must point at custom (left for the caller to set)
};

// The standard colour nearest to an RGBA border.
VkBorderColor NearestBorder(const float rgba[4]);

// custom_made: samplers with a custom border colour made so far.
Plan PlanSampler(const SamplerDesc& desc, const Limits& limits, uint32_t custom_made);

}  // namespace gpu::vksampler
