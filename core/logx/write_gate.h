#pragma once
// The log's gate: counts the writers inside a write and closes the log to every later one.
//
// The rule the close relies on: a writer counts itself in only while the gate is open, with one
// compare-and-swap that fails when the close came first. A writer that finds the gate closed
// never touches the count, so from the moment Close sets the closed bit the count can only fall,
// and the writers it still holds are exactly those that counted in before the close. They are
// the only thing a close waits for; a stream of refused writers cannot hold it up.
//
// Atomics and, for the last writer out of a closed gate, one futex wake; no lock and no
// allocation: a signal handler may enter and leave.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace logx {

class WriteGate {
public:
    // True when the caller may write, and it then owes one Leave. False when the gate is closed,
    // and the count was not touched.
    bool Enter();
    void Leave();

    // Closes the gate to every later Enter and answers how many writers were inside at that
    // moment: those are the writers a close has to wait for.
    uint32_t Close();
    void Open();

    // Writers counted in now; once closed, this only falls.
    uint32_t Inside() const;

    // After a Close: waits until no writer is inside or `until` passes, and answers whether
    // none is. It watches for a few microseconds, then sleeps; the last writer to leave a closed
    // gate wakes it, so a close that waits longer takes no turns from the writers it waits for.
    bool WaitUntilNoneInside(std::chrono::steady_clock::time_point until);

private:
    // The count lives in the low bits, the closed flag in the top bit, so that a count-in and
    // the close are ordered by the one atomic word they both change.
    static constexpr uint32_t kClosed = 1u << 31;
    // Also the futex word the waiting close sleeps on.
    std::atomic<uint32_t> state_{0};
};

}  // namespace logx
