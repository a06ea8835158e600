// Timers: one host thread sleeps on a timer descriptor armed for the earliest deadline and
// expires what is due.

#include "core/kernel/objects/timer.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include "core/kernel/guest.h"
#include "core/kernel/objects/deferred.h"
#include "core/kernel/objects/late_hook.h"
#include "core/kernel/objects/wait.h"
#include "core/kernel/threads/dispatcher.h"
#include "core/logx/logx.h"
#include "core/threads/started.h"
#include "core/threads/thread_name.h"

namespace kernel {
namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

struct Expiry {
    int64_t deadline_ns;  // the due time the timer was set for (steady ns)
    // When the expiry comes: its due time, or, for a timer set for a due time already past,
    // the moment it was set. A timer never counts as signalled from before it was set, so a
    // timer set late comes after every timer that came due meanwhile, and after every time-out
    // that passed meanwhile.
    int64_t comes_ns;
    uint64_t generation;
    std::weak_ptr<Object> timer;
};

struct Later {
    bool operator()(const Expiry& a, const Expiry& b) const { return a.comes_ns > b.comes_ns; }
};

struct TimerQueue {
    std::mutex lock;
    std::priority_queue<Expiry, std::vector<Expiry>, Later> due;
    // A timer descriptor armed on the absolute steady-clock time of the earliest expiry, so the
    // host wakes the timer thread at that moment however long the thread was away.
    int clock = -1;
    int64_t armed_for = INT64_MAX;  // what the descriptor is armed for, INT64_MAX nothing
    // Held by the thread that expires what is due, from taking expiries off the queue until
    // they are done: one pass at a time, so timers are signalled in the order of their due
    // times whichever threads come for them.
    std::mutex expiring;
};

TimerQueue& Q() {
    static TimerQueue* queue = new TimerQueue;
    return *queue;
}

// Arms the descriptor for the earliest expiry, or disarms it when none is queued. Under q.lock.
void ArmForEarliest(TimerQueue& q) {
    const int64_t deadline = q.due.empty() ? INT64_MAX : q.due.top().comes_ns;
    itimerspec at{};
    if (deadline != INT64_MAX) {
        const int64_t ns = std::max<int64_t>(deadline, 1);  // an all-zero time would disarm
        at.it_value.tv_sec = time_t(ns / kNsPerSecond);
        at.it_value.tv_nsec = long(ns % kNsPerSecond);
    }
    if (timerfd_settime(q.clock, TFD_TIMER_ABSTIME, &at, nullptr) != 0)
        logx::Write(3, "kernel: the timer clock cannot be set: %s", std::strerror(errno));
    q.armed_for = deadline;
}

void Schedule(Expiry expiry);

// What an expiry asks for once the timer is signalled, done outside the dispatcher lock.
struct FollowUp {
    uint32_t dpc;
    std::shared_ptr<Thread> apc_thread;
    uint32_t apc_routine;
    uint32_t apc_context;
};

// Signals the timers of expiries that share one due time and runs what each asks for, unless
// its timer was set again or cancelled since the expiry was scheduled. They are signalled in
// one step, so a waiter on several of them takes the first listed, as for objects signalled
// together.
void Expire(const std::vector<Expiry>& batch, std::vector<FollowUp>& follow_ups) {
    follow_ups.clear();
    {
        DispatchHold hold;
        std::vector<std::shared_ptr<Object>> signalled;
        for (const Expiry& expiry : batch) {
            std::shared_ptr<Object> timer = expiry.timer.lock();
            if (!timer) continue;
            TimerState& state = timer->timer;
            if (!state.armed || state.generation != expiry.generation ||
                state.deadline_ns != expiry.deadline_ns)
                continue;
            // A timer still signalled from an earlier expiry has been so since then.
            if (timer->signal <= 0) state.signalled_at = expiry.comes_ns;
            timer->signal = 1;
            FollowUp follow_up{state.dpc, state.apc_thread.lock(), state.apc_routine,
                               state.apc_context};
            if (state.period_ms != 0) {
                // Stay on the timer's own grid; periods that passed unserved are skipped. The
                // next expiry is queued in this hold, as SetTimer queues the first: a timer
                // found armed always has its expiry queued.
                const int64_t period = int64_t(state.period_ms) * kNsPerMs;
                const int64_t late = SteadyNs() - expiry.deadline_ns;
                const int64_t skipped = late > 0 ? late / period : 0;
                state.deadline_ns = expiry.deadline_ns + (skipped + 1) * period;
                // Past the setting and the present: it comes at its due time.
                Schedule(Expiry{state.deadline_ns, state.deadline_ns, expiry.generation,
                                expiry.timer});
            } else {
                state.armed = false;
            }
            follow_ups.push_back(std::move(follow_up));
            signalled.push_back(std::move(timer));
        }
        for (const auto& timer : signalled) detail::WakeWaiters(*timer, hold);
        for (const auto& timer : signalled) detail::Mirror(*timer);
    }
    if (follow_ups.empty()) return;
    const int64_t now = Now100ns();
    for (FollowUp& follow_up : follow_ups) {
        if (follow_up.dpc != 0) QueueDpc(follow_up.dpc, uint32_t(now), uint32_t(uint64_t(now) >> 32));
        if (follow_up.apc_routine != 0 && follow_up.apc_thread)
            QueueApc(follow_up.apc_thread, follow_up.apc_routine, follow_up.apc_context,
                     uint32_t(now), uint32_t(uint64_t(now) >> 32));
    }
}

void TimerThread(int clock) {
    threads::Started();
    threads::Name("kernel timers");
    TimerQueue& q = Q();
    for (;;) {
        uint64_t expirations;
        if (read(clock, &expirations, sizeof expirations) < 0 && errno != EINTR &&
            errno != EAGAIN) {
            logx::Write(3, "kernel: the timer clock cannot be read: %s", std::strerror(errno));
            return;
        }
        {
            // The descriptor fired, so it is armed for nothing now.
            std::lock_guard<std::mutex> hold(q.lock);
            q.armed_for = INT64_MAX;
        }
        detail::Late(detail::LatePoint::kTimerThreadWoke);
        detail::ExpireTimersDue(SteadyNs());  // and arms the descriptor for what is left
    }
}

// Makes the timer descriptor and starts the thread that reads it, once. Under q.lock.
bool StartTimerThread(TimerQueue& q) {
    if (q.clock >= 0) return true;
    const int clock = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (clock < 0) {
        logx::Write(3, "kernel: the timer thread has no clock: %s", std::strerror(errno));
        return false;
    }
    try {
        std::thread(TimerThread, clock).detach();
    } catch (const std::system_error& error) {
        logx::Write(3, "kernel: the timer thread cannot start: %s", error.what());
        close(clock);
        return false;
    }
    q.clock = clock;
    return true;
}

// Queues the expiry. Takes the queue lock, also inside DispatchLock() (never the other way
// round: nothing that holds the queue lock takes the dispatcher lock).
void Schedule(Expiry expiry) {
    TimerQueue& q = Q();
    std::lock_guard<std::mutex> hold(q.lock);
    // Without the thread (tried again by the next timer that is set) the expiry is still
    // queued: the threads that wait on the timer expire it themselves.
    const bool ticking = StartTimerThread(q);
    const int64_t deadline = expiry.comes_ns;
    q.due.push(std::move(expiry));
    if (ticking && deadline < q.armed_for) ArmForEarliest(q);
}

}  // namespace

