// The translated HLSL of the shaders a captured frame uses, each written once per capture
// beside frame.txt and named in it.
#include "runtime/vulkan/vulkan_backend.h"

#include "core/gpu/hlsl/hlsl_pixel.h"
#include "core/gpu/hlsl/hlsl_vertex.h"
#include "core/gpu/programs/shader_choice.h"
#include "core/gpu/records/capture_files.h"

namespace gpu {

void VulkanBackend::CaptureShader(const char* kind, uint64_t id, const std::string& text) {
    if (capture_file == nullptr || !saved_shaders.insert(id).second) return;
    char name[48];
    std::snprintf(name, sizeof(name), "%s_%016llX.hlsl", kind, (unsigned long long)id);
    FILE* f = OpenFile(std::filesystem::path(capture_dir) / name, "w");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    CaptureLine("     %s\n", name);
}

void VulkanBackend::CaptureShaders(const shaderlog::VertexEntry& entry,
                                   const std::vector<uint32_t>& program,
                                   const DrawShaders& shaders, const PixelKey& pixel_key) {
    if (capture_file == nullptr) return;
    CaptureShader("vs", shaders.vertex_id, VertexHlsl(entry, program));
    CaptureShader("ps", shaders.pixel_id, PixelHlsl(pixel_key));
}

}  // namespace gpu
