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
    WakeOnRelease(block);
}

void DispatchHold::Recheck(WaitBlock& block) {
    uint32_t waiting = kWordWaiting;
    if (block.word.compare_exchange_strong(waiting, kWordRecheck, std::memory_order_release))
        WakeOnRelease(block);
}

void DispatchHold::WakeOnRelease(WaitBlock& block) {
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

namespace {

// The moment from which the object counts as signalled for judging which outcome of a wait
// came first, never earlier than it was set or signalled: a timer's, the later of the due time
// of the expiry that signalled it and the moment the timer was set, so a timer set for a due
// time already past came when it was set; any other kind has no due time and gives the
// earliest moment there is (signalled since the wait began).
int64_t SignalledSince(const Object& object) {
    return object.kind == kKindTimer ? object.timer.signalled_at : INT64_MIN;
}

// Whether the object is signalled for the block and came no later than its time-out and the
// APC that alerted it (equal moments go to the object). A wait begun after its time-out (a
// poll, or a late start) still takes what was signalled when it began; an APC queued before
// the wait began came before anything the wait finds.
bool SignalledInTime(const WaitBlock& block, const Object& object) {
    if (!SignalledFor(object, block.owner)) return false;
    const int64_t since = SignalledSince(object);
    if (since > std::max(block.begun, block.deadline)) return false;
    return !block.alerted || std::max(since, block.begun) <= block.alerted_at;
}

}  // namespace

bool TrySatisfy(WaitBlock& block) {
    const auto& objects = *block.objects;
    if (block.all) {
        if (objects.empty()) return false;
        for (const auto& object : objects)
            if (!SignalledInTime(block, *object)) return false;
        bool any_abandoned = false;
        for (const auto& object : objects) any_abandoned |= Acquire(*object, block.owner);
        block.status = any_abandoned ? kStatusAbandonedWait0 : kStatusWait0;
        return true;
    }
    // The object signalled first; what was signalled when the wait began shares that moment,
    // so the first listed of those wins and nothing later can beat it.
    size_t first = objects.size();
    int64_t first_since = INT64_MAX;
    for (size_t i = 0; i < objects.size(); ++i) {
        if (!SignalledInTime(block, *objects[i])) continue;
        const int64_t since = std::max(SignalledSince(*objects[i]), block.begun);
        if (since < first_since) {
            first = i;
            first_since = since;
            if (since == block.begun) break;
        }
    }
    if (first == objects.size()) return false;
    const bool abandoned = Acquire(*objects[first], block.owner);
    block.status = uint32_t(first) + (abandoned ? kStatusAbandonedWait0 : kStatusWait0);
    return true;
}

void NoteApcs(WaitBlock& block) {
    if (!block.alertable || block.alerted || block.thread->apcs.empty()) return;
    block.alerted = true;
    block.alerted_at = block.thread->apcs.front().arrived;
}

void Unlink(WaitBlock& block) {
    for (const auto& object : *block.objects) {
        auto& list = object->waiters;
        list.erase(std::remove(list.begin(), list.end(), &block), list.end());
    }
}

void WakeWaiters(Object& object, DispatchHold& hold) {
    auto& waiting = object.waiters;
    for (size_t i = 0; i < waiting.size() && object.signal > 0;) {
        WaitBlock& block = *waiting[i];
        if (!TrySatisfy(block)) {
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