int64_t detail::EarliestTimerDue(const std::vector<std::shared_ptr<Object>>& objects) {
    int64_t earliest = kNoTimeout;
    for (const auto& object : objects)
        if (object->kind == kKindTimer && object->timer.armed)
            earliest = std::min(earliest,
                                std::max(object->timer.deadline_ns, object->timer.set_at));
    return earliest;
}

void detail::ExpireTimersDue(int64_t moment) {
    TimerQueue& q = Q();
    std::lock_guard<std::mutex> pass(q.expiring);
    std::vector<Expiry> batch;
    std::vector<FollowUp> follow_ups;
    for (;;) {
        batch.clear();
        {
            std::lock_guard<std::mutex> hold(q.lock);
            if (!q.due.empty() && q.due.top().comes_ns <= moment) {
                const int64_t due = q.due.top().comes_ns;
                while (!q.due.empty() && q.due.top().comes_ns == due) {
                    batch.push_back(q.due.top());
                    q.due.pop();
                }
            }
            if (batch.empty()) {
                // Arm the descriptor for what is left, unless it is so already (a waiter may
                // have taken off what it was armed for).
                const int64_t earliest = q.due.empty() ? INT64_MAX : q.due.top().comes_ns;
                if (q.clock >= 0 && q.armed_for != earliest) ArmForEarliest(q);
                return;
            }
        }
        // A periodic timer's next expiry lies past the present, so this pass ends.
        Expire(batch, follow_ups);
    }
}

bool SetTimer(const std::shared_ptr<Object>& timer, int64_t due_time, uint32_t period_ms,
              uint32_t dpc, const std::shared_ptr<Thread>& thread, uint32_t apc_routine,
              uint32_t apc_context) {
    if (!timer || timer->kind != kKindTimer) return false;
    const int64_t deadline = ToDeadline(due_time);
    DispatchHold hold;
    TimerState& state = timer->timer;
    const bool was_armed = state.armed;
    const uint64_t generation = ++state.generation;
    state.armed = deadline != kNoTimeout;  // a due time past the clock's range never comes
    state.deadline_ns = deadline;
    // Read under the lock: a waiter that judges the timer by this moment reads the clock after
    // it. The expiry is queued in the same hold (dispatcher lock, then queue lock), so a waiter
    // that finds the timer armed finds its expiry queued and can expire it itself.
    state.set_at = SteadyNs();
    const int64_t comes = std::max(deadline, state.set_at);
    state.period_ms = period_ms;
    state.dpc = dpc;
    state.apc_thread = thread;
    state.apc_routine = apc_routine;
    state.apc_context = apc_context;
    timer->signal = 0;
    detail::Mirror(*timer);
    if (!state.armed) return was_armed;
    detail::Late(detail::LatePoint::kTimerSetNotQueued);
    Schedule(Expiry{deadline, comes, generation, timer});
    // A waiter asleep toward a later moment wakes to sleep toward this one instead.
    for (WaitBlock* block : timer->waiters)
        if (comes < block->wake_at) hold.Recheck(*block);
    return was_armed;
}

bool CancelTimer(const std::shared_ptr<Object>& timer) {
    if (!timer) return false;
    std::lock_guard<std::mutex> hold(DispatchLock());
    TimerState& state = timer->timer;
    const bool was_armed = state.armed;
    state.armed = false;
    ++state.generation;
    return was_armed;
}

}  // namespace kernel
