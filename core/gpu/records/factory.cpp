#include "core/gpu/records/factory.h"

#include "core/logx/logx.h"

#include <utility>

namespace gpu {

namespace {
std::string g_start_failure;  // written and read on the thread that makes the device
}

void NoteStartFailure(std::string what) { g_start_failure = std::move(what); }
const std::string& StartFailure() { return g_start_failure; }

// Stands in when the program is linked without the renderer; the renderer's definition wins.
[[gnu::weak]] std::unique_ptr<Backend> CreateVulkanBackend() { return nullptr; }

std::unique_ptr<Backend> CreateBackend(uint32_t width, uint32_t height) {
    g_start_failure.clear();
    std::unique_ptr<Backend> backend = CreateVulkanBackend();
    if (backend == nullptr) {
        NoteStartFailure("this program has no renderer");
        logx::Write(3, "gpu: this program has no renderer");
        return nullptr;
    }
    if (!backend->Init(width, height)) {
        logx::Write(3, "gpu: the renderer could not start for a %ux%u display", width, height);
        if (g_start_failure.empty()) NoteStartFailure("the renderer could not start");
        return nullptr;
    }
    return backend;
}

}  // namespace gpu
