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
    // Timers in the set that are due are expired here when the timer thread has not done it
    // yet, so a timer and a time-out that are both due are judged by their due times.
    const bool on_timers = std::any_of(objects.begin(), objects.end(), [](const auto& object) {
        return object->kind == kKindTimer;
    });
    int64_t now = SteadyNs();
    if (on_timers) detail::ExpireTimersDue(now);

    WaitBlock block;
    block.thread = self;
    block.owner = OwnerIdentity();
    block.objects = &objects;
    block.all = all;
    block.alertable = alertable && self != nullptr;
    block.begun = begun;
    block.deadline = deadline;

    {
        std::unique_lock<std::mutex> lock(DispatchLock());
        if (block.alertable && !self->apcs.empty()) {
            lock.unlock();
            RunApcs(self);
            return kStatusUserApc;
        }
        if (detail::TrySatisfy(block)) return block.status;
        // Every timer due by now has been expired and judged: nothing else can come first.
        if (deadline != kNoTimeout && now >= deadline) return kStatusTimeout;
        for (const auto& object : objects) object->waiters.push_back(&block);
        if (self) self->waiting = &block;
    }

    // Sleep on the block's own word, outside the lock, until a signaller hands the objects
    // over (it unlinks the block and sets the status before the word), an APC alerts the
    // wait, or the deadline passes. This thread wakes at a timer's due time too and expires
    // what is due when the timer thread has not yet. Timers are expired in due order and an
    // expiry hands a timer only to waits whose time-out it did not come after, so whichever
    // of the timers and the time-out came first is reported, however late any thread wakes.
    uint32_t word;
    while ((word = block.word.load(std::memory_order_acquire)) == kWordWaiting) {
        const int64_t wake_at =
            on_timers ? std::min(deadline, detail::EarliestTimerDue(objects)) : deadline;
        if (detail::SleepWhile(block.word, kWordWaiting, wake_at)) continue;
        detail::Late(detail::LatePoint::kWaiterWoke);
        now = SteadyNs();
        if (on_timers) detail::ExpireTimersDue(now);
        if (deadline != kNoTimeout && now >= deadline) break;
    }
    if (word != kWordSatisfied) {
        // Timed out or alerted: settle under the lock, where a signaller may have handed the
        // objects over meanwhile; that wins over the APC or the time-out.
        std::unique_lock<std::mutex> lock(DispatchLock());
        if (!block.satisfied) {
            if (self) self->waiting = nullptr;
            detail::Unlink(block);
            if (!block.alerted) return kStatusTimeout;
            lock.unlock();
            RunApcs(self);
            return kStatusUserApc;
        }
    }
    SuspendPoint();
    return block.status;
}

}  // namespace kernel
