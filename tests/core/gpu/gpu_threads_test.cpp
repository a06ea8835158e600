// Counters and epochs written from many threads while another reads them (also run under
// ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/gpu/draws/change.h"
#include "core/gpu/records/perf.h"

namespace {

// Baselines are read first because the epoch and counters are process-wide, so other tests in the
// same binary may already have moved them; only the differences are checked at the end.
TEST(GpuThreads, CountersAndEpochsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    constexpr uint32_t kAddress = 0x8C123000;
    const uint64_t epoch_before = gpu::DirtyEpoch(kAddress);
    const uint64_t compiles_before = gpu::g_perf.compiles.load();
    const double ms_before = gpu::g_perf.compile_ms.load();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        uint64_t last = gpu::DirtyEpoch(kAddress);
        // The reader requires only that the epoch never goes back between two reads; it may see
        // any interleaving of the writers' updates while also calling LogPerf.
        while (!done.load()) {
            const uint64_t now = gpu::DirtyEpoch(kAddress);
            EXPECT_GE(now, last);
            last = now;
            gpu::LogPerf();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                gpu::g_perf.compiles.fetch_add(1);
                gpu::g_perf.compile_ms.fetch_add(0.5);
                gpu::MarkDirty(kAddress);
            }
        });
    for (std::thread& writer : writers) writer.join();
    // done is set only after every writer has joined, so the reader's last reads overlap or follow
    // the final writes.
    done = true;
    reader.join();
    // Four writers each add 5000, so every total must grow by exactly 20000; the sum of 0.5 steps,
    // 10000.0, is exact in binary, so a plain equality check is enough.
    EXPECT_EQ(gpu::DirtyEpoch(kAddress) - epoch_before, uint64_t(kThreads) * kRounds);
    EXPECT_EQ(gpu::g_perf.compiles.load() - compiles_before, uint64_t(kThreads) * kRounds);
    EXPECT_DOUBLE_EQ(gpu::g_perf.compile_ms.load() - ms_before, 0.5 * kThreads * kRounds);
}

}  // namespace
