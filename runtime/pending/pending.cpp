// Minimal definitions of the runtime services declared in pending.h. Each goes away when the
// part of the runtime that owns it arrives; until then they let the game program start, find
// and check its game and open its window. Every definition here is weak, so the real one takes
// its place at link time as soon as it is in the tree; delete the stand-in then.
#include "runtime/pending/pending.h"

#include <cstdlib>

#include "runtime/d3d/backend.h"

#define PENDING [[gnu::weak]]

namespace povcam {
PENDING bool g_allow_toggle = true;
PENDING int g_look_speed = 120;
}  // namespace povcam


namespace diag {
PENDING bool Perf() {
    static const bool on = std::getenv("XBE_PERF") != nullptr;
    return on;
}
}  // namespace diag

namespace gpu {
PENDING std::atomic<bool> g_capture{false};
PENDING std::atomic<bool> g_record_dump{false};
PENDING std::unique_ptr<Backend> CreateThreadedBackend(std::unique_ptr<Backend> inner) {
    return inner;
}
}  // namespace gpu
