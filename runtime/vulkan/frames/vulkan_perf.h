#pragma once
// The renderer's timers. They read the clock only while XBE_PERF is set; otherwise every time
// point is the zero one and a timer costs one flag test.

#include "core/gpu/records/perf_switch.h"

#include <atomic>
#include <chrono>

namespace gpu {

struct PerfClock {
    using time_point = std::chrono::steady_clock::time_point;
    static time_point now() {
        return diag::Perf() ? std::chrono::steady_clock::now() : time_point{};
    }
};

inline double PerfMs(PerfClock::time_point from, PerfClock::time_point to) {
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count()) /
           1'000'000;
}

// Adds the milliseconds between its construction and its end to a counter.
class PerfScope {
public:
    explicit PerfScope(std::atomic<double>* counter) : counter_(counter), start_(PerfClock::now()) {}
    ~PerfScope() { *counter_ += PerfMs(start_, PerfClock::now()); }
    PerfScope(const PerfScope&) = delete;
    PerfScope& operator=(const PerfScope&) = delete;

private:
    std::atomic<double>* counter_;
    PerfClock::time_point start_;
};

// Milliseconds since t; t becomes now.
inline double PerfLap(PerfClock::time_point& t) {
    const PerfClock::time_point now = PerfClock::now();
    const double ms = PerfMs(t, now);
    t = now;
    return ms;
}

}  // namespace gpu
