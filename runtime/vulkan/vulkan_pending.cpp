// Operations of the renderer's later stages, kept minimal until those stages are built: the
// draw run, the drawing and report slots, the targets of a draw, the
// post-processing of the front picture, and the late read-backs.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

// No draw run is ever opened yet.
void VulkanBackend::FlushRun() {}

// No post-processing yet: the front picture is only made ready for sampling.
void VulkanBackend::FinishFront(Target& front) {
    ResolveSamples(front);
    Transition(*front.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

void VulkanBackend::Clear(const State&, uint32_t, const uint8_t*, uint32_t, uint32_t, float,
                          uint32_t) {}
void VulkanBackend::Draw(const State&, uint32_t, uint32_t, uint32_t, const uint8_t*) {}

// No targets are bound for draws yet.
bool VulkanBackend::BindTargets(const State&) { return false; }

void VulkanBackend::SyncLate(uint32_t) {}

void VulkanBackend::ClearReport() {}
void VulkanBackend::GetReport(uint32_t) {}
void VulkanBackend::Note(const char*) {}

}  // namespace gpu
