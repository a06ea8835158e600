#pragma once
// Points on the paths of waits and timers where a test can hold a thread back, so that the
// thread is late at will: a waiter that is slow to begin, to judge or to wake, a timer thread
// that is slow to expire, a thread that sets a timer slow to queue its expiry. What a late
// thread must still get right (which of a timer, an APC and a time-out came first) can then be
// checked every time instead of when the host happens to be slow.
// No hook is set in the game; a point costs one atomic load.

#include <cstdint>

namespace kernel::detail {

enum class LatePoint : uint8_t {
    kWaitBegun,        // a wait fixed its start and deadline, before it looks at its objects
    kWaiterWoke,       // a blocked waiter's sleep ran out, before it expires timers itself
    kTimerThreadWoke,  // the timer thread's clock fired, before it expires what is due
    // A waiter read the clock and expired what was due by it, before it takes the lock to
    // judge what came.
    kWaiterLooks,
    // SetTimer read the moment the timer was set and has not yet queued its expiry. It holds
    // DispatchLock() here: a hook must not take it.
    kTimerSetNotQueued,
};

using LateHook = void (*)(LatePoint point);

// Sets the hook every point calls (null: none). Tests only.
void SetLateHook(LateHook hook);
// Calls the hook, when one is set, with the point.
void Late(LatePoint point);

}  // namespace kernel::detail
