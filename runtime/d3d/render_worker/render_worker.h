#pragma once
// The threaded backend: the gpu::Backend the Direct3D layer talks to. It records every call on
// the game's threads into batches and replays them into the wrapped backend on a thread of its
// own named "render", drawing each frame again for the in-between pictures when frame
// generation is on.

#include <memory>

#include "core/gpu/backend.h"
#include "core/gpu/records/perf_switch.h"

namespace gpu {

// Makes the threaded backend around inner (which has had its Init) and starts its thread.
// Throws std::system_error ("thread constructor failed") when the thread cannot start.
std::unique_ptr<Backend> CreateThreadedBackend(std::unique_ptr<Backend> inner);

}  // namespace gpu
