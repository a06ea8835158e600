#pragma once
// Kernel timers, expired by one host thread that sleeps until the next deadline.

#include <cstdint>
#include <memory>

#include "core/kernel/threads/thread.h"

namespace kernel {

// Arms the timer (a timer object): it becomes non-signalled and, at due_time (guest 100 ns
// units, negative relative, else absolute since 1601), signalled; then, when period_ms is not
// 0, again every period_ms. At each expiry the DPC (when not 0) is queued and the APC routine
// (when not 0) is queued to the thread. Returns whether the timer was armed before.
bool SetTimer(const std::shared_ptr<Object>& timer, int64_t due_time, uint32_t period_ms,
              uint32_t dpc, const std::shared_ptr<Thread>& thread, uint32_t apc_routine,
              uint32_t apc_context);
// Disarms the timer; returns whether it was armed.
bool CancelTimer(const std::shared_ptr<Object>& timer);

}  // namespace kernel
