/*
 * Spreads a count of items over threads that each take the next index from one shared counter,
 * with the calling thread working as well and every helper joined before return.
 */
#include "runtime/vulkan/device/vulkan_parallel.h"

#include "core/gpu/records/system.h"
#include "core/threads/thread_name.h"

#include <thread>
#include <vector>

namespace gpu {

unsigned ParallelWorkers(unsigned hardware_threads) {
    // With fewer than 4 hardware threads there is 1 worker; otherwise half, capped at 6 (8 threads
    // give 4, 16 give 6).
    if (hardware_threads < 4) return 1;
    return std::min(hardware_threads / 2, 6u);
}

void ParallelFor(size_t count, const std::atomic<bool>& stop,
                 const std::function<void(size_t)>& body, unsigned workers) {
    if (workers == 0) workers = ParallelWorkers(std::thread::hardware_concurrency());
    std::atomic<size_t> next{0};
    auto work = [&] {
        LowerThreadPriority();
        while (!stop.load()) {
            // fetch_add hands each index to exactly one worker, and an index past count ends that
            // worker.
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            body(i);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            // Helpers hold work by reference, which stays valid because each one is joined before
            // ParallelFor returns.
            helpers.emplace_back([&work, w] {
                threads::Name("parallel " + std::to_string(w));
                work();
            });
        } catch (const std::system_error&) {
            break;  // fewer workers: the calling thread still takes every item left
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
}

}  // namespace gpu
