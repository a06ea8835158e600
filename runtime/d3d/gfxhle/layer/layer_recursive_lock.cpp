// The layer lock's contended path: a short spin, for a holder that is about to drop it, then
// sleeps on the lock word (a futex) until the holder wakes one sleeper.
#include "runtime/d3d/gfxhle/layer/layer_recursive_lock.h"

#include <immintrin.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace d3d {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "a futex is one plain 32-bit word");

// Most holds are one replacement's few hundred instructions: a waiter that spins this long
// mostly takes the lock without a system call.
constexpr int kSpins = 200;

uint32_t* Address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

}  // namespace

void RecursiveLock::WaitForTurn() {
    for (int spin = 0; spin < kSpins; ++spin) {
        _mm_pause();
        uint32_t free = kFree;
        if (word_.load(std::memory_order_relaxed) == kFree &&
            word_.compare_exchange_weak(free, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed))
            return;
    }
    // Taken in the sleepers' state from here on: the holder cannot tell whether other sleepers
    // remain, so its unlock wakes one, which at worst finds nothing to wait for.
    while (word_.exchange(kSleepers, std::memory_order_acquire) != kFree)
        syscall(SYS_futex, Address(word_), FUTEX_WAIT_PRIVATE, kSleepers, nullptr, nullptr, 0);
}

void RecursiveLock::WakeOne() {
    syscall(SYS_futex, Address(word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace d3d
