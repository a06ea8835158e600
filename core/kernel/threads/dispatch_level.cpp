#include "core/kernel/threads/dispatch_level.h"

#include "core/kernel/guest_memory.h"
#include "core/kernel/threads/thread.h"

namespace kernel {
namespace {

// A thread's identity for the lock: the address of a thread-local byte.
thread_local char t_identity;
const void* Self() { return &t_identity; }

// The level of a thread without a guest KPCR (DispatchLevel used off guest threads).
thread_local uint8_t t_host_irql = 0;

uint8_t* IrqlByte() {
    Thread* self = Current();
    if (!self || self->kpcr == 0) return &t_host_irql;
    return gm::Base() + self->kpcr + kKpcrIrql;
}

uint8_t LoadIrql(uint8_t* at) { return __atomic_load_n(at, __ATOMIC_RELAXED); }
void StoreIrql(uint8_t* at, uint8_t level) { __atomic_store_n(at, level, __ATOMIC_RELAXED); }

}  // namespace

constinit DispatchLevelLock g_dispatch_level;

void DispatchLevelLock::lock() {
    const void* self = Self();
    if (owner_.load(std::memory_order_relaxed) != self) {
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
}

bool DispatchLevelLock::try_lock() {
    const void* self = Self();
    if (owner_.load(std::memory_order_relaxed) != self) {
        if (!mutex_.try_lock()) return false;
        owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
    return true;
}

void DispatchLevelLock::unlock() {
    // Guest code may lower a level it never raised: a thread that holds nothing releases nothing.
    if (!HeldByCaller()) return;
    if (--depth_ == 0) {
        owner_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
    }
}

bool DispatchLevelLock::HeldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == Self();
}

void DispatchLevelLock::ReleaseAllHeldByCaller() {
    if (!HeldByCaller()) return;
    depth_ = 0;
    owner_.store(nullptr, std::memory_order_relaxed);
    mutex_.unlock();
}

uint8_t CurrentIrql() { return LoadIrql(IrqlByte()); }

uint8_t SetIrql(uint8_t level) {
    uint8_t* at = IrqlByte();
    const uint8_t old = LoadIrql(at);
    if (level >= kDispatchIrql && old < kDispatchIrql) g_dispatch_level.lock();
    StoreIrql(at, level);
    if (level < kDispatchIrql && old >= kDispatchIrql) g_dispatch_level.unlock();
    return old;
}

DispatchLevel::DispatchLevel() : saved_(CurrentIrql()) {
    if (saved_ < kDispatchIrql) g_dispatch_level.lock();
    StoreIrql(IrqlByte(), kDispatchIrql);
}

DispatchLevel::~DispatchLevel() { SetIrql(saved_); }

}  // namespace kernel
