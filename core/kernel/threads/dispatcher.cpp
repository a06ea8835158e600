#include "core/kernel/threads/dispatcher.h"

#include <algorithm>

#include "core/kernel/guest_memory.h"
#include "core/kernel/objects/wake_word.h"
#include "core/mem/mem.h"

namespace kernel {

Object::~Object() = default;

std::mutex& DispatchLock() {
    // Made on first use and never destroyed: detached threads use it until the process ends.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

DispatchHold::~DispatchHold() {
    lock_.unlock();
    for (size_t i = 0; i < count_; ++i) detail::WakeOne(*woken_[i]);
    for (const auto* word : more_) detail::WakeOne(*word);
}

void DispatchHold::Wake(WaitBlock& block, uint32_t word) {
    block.word.store(word, std::memory_order_release);
    if (count_ < woken_.size()) {
        woken_[count_++] = &block.word;
    } else {
        more_.push_back(&block.word);
    }
}

namespace detail {

void Mirror(const Object& object) {
    if (object.address == 0 || !mem::IsCommitted(object.address + 4, 4)) return;
    gm::Store32(object.address + 4, uint32_t(object.signal));
}

bool SignalledFor(const Object& object, uint32_t owner) {
    if (object.kind == kKindMutant)
        return object.signal > 0 || (object.recursion > 0 && object.owner == owner);
    return object.signal > 0;
}

bool Acquire(Object& object, uint32_t owner) {
    bool was_abandoned = false;
    switch (object.kind) {
    case kKindEvent:
    case kKindTimer:
        if (!object.manual_reset) object.signal = 0;
        break;
    case kKindSemaphore:
        object.signal -= 1;
        break;
    case kKindMutant:
        was_abandoned = object.abandoned;
        object.abandoned = false;
        object.owner = owner;
        object.recursion += 1;
        object.signal = 1 - object.recursion;
        break;
    default:
        break;  // a thread stays signalled once it ended
    }
    Mirror(object);
    return was_abandoned;
}

bool TrySatisfy(WaitBlock& block) {
    const auto& objects = *block.objects;
    if (block.all) {
        if (objects.empty()) return false;
        for (const auto& object : objects)
            if (!SignalledFor(*object, block.owner)) return false;
        bool any_abandoned = false;
        for (const auto& object : objects) any_abandoned |= Acquire(*object, block.owner);
        block.status = any_abandoned ? kStatusAbandonedWait0 : kStatusWait0;
        return true;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!SignalledFor(*objects[i], block.owner)) continue;
        const bool abandoned = Acquire(*objects[i], block.owner);
        block.status = uint32_t(i) + (abandoned ? kStatusAbandonedWait0 : kStatusWait0);
        return true;
    }
    return false;
}

void Unlink(WaitBlock& block) {
    for (const auto& object : *block.objects) {
        auto& list = object->waiters;
        list.erase(std::remove(list.begin(), list.end(), &block), list.end());
    }
}

void WakeWaiters(Object& object, DispatchHold& hold, int64_t signalled_at) {
    auto& waiting = object.waiters;
    for (size_t i = 0; i < waiting.size() && object.signal > 0;) {
        WaitBlock& block = *waiting[i];
        if (block.deadline < signalled_at || !TrySatisfy(block)) {
            ++i;
            continue;
        }
        // Unlinking drops the block from this list too: the next waiter moves up to i.
        Unlink(block);
        block.satisfied = true;
        if (block.thread) block.thread->waiting = nullptr;
        hold.Wake(block, kWordSatisfied);
    }
}

}  // namespace detail
}  // namespace kernel
