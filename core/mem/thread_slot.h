#pragma once
// Small numbers for the live threads, so a structure can keep one entry per thread in a plain
// array: a thread keeps its number until it ends, and a later thread gets it again.

#include <cstdint>

namespace mem {

constexpr uint32_t kThreadSlots = 64;
constexpr uint32_t kNoThreadSlot = UINT32_MAX;

namespace detail {
constexpr uint32_t kSlotNotAsked = UINT32_MAX - 1;
extern constinit thread_local uint32_t t_slot;
uint32_t TakeThreadSlot();
}  // namespace detail

// The calling thread's number, below kThreadSlots and held by no other live thread; or
// kNoThreadSlot when kThreadSlots threads hold one already, and from the moment the thread
// starts to end (whatever it still does then must not touch its number's entries, which the
// next thread may already use).
inline uint32_t ThreadSlot() {
    const uint32_t slot = detail::t_slot;
    return slot != detail::kSlotNotAsked ? slot : detail::TakeThreadSlot();
}

// Calls ended(context, slot) on every thread that ends holding a number, before the number is
// given back, so a structure can empty the thread's entry for the next holder; until
// StopCallingWhenThreadSlotsEnd(context) has returned. The calls are made one at a time, with
// a lock held that ThreadSlot() takes on a thread's first call: ended must not lead there.
using ThreadSlotEnded = void (*)(void* context, uint32_t slot);
void CallWhenThreadSlotsEnd(ThreadSlotEnded ended, void* context);
void StopCallingWhenThreadSlotsEnd(void* context);

}  // namespace mem
