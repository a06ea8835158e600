// The object, wait, timer, DPC, thread and critical-section exports as the guest calls them:
// every export's pop and result with null arguments, then the status codes and edge cases of
// each group, with eax and esp checked on every call.

#include <map>
#include <set>
#include <string>

#include "tests/runtime/system/kernhle_objects_kit.h"

namespace {

using namespace kobj_test;
using kernel::kStatusInvalidHandle;
using kernel::kStatusInvalidParameter;
using kernel::kStatusObjectNameExists;
using kernel::kStatusObjectTypeMismatch;
using kernel::kStatusSuccess;
using kernel::kStatusTimeout;

// Written into out-parameters before a call so a later read shows whether the export wrote them.
// The null-argument test also loads it into eax, so an entry that returns without setting eax
// fails its check.
constexpr uint32_t kSentinel = 0xDDDDDDDD;

// An export called through the guest-call kit on the fixture's guest stack, esp checked.
#define GCALL(Name, ...) \
    guest_.CallPopping(&::kernel::kentry_##Name, {__VA_ARGS__}, ::kernel::kwords_##Name, #Name)

// One fixture per test. Each GCALL runs on the stack and context of guest_, and Block memory is
// never freed, so out blocks from earlier tests stay valid but are never reused.
class KernelObjects : public ::testing::Test {
protected:
    X86Context& c() { return guest_.context(); }
    // The handle that a creating or duplicating export wrote into a 4-byte out block.
    uint32_t Handle(uint32_t pointer) { return Read32(pointer); }
    // Two handles name the same kernel object exactly when these shared pointers compare equal;
    // the naming and duplication tests rely on this.
    std::shared_ptr<kernel::Object> ObjectOf(uint32_t handle) { return kernel::FromHandle(handle); }
    // The signed word at +4 of a guest structure. Events read 0 or 1 here, semaphores their count,
    // and mutants 1 when free, 0 when taken once and -1 when taken twice.
    int32_t Signal(uint32_t address) { return int32_t(Read32(address + 4)); }

    // type 0 makes a notification event and 1 a synchronization event, as the header test shows.
    // attributes 0 leaves it unnamed, so every call makes a new object.
    uint32_t NewEvent(uint32_t type, uint32_t state, uint32_t attributes = 0) {
        // A fresh out block on each call, so handles read earlier are never overwritten.
        const uint32_t out = Block(4);
        EXPECT_EQ(GCALL(NtCreateEvent, out, attributes, type, state), kStatusSuccess);
        return Handle(out);
    }
    // count must lie between 0 and a positive limit, or creation fails and no handle is written;
    // the case table below traces this.
    uint32_t NewSemaphore(uint32_t count, uint32_t limit, uint32_t attributes = 0) {
        const uint32_t out = Block(4);
        EXPECT_EQ(GCALL(NtCreateSemaphore, out, attributes, count, limit), kStatusSuccess);
        return Handle(out);
    }
    // The guest structure behind a handle.
    uint32_t StructureOf(uint32_t handle) {
        // With second argument 0, ObReferenceObjectByHandle writes the guest structure bound to
        // the handle's object. ReferencesAndNames checks that FromPointer on that address gives
        // the same object.
        const uint32_t out = Block(4);
        EXPECT_EQ(GCALL(ObReferenceObjectByHandle, handle, 0, out), kStatusSuccess);
        return Read32(out);
    }

    guest_kit::Guest guest_;
};

// Every export of the group with all-zero arguments: it pops exactly its argument words and
// answers with its null-argument result. Exports that would run guest code at address 0, end
// the caller or wait forever on an empty set are covered by the scenarios below.
TEST_F(KernelObjects, EveryExportPopsItsArgumentsAndRefusesNullArguments) {
    // Names are compared with the stringized export names from the export list, so an entry here
    // must match that spelling exactly. Every skipped name also lowers the expected call count at
    // the end of the test.
    const std::set<std::string> skipped = {
        "PsCreateSystemThreadEx", "PsCreateSystemThread",       "PsTerminateSystemThread",
        "KeSynchronizeExecution", "NtWaitForMultipleObjectsEx", "KeWaitForMultipleObjects"};
    // Exports missing from this table must leave 0 in eax. Because eax starts as kSentinel, a 0
    // here must come from the export itself.
    const std::map<std::string, uint32_t> results = {
        {"NtClose", kStatusInvalidHandle},
        {"NtDuplicateObject", kStatusInvalidHandle},
        {"NtSetEvent", kStatusInvalidHandle},
        {"NtClearEvent", kStatusInvalidHandle},
        {"NtPulseEvent", kStatusInvalidHandle},
        {"NtReleaseMutant", kStatusInvalidHandle},
        {"NtCreateSemaphore", kStatusInvalidParameter},  // maximum 0
        {"NtReleaseSemaphore", kStatusInvalidHandle},
        {"NtSignalAndWaitForSingleObjectEx", kStatusInvalidHandle},
        {"NtWaitForSingleObject", kStatusInvalidHandle},
        {"NtWaitForSingleObjectEx", kStatusInvalidHandle},
        {"KeWaitForSingleObject", kStatusInvalidHandle},
        {"ObReferenceObjectByHandle", kStatusInvalidHandle},
        {"ObReferenceObjectByName", 0xC0000034},
        {"NtSetTimerEx", kStatusInvalidHandle},
        {"NtCancelTimer", kStatusInvalidHandle},
        {"KeConnectInterrupt", 1},
        {"KeDisconnectInterrupt", 1},
        {"HalGetInterruptVector", 48},
        {"NtSuspendThread", kStatusInvalidHandle},
        {"NtResumeThread", kStatusInvalidHandle},
        {"NtQueueApcThread", kStatusInvalidHandle},
    };
    // Checked against 68 minus the six skipped exports, so 62 calls. Adding an export to the
    // object list without changing 68 fails this test.
    int called = 0;
// EntryPopBytes counts the 4-byte return address as well, because the weak stubs add it to esp
// whole. So 16 bytes means 3 argument words popped. Each call pushes `words` zeros and the same
// return address the kit uses. esp is restored afterwards, so a wrong pop shows up only for that
// export and does not shift the calls after it.
#define VARROW_TEST_NULL_CALL(ordinal, name, entry, words, kind)                               \
    if (!skipped.count(#name)) {                                                               \
        const uint32_t popped = kernel::EntryPopBytes(words, kernel::EntryKind::kind) / 4 - 1; \
        std::vector<uint32_t> zeros(words, 0u);                                                \
        const uint32_t before = c().esp;                                                       \
        for (uint32_t z : zeros)                                                               \
            guest_.Push(z);                                                                    \
        guest_.Push(0xCAFE0000);                                                               \
        const uint32_t at_call = c().esp;                                                      \
        c().eax = kSentinel;                                                                   \
        kernel::entry(c(), guest_.base());                                                     \
        EXPECT_EQ(c().esp, at_call + 4 + 4 * popped) << #name;                                 \
        const auto expected = results.find(#name);                                             \
        EXPECT_EQ(c().eax, expected == results.end() ? 0u : expected->second) << #name;        \
        c().esp = before;                                                                      \
        ++called;                                                                              \
    }
    // Expands the macro once per export of the object list, in list order, all on the same guest
    // stack and fixture.
    VARROW_KERNEL_OBJECT_EXPORTS(VARROW_TEST_NULL_CALL)
#undef VARROW_TEST_NULL_CALL
    EXPECT_EQ(called, 68 - int(skipped.size()));
}

TEST_F(KernelObjects, NamedObjectsShareOneObjectWhateverTheKind) {
    // The same attributes block is passed to both creations, so both name "ShareMe" through the
    // ANSI_STRING at +12.
    const uint32_t attributes = Attributes("ShareMe");
    const uint32_t semaphore = NewSemaphore(2, 4, attributes);
    // An event of the same name: a new handle to the semaphore, nothing created.
    const uint32_t out = Block(4);
    // The name clash is reported as a status, yet a handle is still written to out.
    EXPECT_EQ(GCALL(NtCreateEvent, out, attributes, 0, 1), kStatusObjectNameExists);
    const uint32_t second = Handle(out);
    EXPECT_NE(second, semaphore);
    EXPECT_EQ(ObjectOf(second), ObjectOf(semaphore));
    // The existing object keeps its kind: an event-creating call with a taken name returns the
    // semaphore.
    EXPECT_EQ(ObjectOf(second)->kind, kernel::kKindSemaphore);
    // Event operations on it are refused; semaphore operations act on it.
    const uint32_t previous = Block(4);
    Write32(previous, kSentinel);
    EXPECT_EQ(GCALL(NtSetEvent, second, previous), kStatusObjectTypeMismatch);
    // The sentinel is untouched, so a refused event call writes no previous state.
    EXPECT_EQ(Read32(previous), kSentinel);
    EXPECT_EQ(GCALL(NtReleaseSemaphore, second, 1, previous), kStatusSuccess);
    // The previous count is the initial 2 from NewSemaphore; the count is now 3, still below the
    // limit of 4.
    EXPECT_EQ(Read32(previous), 2u);
    // Without a name every creation makes its own object.
    EXPECT_NE(ObjectOf(NewEvent(0, 0)), ObjectOf(NewEvent(0, 0)));
    // A name outlives no object: once every handle is closed the name is free again.
    EXPECT_EQ(GCALL(NtClose, semaphore), kStatusSuccess);
    EXPECT_EQ(GCALL(NtClose, second), kStatusSuccess);
    // Plain success rather than the name-exists status shows the name was freed by the two closes.
    EXPECT_EQ(GCALL(NtCreateEvent, out, attributes, 0, 0), kStatusSuccess);
    // Closing the only handle of the new event frees the name again by the same rule.
    EXPECT_EQ(GCALL(NtClose, Read32(out)), kStatusSuccess);
}

TEST_F(KernelObjects, SemaphoreCreationRefusesBadCountsAndWritesNoHandle) {
    struct Case {
        int32_t initial, maximum;
        uint32_t status;
    };
    // Counts are passed as uint32_t. {0, -7} therefore arrives as a maximum of 0xFFFFFFF9, which
    // unsigned would be a valid large limit for initial 0. Its expected refusal shows the export
    // reads the limit as signed. The last two rows are the edge cases that must pass: a limit of 1
    // and initial equal to the limit.
    const Case cases[] = {
        {0, 0, kStatusInvalidParameter}, {-1, 5, kStatusInvalidParameter},
        {3, 2, kStatusInvalidParameter}, {0, -7, kStatusInvalidParameter},
        {0, 1, kStatusSuccess},          {5, 5, kStatusSuccess},
    };
    for (const Case& row : cases) {
        const uint32_t out = Block(4);
        // Any refusal must leave the sentinel in place, meaning no handle was written.
        Write32(out, kSentinel);
        EXPECT_EQ(GCALL(NtCreateSemaphore, out, 0, uint32_t(row.initial), uint32_t(row.maximum)),
                  row.status)
            << row.initial << "/" << row.maximum;
        if (row.status != kStatusSuccess) {
            EXPECT_EQ(Read32(out), kSentinel);
            continue;
        }
        const uint32_t structure = StructureOf(Read32(out));
        EXPECT_EQ(Read8(structure), kernel::kGuestSemaphore);
        // The size byte counts 4-byte words. Here it is 5, the same as the 20 bytes the
        // by-structure semaphore tests allocate. Events are 4 (Block(16)), mutants 8 (Block(32))
        // and timers 10 (Block(40)).
        EXPECT_EQ(Read8(structure + 2), 5u);
        EXPECT_EQ(Signal(structure), row.initial);
        // The limit sits at +16, read as signed to match the rows.
        EXPECT_EQ(int32_t(Read32(structure + 16)), row.maximum);
    }
}

TEST_F(KernelObjects, CreatedStructuresCarryTheirHeaders) {
    struct Case {
        const char* what;
        uint8_t type, size_words;
        int32_t signal;
        uint32_t status;
    };
    // One out block serves every creation below. Each created() reads its structure before the
    // next initializer runs, and braced initializers run in order, so each row sees its own
    // handle.
    const uint32_t out = Block(4);
    const auto created = [&](uint32_t status) {
        EXPECT_EQ(status, kStatusSuccess);
        return StructureOf(Read32(out));
    };
    struct Made {
        Case row;
        uint32_t structure;
    };
    // Only the low byte of the mutant's initial-owner argument counts, so 0x101 makes an owned
    // mutant (signal 0). The timer's type argument 0 gives header type 8, and 3 gives 9.
    const Made made[] = {
        {{"notification event, set", 0, 4, 1}, created(GCALL(NtCreateEvent, out, 0, 0, 1))},
        {{"synchronization event", 1, 4, 0}, created(GCALL(NtCreateEvent, out, 0, 1, 0))},
        {{"free mutant", 2, 8, 1}, created(GCALL(NtCreateMutant, out, 0, 0))},
        {{"owned mutant (byte)", 2, 8, 0}, created(GCALL(NtCreateMutant, out, 0, 0x101))},
        {{"notification timer", 8, 10, 0}, created(GCALL(NtCreateTimer, out, 0, 0))},
        {{"synchronization timer", 9, 10, 0}, created(GCALL(NtCreateTimer, out, 0, 3))},
    };
    for (const Made& m : made) {
        EXPECT_EQ(Read8(m.structure), m.row.type) << m.row.what;
        EXPECT_EQ(Read8(m.structure + 2), m.row.size_words) << m.row.what;
        EXPECT_EQ(Signal(m.structure), m.row.signal) << m.row.what;
        // Timer rows also need an empty list head at +8, one that points at itself.
        if (m.row.type >= 8) {  // timers are zeroed with an empty list head
            EXPECT_EQ(Read32(m.structure + 8), m.structure + 8) << m.row.what;
        }
    }
}

TEST_F(KernelObjects, EventsByHandle) {
    const uint32_t event = NewEvent(0, 0);
    const uint32_t structure = StructureOf(event);
    const uint32_t previous = Block(4);
    // A zero relative time-out turns each wait into a poll that returns at once.
    const uint32_t poll = Timeout(Ms(0));
    EXPECT_EQ(GCALL(NtWaitForSingleObject, event, 0, poll), kStatusTimeout);
    EXPECT_EQ(GCALL(NtSetEvent, event, previous), kStatusSuccess);
    // The previous state is written before the set, so the first set reports 0 and the second
    // reports 1.
    EXPECT_EQ(Read32(previous), 0u);
    EXPECT_EQ(Signal(structure), 1);
    EXPECT_EQ(GCALL(NtSetEvent, event, previous), kStatusSuccess);
    EXPECT_EQ(Read32(previous), 1u);
    // A notification event stays signalled through waits.
    EXPECT_EQ(GCALL(NtWaitForSingleObjectEx, event, 1, 0, poll), kStatusSuccess);
    EXPECT_EQ(GCALL(NtWaitForSingleObject, event, 0, poll), kStatusSuccess);
    EXPECT_EQ(GCALL(NtClearEvent, event), kStatusSuccess);
    EXPECT_EQ(Signal(structure), 0);
    // With no waiter, a pulse reports the previous state 0 and leaves the event unsignalled.
    EXPECT_EQ(GCALL(NtPulseEvent, event, previous), kStatusSuccess);
    EXPECT_EQ(Read32(previous), 0u);
    EXPECT_EQ(Signal(structure), 0);
    EXPECT_EQ(GCALL(NtSetEvent, event, 0), kStatusSuccess);  // null pointer: not written

    // Event exports refuse other kinds and leave them alone.
    const uint32_t semaphore = NewSemaphore(1, 1);
    EXPECT_EQ(GCALL(NtClearEvent, semaphore), kStatusObjectTypeMismatch);
    EXPECT_EQ(GCALL(NtPulseEvent, semaphore, previous), kStatusObjectTypeMismatch);
    // The refused calls left the semaphore count at its initial 1.
    EXPECT_EQ(kobj_test::Read32(StructureOf(semaphore) + 4), 1u);
}

TEST_F(KernelObjects, CloseAndDuplicate) {
    const uint32_t event = NewEvent(0, 1);
    const uint32_t out = Block(4);
    // Options 0 keeps the source handle open; both handles reach one object.
    EXPECT_EQ(GCALL(NtDuplicateObject, event, out, 0), kStatusSuccess);
    const uint32_t copy = Read32(out);
    EXPECT_NE(copy, event);
    EXPECT_EQ(ObjectOf(copy), ObjectOf(event));
    // Options bit 0 closes the source.
    EXPECT_EQ(GCALL(NtDuplicateObject, copy, out, 1), kStatusSuccess);
    const uint32_t third = Read32(out);
    // The copy was closed by the option-bit-1 duplicate, so closing it again fails.
    EXPECT_EQ(GCALL(NtClose, copy), kStatusInvalidHandle);
    EXPECT_EQ(ObjectOf(third), ObjectOf(event));
    EXPECT_EQ(GCALL(NtClose, third), kStatusSuccess);
    EXPECT_EQ(GCALL(NtClose, third), kStatusInvalidHandle);
    // A closed handle cannot be duplicated either.
    EXPECT_EQ(GCALL(NtDuplicateObject, third, out, 0), kStatusInvalidHandle);
    // The original handle stays valid through all this, because each handle is closed on its own.
    EXPECT_EQ(GCALL(NtClose, event), kStatusSuccess);
}

TEST_F(KernelObjects, EventsByStructure) {
    const uint32_t event = Block(16);
    // The sentinel at +12 shows initialisation also writes the list tail, which points at +8 just
    // as the head does.
    Write32(event + 12, kSentinel);
    // Type 1 (synchronization), initially unsignalled.
    EXPECT_EQ(GCALL(KeInitializeEvent, event, 1, 0), 0u);
    EXPECT_EQ(Read8(event), 1u);
    EXPECT_EQ(Read8(event + 2), 4u);
    EXPECT_EQ(Signal(event), 0);
    EXPECT_EQ(Read32(event + 8), event + 8);
    EXPECT_EQ(Read32(event + 12), event + 8);
    const uint32_t poll = Timeout(Ms(0));
    // KeSetEvent returns the previous state: 0 the first time, 1 the second.
    EXPECT_EQ(GCALL(KeSetEvent, event, 1, 0), 0u);
    EXPECT_EQ(GCALL(KeSetEvent, event, 1, 0), 1u);
    EXPECT_EQ(Signal(event), 1);
    // Synchronization event: a satisfied wait resets it.
    EXPECT_EQ(GCALL(KeWaitForSingleObject, event, 0, 0, 0, poll), kStatusSuccess);
    EXPECT_EQ(Signal(event), 0);
    // The wait just above reset the event, so this poll times out.
    EXPECT_EQ(GCALL(KeWaitForSingleObject, event, 0, 0, 0, poll), kStatusTimeout);
    EXPECT_EQ(GCALL(KeSetEventBoostPriority, event, 0), 0u);
    // Returning 1 shows the boost-priority set just above signalled the event.
    EXPECT_EQ(GCALL(KeResetEvent, event), 1u);
    // Pulse reports the previous 0 and leaves the event at 0.
    EXPECT_EQ(GCALL(KePulseEvent, event, 0, 0), 0u);
    EXPECT_EQ(Signal(event), 0);

    // Event exports given a semaphore change nothing.
    const uint32_t semaphore = Block(20);
    // count 0, limit 3.
    EXPECT_EQ(GCALL(KeInitializeSemaphore, semaphore, 0, 3), 0u);
    EXPECT_EQ(GCALL(KeSetEvent, semaphore, 0, 0), 0u);
    EXPECT_EQ(GCALL(KePulseEvent, semaphore, 0, 0), 0u);
    EXPECT_EQ(Signal(semaphore), 0);
    // The semaphore's count is still 0, so the earlier KeSetEvent did not signal it.
    EXPECT_EQ(GCALL(KeWaitForSingleObject, semaphore, 0, 0, 0, poll), kStatusTimeout);
}

TEST_F(KernelObjects, ReinitialisingAStructureForgetsItsOldState) {
    // An armed timer initialised again is a new, unarmed timer.
    const uint32_t timer = Block(40);
    EXPECT_EQ(GCALL(KeInitializeTimerEx, timer, 0), 0u);
    // The 64-bit due time is passed as two stack words. Ms(60000) is -600,000,000, so the low word
    // is its low 32 bits and the high word is 0xFFFFFFFF. Sixty seconds keeps the timer armed for
    // the whole test.
    EXPECT_EQ(
        GCALL(KeSetTimerEx, timer, uint32_t(Ms(60000)), uint32_t(uint64_t(Ms(60000)) >> 32), 0, 0),
        0u);
    // The host object bound to the structure's address, kept so the next initialisation can be
    // compared against it.
    auto first = kernel::FromPointer(timer);
    EXPECT_EQ(GCALL(KeInitializeTimerEx, timer, 0), 0u);
    EXPECT_NE(kernel::FromPointer(timer), first);
    // 0 shows the object now bound to the structure is not armed.
    EXPECT_EQ(GCALL(KeCancelTimer, timer), 0u);
    EXPECT_EQ(first->address, 0u);  // the old object no longer writes into the structure

    // A mutant taken twice and initialised again starts free.
    const uint32_t mutant = Block(32);
    EXPECT_EQ(GCALL(KeInitializeMutant, mutant, 0), 0u);
    const uint32_t poll = Timeout(Ms(0));
    // A mutant taken again by its owning caller succeeds: the signal goes from 1 to 0, then to -1.
    EXPECT_EQ(GCALL(KeWaitForSingleObject, mutant, 0, 0, 0, poll), kStatusSuccess);
    EXPECT_EQ(GCALL(KeWaitForSingleObject, mutant, 0, 0, 0, poll), kStatusSuccess);
    EXPECT_EQ(Signal(mutant), -1);
    EXPECT_EQ(GCALL(KeInitializeMutant, mutant, 0), 0u);
    // Initialisation discards both takes: the mutant is free (1) again.
    EXPECT_EQ(Signal(mutant), 1);
    EXPECT_EQ(GCALL(KeReleaseMutant, mutant, 0, 0, 0), 1u);  // not owned: nothing changes
    EXPECT_EQ(Signal(mutant), 1);
}

TEST_F(KernelObjects, Mutants) {
    const uint32_t out = Block(4);
    const uint32_t previous = Block(4);
    // Initial owner 1 makes the calling thread the owner.
    EXPECT_EQ(GCALL(NtCreateMutant, out, 0, 1), kStatusSuccess);
    const uint32_t mutant = Read32(out);
    EXPECT_EQ(GCALL(NtReleaseMutant, mutant, previous), kStatusSuccess);
    // The previous state 0 is the owned mutant's signal.
    EXPECT_EQ(Read32(previous), 0u);
    // Not owned any more: refused, and the previous state is written all the same.
    Write32(previous, kSentinel);
    EXPECT_EQ(GCALL(NtReleaseMutant, mutant, previous), kernel::kStatusMutantNotOwned);
    // Unlike a semaphore release, a refused mutant release still writes the previous state, here
    // the free mutant's 1.
    EXPECT_EQ(Read32(previous), 1u);
    EXPECT_EQ(GCALL(NtReleaseMutant, NewEvent(0, 0), previous), kStatusObjectTypeMismatch);

    const uint32_t structure = Block(32);
    // The sentinel at +24 shows initialisation clears that word.
    Write32(structure + 24, kSentinel);
    EXPECT_EQ(GCALL(KeInitializeMutant, structure, 0x0100), 0u);  // low byte 0: free
    EXPECT_EQ(Read8(structure), 2u);
    EXPECT_EQ(Read8(structure + 2), 8u);
    EXPECT_EQ(Signal(structure), 1);
    EXPECT_EQ(Read32(structure + 24), 0u);
    // Low byte 1 makes the caller the owner: signal 0.
    EXPECT_EQ(GCALL(KeInitializeMutant, structure, 1), 0u);
    EXPECT_EQ(Signal(structure), 0);
    {
        auto object = kernel::FromPointer(structure);
        // recursion and owner are read under DispatchLock, the lock this kit also holds when
        // reading a thread's exit_status.
        std::lock_guard<std::mutex> hold(kernel::DispatchLock());
        EXPECT_EQ(object->recursion, 1);
        // The test's thread is no guest thread, yet it owns the mutant as itself (0 is no
        // owner); its release below succeeds.
        EXPECT_NE(object->owner, 0u);
    }
    // Returns the previous signal 0; releasing the only take frees the mutant.
    EXPECT_EQ(GCALL(KeReleaseMutant, structure, 1, 0, 0), 0u);
    EXPECT_EQ(Signal(structure), 1);
}

TEST_F(KernelObjects, Semaphores) {
    const uint32_t semaphore = NewSemaphore(1, 2);
    const uint32_t previous = Block(4);
    Write32(previous, kSentinel);
    // Releasing 2 onto a count of 1 with limit 2 would give 3, so the call is refused with this
    // status.
    EXPECT_EQ(GCALL(NtReleaseSemaphore, semaphore, 2, previous), 0xC0000047);
    EXPECT_EQ(Read32(previous), kSentinel);  // written only on success
    EXPECT_EQ(GCALL(NtReleaseSemaphore, semaphore, 1, previous), kStatusSuccess);
    // The previous count is 1; the count is now 2, at the limit.
    EXPECT_EQ(Read32(previous), 1u);
    EXPECT_EQ(GCALL(NtReleaseSemaphore, NewEvent(0, 0), 1, previous), kStatusObjectTypeMismatch);

    const uint32_t structure = Block(20);
    // count 1, limit 1, so the semaphore starts full.
    EXPECT_EQ(GCALL(KeInitializeSemaphore, structure, 1, 1), 0u);
    EXPECT_EQ(Read8(structure), 5u);
    EXPECT_EQ(Read8(structure + 2), 5u);
    EXPECT_EQ(Read32(structure + 8), structure + 8);
    EXPECT_EQ(Read32(structure + 16), 1u);
    // Past the limit: the previous count comes back and nothing changes.
    EXPECT_EQ(GCALL(KeReleaseSemaphore, structure, 0, 1, 0), 1u);
    // The refused release above left the count at 1.
    EXPECT_EQ(Signal(structure), 1);
    const uint32_t poll = Timeout(Ms(0));
    EXPECT_EQ(GCALL(KeWaitForSingleObject, structure, 0, 0, 0, poll), kStatusSuccess);
    // The poll above took the count to 0, so this release reports 0 and brings it back to 1.
    EXPECT_EQ(GCALL(KeReleaseSemaphore, structure, 0, 1, 0), 0u);
    EXPECT_EQ(Signal(structure), 1);
    EXPECT_EQ(GCALL(KeReleaseSemaphore, NewEvent(0, 0), 0, 1, 0), 0u);  // a handle is no structure
}

TEST_F(KernelObjects, WaitsOnSeveralObjects) {
    const uint32_t poll = Timeout(Ms(0));
    // Both are synchronization events (type 1), so each satisfied wait resets the one it takes;
    // only the second starts set.
    const uint32_t first = NewEvent(1, 0), second = NewEvent(1, 1);
    // Room for 65 handles, one past the 64 accepted.
    const uint32_t handles = Block(4 * 65);
    Write32(handles, first);
    Write32(handles + 4, second);
    // Wait-any (type 1) is satisfied by the second; wait-all (type 0) needs both.
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 2, handles, 1, 0, 0, poll), 1u);
    EXPECT_EQ(GCALL(NtSetEvent, first, 0), kStatusSuccess);
    // The wait-any above returned index 1 and so reset the second event. With only the first set
    // again, wait-all times out.
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 2, handles, 0, 0, 0, poll), kStatusTimeout);
    EXPECT_EQ(GCALL(NtSetEvent, second, 0), kStatusSuccess);
    // Both are set, so wait-all returns 0 and resets both.
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 2, handles, 0, 0, 0, poll), 0u);
    // One bad handle ends the wait before anything is taken.
    EXPECT_EQ(GCALL(NtSetEvent, first, 0), kStatusSuccess);
    // A handle value that no object is expected to have.
    Write32(handles + 4, 0x7FFFFFF0);
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 2, handles, 1, 0, 0, poll), kStatusInvalidHandle);
    EXPECT_EQ(GCALL(NtWaitForSingleObject, first, 0, poll), kStatusSuccess);  // still set
    // An empty set waits for the time-out alone; more than 64 objects are refused.
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 0, 0, 1, 0, 0, poll), kStatusTimeout);
    // All 65 entries are the same valid handle, so only the count can cause the refusal.
    for (uint32_t i = 0; i < 65; ++i)
        Write32(handles + 4 * i, first);
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 65, handles, 1, 0, 0, poll),
              kStatusInvalidParameter);
    // 0x40000001 handles of 4 bytes come to 0x100000004, which wraps to 4 in 32 bits. The expected
    // refusal shows the count itself is checked.
    EXPECT_EQ(GCALL(NtWaitForMultipleObjectsEx, 0x40000001, handles, 1, 0, 0, poll),
              kStatusInvalidParameter);

    // By structure.
    const uint32_t a = Block(16), b = Block(16);
    // a is a notification event created set, and b a notification event created unset.
    GCALL(KeInitializeEvent, a, 0, 1);
    GCALL(KeInitializeEvent, b, 0, 0);
    const uint32_t objects = Block(8);
    // b is listed first, so the satisfied object a is index 1.
    Write32(objects, b);
    Write32(objects + 4, a);
    const uint32_t blocks = Block(64);
    // Wait-any returns a's index 1. a is a notification event, so it stays set.
    EXPECT_EQ(GCALL(KeWaitForMultipleObjects, 2, objects, 1, 0, 0, 0, poll, blocks), 1u);
    // Wait-all still needs b, which was never set.
    EXPECT_EQ(GCALL(KeWaitForMultipleObjects, 2, objects, 0, 0, 0, 0, poll, blocks),
              kStatusTimeout);
    // 65 objects are refused before the two-entry array is read past its end.
    EXPECT_EQ(GCALL(KeWaitForMultipleObjects, 65, objects, 1, 0, 0, 0, poll, blocks),
              kStatusInvalidParameter);
    Write32(objects, 0x12);  // no structure there
    EXPECT_EQ(GCALL(KeWaitForMultipleObjects, 2, objects, 1, 0, 0, 0, poll, blocks),
              kStatusInvalidHandle);
}

