// A refusal in a pool whose free space lies in many small ranges, while other threads give
// blocks back: how long the refusal takes, and how long a thread that only runs a cached pair
// of blocks is held meanwhile.
//
// The pool (the guest's pool addresses, 64 MiB) is built so that a 16-byte request at 8,192
// alignment fits nowhere: a one-granule span at each free chunk's start keeps runs out, then
// one-granule spans fill the rest, and every third of them not at that alignment is given
// back (about 1.3 M one-granule free ranges). Seven threads hold 64-byte blocks and give one
// back a millisecond each (none at the alignment); a control thread keeps a 48-byte block and
// runs 48-byte pairs from its cache. Refusals follow one another for a second (three at
// least). The figures: the refusals' mean and worst time (goal: under 50 ms), the control
// thread's worst pair while refusals run (goal: under 10 ms at load below 8), and that worst
// pair beside the worst of a quiet stretch of the same run with the givers at work.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/ratios.h"
#include "core/mem/mem.h"
#include "core/mem/system_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr uint32_t kAlignment = 8192;
constexpr int kGivers = 7, kHeldEach = 10000, kLeastRefusals = 3;
constexpr double kRefusingMs = 1000;  // refusals follow one another for at least this long

std::vector<uint32_t> Fill(mem::SystemPool& pool, uint32_t size, uint32_t alignment) {
    std::vector<uint32_t> blocks;
    for (uint32_t a; (a = pool.Allocate(size, alignment)) != 0;) blocks.push_back(a);
    return blocks;
}

int Run() {
    if (!mem::Init()) {
        std::printf("pool refusal: the guest address space could not be made\n");
        return 1;
    }
    mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
    std::atomic<int> phase{0};  // 1: blocks taken; 2: give back and run pairs; 3: stop
    std::atomic<int> ready{0};
    std::atomic<bool> refusing{false};

    std::vector<std::thread> givers;
    std::vector<std::vector<uint32_t>> kept(kGivers);
    for (int g = 0; g < kGivers; ++g) {
        givers.emplace_back([&, g] {
            std::vector<uint32_t> mine;
            for (int i = 0; i < kHeldEach; ++i) {
                const uint32_t a = pool.Allocate(64, 16);
                if (a == 0) break;
                (a % kAlignment == 0 ? kept[size_t(g)] : mine).push_back(a);
            }
            ready.fetch_add(1);
            while (phase.load() < 2) std::this_thread::yield();
            for (size_t i = 0; i < mine.size() && phase.load() == 2; ++i) {
                pool.Free(mine[i]);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            while (phase.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    // The control thread's pinned block keeps its run from going back whole.
    std::vector<double> quiet_ms, busy_ms;
    uint32_t pinned = 0;
    constexpr size_t kMostPairs = size_t(1) << 22;  // kept apiece, reserved ahead
    quiet_ms.reserve(kMostPairs);
    busy_ms.reserve(kMostPairs);
    std::thread control([&] {
        pinned = pool.Allocate(48, 16);
        const uint32_t a = pool.Allocate(48, 16);
        pool.Free(a);
        ready.fetch_add(1);
        while (phase.load() < 2) std::this_thread::yield();
        while (phase.load(std::memory_order_relaxed) == 2) {
            const bool during = refusing.load(std::memory_order_relaxed);
            const auto start = Clock::now();
            const uint32_t b = pool.Allocate(48, 16);
            pool.Free(b);
            const double ms = MsSince(start);
            std::vector<double>& times = during ? busy_ms : quiet_ms;
            if (times.size() < kMostPairs) times.push_back(ms);
        }
    });
    while (ready.load() < kGivers + 1) std::this_thread::yield();

    // No chunk stays free for a run, then one-granule spans everywhere else.
    const std::vector<uint32_t> chunk_starts = Fill(pool, 16, 0x10000);
    std::vector<uint32_t> spans = Fill(pool, 16, 16);
    std::sort(spans.begin(), spans.end());
    size_t ranges = 0;
    for (size_t i = 1; i < spans.size(); i += 3) {
        if (spans[i] % kAlignment == 0) continue;
        pool.Free(spans[i]);
        spans[i] = 0;
        ++ranges;
    }
    // Whatever free block still fits (blocks left in caches) is taken first.
    std::vector<uint32_t> drained = Fill(pool, 16, kAlignment);

    phase.store(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    refusing.store(true);
    std::vector<double> refusal_ms;
    int served = 0;
    const auto refusals_start = Clock::now();
    while (refusal_ms.size() < size_t(kLeastRefusals) || MsSince(refusals_start) < kRefusingMs) {
        const auto start = Clock::now();
        const uint32_t a = pool.Allocate(16, kAlignment);
        refusal_ms.push_back(MsSince(start));
        if (a != 0) {
            ++served;
            drained.push_back(a);
        }
    }
    refusing.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    phase.store(3);
    for (auto& t : givers) t.join();
    control.join();
    const double load = bench_ratios::LoadAverage();

    std::sort(quiet_ms.begin(), quiet_ms.end());
    std::sort(busy_ms.begin(), busy_ms.end());
    const double worst_refusal = *std::max_element(refusal_ms.begin(), refusal_ms.end());
    double refusal_sum = 0;
    for (double ms : refusal_ms) refusal_sum += ms;
    const double worst_busy = busy_ms.empty() ? 0 : busy_ms.back();
    const double worst_quiet = quiet_ms.empty() ? 0 : quiet_ms.back();
    std::printf("pool refusal among %zu one-granule free ranges, %d threads giving back "
                "(load %.1f):\n",
                ranges, kGivers, load);
    std::printf("  16 bytes at %u: %zu refusals, mean %.3f ms, worst %.3f ms (%d served)\n",
                kAlignment, refusal_ms.size(), refusal_sum / double(refusal_ms.size()),
                worst_refusal, served);
    std::printf("  control thread's cached 48-byte pairs: %zu during the refusals, worst %.3f ms; "
                "%zu before, worst %.3f ms\n",
                busy_ms.size(), worst_busy, quiet_ms.size(), worst_quiet);
    if (worst_quiet > 0)
        std::printf("ratio worst pair during refusals / worst pair before: %.2f\n",
                    worst_busy / worst_quiet);
    std::printf("  refusal under 50 ms: %s; worst pair under 10 ms%s: %s; all refused: %s\n",
                worst_refusal < 50 ? "met" : "NOT met", load >= 8 ? " (load 8 or more)" : "",
                worst_busy < 10 ? "met" : "NOT met", served == 0 ? "yes" : "NO");

    for (uint32_t a : drained) pool.Free(a);
    for (uint32_t a : spans)
        if (a != 0) pool.Free(a);
    for (uint32_t a : chunk_starts) pool.Free(a);
    for (const auto& blocks : kept)
        for (uint32_t a : blocks) pool.Free(a);
    pool.Free(pinned);
    return 0;
}

}  // namespace

int main() { return Run(); }
