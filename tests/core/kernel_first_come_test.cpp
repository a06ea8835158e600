// Which outcome of a wait came first when a thread is late: the waiter slow to begin or to
// wake, the timer thread slow to expire. The kernel core's late points hold a thread back, so
// every case is late every time instead of when the host happens to be slow. Times are guest
// times: equal, or 100 ns (one unit) apart.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "core/kernel/objects/late_hook.h"
#include "tests/core/kernel_test_kit.h"

namespace {

using kernel::kStatusTimeout;
using kernel::Wait;
using kernel::detail::LatePoint;
using ObjectPtr = std::shared_ptr<kernel::Object>;
using ObjectList = std::vector<ObjectPtr>;

constexpr int64_t kUnitsPerMs = 10000;  // guest 100 ns units

// What the late points do on the thread that runs a held wait.
struct Lateness {
    std::function<void()> at_begin;  // the wait fixed its start and deadline
    std::function<void()> at_wake;   // the blocked waiter's sleep ran out
};

thread_local const Lateness* t_lateness = nullptr;
std::atomic<bool> g_timer_thread_held{false};

void Hook(LatePoint point) {
    switch (point) {
    case LatePoint::kTimerThreadWoke:
        // Let go after the generous bound at the latest, so a failing case cannot stall others.
        kt::Eventually([] { return !g_timer_thread_held.load(); });
        return;
    case LatePoint::kWaitBegun:
        if (t_lateness && t_lateness->at_begin) t_lateness->at_begin();
        return;
    case LatePoint::kWaiterWoke:
        if (t_lateness && t_lateness->at_wake) t_lateness->at_wake();
        return;
    case LatePoint::kWaiterLooks:
    case LatePoint::kTimerSetNotQueued:
        return;
    }
}

// Holds the thread back until the condition holds (the bound only catches a hang).
void HoldUntil(const std::function<bool()>& condition) { EXPECT_TRUE(kt::Eventually(condition)); }

bool GuestTimePassed(int64_t time) { return kernel::Now100ns() > time + kUnitsPerMs; }

bool Signalled(const ObjectPtr& object) { return kt::State(object) > 0; }

class FirstCome : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kt::Boot();
        kernel::detail::SetLateHook(Hook);
    }
    static void TearDownTestSuite() { kernel::detail::SetLateHook(nullptr); }
    void TearDown() override { g_timer_thread_held = false; }

    // Runs the wait (wait-any) on a guest thread whose late points do what lateness says.
    static uint32_t HeldWait(const ObjectList& objects, int64_t timeout, const Lateness& lateness) {
        uint32_t status = 0xFFFFFFFF;
        kt::Join(kt::Spawn([&] {
            t_lateness = &lateness;
            status = Wait(objects, false, timeout, false);
            t_lateness = nullptr;
        }));
        return status;
    }
};

// The cases below whose answer depends on the wait having begun before its first due time or
// time-out give that time a lead; a host too slow to begin the wait within it (seen by the
// wait's own start) gets a tenfold lead, and after three such tries the case is not judged.
constexpr int64_t kLeadsMs[] = {20, 200, 2000};

// A timer and a time-out at the same guest time, or the timer 100 ns earlier: the timer is
// reported, whether the times are absolute or relative, however late the waiter wakes. Each
// pair is converted on its own, so it is tried a few times.
TEST_F(FirstCome, ATimerDueWithTheTimeOutOrJustBeforeIsReported) {
    constexpr int kTries = 12;
    constexpr int64_t kLead = 2 * kUnitsPerMs;
    struct Case {
        const char* name;
        bool absolute;
        int64_t timer_earlier;  // units the timer is due before the time-out
    };
    const Case cases[] = {
        {"absolute, equal", true, 0},
        {"absolute, timer 100 ns earlier", true, 1},
        {"relative, equal (the timer set first)", false, 0},
        {"relative, timer 100 ns earlier", false, 1},
    };
    for (const Case& c : cases) {
        for (const bool manual : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (manual ? ", notification" : ", synchronization"));
            int wrong = 0;
            for (int i = 0; i < kTries; ++i) {
                auto timer = kt::Timer(manual);
                int64_t time_out, last_due;
                if (c.absolute) {
                    time_out = kernel::Now100ns() + kLead;
                    kernel::SetTimer(timer, time_out - c.timer_earlier, 0, 0, nullptr, 0, 0);
                    last_due = time_out;
                } else {
                    kernel::SetTimer(timer, -(kLead - c.timer_earlier), 0, 0, nullptr, 0, 0);
                    time_out = -kLead;
                    last_due = kernel::Now100ns() + kLead;  // the wait begins after this
                }
                Lateness late;
                late.at_wake = [&] { HoldUntil([&] { return GuestTimePassed(last_due); }); };
                wrong += HeldWait({timer}, time_out, late) != kernel::kStatusWait0;
                kernel::CancelTimer(timer);
            }
            EXPECT_EQ(wrong, 0) << "of " << kTries;
        }
    }
}

