// Thread creation and control: system threads, suspension and resumption, APCs, priorities,
// yielding and the calling thread. The Ke* thread exports take a guest KTHREAD and do nothing
// (result 0) for an address that is not a live thread.

#include <algorithm>
#include <thread>

#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_objects.h"

namespace kernel {
namespace {

using namespace kobj;

// Used for a zero stack size from PsCreateSystemThreadEx, and always by PsCreateSystemThread,
// which takes no size.
constexpr uint32_t kDefaultStackBytes = 0x10000;

// Resolves a guest KTHREAD address to its thread object; the Ke* helpers below treat a null result
// as "no live thread" and answer 0.
std::shared_ptr<Thread> ThreadAt(uint32_t kthread) {
    return AsThread(FromPointer(kthread));
}
// Same as ThreadAt, but through the handle table; the Nt* helpers answer kStatusInvalidHandle when
// this is null.
std::shared_ptr<Thread> ThreadOf(uint32_t handle) {
    return AsThread(FromHandle(handle));
}

// Creates the thread, writes its handle and id out, and only then starts it. Either a creation or
// a start failure gives kStatusInsufficientResources.
uint32_t CreateSystemThread(const char* export_name, uint32_t handle_pointer, uint32_t stack_bytes,
                            uint32_t tls_bytes, uint32_t id_pointer, uint32_t start_routine,
                            uint32_t start_context, bool suspended, uint32_t system_routine) {
    std::shared_ptr<Thread> thread =
        CreateThread(stack_bytes != 0 ? stack_bytes : kDefaultStackBytes, tls_bytes, system_routine,
                     start_routine, start_context, suspended);
    if (!thread)
        return kStatusInsufficientResources;
    // A handle is made only when the guest gave somewhere to store it, so no handle exists that
    // the guest cannot close.
    const uint32_t handle = handle_pointer != 0 ? NewHandle(thread) : 0;
    Out32(export_name, handle_pointer, handle);
    Out32(export_name, id_pointer, thread->id);
    // On a start failure the handle written above is closed again.
    if (!StartThread(thread)) {
        // The guest must not wait on a thread that never runs.
        if (handle != 0)
            CloseHandle(handle);
        return kStatusInsufficientResources;
    }
    return kStatusSuccess;
}

uint32_t NtSuspendThread(uint32_t handle, uint32_t previous_pointer) {
    std::shared_ptr<Thread> thread = ThreadOf(handle);
    if (!thread)
        return kStatusInvalidHandle;
    // The count Suspend returns is written to the guest's previous-count pointer.
    Out32("NtSuspendThread", previous_pointer, uint32_t(Suspend(thread)));
    return kStatusSuccess;
}

uint32_t NtResumeThread(uint32_t handle, uint32_t previous_pointer) {
    std::shared_ptr<Thread> thread = ThreadOf(handle);
    if (!thread)
        return kStatusInvalidHandle;
    // Resume gives the count it found, read under the same lock that changes it.
    Out32("NtResumeThread", previous_pointer, uint32_t(Resume(thread)));
    return kStatusSuccess;
}

uint32_t KeSuspendThread(uint32_t kthread) {
    std::shared_ptr<Thread> thread = ThreadAt(kthread);
    return thread ? uint32_t(Suspend(thread)) : 0;
}

uint32_t KeResumeThread(uint32_t kthread) {
    std::shared_ptr<Thread> thread = ThreadAt(kthread);
    // A negative result from Resume is reported as 0 here, whereas NtResumeThread passes it
    // through as an unsigned word (-1 becomes 0xFFFFFFFF).
    return thread ? uint32_t(std::max(Resume(thread), 0)) : 0;
}

uint32_t NtQueueApcThread(uint32_t handle, uint32_t routine, uint32_t context,
                          uint32_t status_block, uint32_t reserved) {
    std::shared_ptr<Thread> thread = ThreadOf(handle);
    if (!thread)
        return kStatusInvalidHandle;
    // A thread that has ended refuses the APC; the call still reports success, and the log line is
    // capped so that repeated drops do not flood it.
    if (!QueueApc(thread, routine, context, status_block, reserved))
        KOBJ_LOG_CAPPED(8, 2, "NtQueueApcThread: thread %X has ended; APC %08X dropped", thread->id,
                        routine);
    return kStatusSuccess;
}

uint32_t SetPriority(uint32_t kthread, uint32_t priority) {
    std::shared_ptr<Thread> thread = ThreadAt(kthread);
    // exchange stores the new priority and returns the old one in one atomic step. Both
    // KeSetPriorityThread and KeSetBasePriorityThread come here, so base and current priority are
    // one value.
    return thread ? uint32_t(thread->priority.exchange(int32_t(priority))) : 0;
}

uint32_t QueryPriority(uint32_t kthread) {
    std::shared_ptr<Thread> thread = ThreadAt(kthread);
    return thread ? uint32_t(thread->priority.load()) : 0;
}

}  // namespace

// PsCreateSystemThreadEx(handle pointer, extension size, kernel stack size, TLS size, thread id
// pointer, start routine, start context, create suspended, debugger thread, system routine).
void kentry_PsCreateSystemThreadEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // args[2] (extension size) and args[9] (debugger thread) are not used. args[8] is the
    // suspended flag and args[10] the system routine, so a guest call with 0 in args[3] gets the
    // 0x10000 default stack.
    EntryReturn(context,
                CreateSystemThread("PsCreateSystemThreadEx", args[1], args[3], args[4], args[5],
                                   args[6], args[7], args[8] != 0, args[10]),
                kwords_PsCreateSystemThreadEx);
}

