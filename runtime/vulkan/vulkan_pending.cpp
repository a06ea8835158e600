// Operations of the renderer's later stages, kept minimal until those stages are built: the
// draw run, the drawing slots, the frame loop beyond moving to the next frame slot, and the
// render targets made again at a new scale.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

// No draw run is ever opened yet.
void VulkanBackend::FlushRun() {}

// No render target is cached yet.
size_t VulkanBackend::RemakeTargets() { return 0; }

void VulkanBackend::Clear(const State&, uint32_t, const uint8_t*, uint32_t, uint32_t, float,
                          uint32_t) {}
void VulkanBackend::Draw(const State&, uint32_t, uint32_t, uint32_t, const uint8_t*) {}
void VulkanBackend::Copy(const Surface&, const Surface&, uint32_t, uint32_t, uint32_t) {}

// Ends the frame without showing it: submits its work and moves on to the next frame slot.
void VulkanBackend::Present(const Surface&) {
    FlushRun();
    Submit(false, VK_NULL_HANDLE, VK_NULL_HANDLE);
    ++frame_serial;
    ResetFrame();
    ApplySettings();
}

void VulkanBackend::Redisplay() {}
void VulkanBackend::Sync(uint32_t, uint32_t) {}
void VulkanBackend::SyncLate(uint32_t) {}

void VulkanBackend::Flush() {
    FlushRun();
    Submit(true, VK_NULL_HANDLE, VK_NULL_HANDLE);
}

void VulkanBackend::SetGamma(const uint8_t*) {}
void VulkanBackend::ClearReport() {}
void VulkanBackend::GetReport(uint32_t) {}
void VulkanBackend::Note(const char*) {}

}  // namespace gpu