// A time-out 100 ns before a timer: the time-out is reported even when the timer thread has
// signalled the timer before the late waiter looks, and the wait leaves the timer signalled.
TEST_F(FirstCome, ATimeOutBeforeATimerIsReportedHoweverLateTheWaiter) {
    struct Case {
        const char* name;
        bool absolute;
        bool late_start;  // held as the wait begins (else held when its sleep runs out)
    };
    const Case cases[] = {
        {"absolute, late start", true, true},
        {"relative, late start", false, true},
        {"absolute, late wake", true, false},
        {"relative, late wake", false, false},
    };
    bool judged_all = true;
    for (const Case& c : cases) {
        for (const bool manual : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (manual ? ", notification" : ", synchronization"));
            bool judged = false;
            for (const int64_t lead_ms : kLeadsMs) {
                const int64_t lead = lead_ms * kUnitsPerMs;
                auto timer = kt::Timer(manual);
                int64_t time_out, began = 0;
                Lateness late;
                if (c.absolute) {
                    // Both times are fixed before the wait: the timer is due one unit after it.
                    time_out = kernel::Now100ns() + lead;
                    kernel::SetTimer(timer, time_out + 1, 0, 0, nullptr, 0, 0);
                    late.at_begin = [&] { began = kernel::Now100ns(); };
                } else {
                    // The timer is set once the wait has begun, for one unit more than the
                    // wait's own time-out: it is due after it, whatever the delays.
                    time_out = -lead;
                    late.at_begin = [&] {
                        kernel::SetTimer(timer, -(lead + 1), 0, 0, nullptr, 0, 0);
                    };
                }
                const std::function<void()> set_up = late.at_begin;
                auto hold = [&] { HoldUntil([&] { return Signalled(timer); }); };
                if (c.late_start) {
                    late.at_begin = [&, set_up] { set_up(); hold(); };
                } else {
                    late.at_wake = hold;
                }
                const uint32_t status = HeldWait({timer}, time_out, late);
                kernel::CancelTimer(timer);
                if (c.absolute && began >= time_out) continue;  // began after its time-out
                judged = true;
                EXPECT_EQ(status, kStatusTimeout);
                EXPECT_EQ(kt::State(timer), 1) << "the time-out took the timer";
                break;
            }
            judged_all &= judged;
        }
    }
    if (!judged_all) GTEST_SKIP() << "a wait did not begin before its time-out";
}

