#pragma once
// Waits on dispatcher objects: a thread sleeps on a word of its own until a signaller hands it
// the objects, the time-out passes or, in an alertable wait, an APC arrives.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kernel/objects/object.h"

namespace kernel {

constexpr size_t kMaxWaitObjects = 64;
// The time-out value that means none.
constexpr int64_t kNoTimeout = INT64_MAX;

// Waits until one object (all false) or every object at once (all true) is signalled for the
// calling thread, and takes it: an auto-reset event or timer is reset, a semaphore's count
// goes down, a mutant becomes the caller's (recursively). Wait-all takes the whole set in one
// step or nothing of it.
// timeout: guest 100 ns units, negative relative, zero or positive absolute since 1601 (so 0
// polls), kNoTimeout none. An empty set waits for the time-out alone.
// Of the objects, the time-out and (alertable) the thread's APCs, the one that came first is
// reported, judged by when each came, not by when the waiting thread gets to look.
// Result: kStatusWait0 + i (wait-all: kStatusWait0), kStatusAbandonedWait0 + i when the mutant
// taken was abandoned, kStatusUserApc when an alertable wait ran the thread's APCs (an APC that
// came after the time-out or the objects stays queued), kStatusTimeout; kStatusInvalidParameter
// for more than kMaxWaitObjects objects or an object named twice in a wait-all,
// kStatusInvalidHandle for a null object (nothing is waited on).
uint32_t Wait(const std::vector<std::shared_ptr<Object>>& objects, bool all, int64_t timeout,
              bool alertable);

}  // namespace kernel
