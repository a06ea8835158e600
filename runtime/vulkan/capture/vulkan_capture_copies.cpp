// The pictures a captured frame's copies between surfaces leave, and depth buffers read as
// colour bytes: their lines in frame.txt and their pictures.
#include "runtime/vulkan/vulkan_backend.h"
#include "runtime/vulkan/capture/vulkan_capture.h"

#include <cstdio>

namespace gpu {

void VulkanBackend::CaptureCopyPicture(uint32_t step, Target& destination) {
    if (!frame_capture.Running()) return;
    char name[32];
    std::snprintf(name, sizeof(name), "%04u_copy_%08X", step, destination.address);
    CapSave(destination, name);
}

void VulkanBackend::CaptureDepthBytes(Target& t, uint32_t format) {
    if (!frame_capture.Running() || !t.depth_bytes) return;
    const uint32_t step = frame_capture.Step();
    frame_capture.CaptureLine("%04u depth bytes %08X format %X\n", step, t.address, format);
    char name[40];
    std::snprintf(name, sizeof(name), "%04u_zbytes_%08X_%X", step, t.address, format);
    const bool full = vkcapture::FullSize();
    CapSave(CapImage{t.depth_bytes.get(), t.depth_bytes->view,
                     full ? t.host_width : t.guest_width, full ? t.host_height : t.guest_height,
                     1.0f},
            name);
}

}  // namespace gpu
