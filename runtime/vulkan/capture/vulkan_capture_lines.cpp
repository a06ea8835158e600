// The running capture's text log: lines of the target code and the post-processing, and notes
// that the Direct3D layer sends.
#include "runtime/vulkan/vulkan_backend.h"

#include <cstdarg>

namespace gpu {

void VulkanBackend::CaptureLine(const char* format, ...) {
    if (capture_file == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(capture_file, format, args);
    va_end(args);
}

void VulkanBackend::Note(const char* text) { CaptureLine("     note %s\n", text); }

}  // namespace gpu
