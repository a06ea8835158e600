// Critical sections: a lock word the guest changes only with atomic operations, the owner's
// recursion count and identity, and a synchronization event in the section's own dispatcher
// header on which contending threads block. Also the critical-region exports, which have
// nothing to hold off here (APCs run only in alertable waits).

#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_objects.h"
#include "title/guest_code.h"

namespace kernel {
namespace {

using namespace kobj;

// RTL_CRITICAL_SECTION fields after its event header.
constexpr uint32_t kLockCount = 16;
constexpr uint32_t kRecursionCount = 20;
constexpr uint32_t kOwningThread = 24;

// The lock word: entries minus one, -1 when free.
int32_t* LockCount(uint32_t section) {
    return reinterpret_cast<int32_t*>(gm::Base() + section + kLockCount);
}

// RecursionCount and OwningThread are written only by the owner (or the thread that has just
// taken the section) but read by every contender, so they are relaxed atomic words.
int32_t Recursion(uint32_t section) {
    return int32_t(gm::Load32(section + kRecursionCount));
}
void SetRecursion(uint32_t section, int32_t count) {
    gm::Store32(section + kRecursionCount, uint32_t(count));
}
uint32_t Owner(uint32_t section) {
    return gm::Load32(section + kOwningThread);
}
void SetOwner(uint32_t section, uint32_t thread) {
    gm::Store32(section + kOwningThread, thread);
}

// The test inline, the report of a section outside memory out of line.
bool InMemory(const char* export_name, uint32_t section) {
    return Committed(section, kCriticalSectionBytes) ||
           Writable(export_name, section, kCriticalSectionBytes);
}

uint32_t RtlInitializeCriticalSection(uint32_t section) {
    if (!InMemory("RtlInitializeCriticalSection", section))
        return 0;
    WriteHeader(section, kCriticalSectionBytes, kGuestSynchronizationEvent, 4, 0);
    __atomic_store_n(LockCount(section), -1, __ATOMIC_RELEASE);
    auto event = std::make_shared<Object>(kKindEvent);  // auto-reset, not signalled
    BindFresh(event, section);
    return 0;
}

// The section's synchronization event. A header that names no event (damaged, or a section
// never initialised) or a notification event would let a contender in beside the owner, or
// every later contender through, so the program stops with a fatal guest error instead.
std::shared_ptr<Object> SectionEvent(X86Context& context, const char* export_name,
                                     uint32_t section) {
    std::shared_ptr<Object> event = FromPointer(section);
    bool synchronization = false;
    if (event && event->kind == kKindEvent) {
        std::lock_guard<std::mutex> hold(DispatchLock());
        synchronization = !event->manual_reset;
    }
    if (!synchronization) {
        logx::Write(3, "%s: the critical section at %08X has no synchronization event in its "
                       "header (type byte %02X)",
                    export_name, section, unsigned(gm::Load8(section)));
        x86_trap(context, gm::Load32(context.esp), "critical section without its event");
    }
    return event;
}

// Contention, kept out of the uncontended paths: a contender blocks on the section's event
// until a leave lets one through, and the leave that finds a contender signals it.
[[gnu::noinline]] void WaitForTheOwner(X86Context& context, uint32_t section, uint32_t caller) {
    const std::shared_ptr<Object> event =
        SectionEvent(context, "RtlEnterCriticalSection", section);
    const uint32_t status = Wait({event}, false, kNoTimeout, false);
    if (status != kStatusWait0) {
        logx::Write(3, "RtlEnterCriticalSection: the wait on the section at %08X failed (%08X)",
                    section, status);
        x86_trap(context, gm::Load32(context.esp), "critical section wait failed");
    }
    SetOwner(section, caller);
    SetRecursion(section, 1);
}

[[gnu::noinline]] void LetOneContenderIn(X86Context& context, uint32_t section) {
    SetEvent(SectionEvent(context, "RtlLeaveCriticalSection", section));
}

void Enter(X86Context& context, uint32_t section) {
    if (!InMemory("RtlEnterCriticalSection", section))
        return;
    const uint32_t caller = OwnerIdentity();
    if (__atomic_add_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL) == 0) {
        SetOwner(section, caller);
        SetRecursion(section, 1);
        return;
    }
    if (Owner(section) == caller) {
        SetRecursion(section, Recursion(section) + 1);
        return;
    }
    WaitForTheOwner(context, section, caller);
}

void Leave(X86Context& context, uint32_t section) {
    if (!InMemory("RtlLeaveCriticalSection", section))
        return;
    const int32_t recursion = Recursion(section) - 1;
    SetRecursion(section, recursion);
    if (recursion != 0) {
        __atomic_sub_fetch(LockCount(section), 1, __ATOMIC_RELEASE);
        return;
    }
    SetOwner(section, 0);
    if (__atomic_sub_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL) >= 0)
        LetOneContenderIn(context, section);
}

uint32_t TryEnter(uint32_t section) {
    if (!InMemory("RtlTryEnterCriticalSection", section))
        return 0;
    const uint32_t caller = OwnerIdentity();
    int32_t expected = -1;
    if (__atomic_compare_exchange_n(LockCount(section), &expected, 0, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
        SetOwner(section, caller);
        SetRecursion(section, 1);
        return 1;
    }
    if (Owner(section) == caller) {
        __atomic_add_fetch(LockCount(section), 1, __ATOMIC_ACQ_REL);
        SetRecursion(section, Recursion(section) + 1);
        return 1;
    }
    return 0;
}

}  // namespace

uint32_t kimpl_RtlEnterCriticalSection(X86Context& context, const Args& args) {
    Enter(context, args[1]);
    return 0;
}

uint32_t kimpl_RtlLeaveCriticalSection(X86Context& context, const Args& args) {
    Leave(context, args[1]);
    return 0;
}

void kentry_RtlInitializeCriticalSection(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, RtlInitializeCriticalSection(args[1]),
                kwords_RtlInitializeCriticalSection);
}

void kentry_RtlTryEnterCriticalSection(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, TryEnter(args[1]), kwords_RtlTryEnterCriticalSection);
}

void kentry_RtlEnterCriticalSectionAndRegion(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, kimpl_RtlEnterCriticalSection(context, args),
                kwords_RtlEnterCriticalSectionAndRegion);
}

void kentry_RtlLeaveCriticalSectionAndRegion(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, kimpl_RtlLeaveCriticalSection(context, args),
                kwords_RtlLeaveCriticalSectionAndRegion);
}

void kentry_KeEnterCriticalRegion(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_KeEnterCriticalRegion);
}

void kentry_KeLeaveCriticalRegion(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_KeLeaveCriticalRegion);
}

}  // namespace kernel
