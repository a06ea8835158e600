// Operations of the renderer's later stages, kept minimal until those stages are built: the
// targets and textures of a draw, the post-processing of the front picture and of the scene,
// and the late read-backs.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

// No post-processing yet: the front picture is only made ready for sampling.
void VulkanBackend::FinishFront(Target& front) {
    ResolveSamples(front);
    Transition(*front.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// No post-processing of the scene yet: the draw path's triggers only mark it done.
void VulkanBackend::ApplyOcclusion() { occlusion_applied = true; }
void VulkanBackend::ApplyPost(Target&) {
    occlusion_applied = true;
    post_applied = true;
}

void VulkanBackend::Copy(const Surface&, const Surface&, uint32_t, uint32_t, uint32_t) {}

// No textures are bound for draws yet: every stage samples its placeholder.
bool VulkanBackend::BindStageTexturesAndTargets(const State& state, DrawTextures& textures, bool) {
    textures = DrawTextures{};
    return BindTargets(state);
}
SamplerDesc VulkanBackend::StageSampler(const State&, int, const DrawTextures&, bool, uint32_t) {
    return SamplerDesc{};
}
void VulkanBackend::SetTextureViewsAndSamplers(const State&, const Assembled&,
                                               const DrawTextures&, Bindings&,
                                               const ViewsAndSamplers*) {}

void VulkanBackend::SyncLate(uint32_t) {}

}  // namespace gpu
