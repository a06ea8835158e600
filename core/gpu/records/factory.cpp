#include "core/gpu/records/factory.h"

#include "core/logx/logx.h"

namespace gpu {

// Stands in when the program is linked without the renderer; the renderer's definition wins.
[[gnu::weak]] std::unique_ptr<Backend> CreateVulkanBackend() { return nullptr; }

std::unique_ptr<Backend> CreateBackend(uint32_t width, uint32_t height) {
    std::unique_ptr<Backend> backend = CreateVulkanBackend();
    if (backend == nullptr) {
        logx::Write(3, "gpu: this program has no renderer");
        return nullptr;
    }
    if (!backend->Init(width, height)) {
        logx::Write(3, "gpu: the renderer could not start for a %ux%u display", width, height);
        return nullptr;
    }
    return backend;
}

}  // namespace gpu
