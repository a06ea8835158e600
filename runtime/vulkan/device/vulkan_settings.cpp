// The settings that change while the game runs: render scale and sample count.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/logx/logx.h"

namespace gpu {

void VulkanBackend::ApplySettings() {
    const std::optional<VulkanRenderSettings::Choice> changed = settings.Changed();
    if (!changed) return;
    Submit(true, VK_NULL_HANDLE, VK_NULL_HANDLE);
    settings.Use(*changed);
    const size_t targets = RemakeTargets();
    logx::Write(1, "vulkan: %zu targets made again at render scale %.3f, %ux msaa", targets,
                double(settings.Scale()), settings.Samples());
}

}  // namespace gpu
