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
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
