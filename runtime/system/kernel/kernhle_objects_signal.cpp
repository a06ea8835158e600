// Events, semaphores and mutants: the Ke* exports act on the guest structure the game owns,
// the Nt* exports on a handle. An export given an object of another kind refuses it and leaves
// the object alone.

#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_objects.h"

namespace kernel {
namespace {

using namespace kobj;

// ---- Initialisers: each writes the structure and binds a fresh object to it ----

uint32_t KeInitializeEvent(uint32_t address, uint32_t type, uint32_t state) {
    // A null or uncommitted address is only logged: nothing is written or bound, so any object
    // already bound there stays, and the guest still gets 0.
    if (!Writable("KeInitializeEvent", address, kEventBytes))
        return 0;
    // WriteHeader zeroes all 16 bytes, then stores the type byte, a size of 4 words, the initial
    // state and an empty wait list.
    WriteHeader(address, kEventBytes, uint8_t(type), kEventBytes / 4, int32_t(state));
    auto event = std::make_shared<Object>(kKindEvent);
    // Only the notification type makes the event manual-reset; any other type byte gives an
    // auto-reset event.
    event->manual_reset = uint8_t(type) == kGuestNotificationEvent;
    event->signal = int32_t(state);
    // Re-initialising an address already in use replaces its object, so the old object's waiters
    // and state no longer belong to this structure.
    BindFresh(event, address);
    return 0;
}

uint32_t KeInitializeSemaphore(uint32_t address, uint32_t count, uint32_t limit) {
    if (!Writable("KeInitializeSemaphore", address, kSemaphoreBytes))
        return 0;
    WriteHeader(address, kSemaphoreBytes, kGuestSemaphore, kSemaphoreBytes / 4, int32_t(count));
    // The limit word follows the 16-byte header, which makes up the 20-byte semaphore structure.
    gm::Store32(address + kSemaphoreLimit, limit);
    auto semaphore = std::make_shared<Object>(kKindSemaphore);
    semaphore->signal = int32_t(count);
    semaphore->limit = int32_t(limit);
    BindFresh(semaphore, address);
    return 0;
}

uint32_t KeInitializeMutant(uint32_t address, uint32_t initial_owner) {
    if (!Writable("KeInitializeMutant", address, kMutantBytes))
        return 0;
    const bool owned = uint8_t(initial_owner) != 0;
    // Only the low byte of initial_owner counts. For example, 0x100 truncates to 0, so the mutant
    // starts free with signal 1.
    WriteHeader(address, kMutantBytes, kGuestMutant, kMutantBytes / 4, owned ? 0 : 1);
    auto mutant = std::make_shared<Object>(kKindMutant);
    {
        // Signal, owner and recursion are set under the dispatch lock, the same lock SignalOf
        // takes to read an object's state.
        std::lock_guard<std::mutex> hold(DispatchLock());
        mutant->signal = owned ? 0 : 1;
        if (owned) {
            mutant->owner = OwnerIdentity();
            // Recursion 1 counts the acquisition that comes with initial ownership by the caller's
            // OwnerIdentity.
            mutant->recursion = 1;
        }
    }
    BindFresh(mutant, address);
    return 0;
}

// ---- Events ----

std::shared_ptr<Object> EventAt(uint32_t address) {
    // An address bound to no object, or to an object of another kind, gives an empty pointer, and
    // the Ke* event exports then do nothing.
    return OfKind(FromPointer(address), kKindEvent);
}

uint32_t KeSetEvent(uint32_t address) {
    auto event = EventAt(address);
    // The result is the previous state that SetEvent returns. With no event at the address it is
    // 0, the same value as an unsignalled previous state.
    return event ? uint32_t(SetEvent(event)) : 0;
}

uint32_t KeResetEvent(uint32_t address) {
    auto event = EventAt(address);
    return event ? uint32_t(ResetEvent(event)) : 0;
}

uint32_t KePulseEvent(uint32_t address) {
    auto event = EventAt(address);
    return event ? uint32_t(PulseEvent(event)) : 0;
}

// The Nt* event exports: status, and the previous state through the optional pointer.
using EventSignal = int32_t (*)(const std::shared_ptr<Object>&);

// NtSetEvent, NtPulseEvent and NtClearEvent share this path: look up the handle, check the kind,
// then apply the given signal function.
uint32_t SignalEventByHandle(const char* export_name, uint32_t handle, uint32_t previous_pointer,
                             EventSignal signal) {
    std::shared_ptr<Object> object = FromHandle(handle);
    if (!object)
        return kStatusInvalidHandle;
    // A wrong kind is refused before signal runs, so the object is left untouched.
    if (object->kind != kKindEvent)
        return kStatusObjectTypeMismatch;
    const int32_t previous = signal(object);
    // A null previous_pointer, as NtClearEvent passes, writes nothing.
    Out32(export_name, previous_pointer, uint32_t(previous));
    return kStatusSuccess;
}

// ---- Semaphores ----

uint32_t KeReleaseSemaphore(uint32_t address, uint32_t adjustment) {
    auto semaphore = OfKind(FromPointer(address), kKindSemaphore);
    if (!semaphore)
        return 0;
    uint32_t status;
    // ReleaseSemaphore reports through status whether the release fit under the limit.
    const int32_t previous = ReleaseSemaphore(semaphore, int32_t(adjustment), status);
    // Going over the limit is only logged here; the guest still gets the previous count as the
    // result.
    if (status != kStatusSuccess)
        KOBJ_LOG_CAPPED(8, 1, "KeReleaseSemaphore %08X over its limit", address);
    return uint32_t(previous);
}

uint32_t NtReleaseSemaphore(uint32_t handle, uint32_t count, uint32_t previous_pointer) {
    std::shared_ptr<Object> object = FromHandle(handle);
    if (!object)
        return kStatusInvalidHandle;
    if (object->kind != kKindSemaphore)
        return kStatusObjectTypeMismatch;
    uint32_t status;
    const int32_t previous = ReleaseSemaphore(object, int32_t(count), status);
    // The previous count is written only on success. NtReleaseMutant below writes it whatever the
    // status.
    if (status == kStatusSuccess)
        Out32("NtReleaseSemaphore", previous_pointer, uint32_t(previous));
    return status;
}

// ---- Mutants ----

uint32_t KeReleaseMutant(uint32_t address) {
    auto mutant = OfKind(FromPointer(address), kKindMutant);
    if (!mutant)
        return 0;
    uint32_t status;  // not the guest's concern here: the result is the previous state
    return uint32_t(ReleaseMutant(mutant, status));
}

uint32_t NtReleaseMutant(uint32_t handle, uint32_t previous_pointer) {
    std::shared_ptr<Object> object = FromHandle(handle);
    if (!object)
        return kStatusInvalidHandle;
    if (object->kind != kKindMutant)
        return kStatusObjectTypeMismatch;
    uint32_t status;
    // Here the status from ReleaseMutant goes back to the guest, and the previous state goes out
    // even when that status is not success.
    const int32_t previous = ReleaseMutant(object, status);
    Out32("NtReleaseMutant", previous_pointer, uint32_t(previous));
    return status;
}

}  // namespace

void kentry_KeInitializeEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeInitializeEvent(args[1], args[2], args[3]), kwords_KeInitializeEvent);
}

