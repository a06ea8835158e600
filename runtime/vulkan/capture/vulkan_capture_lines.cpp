// The notes that the Direct3D layer sends into the running capture's text log.
#include "runtime/vulkan/vulkan_backend.h"

namespace gpu {

void VulkanBackend::Note(const char* text) { frame_capture.CaptureLine("     note %s\n", text); }

}  // namespace gpu
