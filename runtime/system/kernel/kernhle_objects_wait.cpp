// The waits: on one or several objects, by handle (Nt*) or by guest structure (Ke*), and the
// signal-then-wait of NtSignalAndWaitForSingleObjectEx. Every wait is the kernel core's Wait;
// its status goes back to the guest as it is.

#include <vector>

#include "runtime/system/kernel/kernhle.h"
#include "runtime/system/kernel/kernhle_objects.h"

namespace kernel {
namespace {

using namespace kobj;
using Objects = std::vector<std::shared_ptr<Object>>;

bool Alertable(uint32_t word) {
    return uint8_t(word) != 0;
}

uint32_t WaitOn(const Objects& objects, bool all, uint32_t timeout_pointer, uint32_t alertable) {
    int64_t timeout;
    if (!ReadTimeout(timeout_pointer, timeout))
        return kStatusInvalidParameter;
    return Wait(objects, all, timeout, Alertable(alertable));
}

uint32_t NtWaitForSingleObject(uint32_t handle, uint32_t alertable, uint32_t timeout_pointer) {
    std::shared_ptr<Object> object = FromHandle(handle);
    if (!object)
        return kStatusInvalidHandle;
    return WaitOn({object}, false, timeout_pointer, alertable);
}

// The array of count words at address, refused (kStatusInvalidParameter) when the count is
// above what one wait may name or the array is not in memory.
uint32_t ReadWords(uint32_t count, uint32_t address, std::vector<uint32_t>& words) {
    if (count > kMaxWaitObjects)
        return kStatusInvalidParameter;
    if (count != 0 && !mem::IsCommitted(address, count * 4))
        return kStatusInvalidParameter;
    words.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        words[i] = gm::Load32(address + 4 * i);
    return kStatusSuccess;
}

uint32_t NtWaitForMultipleObjectsEx(uint32_t count, uint32_t handles, uint32_t wait_type,
                                    uint32_t alertable, uint32_t timeout_pointer) {
    std::vector<uint32_t> words;
    if (uint32_t status = ReadWords(count, handles, words); status != kStatusSuccess)
        return status;
    Objects objects;
    objects.reserve(count);
    for (uint32_t handle : words) {
        std::shared_ptr<Object> object = FromHandle(handle);
        if (!object)
            return kStatusInvalidHandle;
        objects.push_back(std::move(object));
    }
    return WaitOn(objects, wait_type == 0, timeout_pointer, alertable);
}

uint32_t KeWaitForSingleObject(uint32_t address, uint32_t alertable, uint32_t timeout_pointer) {
    // An address that is no dispatcher structure gives a null object, which Wait refuses.
    return WaitOn({FromPointer(address)}, false, timeout_pointer, alertable);
}

uint32_t KeWaitForMultipleObjects(uint32_t count, uint32_t array, uint32_t wait_type,
                                  uint32_t alertable, uint32_t timeout_pointer) {
    std::vector<uint32_t> words;
    if (uint32_t status = ReadWords(count, array, words); status != kStatusSuccess)
        return status;
    Objects objects;
    objects.reserve(count);
    for (uint32_t address : words)
        objects.push_back(FromPointer(address));
    return WaitOn(objects, wait_type == 0, timeout_pointer, alertable);
}

uint32_t NtSignalAndWaitForSingleObjectEx(uint32_t signal_handle, uint32_t wait_handle,
                                          uint32_t alertable, uint32_t timeout_pointer) {
    std::shared_ptr<Object> signal = FromHandle(signal_handle);
    std::shared_ptr<Object> wait = FromHandle(wait_handle);
    if (!signal || !wait)
        return kStatusInvalidHandle;
    uint32_t status = kStatusSuccess;
    switch (signal->kind) {
        case kKindMutant: ReleaseMutant(signal, status); break;
        case kKindSemaphore: ReleaseSemaphore(signal, 1, status); break;
        case kKindEvent: SetEvent(signal); break;
        default: return kStatusObjectTypeMismatch;
    }
    if (status != kStatusSuccess)
        return status;
    return WaitOn({wait}, false, timeout_pointer, alertable);
}

}  // namespace

void kentry_NtWaitForSingleObject(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtWaitForSingleObject(args[1], args[2], args[3]),
                kwords_NtWaitForSingleObject);
}

// NtWaitForSingleObjectEx(handle, wait mode, alertable, time-out).
void kentry_NtWaitForSingleObjectEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtWaitForSingleObject(args[1], args[3], args[4]),
                kwords_NtWaitForSingleObjectEx);
}

// NtWaitForMultipleObjectsEx(count, handles, wait type, wait mode, alertable, time-out).
void kentry_NtWaitForMultipleObjectsEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtWaitForMultipleObjectsEx(args[1], args[2], args[3], args[5], args[6]),
                kwords_NtWaitForMultipleObjectsEx);
}

// KeWaitForSingleObject(object, wait reason, wait mode, alertable, time-out).
void kentry_KeWaitForSingleObject(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeWaitForSingleObject(args[1], args[4], args[5]),
                kwords_KeWaitForSingleObject);
}

// KeWaitForMultipleObjects(count, objects, wait type, wait reason, wait mode, alertable,
// time-out, wait blocks): the core keeps its own wait blocks, so the guest's are not used.
void kentry_KeWaitForMultipleObjects(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, KeWaitForMultipleObjects(args[1], args[2], args[3], args[6], args[7]),
                kwords_KeWaitForMultipleObjects);
}

// NtSignalAndWaitForSingleObjectEx(signal handle, wait handle, wait mode, alertable, time-out).
void kentry_NtSignalAndWaitForSingleObjectEx(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtSignalAndWaitForSingleObjectEx(args[1], args[2], args[4], args[5]),
                kwords_NtSignalAndWaitForSingleObjectEx);
}

}  // namespace kernel
