/*
 * Undoes a refused command buffer's layout changes on the images that are still alive, then
 * forgets them.
 */
#include "runtime/vulkan/device/vulkan_layout_record.h"

namespace gpu {

void VulkanLayoutRecord::Refused() {
    for (const Before& before : changed_) {
        if (const std::shared_ptr<Image> image = before.image.lock()) {
            image->layout = before.layout;
            image->layout_recording = 0;
        }
    }
    changed_.clear();
}

}  // namespace gpu
