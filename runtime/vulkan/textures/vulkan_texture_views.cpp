// The views and samplers of a draw's four stages written into its bindings (2-5 and 8-11); a
// kept copy of them is used only while the sampler cache's generation is the one it was made in.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/textures/stage_textures.h"

#include <cstring>

namespace gpu {

void VulkanBackend::SetTextureViewsAndSamplers(const State& state, const Assembled& assembled,
                                               const DrawTextures& textures, Bindings& bindings,
                                               const ViewsAndSamplers* cache) {
    const bool unit = UnitTexcoords(state, assembled);
    const uint32_t setting = app::Get().anisotropy;
    const ViewsAndSamplers* use = cache;
    if (use == nullptr || !use->valid || use->unit_texcoords != uint8_t(unit) ||
        use->anisotropy != setting || use->generation != texture_cache.SamplerGeneration()) {
        ViewsAndSamplers& v = views_and_samplers;
        v = ViewsAndSamplers{};
        v.valid = 1;
        v.unit_texcoords = uint8_t(unit);
        v.anisotropy = setting;
        v.generation = texture_cache.SamplerGeneration();
        bool advanced = false;
        std::vector<std::shared_ptr<void>> retired;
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
            const SamplerDesc desc = StageSampler(state, s, textures, unit, setting);
            v.samplers[s] = texture_cache.SamplerFor(desc, advanced, retired);
        }
        frames.Retire(std::move(retired));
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
