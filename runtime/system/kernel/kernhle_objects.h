#pragma once
// Helpers shared by the kernel's object, wait, timer, thread and critical-section exports: guest
// words behind guest pointers, the dispatcher structures the exports write, and the kind checks
// that keep an export from acting on an object of another kind.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/kernel/guest_memory.h"
#include "core/kernel/kernel.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"

// Logs at most `limit` times per call site.
#define KOBJ_LOG_CAPPED(limit, level, ...)                                    \
    do {                                                                      \
        static std::atomic<int> kobj_log_count{0};                            \
        if (kobj_log_count.fetch_add(1, std::memory_order_relaxed) < (limit)) \
            logx::Write(level, __VA_ARGS__);                                  \
    } while (0)

namespace kernel::kobj {

// Status of a request that found no memory for what it makes.
constexpr uint32_t kStatusInsufficientResources = 0xC000009A;

// Dispatcher header fields.
constexpr uint32_t kHeaderType = 0;
constexpr uint32_t kHeaderSize = 2;
constexpr uint32_t kHeaderSignalState = 4;
constexpr uint32_t kHeaderWaitList = 8;

// Guest structure sizes in bytes.
constexpr uint32_t kEventBytes = 16;
constexpr uint32_t kSemaphoreBytes = 20;
constexpr uint32_t kMutantBytes = 32;
constexpr uint32_t kTimerBytes = 40;
constexpr uint32_t kDpcBytes = 28;
constexpr uint32_t kCriticalSectionBytes = 28;

// KSEMAPHORE and KTIMER fields.
constexpr uint32_t kSemaphoreLimit = 16;
constexpr uint32_t kTimerDpc = 32;
constexpr uint32_t kTimerPeriod = 36;

// Whether [address, address + size) is guest memory that can be read and written.
inline bool Committed(uint32_t address, uint32_t size) {
    return address != 0 && mem::IsCommitted(address, size);
}

// Writes through an optional guest out-pointer: nothing for a null pointer; a pointer into
// memory that is not committed is logged and not written.
void Out32(const char* export_name, uint32_t pointer, uint32_t value);
void Out8(const char* export_name, uint32_t pointer, uint8_t value);

// Whether the structure an export is asked to write lies in guest memory; logs when it does not.
bool Writable(const char* export_name, uint32_t address, uint32_t size);

// The guest time-out behind a pointer: kNoTimeout for a null pointer. False when the pointer
// leads outside committed memory.
bool ReadTimeout(uint32_t pointer, int64_t& timeout);

// Zeroes size bytes at address and writes a dispatcher header with an empty wait list (its two
// words hold its own address).
void WriteHeader(uint32_t address, uint32_t size, uint8_t type, uint8_t size_words, int32_t signal);
// An empty list head at address.
void WriteListHead(uint32_t address);

// Binds a new object to a guest structure the game has just initialised, replacing whatever
// object stood for that address before (its waiters, owner and timer state belong to the old
// structure). The object lives as long as the binding stands.
void BindFresh(const std::shared_ptr<Object>& object, uint32_t address);

// The object when it is of that kind, else empty.
inline std::shared_ptr<Object> OfKind(std::shared_ptr<Object> object, uint8_t kind) {
    return object && object->kind == kind ? object : nullptr;
}
// The thread when the object is one, else empty.
inline std::shared_ptr<Thread> AsThread(const std::shared_ptr<Object>& object) {
    return object && object->kind == kKindThread ? std::static_pointer_cast<Thread>(object)
                                                 : nullptr;
}
// The object's signal state, read under the dispatch lock.
inline int32_t SignalOf(const Object& object) {
    std::lock_guard<std::mutex> hold(DispatchLock());
    return object.signal;
}

// The calling guest thread's KTHREAD address; 0 off guest threads.
inline uint32_t CallerThread() {
    Thread* self = Current();
    return self ? self->kthread : 0;
}

}  // namespace kernel::kobj