TEST_F(KernelObjects, SignalAndWait) {
    const uint32_t poll = Timeout(Ms(0));
    // A synchronization event, unset.
    const uint32_t event = NewEvent(1, 0);
    // Signal an event, then wait on it: the wait takes what the signal gave.
    EXPECT_EQ(GCALL(NtSignalAndWaitForSingleObjectEx, event, event, 0, 0, poll), kStatusSuccess);
    // The wait took the signal the set just gave, and the synchronization event reset itself.
    EXPECT_EQ(Signal(StructureOf(event)), 0);
    // A semaphore at its limit is not released and nothing is waited on.
    const uint32_t full = NewSemaphore(1, 1);
    // The refusal comes first, so the wait with a null time-out pointer is never reached.
    EXPECT_EQ(GCALL(NtSignalAndWaitForSingleObjectEx, full, event, 0, 0, 0), 0xC0000047);
    const uint32_t semaphore = NewSemaphore(0, 1);
    // The release lifts the count from 0 to 1, and the wait takes it back.
    EXPECT_EQ(GCALL(NtSignalAndWaitForSingleObjectEx, semaphore, semaphore, 0, 0, poll),
              kStatusSuccess);
    // A mutant the caller does not own, a timer, a bad handle.
    const uint32_t out = Block(4);
    // Initial owner 0 creates a free mutant, so the caller does not own it.
    GCALL(NtCreateMutant, out, 0, 0);
    EXPECT_EQ(GCALL(NtSignalAndWaitForSingleObjectEx, Read32(out), event, 0, 0, 0),
              kernel::kStatusMutantNotOwned);
    GCALL(NtCreateTimer, out, 0, 0);
    // A timer cannot be signalled this way; the type check refuses it.
    EXPECT_EQ(GCALL(NtSignalAndWaitForSingleObjectEx, Read32(out), event, 0, 0, 0),
              kStatusObjectTypeMismatch);
    // The object to signal is valid, but the bad handle to wait on still fails the call.
    EXPECT_EQ(GCALL(NtSignalAndWaitForSingleObjectEx, event, 0x7FFFFFF0, 0, 0, 0),
              kStatusInvalidHandle);
}