// Two timers due 100 ns apart in one wait: the one due first is reported, in either list
// order, however late the waiter and the timer thread are and whoever expires the timers.
TEST_F(FirstCome, AWaitOnTwoTimersReportsTheOneDueFirst) {
    enum class Late {
        kStart,               // the waiter begins after both are signalled
        kWakeAlone,           // the waiter wakes after both are due; the timer thread later
        kWakeBehindAnother,   // as kWakeAlone, after a waiter on the later timer alone woke
    };
    struct Case {
        const char* name;
        bool absolute;
        Late late;
    };
    const Case cases[] = {
        {"absolute, late start", true, Late::kStart},
        {"relative, late start", false, Late::kStart},
        {"absolute, late wake", true, Late::kWakeAlone},
        {"relative, late wake", false, Late::kWakeAlone},
        {"absolute, late wake behind a waiter on the later timer", true, Late::kWakeBehindAnother},
        {"relative, late wake behind a waiter on the later timer", false, Late::kWakeBehindAnother},
    };
    bool judged_all = true;
    for (const Case& c : cases) {
        for (const bool first_listed : {false, true}) {
            for (const bool manual : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (first_listed ? ", due first listed first"
                                                                 : ", due first listed last") +
                             (manual ? ", notification" : ", synchronization"));
                bool judged = false;
                for (const int64_t lead_ms : kLeadsMs) {
                    const int64_t lead = lead_ms * kUnitsPerMs;
                    auto first = kt::Timer(manual), second = kt::Timer(manual);
                    int64_t first_due, second_due;  // guest times; relative ones as set
                    if (c.absolute) {
                        first_due = kernel::Now100ns() + lead;
                        second_due = first_due + 1;
                        kernel::SetTimer(first, first_due, 0, 0, nullptr, 0, 0);
                        kernel::SetTimer(second, second_due, 0, 0, nullptr, 0, 0);
                    } else {
                        // Set one after the other for one unit more: due at least a unit later.
                        first_due = kernel::Now100ns() + lead;
                        kernel::SetTimer(first, -lead, 0, 0, nullptr, 0, 0);
                        kernel::SetTimer(second, -(lead + 1), 0, 0, nullptr, 0, 0);
                        second_due = kernel::Now100ns() + lead + 1;
                    }
                    const ObjectList objects = first_listed ? ObjectList{first, second}
                                                            : ObjectList{second, first};
                    int64_t began = 0;
                    Lateness late;
                    std::atomic<bool> other_done{false};
                    std::shared_ptr<kernel::Thread> other;
                    uint32_t other_status = 0xFFFFFFFF;
                    if (c.late == Late::kStart) {
                        late.at_begin = [&] {
                            began = kernel::Now100ns();
                            HoldUntil([&] { return Signalled(first) && Signalled(second); });
                        };
                    } else {
                        g_timer_thread_held = true;
                        late.at_begin = [&] { began = kernel::Now100ns(); };
                        late.at_wake = [&] {
                            HoldUntil([&] { return GuestTimePassed(second_due); });
                            if (c.late == Late::kWakeBehindAnother)
                                HoldUntil([&] { return other_done.load(); });
                        };
                    }
                    uint32_t status = 0xFFFFFFFF;
                    std::atomic<bool> waiter_done{false};
                    auto waiter = kt::Spawn([&] {
                        t_lateness = &late;
                        status = Wait(objects, false, kt::kLong, false);
                        t_lateness = nullptr;
                        waiter_done = true;
                    });
                    bool blocked = true;
                    if (c.late == Late::kWakeBehindAnother) {
                        // Queued on the later timer before the other waiter. A waiter that
                        // began so late that it never blocked may have taken the later timer
                        // (both were due when it began): that try is not judged.
                        EXPECT_TRUE(kt::Eventually(
                            [&] { return kt::WaiterCount(second) >= 1 || waiter_done; }));
                        blocked = !waiter_done;
                    }
                    if (c.late == Late::kWakeBehindAnother && blocked) {
                        other = kt::Spawn([&] {
                            other_status = Wait({second}, false, kt::kLong, false);
                            other_done = true;
                        });
                        kt::Join(other);
                    }
                    kt::Join(waiter);
                    g_timer_thread_held = false;
                    kernel::CancelTimer(first);
                    kernel::CancelTimer(second);
                    if (began >= first_due || !blocked) continue;  // began too late
                    judged = true;
                    EXPECT_EQ(status, first_listed ? 0u : 1u);
                    if (c.late == Late::kWakeBehindAnother) EXPECT_EQ(other_status, 0u);
                    break;
                }
                judged_all &= judged;
            }
        }
    }
    if (!judged_all) GTEST_SKIP() << "a wait did not begin before its first due time";
}

