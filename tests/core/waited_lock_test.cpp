// The lock a thread takes once per item of a long loop: a thread waiting for it gets in between
// two of the loop's turns instead of being passed over for the rest of the loop, and the loop
// never waits longer than its budget.
#include "core/threads/waited_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Busy for a moment, as a turn of real work is, so that a waiter mostly finds the lock taken.
void Work() {
    const auto until = std::chrono::steady_clock::now() + 20us;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A loop locks and unlocks over and over, letting waiters in, while another thread takes the
// lock again and again. A turn that finds a thread waiting is followed by one that does not
// (the waiter got in), bar the waiter coming back at once: never a long run of them.
TEST(WaitedLock, AWaiterGetsInBetweenTwoTurnsOfALoop) {
    threads::WaitedLock lock;
    std::atomic<bool> done{false};
    uint32_t longest = 0;  // the loop's longest run of turns that found a waiter
    std::thread loop([&] {
        uint32_t run = 0;
        while (!done.load()) {
            lock.LetWaiterIn(10s);
            const std::lock_guard hold(lock);
            run = lock.Waiting() ? run + 1 : 0;
            longest = std::max(longest, run);
            Work();
        }
    });
    for (int call = 0; call < 200; ++call) {
        {
            const std::lock_guard hold(lock);
        }
        std::this_thread::sleep_for(200us);
    }
    done = true;
    loop.join();
    EXPECT_LE(longest, 3u);
}

// Nobody waits: no time is spent. A waiter that cannot get in (a third thread holds the lock):
// the call returns once its budget is spent, with the waiter still out.
TEST(WaitedLock, TheBudgetBoundsTheWait) {
    threads::WaitedLock lock;
    EXPECT_EQ(lock.LetWaiterIn(10s), 0ns);

    std::atomic<bool> held{false}, release{false}, entered{false};
    std::thread holder([&] {
        const std::lock_guard hold(lock);
        held = true;
        while (!release.load()) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    std::thread waiter([&] {
        const std::lock_guard hold(lock);
        entered = true;
    });
    // Once the waiter counts as waiting the call spends its whole budget.
    std::chrono::nanoseconds spent{0};
    while (spent == 0ns) spent = lock.LetWaiterIn(5ms);
    EXPECT_GE(spent, 5ms);
    EXPECT_FALSE(entered.load());
    release = true;
    holder.join();
    waiter.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace
