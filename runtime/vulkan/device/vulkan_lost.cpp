// The end of the game when the GPU device is lost: nothing the renderer submits can run any
// more, and every wait for the GPU would hang.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/logx/logx.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/utf8.h"

#include <cstdlib>

namespace gpu {

void VulkanBackend::DeviceLost(VkResult result) {
    if (device_lost) return;
    device_lost = true;
    logx::Write(3, "vulkan: the GPU device was lost (%d)", int(result));
    if (on_device_lost != nullptr) {
        on_device_lost(int(result));
        return;
    }
    logx::Flush();
    app::Alert(L"The graphics device stopped working and the game has to end. See the log: " +
                   app::Widen(logx::Path()),
               false);
    std::_Exit(1);
}

}  // namespace gpu
