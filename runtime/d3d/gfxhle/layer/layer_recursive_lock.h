#pragma once
// The Direct3D layer's lock: one owner thread at a time, which may take it again while it holds
// it (a replacement that runs guest code, which calls back into the layer, nests). Taking and
// dropping it uncontended is a compare-exchange and an exchange inline, where a
// std::recursive_mutex takes about seventy-five instructions in two library calls, at every
// draw and every setter. A thread that finds it held spins briefly and then sleeps on the lock
// word until the holder drops it.
// Meets the standard's Lockable requirements, for std::lock_guard and std::unique_lock.

#include <atomic>
#include <cstdint>

namespace d3d {

class RecursiveLock {
public:
    constexpr RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() {
        const uintptr_t self = ThisThread();
        // Only this thread stores its own name here, so a relaxed load that finds it is exact.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t free = kFree;
        if (!word_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed)) [[unlikely]]
            WaitForTurn();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock() {
        const uintptr_t self = ThisThread();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        uint32_t free = kFree;
        if (!word_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed))
            return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    // Only the owner calls it, as for any mutex.
    void unlock() {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (word_.exchange(kFree, std::memory_order_release) == kSleepers) [[unlikely]]
            WakeOne();
    }

private:
    // The lock word's values: a sleeper turns kHeld into kSleepers before it sleeps, so the
    // holder's unlock knows to wake one.
    static constexpr uint32_t kFree = 0, kHeld = 1, kSleepers = 2;

    // A name of the calling thread that no other living thread shares: the address of a
    // thread-local byte, read from the thread pointer without a call.
    static uintptr_t ThisThread() {
        static thread_local const char marker = 0;
        return reinterpret_cast<uintptr_t>(&marker);
    }

    // Spins, then sleeps until the word is taken for this thread (layer_recursive_lock.cpp).
    void WaitForTurn();
    void WakeOne();

    std::atomic<uint32_t> word_{kFree};
    std::atomic<uintptr_t> owner_{0};
    uint32_t depth_ = 0;  // written only by the owner
};

}  // namespace d3d
