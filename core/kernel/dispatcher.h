#pragma once
// Inside the kernel core: the wait blocks that link waiting threads to objects, and the steps
// that run under DispatchLock() whenever an object's state changes.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kernel/object.h"
#include "core/kernel/thread.h"

namespace kernel {

// One thread blocked in Wait; lives on that thread's stack.
struct WaitBlock {
    Thread* thread = nullptr;   // null off guest threads
    uint32_t owner = 0;         // the identity that owns mutants it takes
    const std::vector<std::shared_ptr<Object>>* objects = nullptr;
    bool all = false;
    bool alertable = false;
    bool satisfied = false;     // the objects were taken for it; status holds the result
    bool alerted = false;       // an APC arrived during an alertable wait
    uint32_t status = 0;
    std::condition_variable wake;
};

namespace detail {

// The calling thread's mutant-owner identity: its guest KTHREAD, 0 off guest threads.
uint32_t CallerOwner();

// All of the following run with DispatchLock() held.
// Writes the object's signal state into its guest structure.
void Mirror(const Object& object);
// Whether the object is signalled for a waiter with that owner identity.
bool SignalledFor(const Object& object, uint32_t owner);
// Takes the object for the owner; returns true when it was an abandoned mutant.
bool Acquire(Object& object, uint32_t owner);
// Tries to satisfy the wait block from its objects as they stand; on success takes them and
// sets status.
bool TrySatisfy(WaitBlock& block);
// Releases the waiters of the object that its new state satisfies, oldest first.
void WakeWaiters(Object& object);
// Unlinks the block from every object it waits on.
void Unlink(WaitBlock& block);

}  // namespace detail
}  // namespace kernel

namespace kernel::detail {

// Appends the live mutants that guest structures and handles reach (for a thread that ends).
// Takes the binding and handle locks; call without DispatchLock().
void CollectBoundMutants(std::vector<std::shared_ptr<Object>>& out);
void CollectHandleMutants(std::vector<std::shared_ptr<Object>>& out);

}  // namespace kernel::detail
