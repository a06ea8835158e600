// Operations of the renderer's later stages, kept minimal until those stages are built: the
// draw run, the drawing and report slots, and the targets of a draw.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

// No draw run is ever opened yet.
void VulkanBackend::FlushRun() {}

void VulkanBackend::Clear(const State&, uint32_t, const uint8_t*, uint32_t, uint32_t, float,
                          uint32_t) {}
void VulkanBackend::Draw(const State&, uint32_t, uint32_t, uint32_t, const uint8_t*) {}

// No targets are bound for draws yet.
bool VulkanBackend::BindTargets(const State&) { return false; }

void VulkanBackend::ClearReport() {}
void VulkanBackend::GetReport(uint32_t) {}

}  // namespace gpu
