// Randomised waits against an oracle of their own: single, any and all waits on timers
// (relative, absolute and past due times, periodic ones, cancelled or set again earlier or
// later during the wait) with relative, absolute, past or no time-outs and APCs queued before
// or during the wait, each run with the waiter late to look, late to wake, late to judge what
// it found after it read the clock (the timer thread held too), the timer thread held, or
// nothing held. The test records the moment of everything it does (an interval of
// guest time around each call) and computes from those alone which outcome came first; a case
// whose recorded moments leave the answer open is not judged. The late points hold the
// threads until everything planned has happened, so lateness never depends on the host.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "tests/core/kernel_late_kit.h"

namespace {

using late::kUnitsPerMs;
using ObjectPtr = std::shared_ptr<kernel::Object>;
using ObjectList = std::vector<ObjectPtr>;

constexpr int64_t kTickMs = 3;
constexpr int64_t kTick = kTickMs * kUnitsPerMs;
constexpr int64_t kNever = INT64_MAX / 4;
// Recorded moments are compared with this much room for the rounding of guest time.
constexpr int64_t kMargin = 2;

enum class Late { kNone, kToLook, kToWake, kTimerThread, kToJudge };
constexpr int kLatenesses = 5;
const char* const kLateNames[] = {"nothing held", "waiter late to look", "waiter late to wake",
                                  "timer thread held",
                                  "waiter late to judge, timer thread held"};

// A due time: relative to the setting, or absolute (ticks after the case's base time; a
// negative count or kLongPast is a due time already past when set).
enum class Due { kNone, kRelative, kAbsolute };
constexpr int64_t kLongPast = INT64_MIN;  // guest time 1, the beginning of the guest clock

struct Setting {
    Due due = Due::kNone;
    int64_t ticks = 0;
    uint32_t period_ms = 0;
};

enum class Change { kNone, kCancel, kSetAgain };

struct TimerPlan {
    bool manual = false;
    Setting first;           // before the wait
    Change change = Change::kNone;
    int64_t change_tick = 0;  // when, in ticks after the base time
    Setting again;
};

enum class TimeOut { kNone, kRelative, kAbsolute };
enum class ApcPlan { kNone, kBefore, kDuring };

struct Plan {
    std::vector<TimerPlan> timers;
    bool all = false;
    TimeOut time_out = TimeOut::kNone;
    int64_t time_out_ticks = 0;
    ApcPlan apc = ApcPlan::kNone;
    int64_t apc_tick = 0;
    Late late = Late::kNone;
};

struct Interval {
    int64_t lo = kNever, hi = kNever;
};

// What the case recorded: guest-time intervals around each call.
struct Record {
    int64_t base = 0;
    Interval begun;  // from just before the wait to its begin point
    std::vector<Interval> first_set, change;
    Interval apc;
    uint32_t status = 0xFFFFFFFF;
    int apcs_in_wait = -1;
};

int64_t Pick(std::mt19937& random, int64_t lo, int64_t hi) {
    return lo + int64_t(random() % uint32_t(hi - lo + 1));
}

Setting RandomSetting(std::mt19937& random, bool allow_past) {
    Setting setting;
    const int kind = int(random() % (allow_past ? 5 : 4));
    if (kind < 2) {
        setting.due = Due::kRelative;
        setting.ticks = Pick(random, 1, 10);
    } else if (kind < 4) {
        setting.due = Due::kAbsolute;
        setting.ticks = Pick(random, 1, 10);
    } else {
        setting.due = Due::kAbsolute;
        setting.ticks = random() % 2 ? -5 : kLongPast;
    }
    if (setting.ticks > 0 && random() % 3 == 0) setting.period_ms = uint32_t(kTickMs * Pick(random, 2, 5));
    return setting;
}

Plan RandomPlan(std::mt19937& random, Late late) {
    Plan plan;
    plan.late = late;
    const int form = int(random() % 3);  // single, any, all
    const size_t count = form == 0 ? 1 : size_t(Pick(random, 2, 3));
    plan.all = form == 2;
    for (size_t i = 0; i < count; ++i) {
        TimerPlan timer;
        timer.manual = random() % 2;
        if (random() % 6 != 0) timer.first = RandomSetting(random, true);
        const bool future = timer.first.due == Due::kNone || timer.first.ticks > 1;
        if (future && random() % 2) {
            // Before the first setting comes (it is judged only when it did).
            const int64_t before = timer.first.due == Due::kNone ? 6 : timer.first.ticks - 1;
            timer.change_tick = Pick(random, 0, std::max<int64_t>(0, before - 1));
            if (timer.first.due != Due::kNone && random() % 3 == 0) {
                timer.change = Change::kCancel;
            } else {
                timer.change = Change::kSetAgain;
                timer.again = RandomSetting(random, true);
            }
        }
        plan.timers.push_back(timer);
    }
    switch (random() % 5) {
    case 0: plan.time_out = TimeOut::kNone; break;
    case 1:
    case 2:
        plan.time_out = TimeOut::kRelative;
        plan.time_out_ticks = Pick(random, 1, 12);
        break;
    case 3:
        plan.time_out = TimeOut::kAbsolute;
        plan.time_out_ticks = Pick(random, 1, 12);
        break;
    default:
        plan.time_out = TimeOut::kAbsolute;  // already past: the wait polls
        plan.time_out_ticks = -5;
        break;
    }
    const int apc = int(random() % 8);
    plan.apc = apc == 0 ? ApcPlan::kBefore : apc < 5 ? ApcPlan::kDuring : ApcPlan::kNone;
    if (plan.time_out == TimeOut::kNone && plan.apc == ApcPlan::kNone) plan.apc = ApcPlan::kDuring;
    plan.apc_tick = Pick(random, 0, 12);
    return plan;
}

// The guest due time (or relative value) SetTimer gets for a setting.
int64_t DueArgument(const Setting& setting, int64_t base) {
    if (setting.due == Due::kRelative) return -setting.ticks * kTick;
    if (setting.ticks == kLongPast) return 1;
    return base + setting.ticks * kTick;
}

// When a setting made within the interval comes: its due time, or the moment it was set when
// that is later.
Interval Comes(const Setting& setting, Interval set, int64_t base) {
    if (setting.due == Due::kNone) return {};
    if (setting.due == Due::kRelative)
        return {set.lo + setting.ticks * kTick, set.hi + setting.ticks * kTick};
    const int64_t due = DueArgument(setting, base);
    return {std::max(due, set.lo), std::max(due, set.hi)};
}

// A moment the oracle compares: before the wait began, exactly when it began (outcomes there
// tie, and their rank decides), within an interval after it began, or never.
struct Moment {
    enum Kind { kBeforeStart, kAtStart, kDuring, kNeverComes } kind = kNeverComes;
    Interval during;
};

// Places a moment known as an interval against the wait's start; empty when they overlap.
std::optional<Moment> Against(Interval moment, Interval begun) {
    if (moment.lo >= kNever) return Moment{};
    if (moment.hi + kMargin < begun.lo) return Moment{Moment::kAtStart, {}};
    if (moment.lo > begun.hi + kMargin) return Moment{Moment::kDuring, moment};
    return std::nullopt;
}

struct Candidate {
    Moment moment;
    int rank;  // equal moments go to the lower rank
    uint32_t status;
};

// Whether a came before b for certain.
bool CameFirst(const Candidate& a, const Candidate& b) {
    if (a.moment.kind == Moment::kNeverComes) return false;
    if (a.moment.kind != b.moment.kind) return a.moment.kind < b.moment.kind;
    if (a.moment.kind == Moment::kDuring) {
        const Interval x = a.moment.during, y = b.moment.during;
        if (x.lo == x.hi && y.lo == y.hi && x.lo == y.lo) return a.rank < b.rank;  // one time
        return x.hi + kMargin < y.lo;
    }
    return a.rank < b.rank;
}

// The status the wait must report, from the recorded moments alone; empty when they do not
// decide it.
std::optional<uint32_t> Expected(const Plan& plan, const Record& record) {
    std::vector<Candidate> candidates;
    std::vector<Moment> timers;
    for (size_t i = 0; i < plan.timers.size(); ++i) {
        const TimerPlan& timer = plan.timers[i];
        Interval comes = Comes(timer.first, record.first_set[i], record.base);
        if (timer.change != Change::kNone) {
            // Judged only when the change came before the first setting did.
            if (comes.lo < kNever && record.change[i].hi + kMargin >= comes.lo) return std::nullopt;
            comes = timer.change == Change::kCancel
                        ? Interval{}
                        : Comes(timer.again, record.change[i], record.base);
        }
        const auto moment = Against(comes, record.begun);
        if (!moment) return std::nullopt;
        timers.push_back(*moment);
    }
    if (plan.all) {
        // All at once: when the last of them came.
        Moment last{Moment::kAtStart, {}};
        for (const Moment& m : timers) {
            if (m.kind == Moment::kNeverComes) {
                last = Moment{};
                break;
            }
            if (m.kind == Moment::kDuring) {
                if (last.kind != Moment::kDuring) {
                    last = m;
                } else {
                    last.during.lo = std::max(last.during.lo, m.during.lo);
                    last.during.hi = std::max(last.during.hi, m.during.hi);
                }
            }
        }
        candidates.push_back({last, 0, kernel::kStatusWait0});
    } else {
        for (size_t i = 0; i < timers.size(); ++i)
            candidates.push_back({timers[i], int(i), kernel::kStatusWait0 + uint32_t(i)});
    }
    Moment apc;
    if (plan.apc == ApcPlan::kBefore) apc.kind = Moment::kBeforeStart;
    if (plan.apc == ApcPlan::kDuring) {
        const auto during = Against(record.apc, record.begun);
        if (!during) return std::nullopt;
        apc = *during;
    }
    candidates.push_back({apc, 100, kernel::kStatusUserApc});
    Interval deadline;
    if (plan.time_out == TimeOut::kRelative)
        deadline = {record.begun.lo + plan.time_out_ticks * kTick,
                    record.begun.hi + plan.time_out_ticks * kTick};
    if (plan.time_out == TimeOut::kAbsolute)
        deadline = {record.base + plan.time_out_ticks * kTick,
                    record.base + plan.time_out_ticks * kTick};
    const auto time_out = Against(deadline, record.begun);
    if (!time_out) return std::nullopt;
    candidates.push_back({*time_out, 101, kernel::kStatusTimeout});
    for (const Candidate& winner : candidates) {
        bool first = true;
        for (const Candidate& other : candidates)
            if (&other != &winner && !CameFirst(winner, other)) first = false;
        if (first) return winner.status;
    }
    return std::nullopt;
}

std::string Describe(const Plan& plan, const Record& record) {
    auto at = [&](int64_t t) { return t >= kNever ? std::string("-") : std::to_string(t - record.base); };
    auto setting = [&](const Setting& s) {
        if (s.due == Due::kNone) return std::string("unarmed");
        std::string text = s.due == Due::kRelative ? "rel " : "abs ";
        text += s.ticks == kLongPast ? "long past" : std::to_string(s.ticks);
        if (s.period_ms) text += " period " + std::to_string(s.period_ms) + " ms";
        return text;
    };
    std::string text = std::string(plan.all ? "all" : "any") + ", " + kLateNames[int(plan.late)] +
                       "; times in units after the base, a tick is " + std::to_string(kTick) +
                       "; begun [" + at(record.begun.lo) + ", " + at(record.begun.hi) + "]\n";
    for (size_t i = 0; i < plan.timers.size(); ++i) {
        const TimerPlan& t = plan.timers[i];
        text += "  timer " + std::to_string(i) + (t.manual ? " notification" : " synchronization") +
                ": " + setting(t.first) + " set [" + at(record.first_set[i].lo) + ", " +
                at(record.first_set[i].hi) + "]";
        if (t.change == Change::kCancel) text += ", cancelled";
        if (t.change == Change::kSetAgain) text += ", set again " + setting(t.again);
        if (t.change != Change::kNone)
            text += " [" + at(record.change[i].lo) + ", " + at(record.change[i].hi) + "]";
        text += "\n";
    }
    text += "  time-out " +
            std::string(plan.time_out == TimeOut::kNone       ? "none"
                        : plan.time_out == TimeOut::kRelative ? "rel "
                                                              : "abs ") +
            (plan.time_out == TimeOut::kNone ? "" : std::to_string(plan.time_out_ticks)) +
            "; APC " +
            (plan.apc == ApcPlan::kNone     ? std::string("none")
             : plan.apc == ApcPlan::kBefore ? std::string("before the wait")
                                            : "[" + at(record.apc.lo) + ", " + at(record.apc.hi) + "]") +
            "\n";
    return text;
}

// Runs the plan: the timers are set, the wait begins on a guest thread, the changes and the
// APC are made at their ticks while the planned thread is held, and everything is let go two
// ticks after the last planned moment.
Record RunCase(const Plan& plan) {
    Record record;
    ObjectList timers;
    for (const TimerPlan& t : plan.timers) timers.push_back(kt::Timer(t.manual));
    record.first_set.resize(timers.size());
    record.change.resize(timers.size());
    record.base = kernel::Now100ns() + 3 * kTick;
    // Late to judge holds the timer thread too: a timer it signalled would be found signalled,
    // so only the waiter's own judgement of armed timers is put to the test.
    if (plan.late == Late::kTimerThread || plan.late == Late::kToJudge)
        late::g_timer_thread_held = true;
    for (size_t i = 0; i < timers.size(); ++i) {
        const Setting& first = plan.timers[i].first;
        if (first.due == Due::kNone) continue;
        record.first_set[i].lo = kernel::Now100ns();
        kernel::SetTimer(timers[i], DueArgument(first, record.base), first.period_ms, 0, nullptr,
                         0, 0);
        record.first_set[i].hi = kernel::Now100ns();
    }
    int64_t time_out = kernel::kNoTimeout;
    if (plan.time_out == TimeOut::kRelative) time_out = -plan.time_out_ticks * kTick;
    if (plan.time_out == TimeOut::kAbsolute) time_out = record.base + plan.time_out_ticks * kTick;

    std::atomic<bool> begun{false}, released{false};
    std::atomic<int64_t> begun_lo{0}, begun_hi{0};
    std::atomic<uint32_t> status{0xFFFFFFFF};
    std::atomic<int> apcs{-1};
    late::Lateness lateness;
    lateness.at_begin = [&] {
        begun_hi = kernel::Now100ns();
        begun = true;
        if (plan.late == Late::kToLook) late::Until([&] { return released.load(); });
    };
    lateness.at_wake = [&] {
        if (plan.late == Late::kToWake) late::Until([&] { return released.load(); });
    };
    lateness.at_look = [&] {
        if (plan.late == Late::kToJudge) late::Until([&] { return released.load(); });
    };
    auto waiter = kt::Spawn([&] {
        if (plan.apc == ApcPlan::kBefore)
            kernel::QueueApc(kernel::CurrentRef(), late::kCountingApc, 0, 0, 0);
        const int before = late::t_apcs_run;
        late::t_lateness = &lateness;
        begun_lo = kernel::Now100ns();
        status = kernel::Wait(timers, plan.all, time_out, true);
        late::t_lateness = nullptr;
        apcs = late::t_apcs_run - before;
    });
    EXPECT_TRUE(late::Until([&] { return begun.load(); }));

    // The changes and the APC in tick order.
    struct Action {
        int64_t tick;
        int timer;  // -1: the APC
    };
    std::vector<Action> actions;
    for (size_t i = 0; i < plan.timers.size(); ++i)
        if (plan.timers[i].change != Change::kNone) actions.push_back({plan.timers[i].change_tick, int(i)});
    if (plan.apc == ApcPlan::kDuring) actions.push_back({plan.apc_tick, -1});
    std::stable_sort(actions.begin(), actions.end(),
                     [](const Action& a, const Action& b) { return a.tick < b.tick; });
    for (const Action& action : actions) {
        late::SleepUntil(record.base + action.tick * kTick);
        Interval& moment = action.timer < 0 ? record.apc : record.change[size_t(action.timer)];
        moment.lo = kernel::Now100ns();
        if (action.timer < 0) {
            kernel::QueueApc(waiter, late::kCountingApc, 0, 0, 0);
        } else {
            const TimerPlan& t = plan.timers[size_t(action.timer)];
            if (t.change == Change::kCancel) {
                kernel::CancelTimer(timers[size_t(action.timer)]);
            } else {
                kernel::SetTimer(timers[size_t(action.timer)], DueArgument(t.again, record.base),
                                 t.again.period_ms, 0, nullptr, 0, 0);
            }
        }
        moment.hi = kernel::Now100ns();
    }
    // Held until two ticks past the last moment anything was planned for, so a late thread is
    // late past all of them.
    int64_t last = kernel::Now100ns();
    auto later = [&](Interval moment) {
        if (moment.hi < kNever) last = std::max(last, moment.hi);
    };
    for (size_t i = 0; i < plan.timers.size(); ++i) {
        later(Comes(plan.timers[i].first, record.first_set[i], record.base));
        if (plan.timers[i].change == Change::kSetAgain)
            later(Comes(plan.timers[i].again, record.change[i], record.base));
    }
    if (plan.time_out == TimeOut::kRelative) later({0, begun_hi + plan.time_out_ticks * kTick});
    if (plan.time_out == TimeOut::kAbsolute) later({0, record.base + plan.time_out_ticks * kTick});
    late::SleepUntil(last + 2 * kTick);
    released = true;
    late::g_timer_thread_held = false;
    kt::Join(waiter);
    for (const auto& timer : timers) kernel::CancelTimer(timer);
    record.begun = {begun_lo, begun_hi};
    record.status = status;
    record.apcs_in_wait = apcs;
    return record;
}

class WaitOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { late::Boot(); }
    static void TearDownTestSuite() { late::Unhook(); }
    void TearDown() override { late::g_timer_thread_held = false; }
};

