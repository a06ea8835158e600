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
    bool alerted = false;       // an APC arrived during an alertable wait
    uint32_t status = 0;
    // Written last, with release order: once a thread reads kWordSatisfied here it owns status
    // and the block is in no list any more.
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

private:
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
// sets status. The outcome is the one that came first:
// - A timer counts as signalled from the later of the due time of the expiry that signalled it
//   and the moment it was set, never earlier: one set for a due time already past came when
//   it was set. One that came after the wait's time-out (or, for a wait begun after its
//   time-out, after the wait began) does not count for this wait.
// - Anything signalled when the wait began counts as signalled from that moment. An object
//   without a due time (any other kind) counts as signalled since the wait began whenever the
//   wait finds it signalled, and a signaller hands it over at once, even after the time-out
//   as long as the waiter has not yet settled it.
// - A wait-any takes the object signalled first, the first listed among equals.
bool TrySatisfy(WaitBlock& block);
// Hands the object to the waiters its new state satisfies, oldest first: their objects are
// taken for them, they leave every wait list, and the hold wakes each of them. A waiter for
// which the object came after its time-out (a timer due later) is passed over.
void WakeWaiters(Object& object, DispatchHold& hold);
// Unlinks the block from every object it waits on.
void Unlink(WaitBlock& block);

// Timers a waiting thread expires itself (call these without DispatchLock()): a thread that
// waits on a timer sleeps until the timer's own due time and, when it wakes first, does the
// expiry the timer thread would do, so its lateness is one wake-up by the host, not two.
// A timer comes at its due time, or at the moment it was set when that is later.
// The earliest moment (steady ns) an armed timer among the objects comes, kNoTimeout none.
int64_t EarliestTimerDue(const std::vector<std::shared_ptr<Object>>& objects);
// Expires every timer that comes at or before the moment (steady ns), in the order they come
// across all timers, whichever thread comes for them: no timer is signalled before one that
// came earlier, so a waiter is handed the timer of its set that came first.
void ExpireTimersDue(int64_t moment);

}  // namespace detail
}  // namespace kernel

namespace kernel::detail {

// Appends the live mutants that guest structures and handles reach (for a thread that ends).
// Takes the binding and handle locks; call without DispatchLock().
void CollectBoundMutants(std::vector<std::shared_ptr<Object>>& out);
void CollectHandleMutants(std::vector<std::shared_ptr<Object>>& out);

}  // namespace kernel::detail
