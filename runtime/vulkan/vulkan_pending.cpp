// Operations of the renderer's later stages, kept minimal until those stages are built: the
// draw run, the drawing and report slots, and the targets and textures of a draw.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

// No draw run is ever opened yet.
void VulkanBackend::FlushRun() {}

void VulkanBackend::Clear(const State&, uint32_t, const uint8_t*, uint32_t, uint32_t, float,
                          uint32_t) {}
void VulkanBackend::Draw(const State&, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void VulkanBackend::Copy(const Surface&, const Surface&, uint32_t, uint32_t, uint32_t) {}

// No targets or textures are bound for draws yet: every stage samples its placeholder.
bool VulkanBackend::BindTargets(const State&) { return false; }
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

void VulkanBackend::ClearReport() {}
void VulkanBackend::GetReport(uint32_t) {}

}  // namespace gpu