// An object without a due time (an event) that was signalled before the wait began came
// before a timer that came due while the waiter was late to look: the event is reported and
// the timer left signalled. When neither kind came during the wait, the first listed of the
// signalled objects is reported, as always.
TEST_F(FirstCome, AnEventSignalledBeforeTheWaitComesBeforeATimerDueDuringIt) {
    bool judged = false;
    for (const int64_t lead_ms : kLeadsMs) {
        const int64_t lead = lead_ms * kUnitsPerMs;
        auto timer = kt::Timer(true);
        auto event = kt::Event(false, true);
        const int64_t due = kernel::Now100ns() + lead;
        kernel::SetTimer(timer, due, 0, 0, nullptr, 0, 0);
        int64_t began = 0;
        Lateness late;
        late.at_begin = [&] {
            began = kernel::Now100ns();
            HoldUntil([&] { return Signalled(timer); });
        };
        const uint32_t status = HeldWait({timer, event}, kt::kLong, late);
        kernel::CancelTimer(timer);
        if (began >= due) continue;
        judged = true;
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(kt::State(event), 0);
        EXPECT_EQ(kt::State(timer), 1);
        break;
    }
    // Both signalled before the wait: the first listed.
    auto timer = kt::Timer(true);
    kernel::SetTimer(timer, kernel::Now100ns() - 1, 0, 0, nullptr, 0, 0);
    ASSERT_EQ(Wait({timer}, false, kt::kLong, false), 0u);
    EXPECT_EQ(Wait({timer, kt::Event(false, true)}, false, 0, false), 0u);
    EXPECT_EQ(Wait({kt::Event(false, true), timer}, false, 0, false), 0u);
    if (!judged) GTEST_SKIP() << "the wait did not begin before the timer's due time";
}

// A timer armed after a wait's time-out had passed, for a due time already past when it was
// set, came after the time-out: a waiter late to settle reports the time-out and leaves the
// timer signalled. The timer counts as signalled from the moment it was set, not from its due
// time. The waiter is held at its wake-up until the timer thread has signalled the timer.
TEST_F(FirstCome, ATimerSetAfterTheTimeOutWithAPastDueTimeComesAfterIt) {
    constexpr int64_t kSetAfter = 10 * kUnitsPerMs;  // the timer is set this long after the time-out
    struct Case {
        const char* name;
        bool absolute_time_out;
        bool due_at_zero;  // due at guest time 0, else one unit before the time-out
    };
    const Case cases[] = {
        {"absolute time-out, due at 0", true, true},
        {"absolute time-out, due a unit before it", true, false},
        {"relative time-out, due at 0", false, true},
        {"relative time-out, due a unit before it", false, false},
    };
    bool judged_all = true;
    for (const Case& c : cases) {
        for (const bool manual : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (manual ? ", notification" : ", synchronization"));
            bool judged = false;
            for (const int64_t lead_ms : kLeadsMs) {
                const int64_t lead = lead_ms * kUnitsPerMs;
                auto timer = kt::Timer(manual);
                // The time-out as a guest time: a relative one lies between what it would be
                // had the wait begun now and what it is as seen from the wait's start.
                const int64_t earliest_time_out = kernel::Now100ns() + lead;
                const int64_t time_out = c.absolute_time_out ? earliest_time_out : -lead;
                std::atomic<int64_t> latest_time_out{c.absolute_time_out ? time_out : 0};
                int64_t began = 0;
                Lateness late;
                late.at_begin = [&] {
                    began = kernel::Now100ns();
                    if (!c.absolute_time_out) latest_time_out = began + lead;
                };
                // Until the timer thread has expired the timer (it disarms a timer without a
                // period), whatever it then did with it.
                std::atomic<bool> set{false};
                late.at_wake = [&] {
                    HoldUntil([&] {
                        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
                        return set && !timer->timer.armed;
                    });
                };
                std::atomic<bool> done{false};
                std::thread setter([&] {
                    // Ten milliseconds past the time-out (the wait fixed it no later than
                    // this thread reads its start), unless the waiter gave up meanwhile.
                    kt::Eventually([&] {
                        return done || (latest_time_out != 0 &&
                                        GuestTimePassed(latest_time_out + kSetAfter));
                    });
                    const int64_t due = c.due_at_zero ? 0 : earliest_time_out - 1;
                    kernel::SetTimer(timer, due, 0, 0, nullptr, 0, 0);
                    set = true;
                });
                const uint32_t status = HeldWait({timer}, time_out, late);
                done = true;
                setter.join();
                // A wait begun after its time-out takes what is signalled when it begins.
                if (began >= earliest_time_out) {
                    kernel::CancelTimer(timer);
                    continue;
                }
                judged = true;
                EXPECT_EQ(status, kStatusTimeout);
                EXPECT_TRUE(kt::Eventually([&] { return Signalled(timer); }));
                EXPECT_EQ(kt::State(timer), 1) << "the time-out took the timer";
                kernel::CancelTimer(timer);
                break;
            }
            judged_all &= judged;
        }
    }
    if (!judged_all) GTEST_SKIP() << "a wait did not begin before its time-out";
}

