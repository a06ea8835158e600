// A refusal sees every cache as of one moment: while a request on its way to a refusal empties
// the threads' caches one after another, a thread whose cache it has emptied already gives a
// block back, and then a thread whose cache it has not reached yet takes the block it kept.
// One block or the other was free at every moment, so the request may be refused only if the
// give-back had not finished before the other block was taken.
//
// A pool of its own over the guest's pool addresses; the probe holds one thread's cache, as
// that thread does around its own pushes and pops, to stop the emptying there.

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/mem/mem.h"
#include "core/mem/system_pool.h"
#include "core/mem/thread_slot.h"

namespace mem {

class SystemPoolProbe {
public:
    // Holds the cache of the thread slot as its owner does; false when the slot has none.
    static bool HoldCache(SystemPool& pool, uint32_t slot) {
        SystemPool::Cache* cache = pool.caches_[slot].load(std::memory_order_acquire);
        if (!cache) return false;
        while (cache->busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        return true;
    }
    // Takes the block on top of the held cache's stack for blocks of class bytes, as its owner
    // would; 0 when there is none.
    static uint32_t PopHeld(SystemPool& pool, uint32_t slot, uint32_t bytes) {
        SystemPool::Cache& cache = *pool.caches_[slot].load(std::memory_order_acquire);
        const uint32_t c = PoolRuns::ClassFor(bytes, 16);
        return cache.counts[c] == 0 ? 0 : cache.blocks[c][--cache.counts[c]];
    }
    // Whether a refusal path has sealed the slot's cache (read under its flag, as L3 asks).
    static bool Sealed(SystemPool& pool, uint32_t slot) {
        SystemPool::Cache* cache = pool.caches_[slot].load(std::memory_order_acquire);
        if (!cache) return false;
        while (cache->busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
        const bool sealed = cache->sealed;
        cache->busy.store(false, std::memory_order_release);
        return sealed;
    }
    static void ReleaseCache(SystemPool& pool, uint32_t slot) {
        pool.caches_[slot].load(std::memory_order_acquire)->busy.store(false,
                                                                       std::memory_order_release);
    }
};

}  // namespace mem

namespace {

// A thread that runs what it is given, in order, and keeps its thread slot throughout.
class Worker {
public:
    Worker() : thread_([this] { Loop(); }) {}
    ~Worker() {
        Post(nullptr);
        thread_.join();
    }
    // Runs job on the worker; done is set once it has returned.
    void Post(std::function<void()> job, std::atomic<bool>* done = nullptr) {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back({std::move(job), done});
        wake_.notify_one();
    }

private:
    struct Job {
        std::function<void()> run;
        std::atomic<bool>* done;
    };
    void Loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.erase(jobs_.begin());
            }
            if (!job.run) return;
            job.run();
            if (job.done) job.done->store(true);
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Job> jobs_;
    std::thread thread_;
};

// Waits until flag is set, for at most the bound; whether it was.
bool WaitFor(const std::atomic<bool>& flag, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!flag.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return flag.load();
}

// Waits until the thread sleeps (its state in /proc is S), for at most the bound.
bool WaitUntilAsleep(pid_t tid, std::chrono::milliseconds bound) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto until = std::chrono::steady_clock::now() + bound;
    do {
        std::ifstream stat(path);
        const std::string text{std::istreambuf_iterator<char>(stat), {}};
        const size_t name_end = text.rfind(')');  // the state follows the name and a space
        if (name_end != std::string::npos && name_end + 2 < text.size() &&
            text[name_end + 2] == 'S')
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// One round; the giver's cache is made before the request when made_first, else by the
// give-back itself.
void GiveBackWhileARequestEmptiesTheCaches(bool made_first) {
    constexpr uint32_t kSize = 4096;
    mem::SystemPool pool(mem::kPoolBase, mem::kPoolEnd);
    std::vector<uint32_t> blocks;
    for (uint32_t a; (a = pool.Allocate(kSize, 16)) != 0;) blocks.push_back(a);
    ASSERT_GT(blocks.size(), 2u);

    // Two threads with slots of their own; the refusal path reaches the lower one first.
    Worker first, second;
    uint32_t first_slot = 0, second_slot = 0;
    std::atomic<bool> first_ready{false}, second_ready{false};
    first.Post([&] { first_slot = mem::ThreadSlot(); }, &first_ready);
    second.Post([&] { second_slot = mem::ThreadSlot(); }, &second_ready);
    ASSERT_TRUE(WaitFor(first_ready, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor(second_ready, std::chrono::seconds(60)));
    ASSERT_NE(first_slot, mem::kNoThreadSlot);
    ASSERT_NE(second_slot, mem::kNoThreadSlot);
    Worker& giver = first_slot < second_slot ? first : second;  // emptied first
    Worker& taker = first_slot < second_slot ? second : first;
    const uint32_t taker_slot = std::max(first_slot, second_slot);

    if (made_first) {
        std::atomic<bool> made{false};
        giver.Post([&] { EXPECT_EQ(pool.Allocate(kSize, 16), 0u); }, &made);
        ASSERT_TRUE(WaitFor(made, std::chrono::seconds(60)));
    }

    // The pool's one free block sits in the taker's cache.
    const uint32_t kept = blocks[0], given = blocks[1];  // blocks of the first run
    std::atomic<bool> kept_back{false};
    taker.Post([&] { EXPECT_TRUE(pool.Free(kept)); }, &kept_back);
    ASSERT_TRUE(WaitFor(kept_back, std::chrono::seconds(60)));
    ASSERT_TRUE(mem::SystemPoolProbe::HoldCache(pool, taker_slot));

    // A request on its way to a refusal empties the caches up to the taker's, and waits there.
    uint32_t got = 0;
    std::thread asker([&] { got = pool.Allocate(kSize, 16); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The giver gives a block back into its cache, emptied already (if the pool lets it).
    std::atomic<bool> given_back{false};
    giver.Post([&] { EXPECT_TRUE(pool.Free(given)); }, &given_back);
    // A thread gives a block back into a cache of its own without waiting for the request
    // (when the give-back must make the cache, it waits for the pool's lock).
    const bool given_before_taken =
        WaitFor(given_back, made_first ? std::chrono::seconds(60) : std::chrono::seconds(1));
    if (made_first) EXPECT_TRUE(given_before_taken) << "the give-back waited for the request";
    // The taker takes the block it kept, and lets the request go on: from the give-back's end
    // (when it came first) to here, both blocks were free; at every moment, one of them was.
    const uint32_t taken = mem::SystemPoolProbe::PopHeld(pool, taker_slot, kSize);
    mem::SystemPoolProbe::ReleaseCache(pool, taker_slot);
    EXPECT_EQ(taken, kept);
    asker.join();
    ASSERT_TRUE(WaitFor(given_back, std::chrono::seconds(60)));

    if (got == 0)
        EXPECT_FALSE(given_before_taken) << "refused though one block or the other was free";
    else
        EXPECT_EQ(got, given);
    // Whichever way it went, the block given back is handed out once.
    const uint32_t next = pool.Allocate(kSize, 16);
    EXPECT_EQ(got == 0 ? next : got, given);
    if (got != 0) EXPECT_EQ(next, 0u);
}

TEST(MemPoolVerdict, ABlockGivenBackIntoACacheAlreadyEmptiedIsNotMissed) {
    ASSERT_TRUE(mem::Init());
    for (const bool made_first : {true, false}) {
        SCOPED_TRACE(made_first ? "the giver's cache made before the request"
                                : "the giver's cache made by the give-back");
        GiveBackWhileARequestEmptiesTheCaches(made_first);
    }
}

// A thread gives blocks back into its cache while a request on its way to a refusal searches
// (the cache sealed and emptied already), and then asks for a block of their size: it finds its
// cache sealed and waits for the pool's lock. The search then succeeds, so the caches are
// unsealed without being emptied again, and the thread's cache still holds those blocks when
// the thread gets the lock. However it is served, no block may be handed out twice.
TEST(MemPoolVerdict, ABlockAskedForWhileTheCacheWasSealedIsHandedOutOnce) {
    ASSERT_TRUE(mem::Init());
    constexpr uint32_t kSize = 4096, kSmall = 64, kNext = 80;  // kNext: the class after kSmall
    constexpr int kSmallHeld = 40, kGivenBack = 31;  // the cache holds 32 blocks of a class
    mem::SystemPool pool(mem::kPoolBase, mem::kPoolBase + (4u << 20));

    Worker first, second;
    uint32_t first_slot = 0, second_slot = 0;
    std::atomic<bool> first_ready{false}, second_ready{false};
    first.Post([&] { first_slot = mem::ThreadSlot(); }, &first_ready);
    second.Post([&] { second_slot = mem::ThreadSlot(); }, &second_ready);
    ASSERT_TRUE(WaitFor(first_ready, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitFor(second_ready, std::chrono::seconds(60)));
    ASSERT_NE(first_slot, mem::kNoThreadSlot);
    ASSERT_NE(second_slot, mem::kNoThreadSlot);
    Worker& giver = first_slot < second_slot ? first : second;  // reached first by the request
    Worker& holder = first_slot < second_slot ? second : first;
    const uint32_t giver_slot = std::min(first_slot, second_slot);
    const uint32_t holder_slot = std::max(first_slot, second_slot);

    // The giver holds small blocks from a run of their class and one from the next class's.
    std::vector<std::pair<uint32_t, uint32_t>> giver_blocks;  // address, size
    std::atomic<bool> taken_small{false};
    giver.Post(
        [&] {
            for (int i = 0; i < kSmallHeld; ++i)
                giver_blocks.push_back({pool.Allocate(kSmall, 16), kSmall});
            giver_blocks.push_back({pool.Allocate(kNext, 16), kNext});
        },
        &taken_small);
    ASSERT_TRUE(WaitFor(taken_small, std::chrono::seconds(60)));
    for (const auto& [a, size] : giver_blocks) ASSERT_NE(a, 0u) << size << " bytes refused";

    // The rest of the pool is filled; the holder keeps one block free in its cache, and the
    // probe holds that cache, so a request on its way to a refusal waits there.
    std::vector<uint32_t> blocks;
    for (uint32_t a; (a = pool.Allocate(kSize, 16)) != 0;) blocks.push_back(a);
    ASSERT_GT(blocks.size(), 2u);
    const uint32_t kept = blocks[0];
    std::atomic<bool> kept_back{false};
    holder.Post([&] { EXPECT_TRUE(pool.Free(kept)); }, &kept_back);
    ASSERT_TRUE(WaitFor(kept_back, std::chrono::seconds(60)));
    ASSERT_TRUE(mem::SystemPoolProbe::HoldCache(pool, holder_slot));

    uint32_t got = 0;
    std::thread asker([&] { got = pool.Allocate(kSize, 16); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!mem::SystemPoolProbe::Sealed(pool, giver_slot) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    const bool sealed = mem::SystemPoolProbe::Sealed(pool, giver_slot);
    EXPECT_TRUE(sealed) << "the request did not seal the giver's cache";

    // The giver gives small blocks back into its sealed cache, then asks for one.
    std::atomic<bool> given_back{false}, asking{false}, served{false};
    std::atomic<pid_t> giver_tid{0};
    giver.Post(
        [&] {
            for (int i = 0; i < kGivenBack; ++i)
                EXPECT_TRUE(pool.Free(giver_blocks[size_t(i)].first));
            giver_blocks.erase(giver_blocks.begin(), giver_blocks.begin() + kGivenBack);
        },
        &given_back);
    ASSERT_TRUE(WaitFor(given_back, std::chrono::seconds(60)));
    giver.Post(
        [&] {
            giver_tid = gettid();
            asking = true;
            giver_blocks.push_back({pool.Allocate(kSmall, 16), kSmall});
        },
        &served);
    ASSERT_TRUE(WaitFor(asking, std::chrono::seconds(60)));
    // The request holds the pool's lock, so the giver sleeps once it waits for it.
    EXPECT_TRUE(WaitUntilAsleep(giver_tid, std::chrono::seconds(60)))
        << "the giver did not wait for the pool's lock";

    mem::SystemPoolProbe::ReleaseCache(pool, holder_slot);
    asker.join();
    EXPECT_EQ(got, kept);
    ASSERT_TRUE(WaitFor(served, std::chrono::seconds(60)));

    // The giver goes on taking blocks of both classes; every block it holds lies apart.
    std::atomic<bool> more{false};
    giver.Post(
        [&] {
            for (int i = 0; i < 16; ++i)
                giver_blocks.push_back({pool.Allocate(kNext, 16), kNext});
            for (int i = 0; i < 48; ++i)
                giver_blocks.push_back({pool.Allocate(kSmall, 16), kSmall});
        },
        &more);
    ASSERT_TRUE(WaitFor(more, std::chrono::seconds(60)));
    std::sort(giver_blocks.begin(), giver_blocks.end());
    for (size_t i = 0; i < giver_blocks.size(); ++i) {
        ASSERT_NE(giver_blocks[i].first, 0u) << giver_blocks[i].second << " bytes refused";
        if (i + 1 < giver_blocks.size())
            EXPECT_LE(giver_blocks[i].first + giver_blocks[i].second, giver_blocks[i + 1].first)
                << std::hex << giver_blocks[i].first << " handed out twice or overlapping";
    }
    std::atomic<bool> freed{false};
    giver.Post(
        [&] {
            for (const auto& [a, size] : giver_blocks) EXPECT_TRUE(pool.Free(a)) << std::hex << a;
        },
        &freed);
    ASSERT_TRUE(WaitFor(freed, std::chrono::seconds(60)));
}

}  // namespace
