// The sampler a texture stage asks for: the game's filters, address modes, level of detail and
// border colour, the user's anisotropy, and the shadow comparison of depth textures.
#include "runtime/vulkan/textures/vulkan_stage_sampler.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/programs/constants.h"

#include <algorithm>

namespace gpu {

SamplerDesc VulkanBackend::StageSampler(const State& state, int s, const DrawTextures& textures,
                                        bool unit, uint32_t anisotropy) {
    const auto& ts = state.texture_states[s];
    // A filter value of 2 or more selects linear, and 3 on min or mag asks for the stage's own
    // anisotropy degree, from ts[8].
    const uint32_t mag = ts[3], min = ts[4], mip = ts[5];
    SamplerDesc d;
    d.min_filter = min >= 2;
    d.mag_filter = mag >= 2;
    d.mip_mode = mip == 2;
    const bool compare = textures.stage[s].depth_compare != 0;
    uint32_t a = 1;
    if (min == 3 || mag == 3) a = std::max<uint32_t>(ts[8], 1);
    // The user's anisotropy replaces the stage's only for a linear-minified, mipmapped texture
    // with more than one level and no depth comparison.
    if (min >= 2 && anisotropy != 0 && mip != 0 && textures.levels[s] > 1 && !compare)
        a = anisotropy;
    // Any degree of 2 or more forces linear filtering and linear mips, capped at 16; a user
    // setting of 32 gives 16.
    if (a >= 2) {
        d.min_filter = d.mag_filter = d.mip_mode = 1;
        d.max_anisotropy = std::min<uint32_t>(a, 16);
    }
    d.address_u = vksampler::AddressMode(ts[0], unit);
    d.address_v = vksampler::AddressMode(ts[1], unit);
    // W is mapped with unit false, so its wrap and border modes are never remapped to the edge.
    d.address_w = vksampler::AddressMode(ts[2], false);
    d.lod_bias = Bits(ts[6]);
    d.min_lod = float(ts[7]);
    // With mips on, maxLod is effectively unbounded; without them both ends are the base level
    // ts[7], so only that level is sampled.
    d.max_lod = mip != 0 ? 1000.0f : float(ts[7]);
    const std::array<float, 4> border = Color(ts[29]);
    std::copy(border.begin(), border.end(), d.border);
    // A depth comparison undoes the choices above: linear if either filter was, no mips and no
    // anisotropy.
    if (compare) {
        const bool linear = min >= 2 || mag >= 2;
        d.min_filter = d.mag_filter = linear;
        d.mip_mode = 0;
        d.max_anisotropy = 1;
        d.compare = vksampler::ShadowCompare(state.render_states[156]);
    }
    return d;
}

}  // namespace gpu
