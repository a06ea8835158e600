// Timers, deferred procedure calls and the interrupt exports. Timers expire on the kernel
// core's timer thread, which queues their DPC; DPCs run on the core's DPC thread. The Inserted
// byte of a KDPC is what keeps a DPC from being queued twice.

#include <cstring>

#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_objects.h"

namespace kernel {
namespace {

using namespace kobj;

// ---- Timers ----

uint32_t KeInitializeTimerEx(uint32_t address, uint32_t timer_type) {
    if (!Writable("KeInitializeTimerEx", address, kTimerBytes))
        return 0;
    WriteHeader(address, kTimerBytes, uint8_t(kGuestNotificationTimer + timer_type),
                kTimerBytes / 4, 0);
    auto timer = std::make_shared<Object>(kKindTimer);
    timer->manual_reset = timer_type == 0;
    BindFresh(timer, address);
    return 0;
}

std::shared_ptr<Object> TimerAt(uint32_t address) {
    return OfKind(FromPointer(address), kKindTimer);
}

// Whether the timer was set before; the timer is armed afresh (the core's SetTimer disarms it
// first, and the cancel makes sure a pending expiry of the old setting is dropped).
uint32_t KeSetTimerEx(uint32_t address, int64_t due_time, uint32_t period, uint32_t dpc,
                      bool write_fields) {
    auto timer = TimerAt(address);
    if (!timer)
        return 0;
    const bool was_set = CancelTimer(timer);
    if (write_fields) {
        gm::Store32(address + kTimerDpc, dpc);
        gm::Store32(address + kTimerPeriod, period);
    }
    SetTimer(timer, due_time, period, dpc, nullptr, 0, 0);
    return was_set ? 1 : 0;
}

uint32_t KeCancelTimer(uint32_t address) {
    auto timer = TimerAt(address);
    return timer && CancelTimer(timer) ? 1 : 0;
}

uint32_t NtSetTimerEx(uint32_t handle, uint32_t due_pointer, uint32_t apc_routine,
                      uint32_t apc_context, uint32_t period, uint32_t previous_pointer) {
    std::shared_ptr<Object> timer = FromHandle(handle);
    if (!timer)
        return kStatusInvalidHandle;
    if (timer->kind != kKindTimer)
        return kStatusObjectTypeMismatch;
    int64_t due_time;
    if (due_pointer == 0 || !ReadTimeout(due_pointer, due_time))
        return kStatusInvalidParameter;
    Out8("NtSetTimerEx", previous_pointer, SignalOf(*timer) > 0 ? 1 : 0);
    CancelTimer(timer);
    SetTimer(timer, due_time, period, 0, apc_routine != 0 ? CurrentRef() : nullptr, apc_routine,
             apc_context);
    return kStatusSuccess;
}

uint32_t NtCancelTimer(uint32_t handle, uint32_t current_pointer) {
    std::shared_ptr<Object> timer = FromHandle(handle);
    if (!timer)
        return kStatusInvalidHandle;
    if (timer->kind != kKindTimer)
        return kStatusObjectTypeMismatch;
    Out8("NtCancelTimer", current_pointer, SignalOf(*timer) > 0 ? 1 : 0);
    CancelTimer(timer);
    return kStatusSuccess;
}

// ---- Deferred procedure calls ----

constexpr uint16_t kDpcType = 19;

uint32_t KeInitializeDpc(uint32_t dpc, uint32_t routine, uint32_t context) {
    if (!Writable("KeInitializeDpc", dpc, kDpcBytes))
        return 0;
    std::memset(gm::Base() + dpc, 0, kDpcBytes);
    gm::Store8(dpc, uint8_t(kDpcType));
    gm::Store8(dpc + 1, uint8_t(kDpcType >> 8));
    gm::Store32(dpc + kDpcRoutine, routine);
    gm::Store32(dpc + kDpcContext, context);
    return 0;
}

// 1 when the DPC was queued, 0 when it was queued already. The Inserted byte is taken with one
// exchange, so of two threads inserting at once exactly one queues it.
uint32_t KeInsertQueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
    if (!Writable("KeInsertQueueDpc", dpc, kDpcBytes))
        return 0;
    if (gm::Exchange8(dpc + kDpcInserted, 1) != 0)
        return 0;
    QueueDpc(dpc, argument1, argument2);
    return 1;
}

// The Inserted byte before it was cleared; a cleared DPC that is still queued does not run.
uint32_t KeRemoveQueueDpc(uint32_t dpc) {
    if (!Writable("KeRemoveQueueDpc", dpc, kDpcBytes))
        return 0;
    return gm::Exchange8(dpc + kDpcInserted, 0);
}

}  // namespace

void kentry_KeInitializeTimerEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeInitializeTimerEx(args[1], args[2]), kwords_KeInitializeTimerEx);
}

// KeSetTimerEx(timer, due time (two words), period, DPC).
void kentry_KeSetTimerEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeSetTimerEx(args[1], int64_t(args.Get64(2)), args[4], args[5], true),
                kwords_KeSetTimerEx);
}

// KeSetTimer(timer, due time (two words), DPC).
void kentry_KeSetTimer(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeSetTimerEx(args[1], int64_t(args.Get64(2)), 0, args[4], false),
                kwords_KeSetTimer);
}

void kentry_KeCancelTimer(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeCancelTimer(args[1]), kwords_KeCancelTimer);
}

// NtSetTimerEx(handle, due time pointer, APC routine, APC mode, APC context, resume, period,
// previous state pointer).
void kentry_NtSetTimerEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtSetTimerEx(args[1], args[2], args[3], args[5], args[7], args[8]),
                kwords_NtSetTimerEx);
}

void kentry_NtCancelTimer(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtCancelTimer(args[1], args[2]), kwords_NtCancelTimer);
}

void kentry_KeInitializeDpc(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeInitializeDpc(args[1], args[2], args[3]), kwords_KeInitializeDpc);
}

void kentry_KeInsertQueueDpc(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeInsertQueueDpc(args[1], args[2], args[3]), kwords_KeInsertQueueDpc);
}

void kentry_KeRemoveQueueDpc(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeRemoveQueueDpc(args[1]), kwords_KeRemoveQueueDpc);
}

// ---- Interrupts: the game connects none that this system raises ----

void kentry_KeInitializeInterrupt(X86Context& context, uint8_t*) {
    EntryReturn(context, 0, kwords_KeInitializeInterrupt);
}

void kentry_KeConnectInterrupt(X86Context& context, uint8_t*) {
    EntryReturn(context, 1, kwords_KeConnectInterrupt);
}

void kentry_KeDisconnectInterrupt(X86Context& context, uint8_t*) {
    EntryReturn(context, 1, kwords_KeDisconnectInterrupt);
}

// HalGetInterruptVector(bus interrupt level, IRQL pointer): vectors start at 48.
void kentry_HalGetInterruptVector(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const uint32_t level = args[1];
    kobj::Out8("HalGetInterruptVector", args[2], uint8_t(level));
    EntryReturn(context, level + 48, kwords_HalGetInterruptVector);
}

// KeSynchronizeExecution(interrupt, routine, context): runs the routine on the caller's
// context; no interrupt of this system can run meanwhile.
void kentry_KeSynchronizeExecution(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    const uint32_t routine = args[2];
    const uint32_t words[1] = {args[3]};
    const uint32_t result = CallGuest(context, routine, words, 1);
    EntryReturn(context, result & 0xFF, kwords_KeSynchronizeExecution);
}

}  // namespace kernel
