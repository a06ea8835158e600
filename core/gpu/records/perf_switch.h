#pragma once
// The performance switch every renderer timer and "perf:" / "render thread:" line reads.

namespace diag {

// Whether the environment variable XBE_PERF is present (any value); read once.
bool Perf();

}  // namespace diag
