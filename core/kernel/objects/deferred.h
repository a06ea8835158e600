#pragma once
// Deferred procedure calls and asynchronous procedure calls.

#include <cstdint>
#include <memory>

#include "core/kernel/threads/thread.h"

namespace kernel {

// Guest KDPC fields.
constexpr uint32_t kDpcInserted = 2;     // u8
constexpr uint32_t kDpcRoutine = 12;
constexpr uint32_t kDpcContext = 16;

// Queues the guest KDPC at dpc: a host thread runs routine(dpc, context, a1, a2) at dispatch
// level, clearing the Inserted byte first. The byte is set while the DPC is queued; a DPC whose
// byte was cleared meanwhile (removed from the queue) does not run. Queuing a DPC that is
// still queued only replaces its two words.
void QueueDpc(uint32_t dpc, uint32_t a1, uint32_t a2);

// Queues routine(a1, a2, a3) to run on the thread; an alertable wait of the thread wakes and
// runs it. False when the thread has ended.
bool QueueApc(const std::shared_ptr<Thread>& thread, uint32_t routine, uint32_t a1, uint32_t a2,
              uint32_t a3);
// Runs the thread's queued APCs when it is the calling thread; true if one ran.
bool RunApcs(Thread* thread);
inline bool RunApcs(const std::shared_ptr<Thread>& thread) { return RunApcs(thread.get()); }

}  // namespace kernel
