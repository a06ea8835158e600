// An alertable wait judges an APC by when it was queued, as it judges timers and the time-out:
// the outcome that came first is reported, however late the waiter looks or wakes and however
// late the timer thread expires. The late points hold the threads so that every case is late
// every time. Each case scales its times up (tenfold, then a hundredfold) when the host was too
// slow for the order it sets up; a case never judged is skipped.

#include <atomic>
#include <string>

#include "tests/core/kernel_late_kit.h"

namespace {

using kernel::kStatusTimeout;
using kernel::kStatusUserApc;
using late::kUnitsPerMs;
using ObjectPtr = std::shared_ptr<kernel::Object>;
using ObjectList = std::vector<ObjectPtr>;

constexpr int64_t kScales[] = {1, 10, 100};

constexpr uint32_t kRunning = 0xFFFFFFFF;

// One alertable wait-any on a guest thread of its own.
struct AlertableWait {
    late::Lateness lateness;
    std::atomic<uint32_t> status{kRunning};
    std::atomic<int> apcs_in_wait{-1};   // APCs the wait ran
    std::atomic<int> apcs_after{-1};     // APCs still queued after it, run by RunApcs
    std::shared_ptr<kernel::Thread> thread;

    void Start(const ObjectList& objects, int64_t timeout) {
        thread = kt::Spawn([this, objects, timeout] {
            late::t_lateness = &lateness;
            const int before = late::t_apcs_run;
            status = kernel::Wait(objects, false, timeout, true);
            apcs_in_wait = late::t_apcs_run - before;
            late::t_lateness = nullptr;
            kernel::RunApcs(kernel::Current());
            apcs_after = late::t_apcs_run - before - apcs_in_wait;
        });
    }
    // False when the thread has ended.
    bool Queue() { return kernel::QueueApc(thread, late::kCountingApc, 0, 0, 0); }
    // Whether the wait blocked on the object; false when it ended first, on a host too slow
    // for the case.
    bool BlocksOn(const ObjectPtr& object) {
        EXPECT_TRUE(kt::Eventually([&] { return kt::WaiterCount(object) >= 1 || status != kRunning; }));
        return status == kRunning;
    }
};

bool Disarmed(const ObjectPtr& timer) {
    std::lock_guard<std::mutex> hold(kernel::DispatchLock());
    return !timer->timer.armed;
}

class FirstComeApc : public ::testing::Test {
protected:
    static void SetUpTestSuite() { late::Boot(); }
    static void TearDownTestSuite() { late::Unhook(); }
    void TearDown() override { late::g_timer_thread_held = false; }
};

// A timer set again for an earlier due time while the waiter sleeps toward the old one, the
// timer thread held: an APC queued after the new due time comes after the timer, which is
// reported, and the wait runs no APC.
TEST_F(FirstComeApc, ATimerSetAgainEarlierComesBeforeALaterApc) {
    bool judged = false;
    for (const int64_t scale : kScales) {
        const int64_t unit = scale * kUnitsPerMs;
        auto timer = kt::Timer(false);
        const int64_t first_set = kernel::Now100ns();
        kernel::SetTimer(timer, -200 * unit, 0, 0, nullptr, 0, 0);
        late::g_timer_thread_held = true;
        AlertableWait wait;
        wait.Start({timer}, kernel::kNoTimeout);
        const bool blocked = wait.BlocksOn(timer);
        kernel::SetTimer(timer, -10 * unit, 0, 0, nullptr, 0, 0);
        const int64_t set_again = kernel::Now100ns();  // the timer comes by 10 units after this
        late::SleepUntil(set_again + 30 * unit);
        wait.Queue();  // the wait may have ended and its thread with it
        kt::Join(wait.thread);
        late::g_timer_thread_held = false;
        kernel::CancelTimer(timer);
        // Judged when the wait blocked and the timer was set again before its old due time.
        if (!blocked || set_again >= first_set + 200 * unit) continue;
        judged = true;
        EXPECT_EQ(wait.status, 0u);
        EXPECT_EQ(wait.apcs_in_wait, 0);
        break;
    }
    if (!judged) GTEST_SKIP() << "the timer was not set again before its old due time";
}

// The waiter is late to look: the timer came 30 units after the wait began and was signalled
// by the timer thread, an APC 20 units after that; the timer is reported.
TEST_F(FirstComeApc, ATimerThatCameWhileTheWaiterWasLateToLookBeatsALaterApc) {
    for (const bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "notification" : "synchronization");
        const int64_t unit = kUnitsPerMs;
        auto timer = kt::Timer(manual);
        std::atomic<bool> begun{false}, released{false};
        AlertableWait wait;
        wait.lateness.at_begin = [&] {
            begun = true;
            late::Until([&] { return released.load(); });
        };
        wait.Start({timer}, kt::kLong);
        ASSERT_TRUE(late::Until([&] { return begun.load(); }));
        kernel::SetTimer(timer, -30 * unit, 0, 0, nullptr, 0, 0);
        const int64_t comes_by = kernel::Now100ns() + 30 * unit;
        ASSERT_TRUE(kt::Eventually([&] { return kt::State(timer) > 0; }));
        late::SleepUntil(comes_by + 20 * unit);
        EXPECT_TRUE(wait.Queue());
        released = true;
        kt::Join(wait.thread);
        EXPECT_EQ(wait.status, 0u);
        EXPECT_EQ(wait.apcs_in_wait, 0);
        EXPECT_EQ(wait.apcs_after, 1);
    }
}

