#pragma once
// The guest clock: guest time in nanoseconds on the host's steady clock, which can be frozen
// (the time the clock stood still never shows), and the kernel's time variables the clock
// thread keeps moving.

#include <cstddef>
#include <cstdint>

namespace kernel {

// Guest time in nanoseconds; the frozen value while the clock is held. Any thread, lock-free.
int64_t ClockNs();
// Freezes (true) or resumes (false) the guest clock; resuming continues from the frozen value.
void Hold(bool hold);
// Whether the guest clock is frozen. Any thread, one atomic load.
bool Held();

// The kernel's performance counter runs at this rate.
constexpr int64_t kPerformanceFrequency = 3375000;
// The performance counter for a guest time, computed so that no intermediate overflows.
constexpr int64_t PerformanceCounterFromNs(int64_t ns) {
    return (ns / 1000000000) * kPerformanceFrequency +
           ((ns % 1000000000) * kPerformanceFrequency) / 1000000000;
}

// Has the clock thread write KeTickCount, KeInterruptTime and KeSystemTime at these guest
// addresses every millisecond (a tick job). Throws std::system_error when the thread cannot
// start.
void StartClockThread(uint32_t tick_count, uint32_t interrupt_time, uint32_t system_time);

// Every guest word that moves with the clock is written by one detached host thread, which
// wakes once a millisecond and runs its jobs in the order they were added: each wake-up of a
// thread of its own costs a context switch, taken from the frame's threads and the window
// system's. The first job starts the thread; a job runs until the process ends. False when all
// kTickJobs places are taken; throws std::system_error when the thread cannot start.
constexpr size_t kTickJobs = 8;
bool AddTickJob(void (*job)(void*), void* data);

// Writes one KSYSTEM_TIME (u32 LowPart +0, i32 High1Time +4, i32 High2Time +8) at a guest
// address in the order a lock-free guest reader relies on: High2Time, LowPart, High1Time.
void WriteSystemTime(uint32_t address, int64_t value);

}  // namespace kernel
