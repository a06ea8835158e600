#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "core/kernel/guest.h"

namespace kernel {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000;

// a + b, clamped to the int64 range.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
    return sum;
}

// v x 100 (100 ns units to ns), clamped.
int64_t UnitsToNs(int64_t v) {
    int64_t ns;
    if (__builtin_mul_overflow(v, int64_t(100), &ns)) return v > 0 ? kMax : kMin;
    return ns;
}

// The one pair of readings that ties the guest's wall clock to the steady clock: the wall
// clock is read once, at the first use, and runs on the steady clock from then on. Every
// absolute guest time is converted through this pair, so a time gives the same deadline
// whenever and wherever it is converted and times keep their order and distance; reading both
// clocks again for each conversion would give each its own jitter.
struct ClockPair {
    int64_t steady_ns;
    int64_t wall_100ns;
};

const ClockPair& Pair() {
    static const ClockPair pair = [] {
        const int64_t steady = SteadyNs();
        const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        return ClockPair{steady, since_1970.count() / 100 + kEpochDelta};
    }();
    return pair;
}

}  // namespace

int64_t Now100ns() {
    const ClockPair& pair = Pair();
    // Whole units since the pair was taken: the present never lies ahead of the steady clock.
    return pair.wall_100ns + (SteadyNs() - pair.steady_ns) / 100;
}

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ToDeadline(int64_t timeout) { return ToDeadline(timeout, SteadyNs()); }

int64_t ToDeadline(int64_t timeout, int64_t now_ns) {
    if (timeout == kMax) return kMax;
    if (timeout < 0) {
        // Relative: -timeout units from now (INT64_MIN cannot be negated and counts as the most).
        const int64_t wait_ns = timeout == kMin ? kMax : UnitsToNs(-timeout);
        // A wait too long to represent is a wait without end.
        return SaturatingAdd(now_ns, wait_ns);
    }
    // Absolute wall-clock time since 1601, through the pair; may lie in the past. A time
    // before the steady clock's start is past for every wait: it becomes the start itself,
    // which keeps the order of times and leaves (deadline - now) in range.
    const ClockPair& pair = Pair();
    const int64_t distance = timeout - pair.wall_100ns;  // both are >= 0: cannot overflow
    return std::max<int64_t>(SaturatingAdd(pair.steady_ns, UnitsToNs(distance)), 0);
}

}  // namespace kernel