// The waiter read the clock and is held before it judges, the timer thread held too: the timer
// comes 20 units after the wait began, an APC 20 units after the timer. The APC's moment lies
// past the clock the waiter read, and the timer came before it, so the timer is reported and
// the APC stays queued.
TEST_F(FirstComeApc, ATimerThatCameAfterTheWaiterReadTheClockBeatsALaterApc) {
    bool judged = false;
    for (const int64_t scale : kScales) {
        const int64_t unit = scale * kUnitsPerMs;
        auto timer = kt::Timer(false);
        const int64_t start = kernel::Now100ns();
        kernel::SetTimer(timer, start + 20 * unit, 0, 0, nullptr, 0, 0);
        late::g_timer_thread_held = true;
        std::atomic<int64_t> looked{-1};
        std::atomic<bool> released{false};
        AlertableWait wait;
        wait.lateness.at_look = [&] {
            if (looked >= 0) return;  // held at its first look only
            looked = kernel::Now100ns();
            late::Until([&] { return released.load(); });
        };
        wait.Start({timer}, kernel::kNoTimeout);
        ASSERT_TRUE(late::Until([&] { return looked >= 0; }));
        late::SleepUntil(start + 40 * unit);
        EXPECT_TRUE(wait.Queue());
        // The timer thread stays held until the wait has ended: the waiter expires the timer
        // itself, or the timer would be signalled before the waiter judges.
        released = true;
        kt::Join(wait.thread);
        late::g_timer_thread_held = false;
        kernel::CancelTimer(timer);
        // Judged when the waiter read the clock before the timer's due time.
        if (looked >= start + 20 * unit) continue;
        judged = true;
        EXPECT_EQ(wait.status, 0u);
        EXPECT_EQ(wait.apcs_in_wait, 0);
        EXPECT_EQ(wait.apcs_after, 1);
        break;
    }
    if (!judged) GTEST_SKIP() << "the waiter did not read the clock before the timer's due time";
}

