#include "core/threads/waited_lock.h"

#include <thread>

namespace threads {

std::chrono::nanoseconds WaitedLock::LetWaiterIn(std::chrono::nanoseconds budget) {
    if (waiting_.load() == 0 || budget <= std::chrono::nanoseconds(0)) return {};
    const uint64_t entered = entries_.load();
    const auto start = std::chrono::steady_clock::now();
    auto spent = std::chrono::steady_clock::duration(0);
    // The waiter needs a moment to wake; yielding gives it this core when it shares one.
    while (waiting_.load() != 0 && entries_.load() == entered && spent < budget) {
        std::this_thread::yield();
        spent = std::chrono::steady_clock::now() - start;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(spent);
}

}  // namespace threads
