#pragma once
// Shared by the kernel tests that make threads late at will through the kernel core's late
// points: a waiter held as its wait begins or as its sleep runs out, the timer thread held
// before it expires, a thread that sets a timer held before its expiry is queued. Also an APC
// routine that counts, per thread, the APCs that ran.

#include <atomic>
#include <functional>
#include <thread>

#include "core/kernel/objects/late_hook.h"
#include "tests/core/kernel_test_kit.h"

namespace late {

using kernel::detail::LatePoint;

constexpr int64_t kUnitsPerMs = 10000;  // guest 100 ns units
constexpr uint32_t kCountingApc = 0x00100700;

// What the late points do on the thread that reaches them (each may be empty).
struct Lateness {
    std::function<void()> at_begin;  // the wait fixed its start and deadline
    std::function<void()> at_wake;   // the blocked waiter's sleep ran out
    std::function<void()> at_look;   // the waiter read the clock, before it judges under the lock
    // SetTimer is about to queue the expiry; it may hold the dispatcher lock here, so this must
    // not call into the kernel core.
    std::function<void()> at_set;
};

inline thread_local const Lateness* t_lateness = nullptr;
inline thread_local int t_apcs_run = 0;
inline std::atomic<bool> g_timer_thread_held{false};

// Polls until the condition holds, without calling into the kernel core; false after the
// generous bound (which only catches a hang).
inline bool Until(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline void Hook(LatePoint point) {
    const Lateness* lateness = t_lateness;
    switch (point) {
    case LatePoint::kTimerThreadWoke:
        Until([] { return !g_timer_thread_held.load(); });
        return;
    case LatePoint::kWaitBegun:
        if (lateness && lateness->at_begin) lateness->at_begin();
        return;
    case LatePoint::kWaiterWoke:
        if (lateness && lateness->at_wake) lateness->at_wake();
        return;
    case LatePoint::kWaiterLooks:
        if (lateness && lateness->at_look) lateness->at_look();
        return;
    case LatePoint::kTimerSetNotQueued:
        if (lateness && lateness->at_set) lateness->at_set();
        return;
    }
}

inline void CountingApc(X86Context& context, uint8_t*) {
    t_apcs_run++;
    kernel::ReturnStdcall(context, 0, 3);
}

// Boots the kernel core for the suite and sets the hook (undone by Unhook).
inline void Boot() {
    kt::Boot();
    dispatch::Register(kCountingApc, CountingApc);
    kernel::detail::SetLateHook(Hook);
}
inline void Unhook() {
    kernel::detail::SetLateHook(nullptr);
    g_timer_thread_held = false;
}

// Whether guest time has passed the time by at least a unit.
inline bool Passed(int64_t time) { return kernel::Now100ns() > time; }
inline void SleepUntil(int64_t time) { Until([&] { return Passed(time); }); }

}  // namespace late
