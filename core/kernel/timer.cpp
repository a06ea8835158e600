// Timers: one host thread sleeps until the earliest deadline and expires what is due.

#include "core/kernel/timer.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <chrono>
#include <condition_variable>
#include <queue>
#include <system_error>
#include <thread>

#include "core/kernel/deferred.h"
#include "core/kernel/dispatcher.h"
#include "core/kernel/guest.h"
#include "core/kernel/wait.h"
#include "core/logx/logx.h"
#include "core/threads/started.h"

namespace kernel {
namespace {

constexpr int64_t kNsPerMs = 1000000;

struct Expiry {
    int64_t deadline_ns;
    uint64_t generation;
    std::weak_ptr<Object> timer;
};

struct Later {
    bool operator()(const Expiry& a, const Expiry& b) const { return a.deadline_ns > b.deadline_ns; }
};

struct TimerQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::priority_queue<Expiry, std::vector<Expiry>, Later> due;
};

TimerQueue& Q() {
    static TimerQueue* queue = new TimerQueue;
    return *queue;
}

void Schedule(Expiry expiry);

// Signals the timer and runs what its expiry asks for, unless it was set again or cancelled
// since this expiry was scheduled.
void Expire(const Expiry& expiry) {
    std::shared_ptr<Object> timer = expiry.timer.lock();
    if (!timer) return;
    std::shared_ptr<Thread> apc_thread;
    uint32_t dpc, apc_routine, apc_context;
    int64_t next = 0;
    {
        std::lock_guard<std::mutex> hold(DispatchLock());
        TimerState& state = timer->timer;
        if (!state.armed || state.generation != expiry.generation) return;
        timer->signal = 1;
        detail::WakeWaiters(*timer);
        detail::Mirror(*timer);
        dpc = state.dpc;
        apc_routine = state.apc_routine;
        apc_context = state.apc_context;
        apc_thread = state.apc_thread.lock();
        if (state.period_ms != 0) {
            // Stay on the timer's own grid; periods that passed unserved are skipped.
            const int64_t period = int64_t(state.period_ms) * kNsPerMs;
            const int64_t late = SteadyNs() - expiry.deadline_ns;
            const int64_t skipped = late > 0 ? late / period : 0;
            next = expiry.deadline_ns + (skipped + 1) * period;
            state.deadline_ns = next;
        } else {
            state.armed = false;
        }
    }
    if (next != 0) Schedule(Expiry{next, expiry.generation, expiry.timer});
    const int64_t now = Now100ns();
    if (dpc != 0) QueueDpc(dpc, uint32_t(now), uint32_t(uint64_t(now) >> 32));
    if (apc_routine != 0 && apc_thread)
        QueueApc(apc_thread, apc_routine, apc_context, uint32_t(now), uint32_t(uint64_t(now) >> 32));
}

void TimerThread() {
    threads::Started();
    pthread_setname_np(pthread_self(), "kernel timers");
    prctl(PR_SET_TIMERSLACK, 1UL);  // expiries as close to their deadline as the host allows
    TimerQueue& q = Q();
    std::unique_lock<std::mutex> hold(q.lock);
    for (;;) {
        if (q.due.empty()) {
            q.changed.wait(hold);
            continue;
        }
        const int64_t deadline = q.due.top().deadline_ns;
        if (SteadyNs() < deadline) {
            q.changed.wait_until(hold, std::chrono::steady_clock::time_point(
                                           std::chrono::nanoseconds(deadline)));
            continue;
        }
        Expiry expiry = q.due.top();
        q.due.pop();
        hold.unlock();
        Expire(expiry);
        hold.lock();
    }
}

void Schedule(Expiry expiry) {
    static std::once_flag started;
    try {
        std::call_once(started, [] { std::thread(TimerThread).detach(); });
    } catch (const std::system_error& error) {
        logx::Write(3, "kernel: the timer thread cannot start: %s", error.what());
        return;  // tried again by the next timer that is set
    }
    TimerQueue& q = Q();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.due.push(std::move(expiry));
    }
    q.changed.notify_one();
}

}  // namespace

bool SetTimer(const std::shared_ptr<Object>& timer, int64_t due_time, uint32_t period_ms,
              uint32_t dpc, const std::shared_ptr<Thread>& thread, uint32_t apc_routine,
              uint32_t apc_context) {
    if (!timer || timer->kind != kKindTimer) return false;
    const int64_t deadline = ToDeadline(due_time);
    bool was_armed;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(DispatchLock());
        TimerState& state = timer->timer;
        was_armed = state.armed;
        generation = ++state.generation;
        state.armed = deadline != kNoTimeout;  // a due time past the clock's range never comes
        state.deadline_ns = deadline;
        state.period_ms = period_ms;
        state.dpc = dpc;
        state.apc_thread = thread;
        state.apc_routine = apc_routine;
        state.apc_context = apc_context;
        timer->signal = 0;
        detail::Mirror(*timer);
    }
    if (deadline != kNoTimeout) Schedule(Expiry{deadline, generation, timer});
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
