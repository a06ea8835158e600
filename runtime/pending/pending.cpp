// Minimal definitions of the runtime services declared in pending.h. Each goes away when the
// part of the runtime that owns it arrives; until then they let the game program start, find
// and check its game and open its window. Every definition here is weak, so the real one takes
// its place at link time as soon as it is in the tree; delete the stand-in then.
#include "runtime/pending/pending.h"

#include <cstdlib>

#include "core/logx/logx.h"
#include "runtime/d3d/backend.h"

#define PENDING [[gnu::weak]]

namespace audio {
PENDING float (*g_title_gain)() = nullptr;
}  // namespace audio
namespace audiohle {
PENDING void LogState() {
    logx::Write(3, "audiohle: %zu voices (%zu streams), %zu playing; mixed %.2fs ago, DoWork "
                   "%.2fs ago, callback %.2fs ago, %zu callbacks queued",
                size_t(0), size_t(0), size_t(0), -1.0, -1.0, -1.0, size_t(0));
}
}  // namespace audiohle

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
