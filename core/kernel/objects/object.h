#pragma once
// Dispatcher objects of the kernel core: events, semaphores, mutants, timers and threads, the
// signals that change them, and their binding to the guest structures the game owns.
//
// Every member below "state" is guarded by the mutex that DispatchLock() gives; the functions
// here take it themselves. Whenever the state of a bound object changes, its signal state is
// written into the guest structure's SignalState word (+4), so guest code that reads the word
// sees what the core holds.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kernel {

// Object kinds.
constexpr uint8_t kKindEvent = 0;
constexpr uint8_t kKindSemaphore = 1;
constexpr uint8_t kKindMutant = 2;
constexpr uint8_t kKindTimer = 3;
constexpr uint8_t kKindThread = 4;

// NTSTATUS values of the kernel core.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusWait0 = 0x00;             // + index of the object that satisfied a wait
constexpr uint32_t kStatusAbandonedWait0 = 0x80;    // + index, the mutant was abandoned
constexpr uint32_t kStatusUserApc = 0xC0;           // an alertable wait ran APCs
constexpr uint32_t kStatusTimeout = 0x102;
constexpr uint32_t kStatusObjectNameExists = 0x40000000;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusObjectTypeMismatch = 0xC0000024;
constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034;
constexpr uint32_t kStatusMutantNotOwned = 0xC0000046;
constexpr uint32_t kStatusSemaphoreLimitExceeded = 0xC0000047;

// Guest dispatcher header types (the byte at +0 of the structure).
constexpr uint8_t kGuestNotificationEvent = 0;
constexpr uint8_t kGuestSynchronizationEvent = 1;
constexpr uint8_t kGuestMutant = 2;
constexpr uint8_t kGuestSemaphore = 5;
constexpr uint8_t kGuestThread = 6;
constexpr uint8_t kGuestNotificationTimer = 8;
constexpr uint8_t kGuestSynchronizationTimer = 9;

struct WaitBlock;
struct Thread;

// What an armed timer does when it expires (kept with the timer object).
struct TimerState {
    bool armed = false;
    uint64_t generation = 0;     // bumped by every set and cancel; stale expiries are dropped
    int64_t deadline_ns = 0;     // steady clock
    int64_t set_at = INT64_MIN;  // when it was last set (steady ns)
    // When the expiry that made the timer signalled came (steady ns): the later of its due
    // time and the moment the timer was set. INT64_MIN when something else did (the guest wrote
    // its state), which counts like a signal without one.
    int64_t signalled_at = INT64_MIN;
    uint32_t period_ms = 0;
    uint32_t dpc = 0;            // guest KDPC, 0 none
    std::weak_ptr<Thread> apc_thread;
    uint32_t apc_routine = 0;
    uint32_t apc_context = 0;
};

struct Object {
    Object() = default;
    explicit Object(uint8_t object_kind) : kind(object_kind) {}
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    uint8_t kind = kKindEvent;
    uint32_t address = 0;      // bound guest structure, 0 none
    // state
    int32_t signal = 0;        // signal state; semaphore count; mutant: 1 free, 1 - recursion owned
    int32_t limit = 0;         // semaphore limit
    bool manual_reset = false; // events and timers: stays signalled until reset
    uint32_t owner = 0;        // mutant owner: its OwnerIdentity(), 0 none
    int32_t recursion = 0;     // mutant: times the owner holds it
    std::string name;

    // Kept by the kernel core.
    bool abandoned = false;              // mutant: its owner ended while holding it
    std::vector<WaitBlock*> waiters;     // threads blocked on this object, oldest first
    TimerState timer;
};

// The mutex over the state of every object. Hold it only briefly and call none of the functions
// below while holding it.
std::mutex& DispatchLock();

// Signals; each returns the state before the call and may be called from any thread.
// Events: SetEvent releases every waiter (manual reset) or one (auto reset); PulseEvent does
// the same and leaves the event non-signalled. Other kinds are left alone.
int32_t SetEvent(const std::shared_ptr<Object>& object);
int32_t ResetEvent(const std::shared_ptr<Object>& object);
int32_t PulseEvent(const std::shared_ptr<Object>& object);
// Releases the caller's hold on a mutant; status is kStatusMutantNotOwned (and nothing changes)
// when the calling thread does not own it. Returns the previous signal state.
int32_t ReleaseMutant(const std::shared_ptr<Object>& object, uint32_t& status);
// Adds count to a semaphore; past its limit, status is kStatusSemaphoreLimitExceeded and
// nothing changes. Returns the previous count.
int32_t ReleaseSemaphore(const std::shared_ptr<Object>& object, int32_t count, uint32_t& status);

// Binds the object to the guest structure at address: FromPointer(address) gives it from now
// on, and its signal state is written to address + 4. A binding does not keep the object alive.
void Bind(const std::shared_ptr<Object>& object, uint32_t address);
// The object for the guest dispatcher structure at address. On first use it is made from the
// structure's type byte and state (and kept alive by the binding); when the guest has since
// re-initialised the structure (another type, or a SignalState the core did not write), the
// object is rebuilt or re-synchronised from it. Null for address 0, memory that is not
// committed, or a type byte that names no dispatcher object.
std::shared_ptr<Object> FromPointer(uint32_t address);

}  // namespace kernel
