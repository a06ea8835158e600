#include "core/mem/thread_slot.h"

#include <mutex>
#include <utility>
#include <vector>

namespace mem {

constinit thread_local uint32_t detail::t_slot = detail::kSlotNotAsked;

namespace {

struct Slots {
    std::mutex lock;
    std::vector<uint32_t> given_back;
    uint32_t next = 0;  // slots below it were handed out at least once
    std::vector<std::pair<ThreadSlotEnded, void*>> ended;
};

Slots& Shared() {
    // Never destroyed: threads that end after the program's statics still give slots back.
    static Slots* slots = new Slots;
    return *slots;
}

// Gives the thread's slot back when the thread ends. The slot is handed over under the lock,
// so the next holder sees everything this thread did with it.
struct Holder {
    uint32_t slot;
    ~Holder() {
        detail::t_slot = kNoThreadSlot;
        Slots& slots = Shared();
        std::lock_guard<std::mutex> hold(slots.lock);
        for (const auto& [ended, context] : slots.ended) ended(context, slot);
        slots.given_back.push_back(slot);
    }
};

}  // namespace

uint32_t detail::TakeThreadSlot() {
    Slots& slots = Shared();
    uint32_t slot = kNoThreadSlot;
    {
        std::lock_guard<std::mutex> hold(slots.lock);
        if (!slots.given_back.empty()) {
            slot = slots.given_back.back();
            slots.given_back.pop_back();
        } else if (slots.next < kThreadSlots) {
            slot = slots.next++;
        }
    }
    t_slot = slot;
    if (slot != kNoThreadSlot) {
        thread_local Holder holder{slot};
        (void)holder;
    }
    return slot;
}

void CallWhenThreadSlotsEnd(ThreadSlotEnded ended, void* context) {
    Slots& slots = Shared();
    std::lock_guard<std::mutex> hold(slots.lock);
    slots.ended.emplace_back(ended, context);
}

void StopCallingWhenThreadSlotsEnd(void* context) {
    Slots& slots = Shared();
    std::lock_guard<std::mutex> hold(slots.lock);
    std::erase_if(slots.ended, [&](const auto& entry) { return entry.second == context; });
}

}  // namespace mem
