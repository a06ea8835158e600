// Objects that stand for guest dispatcher structures (KEVENT, KSEMAPHORE, KMUTANT, KTIMER,
// KTHREAD, and critical sections through their event header).

#include <unordered_map>

#include "core/kernel/guest_memory.h"
#include "core/kernel/threads/dispatcher.h"
#include "core/mem/mem.h"

namespace kernel {
namespace {

constexpr uint32_t kSignalState = 4;
constexpr uint32_t kSemaphoreLimit = 16;
constexpr uint32_t kMutantOwner = 24;

struct Binding {
    std::weak_ptr<Object> object;
    // Objects made from a guest structure live as long as the binding: the structure is the
    // game's only reference, and their owner and timer state exist nowhere else.
    std::shared_ptr<Object> keep;
    uint8_t type = 0;  // the structure's type byte when it was bound
};

struct Bindings {
    std::mutex lock;
    std::unordered_map<uint32_t, Binding> by_address;
};

Bindings& B() {
    static Bindings* bindings = new Bindings;
    return *bindings;
}

int32_t GuestWord(uint32_t address) { return int32_t(gm::Load32(address)); }

// How big the structure of a type is, for the committed-memory test.
uint32_t StructureSize(uint8_t type) {
    switch (type) {
    case kGuestSemaphore: return 20;
    case kGuestMutant: return 32;
    case kGuestNotificationTimer:
    case kGuestSynchronizationTimer: return 40;
    default: return 16;
    }
}

// Adopts a mutant state the guest wrote: free, or owned (recursively) by the thread at +24.
void AdoptMutantState(Object& object, uint32_t address, int32_t guest_signal) {
    if (guest_signal > 0) {
        object.signal = 1;
        object.recursion = 0;
        object.owner = 0;
    } else {
        object.signal = guest_signal;
        object.recursion = 1 - guest_signal;
        object.owner = gm::Load32(address + kMutantOwner);
    }
    object.abandoned = false;
}

std::shared_ptr<Object> MakeFromStructure(uint32_t address, uint8_t type) {
    if (!mem::IsCommitted(address, StructureSize(type))) return nullptr;
    std::shared_ptr<Object> object;
    const int32_t signal = GuestWord(address + kSignalState);
    switch (type) {
    case kGuestNotificationEvent:
    case kGuestSynchronizationEvent:
        object = std::make_shared<Object>(kKindEvent);
        object->manual_reset = type == kGuestNotificationEvent;
        object->signal = signal;
        break;
    case kGuestNotificationTimer:
    case kGuestSynchronizationTimer:
        object = std::make_shared<Object>(kKindTimer);
        object->manual_reset = type == kGuestNotificationTimer;
        object->signal = signal;
        break;
    case kGuestSemaphore:
        object = std::make_shared<Object>(kKindSemaphore);
        object->signal = signal;
        object->limit = GuestWord(address + kSemaphoreLimit);
        break;
    case kGuestMutant:
        object = std::make_shared<Object>(kKindMutant);
        AdoptMutantState(*object, address, signal);
        break;
    default:
        return nullptr;
    }
    object->address = address;
    return object;
}

// The guest rewrote the state of a structure of the same type (re-initialised it, or changed
// its SignalState in place): take the guest's state over.
void Resynchronise(Object& object, uint32_t address, DispatchHold& hold) {
    const int32_t guest_signal = GuestWord(address + kSignalState);
    switch (object.kind) {
    case kKindSemaphore: {
        const int32_t guest_limit = GuestWord(address + kSemaphoreLimit);
        if (guest_signal == object.signal && guest_limit == object.limit) return;
        object.signal = guest_signal;
        object.limit = guest_limit;
        break;
    }
    case kKindMutant:
        if (guest_signal == object.signal) return;
        AdoptMutantState(object, address, guest_signal);
        break;
    default:
        if (guest_signal == object.signal) return;
        object.signal = guest_signal;
        // A timer the guest signalled has no due time: it counts as signalled all along.
        object.timer.signalled_at = INT64_MIN;
        break;
    }
    detail::WakeWaiters(object, hold);
}

}  // namespace

void Bind(const std::shared_ptr<Object>& object, uint32_t address) {
    if (!object) return;
    Bindings& b = B();
    std::lock_guard<std::mutex> hold(b.lock);
    const uint8_t type = address != 0 && mem::IsCommitted(address) ? gm::Load8(address) : 0;
    std::shared_ptr<Object> displaced;
    std::shared_ptr<Object> keep;  // binding the same object again keeps what kept it alive
    if (address != 0) {
        auto it = b.by_address.find(address);
        if (it != b.by_address.end()) {
            displaced = it->second.object.lock();
            if (displaced == object) keep = it->second.keep;
        }
    }
    {
        std::lock_guard<std::mutex> state(DispatchLock());
        if (object->address != 0 && object->address != address) {
            auto old = b.by_address.find(object->address);
            if (old != b.by_address.end() && old->second.object.lock() == object)
                b.by_address.erase(old);
        }
        if (displaced && displaced != object) displaced->address = 0;
        object->address = address;
        detail::Mirror(*object);
    }
    if (address != 0) b.by_address[address] = Binding{object, keep, type};
}

std::shared_ptr<Object> FromPointer(uint32_t address) {
    if (address == 0 || !mem::IsCommitted(address, 16)) return nullptr;
    Bindings& b = B();
    std::lock_guard<std::mutex> hold(b.lock);
    const uint8_t type = gm::Load8(address);
    auto it = b.by_address.find(address);
    if (it != b.by_address.end()) {
        std::shared_ptr<Object> object = it->second.object.lock();
        if (object && object->kind == kKindThread) return object;
        if (object && type == it->second.type && mem::IsCommitted(address, StructureSize(type))) {
            DispatchHold state;
            Resynchronise(*object, address, state);
            return object;
        }
        // Another kind of structure now lives at this address (or the object is gone).
        if (object) {
            std::lock_guard<std::mutex> state(DispatchLock());
            if (object->address == address) object->address = 0;
        }
        b.by_address.erase(it);
    }
    std::shared_ptr<Object> object = MakeFromStructure(address, type);
    if (object) b.by_address[address] = Binding{object, object, type};
    return object;
}

void detail::CollectBoundMutants(std::vector<std::shared_ptr<Object>>& out) {
    Bindings& b = B();
    std::lock_guard<std::mutex> hold(b.lock);
    for (const auto& [address, binding] : b.by_address)
        if (auto object = binding.object.lock(); object && object->kind == kKindMutant)
            out.push_back(std::move(object));
}

}  // namespace kernel
