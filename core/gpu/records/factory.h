#pragma once
// Makes the renderer the Direct3D layer draws through.

#include <cstdint>
#include <memory>
#include <string>

#include "core/gpu/backend.h"

namespace gpu {

// The renderer's factory: a new backend that has not started. Defined by the renderer; a
// program built without one gets null.
std::unique_ptr<Backend> CreateVulkanBackend();

// The renderer, started for a guest display of width x height (Init done). Null, with a log
// line saying why, when the program has no renderer or it cannot start; the caller then ends
// start-up through its own failure path.
std::unique_ptr<Backend> CreateBackend(uint32_t width, uint32_t height);

// What the renderer found when it could not start, in a few words for the user's message (the
// log has the detail): set by the renderer, read after CreateBackend gave null.
void NoteStartFailure(std::string what);
const std::string& StartFailure();

}  // namespace gpu
