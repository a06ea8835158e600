#pragma once
// A small pool for the shader warm-up: items taken in list order, one at a time, by whichever
// worker is free, every worker at lowered priority.

#include <atomic>
#include <cstddef>
#include <functional>

namespace gpu {

// Workers for a machine with this many hardware threads: half of them, at most 6, on machines
// with 4 or more; a single worker otherwise.
unsigned ParallelWorkers(unsigned hardware_threads);

// Runs body(i) for i = 0..count-1 on `workers` threads, the calling thread among them (0 =
// ParallelWorkers of this machine), and joins them all before returning. Each worker tests
// stop before taking an item, so a stop ends the run once the items in progress finish.
void ParallelFor(size_t count, const std::atomic<bool>& stop,
                 const std::function<void(size_t)>& body, unsigned workers = 0);

}  // namespace gpu
