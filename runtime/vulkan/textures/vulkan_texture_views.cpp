// The views and samplers of a draw's four stages written into its bindings (2-5 and 8-11), with
// the sampler cache: four recent requests, a map by hash, and a generation that every kept copy
// of the views and samplers is checked against once the cache is full and starts over.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/records/hash.h"
#include "core/gpu/textures/stage_textures.h"

#include <cstring>

namespace gpu {

VkSampler VulkanBackend::SamplerFor(const SamplerDesc& desc, bool& generation_advanced) {
    for (const RecentSampler& recent : recent_samplers) {
        if (recent.sampler != VK_NULL_HANDLE && std::memcmp(&recent.desc, &desc, sizeof desc) == 0)
            return recent.sampler;
    }
    const uint64_t hash = Hash(&desc, sizeof desc, kHashSeed);
    const auto found = samplers.find(hash);
    if (found != samplers.end()) return found->second;
    if (samplers.size() >= kSamplerLimit) {
        // Every sampler goes at once, when the frame that may still use them is finished.
        std::vector<VkSampler> old;
        old.reserve(samplers.size());
        for (const auto& [key, sampler] : samplers) {
            if (sampler != VK_NULL_HANDLE) old.push_back(sampler);
        }
        Slot().retired.push_back(std::make_shared<Deferred>([old, dev = device] {
            for (VkSampler sampler : old) vkDestroySampler(dev, sampler, nullptr);
        }));
        samplers.clear();
        recent_samplers = {};
        custom_border_made = 0;
        ++sampler_generation;
        generation_advanced = true;
    }
    const VkSampler made = MakeSampler(desc);
    samplers[hash] = made;
    recent_samplers[recent_next] = {desc, made};
    recent_next = (recent_next + 1) % recent_samplers.size();
    return made;
}

void VulkanBackend::SetTextureViewsAndSamplers(const State& state, const Assembled& assembled,
                                               const DrawTextures& textures, Bindings& bindings,
                                               const ViewsAndSamplers* cache) {
    const bool unit = UnitTexcoords(state, assembled);
    const uint32_t setting = app::Get().anisotropy;
    const ViewsAndSamplers* use = cache;
    if (use == nullptr || !use->valid || use->unit_texcoords != uint8_t(unit) ||
        use->anisotropy != setting || use->generation != sampler_generation) {
        ViewsAndSamplers& v = views_and_samplers;
        v = ViewsAndSamplers{};
        v.valid = 1;
        v.unit_texcoords = uint8_t(unit);
        v.anisotropy = setting;
        v.generation = sampler_generation;
        bool advanced = false;
        for (int s = 0; s < 4; ++s) {
            if (textures.images[s] != nullptr && textures.views[s] != VK_NULL_HANDLE) {
                v.views[s] = textures.views[s];
            } else if (textures.stage[s].depth_compare != 0) {
                v.views[s] = dummy_depth->depth_view != VK_NULL_HANDLE ? dummy_depth->depth_view
                                                                       : dummy_depth->view;
            } else {
                const uint8_t kind = textures.stage[s].kind;
                v.views[s] = (kind == 2 ? dummy_3d : kind == 3 ? dummy_cube : dummy_2d)->view;
            }
            v.samplers[s] = SamplerFor(StageSampler(state, s, textures, unit, setting), advanced);
        }
        if (advanced) v.valid = 0;
        use = &v;
    }
    for (int i = 0; i < 4; ++i) {
        bindings.views[i] = use->views[i];
        bindings.samplers[i] = use->samplers[i];
    }
    if (!pushed_valid || std::memcmp(&bindings, &pushed_bindings, sizeof bindings) != 0) {
        FlushRun();
        PushRaw(bindings);
        pushed_bindings = bindings;
        pushed_valid = true;
    }
}

}  // namespace gpu
