// The guest size, render scale and sample count.
#include "runtime/vulkan/device/vulkan_render_settings.h"

#include "core/app/settings.h"
#include "runtime/vulkan/device/vulkan_choice.h"

#include <cmath>

namespace gpu {

void VulkanRenderSettings::SetGuestSize(uint32_t width, uint32_t height) {
    guest_width = width;
    guest_height = height;
}

VulkanRenderSettings::Choice VulkanRenderSettings::Asked() const {
    // The scale depends on the guest height, so SetGuestSize must run before the first Load.
    return {app::RenderScale(guest_height), vkchoice::SampleCount(app::Get().samples)};
}

void VulkanRenderSettings::Load() { Use(Asked()); }

std::optional<VulkanRenderSettings::Choice> VulkanRenderSettings::Changed() const {
    const Choice asked = Asked();
    // Scales within 0.0001 count as equal, so 1.00005 against 1.0 with the same samples gives
    // nothing and no remake follows.
    if (std::fabs(asked.scale - render_scale) <= 0.0001f && asked.samples == samples)
        return std::nullopt;
    return asked;
}

void VulkanRenderSettings::Use(const Choice& choice) {
    render_scale = choice.scale;
    samples = choice.samples;
}

}  // namespace gpu