TEST_F(WaitOracle, RandomWaitsReportWhatCameFirst) {
    constexpr int kWanted = 650;     // judged cases
    constexpr int kMostCases = 1600;  // however many are left open
    std::mt19937 random(108);
    int judged[kLatenesses] = {}, cases[kLatenesses] = {}, wrong = 0, shown = 0;
    int total_judged = 0;
    for (int n = 0; n < kMostCases && total_judged < kWanted; ++n) {
        const Late late = Late(n % kLatenesses);
        const Plan plan = RandomPlan(random, late);
        const Record record = RunCase(plan);
        cases[int(late)]++;
        const auto expected = Expected(plan, record);
        if (!expected) continue;
        judged[int(late)]++;
        total_judged++;
        // The wait ran the APC exactly when it reported it.
        const int apcs_expected = *expected == kernel::kStatusUserApc ? 1 : 0;
        if (record.status != *expected || record.apcs_in_wait != apcs_expected) {
            wrong++;
            if (shown++ < 8)
                ADD_FAILURE() << "case " << n << ": status " << std::hex << record.status
                              << ", expected " << *expected << std::dec << ", APCs run "
                              << record.apcs_in_wait << "\n" << Describe(plan, record);
        }
    }
    for (int i = 0; i < kLatenesses; ++i)
        std::printf("%s: %d judged of %d\n", kLateNames[i], judged[i], cases[i]);
    EXPECT_EQ(wrong, 0) << "of " << total_judged << " judged";
    if (total_judged < kWanted)
        GTEST_SKIP() << "only " << total_judged << " cases were decided by their moments";
}

}  // namespace