// PsCreateSystemThread(handle pointer, thread id pointer, start routine, start context,
// debugger thread).
void kentry_PsCreateSystemThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // No TLS, never suspended and no system routine; args[5] (debugger thread) is not used.
    EntryReturn(context,
                CreateSystemThread("PsCreateSystemThread", args[1], kDefaultStackBytes, 0, args[2],
                                   args[3], args[4], false, 0),
                kwords_PsCreateSystemThread);
}

void kentry_PsTerminateSystemThread(X86Context& context, uint8_t* base) {
    // The exit status goes to ExitThread, and no EntryReturn call follows.
    ExitThread(Args(context, base)[1]);
}

void kentry_NtSuspendThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtSuspendThread(args[1], args[2]), kwords_NtSuspendThread);
}

void kentry_NtResumeThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtResumeThread(args[1], args[2]), kwords_NtResumeThread);
}

void kentry_KeSuspendThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeSuspendThread(args[1]), kwords_KeSuspendThread);
}

void kentry_KeResumeThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeResumeThread(args[1]), kwords_KeResumeThread);
}

void kentry_KeAlertResumeThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // KeAlertResumeThread behaves as KeResumeThread; only the stack words it pops differ.
    EntryReturn(context, KeResumeThread(args[1]), kwords_KeAlertResumeThread);
}

// NtQueueApcThread(handle, APC routine, context, status block, reserved).
void kentry_NtQueueApcThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtQueueApcThread(args[1], args[2], args[3], args[4], args[5]),
                kwords_NtQueueApcThread);
}

void kentry_KeSetPriorityThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, SetPriority(args[1], args[2]), kwords_KeSetPriorityThread);
}

void kentry_KeSetBasePriorityThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // Shares SetPriority with KeSetPriorityThread, so it returns the previous value.
    EntryReturn(context, SetPriority(args[1], args[2]), kwords_KeSetBasePriorityThread);
}

void kentry_KeQueryBasePriorityThread(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, QueryPriority(args[1]), kwords_KeQueryBasePriorityThread);
}

// Priority boosts do not exist here.
void kentry_KeSetDisableBoostThread(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_KeSetDisableBoostThread);
}

void kentry_NtYieldExecution(X86Context& context, uint8_t*) {
    // Pending I/O is flushed and the suspend point passed before the host yield, the same order
    // KeDelayExecutionThread uses.
    FlushPendingIo();
    SuspendPoint();
    std::this_thread::yield();
    EntryReturn(context, 0, kwords_NtYieldExecution);
}

void kentry_KeGetCurrentThread(X86Context& context, uint8_t*) {
    EntryReturn(context, CallerThread(), kwords_KeGetCurrentThread);
}

// Guest code runs natively on the host, whose floating-point state each host thread keeps.
void kentry_KeSaveFloatingPointState(X86Context& context, uint8_t*) {
    // Returns success without saving anything; KeRestoreFloatingPointState likewise restores
    // nothing.
    EntryReturn(context, 0, kwords_KeSaveFloatingPointState);
}

void kentry_KeRestoreFloatingPointState(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_KeRestoreFloatingPointState);
}

}  // namespace kernel
