// The settings that change while the game runs: render scale and sample count.
#include "runtime/vulkan/device/vulkan_choice.h"
#include "runtime/vulkan/vulkan_backend.h"

#include "core/app/settings.h"
#include "core/logx/logx.h"

#include <cmath>

namespace gpu {

void VulkanBackend::LoadSettings() {
    render_scale = app::RenderScale(guest_height);
    samples = vkchoice::SampleCount(app::Get().samples);
}

void VulkanBackend::ApplySettings() {
    const float scale = app::RenderScale(guest_height);
    const uint32_t count = vkchoice::SampleCount(app::Get().samples);
    if (std::fabs(scale - render_scale) <= 0.0001f && count == samples) return;
    Submit(true, VK_NULL_HANDLE, VK_NULL_HANDLE);
    render_scale = scale;
    samples = count;
    const size_t targets = RemakeTargets();
    logx::Write(1, "vulkan: %zu targets made again at render scale %.3f, %ux msaa", targets,
                double(render_scale), samples);
}

}  // namespace gpu
