// The views and samplers of a draw's four stages written into its bindings (2-5 and 8-11); a
// kept copy of them is used only while the sampler cache's generation is the one it was made in.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/gpu/textures/stage_textures.h"

#include <cstring>

namespace gpu {

bool VulkanBackend::SetTextureViewsAndSamplers(const State& state, const Assembled& assembled,
                                               const DrawTextures& textures, Bindings& bindings,
                                               const ViewsAndSamplers* cache) {
    // The kept copy is reused only when unit texcoords, the anisotropy setting and the sampler
    // generation all match those it was built with.
    const bool unit = UnitTexcoords(state, assembled);
    const uint32_t setting = app::Get().anisotropy;
    const ViewsAndSamplers* use = cache;
    const bool cached = use != nullptr && use->valid && use->unit_texcoords == uint8_t(unit) &&
                        use->anisotropy == setting &&
                        use->generation == texture_cache.SamplerGeneration();
    if (!cached) {
        ViewsAndSamplers v{};
        v.valid = 1;
        v.unit_texcoords = uint8_t(unit);
        v.anisotropy = setting;
        v.generation = texture_cache.SamplerGeneration();
        bool advanced = false;
        std::vector<std::shared_ptr<void>> retired;
        for (int s = 0; s < 4; ++s) {
            // A stage without both an image and a view gets a dummy: a depth view (or the dummy's
            // colour view when it has none) for depth-compare stages, otherwise 3D for kind 2,
            // cube for kind 3 and 2D for any other kind.
            if (textures.images[s] != nullptr && textures.views[s] != VK_NULL_HANDLE) {
                v.views[s] = textures.views[s];
            } else if (textures.stage[s].depth_compare != 0) {
                const Image& dummy = device.DummyDepth();
                v.views[s] = dummy.depth_view != VK_NULL_HANDLE ? dummy.depth_view : dummy.view;
            } else {
                const uint8_t kind = textures.stage[s].kind;
                const Image& dummy = kind == 2   ? device.Dummy3d()
                                     : kind == 3 ? device.DummyCube()
                                                 : device.Dummy2d();
                v.views[s] = dummy.view;
            }
            const SamplerDesc desc = StageSampler(state, s, textures, unit, setting);
            // A sampler is taken for every stage, dummies included.
            v.samplers[s] = texture_cache.SamplerFor(desc, advanced, retired);
        }
        frames.Retire(std::move(retired));
        // A cache reset during this loop retired the samplers taken for earlier stages, so this
        // copy is marked invalid and never matched as cached.
        if (advanced) v.valid = 0;
        use = &recorder.KeepViewsAndSamplers(v);
    }
    for (int i = 0; i < 4; ++i) {
        bindings.views[i] = use->views[i];
        bindings.samplers[i] = use->samplers[i];
    }
    PushBindings(bindings);
    // True only when the kept copy was reused without asking the sampler cache.
    return cached;
}

}  // namespace gpu
