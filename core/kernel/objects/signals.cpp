// The signals that change object state from any thread.

#include "core/kernel/threads/dispatcher.h"

namespace kernel {

using detail::Mirror;
using detail::WakeWaiters;

namespace {

// An event's change under the dispatcher lock: with signal, the event is signalled and releases
// the waiters that wakes (a synchronization event may be consumed by one of them); with clear,
// it is then left non-signalled. Returns the state before; an object that is no event is left
// alone.
int32_t ChangeEvent(const std::shared_ptr<Object>& object, bool signal, bool clear) {
    if (!object) return 0;
    DispatchHold hold;
    const int32_t previous = object->signal;
    if (object->kind != kKindEvent) return previous;
    if (signal) {
        object->signal = 1;
        WakeWaiters(*object, hold);
    }
    if (clear) object->signal = 0;
    Mirror(*object);
    return previous;
}

}  // namespace

int32_t SetEvent(const std::shared_ptr<Object>& object) { return ChangeEvent(object, true, false); }

int32_t ResetEvent(const std::shared_ptr<Object>& object) { return ChangeEvent(object, false, true); }

// Only the threads waiting right now are released; the event ends non-signalled.
int32_t PulseEvent(const std::shared_ptr<Object>& object) { return ChangeEvent(object, true, true); }

int32_t ReleaseMutant(const std::shared_ptr<Object>& object, uint32_t& status) {
    status = kStatusSuccess;
    if (!object) {
        status = kStatusInvalidHandle;
        return 0;
    }
    const uint32_t caller = OwnerIdentity();
    DispatchHold hold;
    const int32_t previous = object->signal;
    if (object->kind != kKindMutant) {
        status = kStatusObjectTypeMismatch;
        return previous;
    }
    if (object->recursion <= 0 || object->owner != caller) {
        status = kStatusMutantNotOwned;
        return previous;
    }
    object->recursion -= 1;
    object->signal = 1 - object->recursion;
    if (object->recursion == 0) {
        object->owner = 0;
        WakeWaiters(*object, hold);
    }
    Mirror(*object);
    return previous;
}

int32_t ReleaseSemaphore(const std::shared_ptr<Object>& object, int32_t count, uint32_t& status) {
    status = kStatusSuccess;
    if (!object) {
        status = kStatusInvalidHandle;
        return 0;
    }
    DispatchHold hold;
    const int32_t previous = object->signal;
    if (object->kind != kKindSemaphore) {
        status = kStatusObjectTypeMismatch;
        return previous;
    }
    if (count < 0) {
        status = kStatusInvalidParameter;
        return previous;
    }
    int32_t next;
    if (__builtin_add_overflow(previous, count, &next) || next > object->limit) {
        status = kStatusSemaphoreLimitExceeded;
        return previous;
    }
    object->signal = next;
    WakeWaiters(*object, hold);
    Mirror(*object);
    return previous;
}

}  // namespace kernel
