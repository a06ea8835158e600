#include "core/logx/write_gate.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace logx {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the gate's word doubles as a futex word");

uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// A writer that is running leaves within microseconds: a close first watches for that on its
// own core, since a thread that sleeps on a busy machine may wait a scheduler tick or more to
// run again once woken.
constexpr auto kSpin = std::chrono::microseconds(50);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

bool WriteGate::Enter() {
    uint32_t seen = state_.load(std::memory_order_relaxed);
    // The flag is read before counting in. The swap succeeds only while the word still holds the
    // open value just read, so a close between the read and the swap makes it fail, and the
    // next turn sees the flag and gives up without having counted in.
    while ((seen & kClosed) == 0) {
        if (state_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    }
    return false;
}

// Release: the writer's write(2) comes before a drain that sees the count fall. The writer that
// takes the count of a closed gate to zero wakes the close: a raw futex call, which a signal
// handler may make. It cannot miss a close about to sleep, since the sleep only starts while
// the word still holds the count the close last read.
void WriteGate::Leave() {
    if (state_.fetch_sub(1, std::memory_order_release) != (kClosed | 1)) return;
    const int saved = errno;  // the interrupted code's, when a signal handler leaves
    ::syscall(SYS_futex, FutexWord(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    errno = saved;
}

uint32_t WriteGate::Close() {
    return state_.fetch_or(kClosed, std::memory_order_acq_rel) & ~kClosed;
}

void WriteGate::Open() { state_.fetch_and(~kClosed, std::memory_order_acq_rel); }

uint32_t WriteGate::Inside() const { return state_.load(std::memory_order_acquire) & ~kClosed; }

bool WriteGate::WaitUntilNoneInside(std::chrono::steady_clock::time_point until) {
    const auto spin_until = std::min(until, std::chrono::steady_clock::now() + kSpin);
    while ((state_.load(std::memory_order_acquire) & ~kClosed) != 0 &&
           std::chrono::steady_clock::now() < spin_until)
        CpuRelax();
    for (;;) {
        const uint32_t seen = state_.load(std::memory_order_acquire);
        if ((seen & ~kClosed) == 0) return true;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec nap{time_t(seconds.count()),
                           long(std::chrono::nanoseconds(left - seconds).count())};
        // Returns at once when a writer left since `seen` was read, on the wake, on a signal
        // or when the nap is over; each case reads the count again.
        ::syscall(SYS_futex, FutexWord(state_), FUTEX_WAIT_PRIVATE, seen, &nap, nullptr, 0);
    }
}

}  // namespace logx
