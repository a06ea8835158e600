#pragma once
// Inside the kernel core: the wait blocks that link waiting threads to objects, and the steps
// that run under DispatchLock() whenever an object's state changes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/kernel/objects/object.h"
#include "core/kernel/threads/thread.h"

namespace kernel {

// What a blocked thread's wake word says.
constexpr uint32_t kWordWaiting = 0;
constexpr uint32_t kWordSatisfied = 1;  // the objects were handed over; status is final
constexpr uint32_t kWordAlerted = 2;    // look again under the lock (an APC arrived)
constexpr uint32_t kWordRecheck = 3;    // a timer of the set was set earlier: sleep less long

// One thread blocked in Wait; lives on that thread's stack. Its fields are guarded by
// DispatchLock(), except the word, on which the thread sleeps without the lock.
struct WaitBlock {
    Thread* thread = nullptr;   // null off guest threads
    uint32_t owner = 0;         // the identity that owns mutants it takes
    const std::vector<std::shared_ptr<Object>>* objects = nullptr;
    bool all = false;
    bool alertable = false;
    int64_t begun = INT64_MIN;     // when the wait began, steady ns
    int64_t deadline = INT64_MAX;  // the time-out, steady ns; INT64_MAX none
    bool satisfied = false;     // the objects were taken for it; status holds the result
    bool alerted = false;       // an alertable wait has an APC to run
    int64_t alerted_at = INT64_MAX;  // when that APC arrived, steady ns
    int64_t wake_at = INT64_MAX;     // when the blocked thread's sleep runs out, steady ns
    uint32_t status = 0;
    // Written last, with release order: once a thread reads kWordSatisfied here it owns status
    // and the block is in no list any more. Only the thread itself sets kWordRecheck back to
    // kWordWaiting; every other change is made under DispatchLock().
    std::atomic<uint32_t> word{kWordWaiting};
};

// Holds DispatchLock() for a change of object state. The threads the change releases are
// woken after the lock is let go, so none of them wakes only to block on the lock, and the
// wake-up calls to the host stay outside it.
class DispatchHold {
public:
    DispatchHold() : lock_(DispatchLock()) {}
    ~DispatchHold();
    DispatchHold(const DispatchHold&) = delete;
    DispatchHold& operator=(const DispatchHold&) = delete;

    // Sets the block's word (it was satisfied or alerted) and wakes its thread on release.
    void Wake(WaitBlock& block, uint32_t word);
    // Asks the blocked thread to work out again when to wake (a timer of its set now comes
    // earlier), unless its word already says more (satisfied, alerted).
    void Recheck(WaitBlock& block);

private:
    void WakeOnRelease(WaitBlock& block);

    std::unique_lock<std::mutex> lock_;
    // Most changes release a thread or two; only a manual-reset event with a crowd of waiters
    // needs the heap.
    std::array<const std::atomic<uint32_t>*, 8> woken_{};
    size_t count_ = 0;
    std::vector<const std::atomic<uint32_t>*> more_;
};

namespace detail {

// All of the following run with DispatchLock() held.
// Writes the object's signal state into its guest structure.
void Mirror(const Object& object);
// Whether the object is signalled for a waiter with that owner identity.
bool SignalledFor(const Object& object, uint32_t owner);
// Takes the object for the owner; returns true when it was an abandoned mutant.
bool Acquire(Object& object, uint32_t owner);
// Tries to satisfy the wait block from its objects as they stand; on success takes them and
// sets status. Only objects that came no later than the wait's time-out and its APC count
// (the rule and its moments are stated where Wait judges its outcome, core/kernel/objects/
// wait.cpp); a wait-any takes the object that came first, the first listed among equals.
bool TrySatisfy(WaitBlock& block);
// Hands the object to the waiters its new state satisfies, oldest first: their objects are
// taken for them, they leave every wait list, and the hold wakes each of them. A waiter for
// which the object came after its time-out or after the APC that alerted it (a timer that came
// later) is passed over, though it has not settled yet.
void WakeWaiters(Object& object, DispatchHold& hold);
// Marks the alertable block alerted by the thread's oldest queued APC, when it has one and the
// block is not alerted yet.
void NoteApcs(WaitBlock& block);
// Unlinks the block from every object it waits on.
void Unlink(WaitBlock& block);

// Timers a waiting thread expires itself: a thread that waits on a timer sleeps until the
// timer's own due time and, when it wakes first, does the expiry the timer thread would do, so
// its lateness is one wake-up by the host, not two. A timer comes at its due time, or at the
// moment it was set when that is later.
// The earliest moment (steady ns) an armed timer among the objects comes, kNoTimeout none.
// Under DispatchLock(). A timer's expiry is queued in the same hold of that lock in which the
// timer is armed, so a timer this finds armed has its expiry queued.
int64_t EarliestTimerDue(const std::vector<std::shared_ptr<Object>>& objects);
// Call without DispatchLock(). Expires every timer that comes at or before the moment (steady
// ns), in the order they come across all timers, whichever thread comes for them: no timer is
// signalled before one that came earlier, so a waiter is handed the timer of its set that came
// first.
void ExpireTimersDue(int64_t moment);

}  // namespace detail
}  // namespace kernel

namespace kernel::detail {

// Appends the live mutants that guest structures and handles reach (for a thread that ends).
// Takes the binding and handle locks; call without DispatchLock().
void CollectBoundMutants(std::vector<std::shared_ptr<Object>>& out);
void CollectHandleMutants(std::vector<std::shared_ptr<Object>>& out);

}  // namespace kernel::detail