// The waiter is late to wake from its time-out: an APC queued 10 units after the time-out came
// after it, so the time-out is reported and the APC stays queued, whatever the wait is on.
TEST_F(FirstComeApc, AnApcAfterTheTimeOutLosesToItHoweverLateTheWaiterWakes) {
    struct Case {
        const char* name;
        std::function<ObjectList()> objects;
    };
    const Case cases[] = {
        {"nothing (a delay)", [] { return ObjectList{}; }},
        {"an event never signalled", [] { return ObjectList{kt::Event(false, false)}; }},
        {"a timer due much later", [] {
             auto timer = kt::Timer(false);
             kernel::SetTimer(timer, kt::Ms(3600 * 1000), 0, 0, nullptr, 0, 0);
             return ObjectList{timer};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t unit = kUnitsPerMs;
        std::atomic<int64_t> began{0};
        std::atomic<bool> woke{false}, released{false};
        AlertableWait wait;
        wait.lateness.at_begin = [&] { began = kernel::Now100ns(); };
        wait.lateness.at_wake = [&] {
            woke = true;
            late::Until([&] { return released.load(); });
        };
        const ObjectList objects = c.objects();
        wait.Start(objects, -20 * unit);
        ASSERT_TRUE(late::Until([&] { return woke.load(); }));
        // The time-out lies at most 20 units after the start the hook saw.
        late::SleepUntil(began + 30 * unit);
        EXPECT_TRUE(wait.Queue());
        released = true;
        kt::Join(wait.thread);
        EXPECT_EQ(wait.status, kStatusTimeout);
        EXPECT_EQ(wait.apcs_in_wait, 0);
        EXPECT_EQ(wait.apcs_after, 1);
        for (const auto& object : objects)
            if (object->kind == kernel::kKindTimer) kernel::CancelTimer(object);
    }
}

// An APC queued 25 units after the timer was first set, the timer set again (before its old due
// time) for 40 units after that first setting, the waiter late to wake from its sleep toward
// the old 15: the APC came first, so it is reported, and the timer is left signalled.
TEST_F(FirstComeApc, AnApcBeforeATimerSetAgainLaterWinsThoughTheTimerIsSignalledFirst) {
    bool judged = false;
    for (const int64_t scale : kScales) {
        const int64_t unit = scale * kUnitsPerMs;
        auto timer = kt::Timer(true);
        const int64_t start = kernel::Now100ns();
        kernel::SetTimer(timer, start + 15 * unit, 0, 0, nullptr, 0, 0);
        std::atomic<bool> woke{false}, released{false};
        AlertableWait wait;
        wait.lateness.at_wake = [&] {
            woke = true;
            late::Until([&] { return released.load(); });
        };
        wait.Start({timer}, kernel::kNoTimeout);
        const bool blocked = wait.BlocksOn(timer);
        kernel::SetTimer(timer, start + 40 * unit, 0, 0, nullptr, 0, 0);
        const int64_t set_again = kernel::Now100ns();
        // Judged when the wait blocked and the second setting came before the old due time
        // (then nothing but its sleep's end wakes the waiter until the new due time).
        if (!blocked || set_again >= start + 15 * unit) {
            released = true;
            kt::Join(wait.thread);
            kernel::CancelTimer(timer);
            continue;
        }
        ASSERT_TRUE(late::Until([&] { return woke || wait.status != kRunning; }));
        late::SleepUntil(start + 25 * unit);
        EXPECT_TRUE(wait.Queue());
        const int64_t queued = kernel::Now100ns();
        // The timer thread signals the timer while the waiter is held.
        ASSERT_TRUE(kt::Eventually([&] { return Disarmed(timer); }));
        released = true;
        kt::Join(wait.thread);
        const int32_t state = kt::State(timer);
        kernel::CancelTimer(timer);
        // Judged when the APC came before the new due time.
        if (queued >= start + 40 * unit) continue;
        judged = true;
        EXPECT_EQ(wait.status, kStatusUserApc);
        EXPECT_EQ(wait.apcs_in_wait, 1);
        EXPECT_EQ(state, 1) << "the APC's wait took the timer";
        break;
    }
    if (!judged) GTEST_SKIP() << "the host was too slow for the order of the case";
}

// An APC queued before the wait begins comes before anything the wait finds, a timer signalled
// before it included; one queued to a wait that is not alertable waits for the next one.
TEST_F(FirstComeApc, AnApcQueuedBeforeTheWaitIsReportedFirst) {
    auto timer = kt::Timer(true);
    kernel::SetTimer(timer, 0, 0, 0, nullptr, 0, 0);  // a due time long past
    ASSERT_TRUE(kt::Eventually([&] { return kt::State(timer) > 0; }));
    std::atomic<uint32_t> alertable{0}, plain{0};
    std::atomic<int> ran{-1};
    kt::Join(kt::Spawn([&] {
        kernel::QueueApc(kernel::CurrentRef(), late::kCountingApc, 0, 0, 0);
        plain = kernel::Wait({timer}, false, kt::kLong, false);
        alertable = kernel::Wait({timer}, false, kt::kLong, true);
        ran = late::t_apcs_run;
        late::t_apcs_run = 0;
    }));
    EXPECT_EQ(plain, 0u);
    EXPECT_EQ(alertable, kStatusUserApc);
    EXPECT_EQ(ran, 1);
}

}  // namespace
