#pragma once
// The dispatch level: a guest thread's interrupt level (IRQL, the byte at its KPCR + 0x24) and
// the one process-wide recursive lock that a thread holds while its level is 2 or above. Guest
// code at level 2 and the host threads that call into the game (through DispatchLevel) exclude
// one another with it.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kernel {

constexpr uint8_t kDispatchIrql = 2;

// A recursive mutex that knows how often the calling thread holds it, so that a thread that
// ends can give back what it still holds.
class DispatchLevelLock {
public:
    constexpr DispatchLevelLock() = default;
    DispatchLevelLock(const DispatchLevelLock&) = delete;
    DispatchLevelLock& operator=(const DispatchLevelLock&) = delete;

    void lock();
    bool try_lock();
    // Releases one hold; a thread that holds nothing releases nothing.
    void unlock();
    bool HeldByCaller() const;
    // Releases every hold of the calling thread.
    void ReleaseAllHeldByCaller();

private:
    std::mutex mutex_;
    std::atomic<const void*> owner_{nullptr};  // the owning thread's identity
    int depth_ = 0;  // touched only by the owner
};

extern DispatchLevelLock g_dispatch_level;

// The calling thread's IRQL (0 off guest threads).
uint8_t CurrentIrql();
// Sets the calling thread's IRQL by the transition rule: crossing up to 2 or above takes the
// dispatch-level lock before the store, crossing down below 2 releases it after the store.
// Returns the previous level. Off guest threads only the lock is taken or released, following
// a level the thread keeps for itself.
uint8_t SetIrql(uint8_t level);

// Scoped guard: raises the calling thread to level 2 (taking the lock when it was below 2) and
// restores the saved level on destruction by the same rule.
class DispatchLevel {
public:
    DispatchLevel();
    ~DispatchLevel();
    DispatchLevel(const DispatchLevel&) = delete;
    DispatchLevel& operator=(const DispatchLevel&) = delete;

private:
    uint8_t saved_;
};

}  // namespace kernel