void kentry_KeInitializeSemaphore(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeInitializeSemaphore(args[1], args[2], args[3]),
                kwords_KeInitializeSemaphore);
}

void kentry_KeInitializeMutant(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeInitializeMutant(args[1], args[2]), kwords_KeInitializeMutant);
}

// KeSetEvent(event, increment, wait): the priority increment and the wait hint do not apply.
void kentry_KeSetEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // Only the event pointer is used; arguments 2 and 3 are never read.
    EntryReturn(context, KeSetEvent(args[1]), kwords_KeSetEvent);
}

void kentry_KeResetEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeResetEvent(args[1]), kwords_KeResetEvent);
}

void kentry_KePulseEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KePulseEvent(args[1]), kwords_KePulseEvent);
}

// KeSetEventBoostPriority(event, thread pointer): the thread pointer is not written.
void kentry_KeSetEventBoostPriority(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // The previous state from KeSetEvent is dropped and the export returns 0.
    KeSetEvent(args[1]);
    EntryReturn(context, 0, kwords_KeSetEventBoostPriority);
}

void kentry_NtSetEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, SignalEventByHandle("NtSetEvent", args[1], args[2], SetEvent),
                kwords_NtSetEvent);
}

void kentry_NtPulseEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, SignalEventByHandle("NtPulseEvent", args[1], args[2], PulseEvent),
                kwords_NtPulseEvent);
}

void kentry_NtClearEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // The previous-state pointer is 0, so clearing never writes a previous state.
    EntryReturn(context, SignalEventByHandle("NtClearEvent", args[1], 0, ResetEvent),
                kwords_NtClearEvent);
}

// KeReleaseSemaphore(semaphore, increment, adjustment, wait).
void kentry_KeReleaseSemaphore(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // Only the adjustment (argument 3) reaches the release. The increment and the wait flag are
    // not read.
    EntryReturn(context, KeReleaseSemaphore(args[1], args[3]), kwords_KeReleaseSemaphore);
}

void kentry_NtReleaseSemaphore(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtReleaseSemaphore(args[1], args[2], args[3]), kwords_NtReleaseSemaphore);
}

// KeReleaseMutant(mutant, increment, abandoned, wait).
void kentry_KeReleaseMutant(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // The increment, abandoned and wait arguments are never read; only the mutant pointer is
    // passed on.
    EntryReturn(context, KeReleaseMutant(args[1]), kwords_KeReleaseMutant);
}

void kentry_NtReleaseMutant(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtReleaseMutant(args[1], args[2]), kwords_NtReleaseMutant);
}

}  // namespace kernel
