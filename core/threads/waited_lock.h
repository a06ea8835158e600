#pragma once
// A recursive mutex that counts the threads waiting for it. std::mutex is not fair: a thread
// that unlocks and locks again straight away mostly wins over one that has to be woken first,
// so a thread that takes the lock many times in a row (once per item of a long loop) can keep
// a waiting thread out for the whole loop. Such a thread calls LetWaiterIn between two turns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace threads {

class WaitedLock {
public:
    void lock() {
        if (mutex_.try_lock()) return;
        waiting_.fetch_add(1);
        mutex_.lock();
        waiting_.fetch_sub(1);
        entries_.fetch_add(1);
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
    // The threads blocked in lock() now.
    uint32_t Waiting() const { return waiting_.load(); }

    // Called by a thread that does not hold the lock: while a thread waits for it, waits until
    // one of them has taken it or `budget` is used up, and returns the time spent (0 when
    // nobody waited).
    std::chrono::nanoseconds LetWaiterIn(std::chrono::nanoseconds budget);

private:
    std::recursive_mutex mutex_;
    std::atomic<uint32_t> waiting_{0};  // threads blocked in lock()
    std::atomic<uint64_t> entries_{0};  // locks taken after waiting
};

}  // namespace threads
