#pragma once
// A word one thread sleeps on until another changes it (a futex): each blocked wait sleeps on
// its own word, so a signaller wakes exactly the thread it released and no other.

#include <atomic>
#include <cstdint>

namespace kernel::detail {

// Sleeps while word holds expected, at most until deadline_ns (steady clock; INT64_MAX none).
// May return early (the word changed, a signal, a spurious wake-up): callers check the word
// again. False only when the deadline has passed.
bool SleepWhile(const std::atomic<uint32_t>& word, uint32_t expected, int64_t deadline_ns);

// Wakes the thread sleeping on word. The word's wait may have ended meanwhile and its memory
// been reused by another sleeper: that one merely sees a spurious wake-up, which every futex
// sleeper tolerates, so waking a word whose owner may be gone is safe.
void WakeOne(const std::atomic<uint32_t>& word);

}  // namespace kernel::detail
