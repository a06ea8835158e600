// The chip's occlusion reports: draws with pixel counting on are counted by the occlusion
// queries; a report is written into guest memory at the first present after its submission
// finished.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/records/methods.h"

namespace gpu {

namespace {

constexpr uint32_t kPixelCountEnable = 0x17CC;

}  // namespace

void VulkanBackend::ClearReport() { occlusion_queries.ClearReport(); }

void VulkanBackend::GetReport(uint32_t address) {
    occlusion_queries.GetReport(address, frames.TimelineValue() + 1);
}

int32_t VulkanBackend::BeginCountedDraw(const State& state) {
    if (presenter.Replaying() || method::Read(state, kPixelCountEnable) == 0) return -1;
    const int32_t slot = occlusion_queries.Begin(frames.Cmd(), frames.TimelineValue());
    if (slot >= 0) recorder.CountCounted();
    return slot;
}

void VulkanBackend::EndCountedDraw(int32_t slot) {
    if (slot < 0) return;
    float scale = 1;
    if (const Target* t = pass.ScaleTarget();
        t != nullptr && t->guest_width != 0 && t->guest_height != 0) {
        scale = float(double(t->host_width) * t->host_height /
                      (double(t->guest_width) * t->guest_height));
        if (pass.BoundMultisampled()) scale *= float(settings.Samples());
    }
    occlusion_queries.End(frames.Cmd(), slot, scale);
}

void VulkanBackend::DeliverReports() {
    if (!presenter.Lost()) occlusion_queries.Deliver(presenter.Presents());
}

}  // namespace gpu
