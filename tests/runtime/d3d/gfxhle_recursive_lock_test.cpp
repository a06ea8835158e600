// The layer's lock: one owner at a time however the threads meet (spinning or asleep on the
// word), and an owner that takes it again keeps it until its last unlock. Also run under
// ThreadSanitizer, which reports the counter's race if two holders ever overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/d3d/gfxhle/layer/layer_recursive_lock.h"

namespace {

struct Contention {
    const char* name;
    int threads;
    int rounds;
    int depth;               // how often each hold takes the lock (nested)
    bool sleeps_while_held;  // long holds: the waiters run out of spins and sleep on the word
};

constexpr Contention kContention[] = {
    {"short holds, spinning waiters", 4, 20000, 1, false},
    {"nested short holds", 4, 20000, 3, false},
    {"long holds, sleeping waiters", 4, 200, 1, true},
    {"nested long holds", 3, 200, 2, true},
};

class RecursiveLockContention : public testing::TestWithParam<Contention> {};

// Every holder reads the counter, pauses and writes it back one higher: two holders at once
// lose an increment, and the pause widens the window for it.
TEST_P(RecursiveLockContention, NoTwoThreadsHoldItAtOnce) {
    const Contention& c = GetParam();
    d3d::RecursiveLock lock;
    uint64_t counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < c.rounds; ++r) {
                for (int d = 0; d < c.depth; ++d) lock.lock();
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                const uint64_t seen = counter;
                if (c.sleeps_while_held)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                else
                    std::this_thread::yield();
                counter = seen + 1;
                inside.fetch_sub(1);
                for (int d = 0; d < c.depth; ++d) lock.unlock();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, uint64_t(c.threads) * uint64_t(c.rounds));
}

INSTANTIATE_TEST_SUITE_P(Rows, RecursiveLockContention, testing::ValuesIn(kContention),
                         [](const testing::TestParamInfo<Contention>& test) {
                             std::string name = test.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// Whether another thread can take the lock, asked from a thread of its own.
bool OtherThreadTakes(d3d::RecursiveLock& lock) {
    bool took = false;
    std::thread other([&] {
        took = lock.try_lock();
        if (took) lock.unlock();
    });
    other.join();
    return took;
}

TEST(RecursiveLock, NestedHoldsKeepItUntilTheLastUnlock) {
    d3d::RecursiveLock lock;
    EXPECT_TRUE(OtherThreadTakes(lock)) << "a free lock";
    lock.lock();
    EXPECT_FALSE(OtherThreadTakes(lock)) << "held once";
    ASSERT_TRUE(lock.try_lock()) << "the owner takes it again";
    lock.lock();
    lock.unlock();
    EXPECT_FALSE(OtherThreadTakes(lock)) << "held twice, dropped once";
    lock.unlock();
    EXPECT_FALSE(OtherThreadTakes(lock)) << "held once more";
    lock.unlock();
    EXPECT_TRUE(OtherThreadTakes(lock)) << "dropped as often as taken";
}

// A thread asleep on the word is woken by the unlock and takes the lock then, never earlier.
TEST(RecursiveLock, ASleepingWaiterTakesItOnlyAfterTheUnlock) {
    d3d::RecursiveLock lock;
    std::atomic<bool> released{false};
    std::atomic<bool> took_early{false};
    std::atomic<bool> took{false};
    lock.lock();
    std::thread waiter([&] {
        std::lock_guard hold(lock);
        took_early = !released.load();
        took = true;
    });
    // Long enough for the waiter to pass its spins and sleep, mostly; it must also hold when
    // the waiter is still spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(took.load());
    EXPECT_FALSE(took_early.load());
    EXPECT_TRUE(OtherThreadTakes(lock));
}

}  // namespace
