#pragma once
// The tables a stage's sampler request is made from.
#include <cstdint>

namespace gpu::vksampler {

// The Vulkan address mode of the game's (1 wrap, 2 mirror, 3 clamp, 4 border, 5 clamp to
// edge); with unit texture coordinates wrapping and border clamp to the edge instead.
uint32_t AddressMode(uint32_t mode, bool unit);
// The comparison of a depth texture (the SamplerDesc's compare: VkCompareOp + 1) for the
// game's shadow function (0x200-0x207; anything else compares always).
uint32_t ShadowCompare(uint32_t function);

}  // namespace gpu::vksampler