// A wait on two timers, one due in 20 ms, the other unarmed until 10 ms after that and then
// set for a due time already past: the one that came due first is reported, in either list
// order, whoever expires the two timers once both are queued.
TEST_F(FirstCome, ATimerArmedAfterAnotherCameDueComesAfterIt) {
    constexpr int64_t kSetAfter = 10 * kUnitsPerMs;
    enum class Expirer { kWaiter, kTimerThread };
    struct Case {
        const char* name;
        bool absolute;  // the timer due first is set for an absolute time, else a relative one
        Expirer expirer;
    };
    const Case cases[] = {
        {"absolute, the waiter expires", true, Expirer::kWaiter},
        {"relative, the waiter expires", false, Expirer::kWaiter},
        {"absolute, the timer thread expires", true, Expirer::kTimerThread},
        {"relative, the timer thread expires", false, Expirer::kTimerThread},
    };
    bool judged_all = true;
    for (const Case& c : cases) {
        for (const bool due_listed_first : {false, true}) {
            for (const bool manual : {false, true}) {
                SCOPED_TRACE(std::string(c.name) +
                             (due_listed_first ? ", due first listed first"
                                               : ", due first listed last") +
                             (manual ? ", notification" : ", synchronization"));
                bool judged = false;
                for (const int64_t lead_ms : kLeadsMs) {
                    const int64_t lead = lead_ms * kUnitsPerMs;
                    auto due_first = kt::Timer(manual), armed_late = kt::Timer(manual);
                    const ObjectList objects = due_listed_first
                                                   ? ObjectList{due_first, armed_late}
                                                   : ObjectList{armed_late, due_first};
                    // Neither timer is expired until the late one has been set.
                    g_timer_thread_held = true;
                    int64_t due;
                    if (c.absolute) {
                        due = kernel::Now100ns() + lead;
                        kernel::SetTimer(due_first, due, 0, 0, nullptr, 0, 0);
                    } else {
                        kernel::SetTimer(due_first, -lead, 0, 0, nullptr, 0, 0);
                        due = kernel::Now100ns() + lead;  // no earlier than it was set for
                    }
                    std::atomic<bool> late_set{false};
                    std::atomic<int64_t> set_time{0};
                    int64_t began = 0;
                    Lateness late;
                    late.at_begin = [&] { began = kernel::Now100ns(); };
                    late.at_wake = [&] {
                        HoldUntil([&] { return late_set.load(); });
                        if (c.expirer == Expirer::kTimerThread) {
                            g_timer_thread_held = false;
                            // Until it has expired both (it disarms timers without a period).
                            HoldUntil([&] {
                                std::lock_guard<std::mutex> hold(kernel::DispatchLock());
                                return !due_first->timer.armed && !armed_late->timer.armed;
                            });
                        }
                    };
                    std::thread setter([&] {
                        kt::Eventually([&] { return GuestTimePassed(due + kSetAfter); });
                        set_time = kernel::Now100ns();
                        kernel::SetTimer(armed_late, 0, 0, 0, nullptr, 0, 0);
                        late_set = true;
                    });
                    const uint32_t status = HeldWait(objects, kt::kLong, late);
                    setter.join();
                    g_timer_thread_held = false;
                    kernel::CancelTimer(due_first);
                    kernel::CancelTimer(armed_late);
                    // A wait begun once both were signalled takes the first listed.
                    if (began >= set_time) continue;
                    judged = true;
                    EXPECT_EQ(status, due_listed_first ? 0u : 1u);
                    break;
                }
                judged_all &= judged;
            }
        }
    }
    if (!judged_all) GTEST_SKIP() << "a wait did not begin before the late timer was set";
}

