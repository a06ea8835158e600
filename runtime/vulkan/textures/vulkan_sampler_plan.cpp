/*
 * Turns a SamplerDesc into a VkSamplerCreateInfo held within the device limits. PlanSampler copies
 * filters and address modes as raw enum values, clamps the bias and anisotropy, and maps the
 * desc's compare. It first gives every sampler the nearest standard border through NearestBorder.
 * It switches to a custom colour only for a non-standard border on a clamp-to-border axis while
 * the device has slots left.
 */
#include "runtime/vulkan/textures/vulkan_sampler.h"

#include <algorithm>
#include <cmath>

namespace gpu::vksampler {

VkBorderColor NearestBorder(const float c[4]) {
    if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
        return c[3] == 0 ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                         : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    }
    return c[0] + c[1] + c[2] > 1.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                     : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
}

namespace {

bool IsStandard(const float c[4]) {
    const auto is = [c](float r, float g, float b, float a) {
        return c[0] == r && c[1] == g && c[2] == b && c[3] == a;
    };
    return is(0, 0, 0, 0) || is(0, 0, 0, 1) || is(1, 1, 1, 1);
}

}  // namespace

Plan PlanSampler(const SamplerDesc& d, const Limits& limits, uint32_t custom_made) {
    Plan plan;
    VkSamplerCreateInfo& info = plan.info;
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = VkFilter(d.mag_filter);
    info.minFilter = VkFilter(d.min_filter);
    info.mipmapMode = VkSamplerMipmapMode(d.mip_mode);
    info.addressModeU = VkSamplerAddressMode(d.address_u);
    info.addressModeV = VkSamplerAddressMode(d.address_v);
    info.addressModeW = VkSamplerAddressMode(d.address_w);
    // A NaN bias has no meaning to the driver (and clamp passes it through): no bias.
    const float bias = std::isnan(d.lod_bias) ? 0.0f : d.lod_bias;
    // The range is symmetric, ±max_lod_bias, so with the default limit of 0 every bias becomes 0.
    info.mipLodBias = std::clamp(bias, -limits.max_lod_bias, limits.max_lod_bias);
    // A request below 2, or a device without the feature, disables anisotropy and leaves
    // maxAnisotropy at 1.
    info.anisotropyEnable = d.max_anisotropy >= 2 && limits.anisotropy ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy =
        info.anisotropyEnable ? std::min(float(d.max_anisotropy), limits.max_anisotropy) : 1.0f;
    info.compareEnable = d.compare != 0 ? VK_TRUE : VK_FALSE;
    // compare holds VkCompareOp + 1, so 0 means off; for example, 2 gives VK_COMPARE_OP_LESS (1).
    info.compareOp = d.compare != 0 ? VkCompareOp(d.compare - 1) : VK_COMPARE_OP_NEVER;
    info.minLod = d.min_lod;
    // A reversed range is closed by raising maxLod to minLod.
    info.maxLod = std::max(d.min_lod, d.max_lod);
    info.borderColor = NearestBorder(d.border);

    const auto border = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    const bool clamps = info.addressModeU == border || info.addressModeV == border ||
                        info.addressModeW == border;
    // Without a clamp-to-border axis the border is never sampled, so the nearest standard colour
    // suffices and no custom slot is spent.
    if (IsStandard(d.border) || !clamps) return plan;
    // With no custom slot left, the standard colour chosen above stays.
    if (limits.custom_border && custom_made < limits.custom_max) {
        info.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
        plan.custom.sType = VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT;
        for (int i = 0; i < 4; ++i) plan.custom.customBorderColor.float32[i] = d.border[i];
        plan.custom.format = VK_FORMAT_UNDEFINED;
        plan.uses_custom = true;
    }
    return plan;
}

}  // namespace gpu::vksampler
