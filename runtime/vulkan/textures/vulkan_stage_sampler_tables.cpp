/*
 * Maps the game's address-mode and shadow-function codes to the Vulkan values StageSampler puts in
 * a SamplerDesc.
 */
#include "runtime/vulkan/textures/vulkan_stage_sampler.h"

#include <volk.h>

namespace gpu {

namespace vksampler {

uint32_t AddressMode(uint32_t mode, bool unit) {
    switch (mode) {
    case 1: return unit ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case 2: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case 3: case 5: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case 4:
        return unit ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
                    : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // Mode 0 and any unknown code repeat.
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
}

uint32_t ShadowCompare(uint32_t function) {
    static constexpr VkCompareOp kOps[8] = {
        VK_COMPARE_OP_NEVER, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_EQUAL,
        VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_LESS, VK_COMPARE_OP_NOT_EQUAL,
        VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
    // The result is offset by one so that 0 stays free for no comparison; 0x204 indexes entry 4,
    // VK_COMPARE_OP_LESS (1), and returns 2.
    if (function >= 0x200 && function <= 0x207) return uint32_t(kOps[function - 0x200]) + 1;
    // An out-of-range function compares always rather than turning comparison off.
    return uint32_t(VK_COMPARE_OP_ALWAYS) + 1;
}

}  // namespace vksampler

}  // namespace gpu
