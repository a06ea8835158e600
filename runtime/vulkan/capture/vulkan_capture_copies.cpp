// The capture's record of copies between surfaces and of depth buffers read as colour bytes:
// their lines in frame.txt and the pictures they leave.
#include "runtime/vulkan/vulkan_backend.h"
#include "runtime/vulkan/capture/vulkan_capture.h"

#include <cstdio>

namespace gpu {

uint32_t VulkanBackend::CaptureCopy(const Surface& source, const char* label,
                                    const Surface& destination) {
    if (capture_file == nullptr) return 0;
    const uint32_t step = capture_draw++;
    CaptureLine("%04u copy %08X %s to %08X\n", step, source.data, label, destination.data);
    return step;
}

void VulkanBackend::CaptureCopyPicture(uint32_t step, Target& destination) {
    if (capture_file == nullptr) return;
    char name[32];
    std::snprintf(name, sizeof(name), "%04u_copy_%08X", step, destination.address);
    CapSave(destination, name);
}

void VulkanBackend::CaptureDepthBytes(Target& t, uint32_t format) {
    if (capture_file == nullptr || !t.depth_bytes) return;
    CaptureLine("%04u depth bytes %08X format %X\n", capture_draw, t.address, format);
    char name[40];
    std::snprintf(name, sizeof(name), "%04u_zbytes_%08X_%X", capture_draw, t.address, format);
    const bool full = vkcapture::FullSize();
    CapSave(CapImage{t.depth_bytes.get(), t.depth_bytes->view,
                     full ? t.host_width : t.guest_width, full ? t.host_height : t.guest_height,
                     1.0f},
            name);
}

}  // namespace gpu