TEST_F(KernelObjects, TimersByHandleRefuseOtherKinds) {
    const uint32_t out = Block(4), state = Block(4);
    EXPECT_EQ(GCALL(NtCreateTimer, out, 0, 0), kStatusSuccess);
    const uint32_t timer = Read32(out);
    // 1 ms relative, so the timer fires almost at once.
    const uint32_t soon = Timeout(Ms(1));
    // 0xAA shows whether the previous-state byte gets written.
    Write8(state, 0xAA);
    // The last argument receives the previous state: 0, because the timer was not armed.
    EXPECT_EQ(GCALL(NtSetTimerEx, timer, soon, 0, 0, 0, 0, 0, state), kStatusSuccess);
    EXPECT_EQ(Read8(state), 0u);
    // Waits up to kLong for the 1 ms timer to fire.
    EXPECT_EQ(GCALL(NtWaitForSingleObject, timer, 0, Timeout(kLong)), kStatusSuccess);
    EXPECT_EQ(GCALL(NtCancelTimer, timer, state), kStatusSuccess);
    // After firing, the cancel reports a state byte of 1.
    EXPECT_EQ(Read8(state), 1u);
    // A null due-time pointer is refused.
    EXPECT_EQ(GCALL(NtSetTimerEx, timer, 0, 0, 0, 0, 0, 0, 0), kStatusInvalidParameter);

    const uint32_t event = NewEvent(0, 1);
    Write8(state, 0xAA);
    EXPECT_EQ(GCALL(NtSetTimerEx, event, soon, 0, 0, 0, 0, 0, state), kStatusObjectTypeMismatch);
    EXPECT_EQ(GCALL(NtCancelTimer, event, state), kStatusObjectTypeMismatch);
    // Neither refused call wrote the state byte.
    EXPECT_EQ(Read8(state), 0xAAu);
    // Timer exports by structure do nothing to an event.
    const uint32_t structure = StructureOf(event);
    // Ms(1) is -10,000, so the high word is its sign extension, 0xFFFFFFFF.
    EXPECT_EQ(GCALL(KeSetTimer, structure, uint32_t(Ms(1)), 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(GCALL(KeCancelTimer, structure), 0u);
    // The event stays set, so the timer calls did not touch it.
    EXPECT_EQ(Signal(structure), 1);
}

TEST_F(KernelObjects, TimerStructures) {
    const uint32_t timer = Block(40);
    // Type argument 1 gives header type 9.
    EXPECT_EQ(GCALL(KeInitializeTimerEx, timer, 1), 0u);
    EXPECT_EQ(Read8(timer), 9u);
    EXPECT_EQ(Read8(timer + 2), 10u);
    EXPECT_EQ(Read32(timer + 8), timer + 8);
    // Sixty seconds ahead keeps the timer armed while the test runs.
    const uint64_t far = uint64_t(Ms(60000));
    // The fifth argument lands at +32 and the fourth at +36.
    EXPECT_EQ(GCALL(KeSetTimerEx, timer, uint32_t(far), uint32_t(far >> 32), 250, 0x1234), 0u);
    EXPECT_EQ(Read32(timer + 32), 0x1234u);
    EXPECT_EQ(Read32(timer + 36), 250u);
    // Set again while armed: reports that it was set.
    EXPECT_EQ(GCALL(KeSetTimerEx, timer, uint32_t(far), uint32_t(far >> 32), 0, 0), 1u);
    // Both set exports report 1 when the timer is already armed.
    EXPECT_EQ(GCALL(KeSetTimer, timer, uint32_t(far), uint32_t(far >> 32), 0), 1u);
    EXPECT_EQ(GCALL(KeCancelTimer, timer), 1u);
    // The first cancel disarmed the timer, so the second reports 0.
    EXPECT_EQ(GCALL(KeCancelTimer, timer), 0u);
}

TEST_F(KernelObjects, DpcStructureAndInterrupts) {
    const uint32_t dpc = Block(28);
    // Sentinel fill, so each word the initialisation writes or clears can be checked.
    for (uint32_t i = 0; i < 28; i += 4)
        Write32(dpc + i, kSentinel);
    EXPECT_EQ(GCALL(KeInitializeDpc, dpc, 0x00401000, 0x55), 0u);
    // A 16-bit field at offset 0 rather than a type byte.
    EXPECT_EQ(guest_.Read16(dpc), 19u);
    EXPECT_EQ(Read8(dpc + 2), 0u);
    EXPECT_EQ(Read32(dpc + 12), 0x00401000u);
    EXPECT_EQ(Read32(dpc + 16), 0x55u);
    // +24 is cleared; words not checked may still hold the sentinel.
    EXPECT_EQ(Read32(dpc + 24), 0u);
    // Not inserted: removing reports 0.
    EXPECT_EQ(GCALL(KeRemoveQueueDpc, dpc), 0u);

    EXPECT_EQ(GCALL(KeInitializeInterrupt, 1, 2, 3, 4, 5, 6, 7), 0u);
    // Connect and disconnect give 1 here, as in the null-argument table.
    EXPECT_EQ(GCALL(KeConnectInterrupt, 1), 1u);
    EXPECT_EQ(GCALL(KeDisconnectInterrupt, 1), 1u);
    const uint32_t irql = Block(4);
    Write32(irql, kSentinel);
    // 0x105 + 48 = 0x14D. The out word started as 0xDDDDDDDD and becomes 0xDDDDDD05.
    EXPECT_EQ(GCALL(HalGetInterruptVector, 0x105, irql), 0x105u + 48);
    EXPECT_EQ(Read32(irql), 0xDDDDDD05u);  // only the low byte is written

    // Owns the host function that backs routine; it must outlive the KeSynchronizeExecution call.
    guest_kit::HostFunctions functions;
    uint32_t seen = 0;
    const uint32_t routine =
        GuestFunctionOf(functions, 1, [&](X86Context&, const kernel::Args& args) {
            // Records index 1 of the routine's Args, which must be the third argument given to
            // KeSynchronizeExecution.
            seen = args[1];
            return 0x12345678u;
        });
    // Only the low byte of the routine's 0x12345678 reaches eax: 0x78.
    EXPECT_EQ(GCALL(KeSynchronizeExecution, 0, routine, 0xC0FFEE), 0x78u);
    EXPECT_EQ(seen, 0xC0FFEEu);
}

TEST_F(KernelObjects, CriticalSectionOnOneThread) {
    // Sentinel fill, so any field initialisation leaves unwritten keeps its 0xDDDDDDDD.
    const uint32_t section = Block(28);
    for (uint32_t i = 0; i < 28; i += 4)
        Write32(section + i, kSentinel);
    EXPECT_EQ(GCALL(RtlInitializeCriticalSection, section), 0u);
    // The header bytes are type 1 and size 4, the same as a synchronization event's.
    const uint8_t header[4] = {1, 0, 4, 0};
    EXPECT_EQ(guest_.ReadBytes(section, 4), std::vector<uint8_t>(header, header + 4));
    EXPECT_EQ(Signal(section), 0);
    EXPECT_EQ(Read32(section + 8), section + 8);
    EXPECT_EQ(Read32(section + 12), section + 8);
    const auto lock_count = [&] { return int32_t(Read32(section + 16)); };
    const auto recursion = [&] { return int32_t(Read32(section + 20)); };
    const auto owner = [&] { return Read32(section + 24); };
    // A free section has a lock count of -1, recursion 0 and no owner.
    EXPECT_EQ(lock_count(), -1);
    EXPECT_EQ(recursion(), 0);
    EXPECT_EQ(owner(), 0u);

    EXPECT_EQ(GCALL(RtlEnterCriticalSection, section), 0u);
    EXPECT_EQ(GCALL(RtlEnterCriticalSectionAndRegion, section), 0u);
    EXPECT_EQ(GCALL(RtlTryEnterCriticalSection, section), 1u);
    // Three enters by one caller take the lock count from -1 to 2 and the recursion from 0 to 3;
    // try-enter reports 1.
    EXPECT_EQ(lock_count(), 2);
    EXPECT_EQ(recursion(), 3);
    EXPECT_EQ(GCALL(RtlLeaveCriticalSectionAndRegion, section), 0u);
    EXPECT_EQ(GCALL(RtlLeaveCriticalSection, section), 0u);
    // Two leaves bring them back to 0 and 1.
    EXPECT_EQ(lock_count(), 0);
    EXPECT_EQ(recursion(), 1);
    EXPECT_EQ(GCALL(RtlLeaveCriticalSection, section), 0u);
    // Free again, and no waiter was signalled.
    EXPECT_EQ(lock_count(), -1);
    EXPECT_EQ(recursion(), 0);
    EXPECT_EQ(owner(), 0u);
    // The signal stayed 0, so no waiter was signalled.
    EXPECT_EQ(Signal(section), 0);

    // Owned by another thread: try-enter fails and changes nothing.
    Write32(section + 16, 0);
    Write32(section + 20, 1);
    // A nonzero owner that is not the calling thread.
    Write32(section + 24, 0x8C001300);
    // Try-enter returns 0 at once, and the fields checked below are unchanged.
    EXPECT_EQ(GCALL(RtlTryEnterCriticalSection, section), 0u);
    EXPECT_EQ(lock_count(), 0);
    EXPECT_EQ(recursion(), 1);
    EXPECT_EQ(owner(), 0x8C001300u);

    // These take no arguments and return 0.
    EXPECT_EQ(GCALL(KeEnterCriticalRegion), 0u);
    EXPECT_EQ(GCALL(KeLeaveCriticalRegion), 0u);
}

TEST_F(KernelObjects, ReferencesAndNames) {
    const uint32_t event = NewEvent(0, 0);
    const uint32_t out = Block(4);
    // The handle's object is bound to the guest structure that is written back.
    EXPECT_EQ(GCALL(ObReferenceObjectByHandle, event, 0, out), kStatusSuccess);
    const uint32_t structure = Read32(out);
    EXPECT_EQ(kernel::FromPointer(structure), ObjectOf(event));
    // An object without a guest structure gets one, the same on every reference.
    auto loose = std::make_shared<kernel::Object>(kernel::kKindEvent);
    // A host-made event with no guest structure yet.
    const uint32_t handle = kernel::NewHandle(loose);
    EXPECT_EQ(GCALL(ObReferenceObjectByHandle, handle, 0, out), kStatusSuccess);
    const uint32_t bound = Read32(out);
    EXPECT_NE(bound, 0u);
    EXPECT_EQ(kernel::FromPointer(bound), loose);
    EXPECT_EQ(GCALL(ObReferenceObjectByHandle, handle, 0, out), kStatusSuccess);
    // The second reference returns the structure bound by the first.
    EXPECT_EQ(Read32(out), bound);
    // Off guest threads there is no calling thread to reference.
    EXPECT_EQ(GCALL(ObReferenceObjectByHandle, kernel::kCurrentThreadHandle, 0, out),
              kStatusInvalidHandle);
    const uint32_t name = Attributes("Anything");
    // name + 12 is the ANSI_STRING inside the attributes block. No object has this name, so the
    // call gets the same status as with null arguments.
    EXPECT_EQ(GCALL(ObReferenceObjectByName, name + 12, 0, 0, 0, out), 0xC0000034u);
    // Called with no stack arguments and expected to pop none; it returns 0.
    EXPECT_EQ(
        guest_.CallPopping(&kernel::kentry_ObfDereferenceObject, {}, 0, "ObfDereferenceObject"),
        0u);
}

}  // namespace