// Many waiters on shared notification timers due 100 ns apart, with time-outs among them: each
// wait reports the timer of its set that was due first, or its time-out when that came
// earlier (a tie goes to the timer), while the waiters and the timer thread race to expire
// the timers. A wait that began after its first due time or time-out is not judged.
TEST_F(FirstCome, RacingWaitersEachReportWhatCameFirst) {
    constexpr int kWaiters = 4;
    constexpr int kRounds = 40;
    constexpr int kTimers = 4;
    constexpr int64_t kLead = 10 * kUnitsPerMs;
    struct Plan {
        std::vector<int> listed;  // timer numbers in list order
        int64_t time_out = 0;     // units after the round's base time
        uint32_t expected = 0;
    };
    std::vector<ObjectPtr> timers;
    for (int i = 0; i < kTimers; ++i) timers.push_back(kt::Timer(true));
    int64_t base = 0;
    std::vector<int64_t> offsets(kTimers);  // due time of each timer, units after base
    std::vector<Plan> plans(kWaiters);
    std::atomic<int> wrong{0}, judged{0};
    std::barrier start(kWaiters + 1), end(kWaiters + 1);
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w) {
        waiters.emplace_back([&, w] {
            for (;;) {
                start.arrive_and_wait();
                if (stop) return;
                const Plan& plan = plans[size_t(w)];
                ObjectList objects;
                int64_t first = plan.time_out;
                for (const int t : plan.listed) {
                    objects.push_back(timers[size_t(t)]);
                    first = std::min(first, offsets[size_t(t)]);
                }
                int64_t began = 0;
                Lateness late;
                late.at_begin = [&] { began = kernel::Now100ns(); };
                t_lateness = &late;
                const uint32_t status = Wait(objects, false, base + plan.time_out, false);
                t_lateness = nullptr;
                if (began < base + first) {
                    judged++;
                    wrong += status != plan.expected;
                }
                end.arrive_and_wait();
            }
        });
    }
    std::mt19937 random(7);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<int64_t> order(kTimers);
        for (int i = 0; i < kTimers; ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (int i = 0; i < kTimers; ++i) offsets[size_t(i)] = order[size_t(i)];
        for (Plan& plan : plans) {
            plan.listed.clear();
            for (int t = 0; t < kTimers; ++t)
                if (random() % 2) plan.listed.push_back(t);
            if (plan.listed.empty()) plan.listed.push_back(int(random() % kTimers));
            std::shuffle(plan.listed.begin(), plan.listed.end(), random);
            plan.time_out = int64_t(random() % (kTimers + 1)) - 1;  // -1 .. kTimers units
            plan.expected = kStatusTimeout;
            int64_t best = plan.time_out;
            for (size_t i = 0; i < plan.listed.size(); ++i) {
                const int64_t due = offsets[size_t(plan.listed[i])];
                if (due <= best) {
                    best = due;
                    plan.expected = uint32_t(i);
                }
            }
        }
        base = kernel::Now100ns() + kLead;
        for (int i = 0; i < kTimers; ++i)
            kernel::SetTimer(timers[size_t(i)], base + offsets[size_t(i)], 0, 0, nullptr, 0, 0);
        start.arrive_and_wait();
        end.arrive_and_wait();
        for (const auto& timer : timers) kernel::CancelTimer(timer);
    }
    stop = true;
    start.arrive_and_wait();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << judged.load() << " judged waits";
    if (judged == 0) GTEST_SKIP() << "no wait began before its first due time";
}

}  // namespace
