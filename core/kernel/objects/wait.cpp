#include "core/kernel/objects/wait.h"

#include <algorithm>

#include "core/kernel/guest.h"
#include "core/kernel/objects/deferred.h"
#include "core/kernel/objects/late_hook.h"
#include "core/kernel/objects/wake_word.h"
#include "core/kernel/threads/dispatcher.h"

namespace kernel {
namespace {

bool NamesAnObjectTwice(const std::vector<std::shared_ptr<Object>>& objects) {
    for (size_t i = 0; i < objects.size(); ++i)
        for (size_t j = i + 1; j < objects.size(); ++j)
            if (objects[i] == objects[j]) return true;
    return false;
}

}  // namespace

uint32_t Wait(const std::vector<std::shared_ptr<Object>>& objects, bool all, int64_t timeout,
              bool alertable) {
    if (objects.size() > kMaxWaitObjects) return kStatusInvalidParameter;
    for (const auto& object : objects)
        if (!object) return kStatusInvalidHandle;
    // Taking one object twice in a single atomic step has no sound meaning.
    if (all && NamesAnObjectTwice(objects)) return kStatusInvalidParameter;

    Thread* self = Current();
    SuspendPoint();
    // The wait begins here: its start and its deadline are fixed together, and every outcome
    // is judged against them, not against when this thread gets to look.
    const int64_t begun = SteadyNs();
    const int64_t deadline = timeout == kNoTimeout ? kNoTimeout : ToDeadline(timeout, begun);
    detail::Late(detail::LatePoint::kWaitBegun);
    const bool on_timers = std::any_of(objects.begin(), objects.end(), [](const auto& object) {
        return object->kind == kKindTimer;
    });

    WaitBlock block;
    block.thread = self;
    block.owner = OwnerIdentity();
    block.objects = &objects;
    block.all = all;
    block.alertable = alertable && self != nullptr;
    block.begun = begun;
    block.deadline = deadline;

    // First come, first reported. Every outcome of the wait has a moment, and the wait reports
    // the one whose moment came first, however late this thread or the timer thread runs:
    // - a timer: the later of the due time of the expiry that signalled it and the moment it
    //   was set (a timer set for a due time already past came when it was set);
    // - the time-out: its deadline, or the wait's start for a wait begun after it;
    // - an APC (alertable waits): the moment it was queued, or the wait's start for one queued
    //   before the wait began, which it then beats;
    // - any other object (event, semaphore, mutant) has no moment of its own: signalled when
    //   the wait begins, it came at the start; signalled later, it is handed over at once to a
    //   waiter that has not settled yet, even one that an APC or its time-out has already
    //   woken, since nothing records that it came after them.
    // Equal moments go to an object before an APC before the time-out; among objects, to the
    // first listed. Timers that came after the time-out or after the APC are passed over by
    // the signallers too (TrySatisfy, WakeWaiters), and they stay signalled for others.
    // So that nothing that came first is missed, the wait settles for the time-out or an APC
    // only under the dispatcher lock with no timer of its set armed for a moment at or before
    // the outcome's or the clock it read: a timer found armed has its expiry queued (it is
    // queued in the same hold that arms it), and this thread expires it first when the timer
    // thread has not.
    int64_t now = SteadyNs();
    if (on_timers) detail::ExpireTimersDue(now);
    bool linked = false;
    for (;;) {
        int64_t wake_at;
        detail::Late(detail::LatePoint::kWaiterLooks);
        {
            std::unique_lock<std::mutex> lock(DispatchLock());
            if (block.satisfied) break;
            detail::NoteApcs(block);
            if (!linked && detail::TrySatisfy(block)) return block.status;
            const bool timed_out = deadline != kNoTimeout && now >= deadline;
            if (block.alerted || timed_out) {
                // Every timer of the set that came by the outcome's moment is expired first.
                // An APC queued after this thread read the clock has a moment past `now`, and
                // a timer may have come between the two.
                const int64_t judged_by = block.alerted ? std::max(now, block.alerted_at) : now;
                if (!on_timers || detail::EarliestTimerDue(objects) > judged_by) {
                    if (linked) {
                        detail::Unlink(block);
                        if (self) self->waiting = nullptr;
                    }
                    if (!block.alerted || block.alerted_at > std::max(begun, deadline))
                        return kStatusTimeout;  // the APCs stay queued
                    lock.unlock();
                    RunApcs(self);
                    return kStatusUserApc;
                }
                wake_at = INT64_MIN;  // expire that timer first, then look again
            } else {
                if (!linked) {
                    for (const auto& object : objects) object->waiters.push_back(&block);
                    if (self) self->waiting = &block;
                    linked = true;
                }
                block.wake_at =
                    on_timers ? std::min(deadline, detail::EarliestTimerDue(objects)) : deadline;
                wake_at = block.wake_at;
            }
        }
        if (wake_at != INT64_MIN) {
            // Sleep on the block's own word, outside the lock, until a signaller hands the
            // objects over (it unlinks the block and sets the status before the word), an APC
            // alerts the wait, a timer of the set is set for an earlier moment, or the sleep
            // runs out: at the time-out or at a timer's due time, so that this thread expires
            // the timer itself when the timer thread is late.
            const bool ran_out = !detail::SleepWhile(block.word, kWordWaiting, wake_at);
            uint32_t word = block.word.load(std::memory_order_acquire);
            if (word == kWordSatisfied) break;
            if (word == kWordRecheck)
                block.word.compare_exchange_strong(word, kWordWaiting, std::memory_order_acquire);
            if (ran_out) detail::Late(detail::LatePoint::kWaiterWoke);
        }
        now = SteadyNs();
        if (on_timers) detail::ExpireTimersDue(now);
    }
    SuspendPoint();
    return block.status;
}

}  // namespace kernel
