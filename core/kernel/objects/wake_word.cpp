#include "core/kernel/objects/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kernel::detail {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "a futex is one plain 32-bit word");

uint32_t* Address(const std::atomic<uint32_t>& word) {
    return const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&word));
}

}  // namespace

bool SleepWhile(const std::atomic<uint32_t>& word, uint32_t expected, int64_t deadline_ns) {
    // The deadline is absolute on CLOCK_MONOTONIC, the clock steady_clock reads, so a sleep
    // that is interrupted and resumed does not stretch it.
    timespec until{};
    const timespec* timeout = nullptr;
    if (deadline_ns != INT64_MAX) {
        if (deadline_ns <= 0) return false;
        until.tv_sec = time_t(deadline_ns / 1000000000);
        until.tv_nsec = long(deadline_ns % 1000000000);
        timeout = &until;
    }
    const long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, expected,
                                timeout, nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

void WakeOne(const std::atomic<uint32_t>& word) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace kernel::detail
