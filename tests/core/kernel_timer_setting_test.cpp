// Setting a timer while threads wait on it: a timer counts from the moment it was set, so a
// waiter must find it however its own time-out falls around the setting, and a waiter asleep
// toward a later moment must wake for an earlier one. The late points hold the setting thread
// between reading that moment and queueing the expiry, and hold the timer thread.

#include <atomic>
#include <string>
#include <thread>

#include "tests/core/kernel_late_kit.h"

namespace {

using late::kUnitsPerMs;
using ObjectPtr = std::shared_ptr<kernel::Object>;
using ObjectList = std::vector<ObjectPtr>;

class TimerSetting : public ::testing::Test {
protected:
    static void SetUpTestSuite() { late::Boot(); }
    static void TearDownTestSuite() { late::Unhook(); }
    void TearDown() override { late::g_timer_thread_held = false; }
};

// A timer set for a due time already past comes when it is set. Two waiters on it with one
// absolute time-out, the timer set before that time-out and the setting thread held 30 units
// past it before the expiry is queued: the waiter that wakes at its time-out and the one late
// to wake both report the timer. Ten rounds, the timer first or second in the list.
TEST_F(TimerSetting, ATimerSetBeforeTheTimeOutIsReportedWhileItsExpiryIsQueued) {
    constexpr int kRounds = 10;
    constexpr int64_t kLeadsMs[] = {20, 200, 2000};
    int judged = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool timer_first = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round));
        for (const int64_t lead_ms : kLeadsMs) {
            auto timer = kt::Timer(true);
            const ObjectList objects = timer_first ? ObjectList{timer, kt::Event(false, false)}
                                                   : ObjectList{kt::Event(false, false), timer};
            const uint32_t expected = timer_first ? 0u : 1u;
            const int64_t time_out = kernel::Now100ns() + lead_ms * kUnitsPerMs;
            std::atomic<bool> set_done{false};
            std::atomic<int64_t> began_on_time{0}, began_late{0};
            late::Lateness on_time, late_to_wake;
            on_time.at_begin = [&] { began_on_time = kernel::Now100ns(); };
            late_to_wake.at_begin = [&] { began_late = kernel::Now100ns(); };
            late_to_wake.at_wake = [&] { late::Until([&] { return set_done.load(); }); };
            constexpr uint32_t kRunning = 0xFFFFFFFF;
            std::atomic<uint32_t> on_time_status{kRunning}, late_status{kRunning};
            auto run = [&](const late::Lateness& lateness, std::atomic<uint32_t>& status) {
                return kt::Spawn([&objects, time_out, held = &lateness, result = &status] {
                    late::t_lateness = held;
                    *result = kernel::Wait(objects, false, time_out, false);
                    late::t_lateness = nullptr;
                });
            };
            auto first = run(on_time, on_time_status);
            auto second = run(late_to_wake, late_status);
            // Both blocked, unless one timed out first on a slow host (not judged).
            ASSERT_TRUE(kt::Eventually([&] {
                return kt::WaiterCount(timer) >= 2 || on_time_status != kRunning ||
                       late_status != kRunning;
            }));
            if (kt::WaiterCount(timer) < 2) {
                set_done = true;
                kt::Join(first);
                kt::Join(second);
                continue;
            }
            std::atomic<int64_t> set_by{0};  // the setting read its moment before this
            late::Lateness setting;
            setting.at_set = [&] {
                set_by = kernel::Now100ns();
                late::SleepUntil(time_out + 30 * kUnitsPerMs);
            };
            std::thread setter([&] {
                late::t_lateness = &setting;
                kernel::SetTimer(timer, 0, 0, 0, nullptr, 0, 0);
                late::t_lateness = nullptr;
                set_done = true;
            });
            setter.join();
            kt::Join(first);
            kt::Join(second);
            kernel::CancelTimer(timer);
            // Judged when both waits began, and the timer was set, before the time-out.
            if (set_by == 0) ADD_FAILURE() << "SetTimer did not reach its late point";
            if (set_by >= time_out || began_on_time >= time_out || began_late >= time_out)
                continue;
            ++judged;
            EXPECT_EQ(on_time_status, expected) << "the waiter that woke at its time-out";
            EXPECT_EQ(late_status, expected) << "the waiter late to wake";
            break;
        }
    }
    if (judged < kRounds) GTEST_SKIP() << "judged " << judged << " of " << kRounds << " rounds";
}

// A timer set again for an earlier due time while its waiter sleeps toward the old one (an
// hour away), the timer thread held throughout: the waiter wakes at the new due time and
// expires the timer itself.
TEST_F(TimerSetting, AWaiterWakesForATimerSetAgainEarlier) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "notification" : "synchronization");
        auto timer = kt::Timer(manual);
        kernel::SetTimer(timer, kt::Ms(3600 * 1000), 0, 0, nullptr, 0, 0);
        late::g_timer_thread_held = true;
        std::atomic<bool> done{false};
        std::atomic<uint32_t> status{0xFFFFFFFF};
        auto waiter = kt::Spawn([&] {
            status = kernel::Wait({timer}, false, kernel::kNoTimeout, false);
            done = true;
        });
        kt::WaitForWaiters(timer, 1);
        kernel::SetTimer(timer, kt::Ms(10), 0, 0, nullptr, 0, 0);
        EXPECT_TRUE(late::Until([&] { return done.load(); }))
            << "the waiter slept on toward the old due time";
        late::g_timer_thread_held = false;
        kt::Join(waiter);
        EXPECT_EQ(status, 0u);
        kernel::CancelTimer(timer);
    }
}

}  // namespace
