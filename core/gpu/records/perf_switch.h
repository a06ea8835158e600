#pragma once
// The performance switch every renderer timer and "perf:" / "render thread:" line reads.

#include <cstdlib>

namespace diag {

// Whether the environment variable XBE_PERF is present (any value); read once for the whole
// process. Inline: every draw asks, and a call cost more than the answer.
inline bool Perf() {
    static const bool on = std::getenv("XBE_PERF") != nullptr;
    return on;
}

}  // namespace diag
