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

}  // namespace

int64_t Now100ns() {
    const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since_1970.count() / 100 + kEpochDelta;
}

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t ToDeadline(int64_t timeout) {
    if (timeout == kMax) return kMax;
    const int64_t now = SteadyNs();
    int64_t wait_ns;
    if (timeout < 0) {
        // Relative: -timeout units from now (INT64_MIN cannot be negated and counts as the most).
        wait_ns = timeout == kMin ? kMax : UnitsToNs(-timeout);
    } else {
        // Absolute wall-clock time since 1601: the distance from now, which may be negative.
        const int64_t distance = timeout - Now100ns();  // both are >= 0: cannot overflow
        wait_ns = UnitsToNs(distance);
    }
    // A wait too long to represent is a wait without end.
    return SaturatingAdd(now, wait_ns);
}

}  // namespace kernel
