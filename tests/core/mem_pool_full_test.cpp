// A system pool filled to the last block with blocks of one size: the free blocks that other
// threads keep for themselves, ended or still running, serve an allocation on any thread
// before the pool refuses it, and none is handed out twice or lost on the way.
//
// A program of its own: once filled this way, the pool stays carved for that one size.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/mem/mem.h"

namespace {

constexpr uint32_t kSize = 4096;

class MemPoolFull : public ::testing::Test {
protected:
    // Fills the pool once for the whole program; blocks_ holds every block, the first ones
    // those the size's runs handed out.
    static void SetUpTestSuite() {
        ASSERT_TRUE(mem::Init());
        for (;;) {
            const uint32_t a = mem::AllocSystem(kSize, 16);
            if (a == 0) break;
            blocks_.push_back(a);
        }
    }
    void SetUp() override {
        ASSERT_GT(blocks_.size(), 10000u);
        ASSERT_EQ(mem::AllocSystem(kSize, 16), 0u) << "the pool should be full";
    }
    // Takes count blocks on the calling thread; the ones the pool refused are 0.
    static std::vector<uint32_t> Take(int count) {
        std::vector<uint32_t> taken;
        for (int i = 0; i < count; ++i) taken.push_back(mem::AllocSystem(kSize, 16));
        return taken;
    }
    static std::set<uint32_t> Joined(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        std::set<uint32_t> all(a.begin(), a.end());
        all.insert(b.begin(), b.end());
        return all;
    }
    static inline std::vector<uint32_t> blocks_;
};

TEST_F(MemPoolFull, BlocksAThreadKeptWhenItEndedServeRunningThreads) {
    const std::vector<uint32_t> given(blocks_.begin(), blocks_.begin() + 20);
    // A thread that is running already (it holds its own place among the threads) asks once
    // the other has ended.
    std::promise<void> asked, ended;
    std::vector<uint32_t> on_running_thread;
    std::thread running([&, go = ended.get_future()] {
        EXPECT_EQ(mem::AllocSystem(kSize, 16), 0u);
        asked.set_value();
        go.wait();
        on_running_thread = Take(10);
    });
    asked.get_future().wait();
    std::thread([&] {
        for (uint32_t b : given) mem::FreeSystem(b);
    }).join();
    ended.set_value();
    running.join();
    const std::vector<uint32_t> on_main_thread = Take(10);
    EXPECT_EQ(Joined(on_running_thread, on_main_thread), std::set<uint32_t>(given.begin(), given.end()));
    EXPECT_EQ(mem::AllocSystem(kSize, 16), 0u);
}

TEST_F(MemPoolFull, BlocksARunningThreadKeepsServeOtherThreads) {
    const std::vector<uint32_t> given(blocks_.begin() + 20, blocks_.begin() + 40);
    std::promise<void> freed, done;
    std::thread keeper([&, go = done.get_future()] {
        for (uint32_t b : given) mem::FreeSystem(b);
        freed.set_value();
        go.wait();
    });
    freed.get_future().wait();
    const std::vector<uint32_t> on_main_thread = Take(20);
    done.set_value();
    keeper.join();
    EXPECT_EQ(std::set<uint32_t>(on_main_thread.begin(), on_main_thread.end()),
              std::set<uint32_t>(given.begin(), given.end()));
    EXPECT_EQ(mem::AllocSystem(kSize, 16), 0u);
}

// Threads that together want more blocks than are free: each runs dry and takes blocks back
// from the others' caches while they use them. A thread asks only with one of kFree tickets
// (given back with the block), so some free block always fits and no request may be refused;
// a thread that gets no ticket gives its blocks back early. No block is held by two threads
// at once, and once the threads have ended every block is there again.
TEST_F(MemPoolFull, ThreadsTakingBlocksBackFromEachOtherNeverShareOrLoseOne) {
    constexpr int kFree = 64, kThreads = 4, kRounds = 3000, kEach = 24;
    for (int i = 40; i < 40 + kFree; ++i) mem::FreeSystem(blocks_[size_t(i)]);
    const size_t places = (mem::kPoolEnd - mem::kPoolBase) / kSize;
    auto held = std::make_unique<std::atomic<uint8_t>[]>(places);
    std::atomic<int> shared{0}, taken{0}, refused{0}, tickets{kFree};
    auto ticket = [&] {
        for (int left = tickets.load(); left > 0;)
            if (tickets.compare_exchange_weak(left, left - 1)) return true;
        return false;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<uint32_t> mine;
                for (int i = 0; i < kEach && ticket(); ++i) {
                    const uint32_t a = mem::AllocSystem(kSize, 16);
                    if (a == 0) {
                        refused++;
                        tickets++;
                        continue;
                    }
                    if (held[(a - mem::kPoolBase) / kSize].exchange(1) != 0) shared++;
                    mine.push_back(a);
                    taken++;
                }
                for (uint32_t a : mine) {
                    held[(a - mem::kPoolBase) / kSize].store(0);
                    mem::FreeSystem(a);
                    tickets++;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0) << "of " << refused.load() + taken.load() << " requests";
    EXPECT_EQ(shared.load(), 0);
    EXPECT_GT(taken.load(), 0);
    const std::vector<uint32_t> back = Take(kFree + 1);
    EXPECT_EQ(back.back(), 0u) << "more blocks than were given back";
    EXPECT_EQ(std::set<uint32_t>(back.begin(), back.end() - 1).size(), size_t(kFree))
        << "blocks lost or handed out twice";
}

// Producers hand blocks to consumers, which give them back: the producers' caches run dry
// and the consumers' fill, so blocks keep moving through the classes and every cache. A
// producer asks only while the blocks out, its own request among them, are no more than the
// free blocks, so some free block always fits and no request may be refused.
TEST_F(MemPoolFull, ProducersAreNeverRefusedWhileFewerBlocksAreOutThanAreFree) {
    constexpr int kFree = 64, kPairs = 4, kEach = 150000;
    constexpr int kMostOut = kFree / kPairs;
    const std::vector<uint32_t> given(blocks_.begin() + 200, blocks_.begin() + 200 + kFree);
    for (uint32_t b : given) mem::FreeSystem(b);
    struct Pair {
        std::atomic<int> out{0};  // asked for by the producer and not yet given back
        std::atomic<uint32_t> queue[kMostOut] = {};  // a ring: 0 marks an empty place
        std::atomic<bool> done{false};
    };
    std::vector<Pair> pairs(kPairs);
    std::atomic<int> refused{0}, taken{0};
    std::vector<std::thread> threads;
    for (Pair& pair : pairs) {
        threads.emplace_back([&] {  // producer
            uint32_t placed = 0;
            for (int i = 0; i < kEach; ++i) {
                while (pair.out.load() == kMostOut) std::this_thread::yield();
                pair.out++;
                const uint32_t a = mem::AllocSystem(kSize, 16);
                if (a == 0) {
                    refused++;
                    pair.out--;
                    continue;
                }
                taken++;
                auto& place = pair.queue[placed++ % kMostOut];
                while (place.load() != 0) std::this_thread::yield();
                place.store(a);
            }
            pair.done = true;
        });
        threads.emplace_back([&] {  // consumer
            for (uint32_t next = 0;; next = (next + 1) % kMostOut) {
                uint32_t a;
                while ((a = pair.queue[next].load()) == 0) {
                    if (pair.done.load() && pair.out.load() == 0) return;
                    std::this_thread::yield();
                }
                pair.queue[next].store(0);
                mem::FreeSystem(a);
                pair.out--;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0) << "of " << kPairs * kEach << " requests";
    EXPECT_EQ(taken.load() + refused.load(), kPairs * kEach);
    const std::vector<uint32_t> back = Take(kFree + 1);
    EXPECT_EQ(back.back(), 0u) << "more blocks than were given back";
    EXPECT_EQ(std::set<uint32_t>(back.begin(), back.end() - 1),
              std::set<uint32_t>(given.begin(), given.end()))
        << "blocks lost or handed out twice";
}

}  // namespace
