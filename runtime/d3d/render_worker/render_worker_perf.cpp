// The performance switch every timer and "perf:" / "render thread:" line of the renderer reads.
#include <cstdlib>

#include "runtime/d3d/render_worker/render_worker.h"

namespace diag {

bool Perf() {
    static const bool on = std::getenv("XBE_PERF") != nullptr;
    return on;
}

}  // namespace diag
