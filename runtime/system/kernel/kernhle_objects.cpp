// Handles and named objects: closing and duplicating handles, the Nt* creation of events,
// mutants, semaphores and timers (each with a dispatcher structure in the system pool), and
// the object-manager references. Also the guest-pointer helpers the object exports share.

#include "runtime/system/kernel/kernhle_objects.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "runtime/system/kernel/kernhle.h"

namespace kernel {

namespace kobj {

void Out32(const char* export_name, uint32_t pointer, uint32_t value) {
    if (pointer == 0)
        return;
    if (!mem::IsCommitted(pointer, 4)) {
        KOBJ_LOG_CAPPED(8, 2, "%s: result pointer %08X is not in memory", export_name, pointer);
        return;
    }
    gm::Store32(pointer, value);
}

void Out8(const char* export_name, uint32_t pointer, uint8_t value) {
    if (pointer == 0)
        return;
    if (!mem::IsCommitted(pointer, 1)) {
        KOBJ_LOG_CAPPED(8, 2, "%s: result pointer %08X is not in memory", export_name, pointer);
        return;
    }
    gm::Store8(pointer, value);
}

bool Writable(const char* export_name, uint32_t address, uint32_t size) {
    if (Committed(address, size))
        return true;
    KOBJ_LOG_CAPPED(8, 2, "%s: structure at %08X is not in memory", export_name, address);
    return false;
}

bool ReadTimeout(uint32_t pointer, int64_t& timeout) {
    if (pointer == 0) {
        timeout = kNoTimeout;
        return true;
    }
    if (!mem::IsCommitted(pointer, 8))
        return false;
    timeout = int64_t(uint64_t(gm::Load32(pointer)) | uint64_t(gm::Load32(pointer + 4)) << 32);
    return true;
}

void WriteListHead(uint32_t address) {
    gm::Store32(address, address);
    gm::Store32(address + 4, address);
}

void WriteHeader(uint32_t address, uint32_t size, uint8_t type, uint8_t size_words,
                 int32_t signal) {
    std::memset(gm::Base() + address, 0, size);
    gm::Store8(address + kHeaderType, type);
    gm::Store8(address + kHeaderSize, size_words);
    gm::Store32(address + kHeaderSignalState, uint32_t(signal));
    WriteListHead(address + kHeaderWaitList);
}

namespace {

// Objects bound by an initialiser, kept alive while their structure stands (the guest's
// structure is their only reference).
struct FreshBindings {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<Object>> by_address;
};

FreshBindings& Fresh() {
    static FreshBindings* bindings = new FreshBindings;
    return *bindings;
}

}  // namespace

void BindFresh(const std::shared_ptr<Object>& object, uint32_t address) {
    std::shared_ptr<Object> replaced;  // dropped after the lock: it may be the last reference
    FreshBindings& fresh = Fresh();
    std::lock_guard<std::mutex> hold(fresh.lock);
    Bind(object, address);
    replaced = std::exchange(fresh.by_address[address], object);
}

}  // namespace kobj

namespace {

using namespace kobj;

// OBJECT_ATTRIBUTES: only ObjectName (an ANSI_STRING) is read.
constexpr uint32_t kAttributesObjectName = 4;
constexpr uint32_t kAttributesBytes = 12;

// An object created by handle: its dispatcher structure is a system-pool block of its own,
// given back with the object.
struct PoolObject : Object {
    explicit PoolObject(uint8_t object_kind) : Object(object_kind) {}
    ~PoolObject() override {
        if (block != 0)
            mem::FreeSystem(block);
    }
    uint32_t block = 0;
};

// Named lookup and insertion happen under this one lock, so two threads creating the same
// name end with one object.
std::mutex& NamesLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::string ObjectName(const char* export_name, uint32_t attributes) {
    if (attributes == 0)
        return {};
    if (!mem::IsCommitted(attributes, kAttributesBytes)) {
        KOBJ_LOG_CAPPED(8, 2, "%s: object attributes at %08X are not in memory", export_name,
                        attributes);
        return {};
    }
    return ReadAnsiString(gm::Load32(attributes + kAttributesObjectName));
}

// The creation procedure of NtCreateEvent, NtCreateMutant, NtCreateSemaphore and NtCreateTimer:
// an existing name gives a new handle to the object that bears it (whatever its kind);
// otherwise the object gets its structure in the pool, is bound to it, named and handed out.
uint32_t Create(const char* export_name, uint32_t handle_pointer, uint32_t attributes,
                std::shared_ptr<PoolObject> object, uint32_t bytes,
                const std::function<void(uint32_t block)>& write_structure) {
    const std::string name = ObjectName(export_name, attributes);
    std::lock_guard<std::mutex> names(NamesLock());
    if (!name.empty()) {
        if (std::shared_ptr<Object> existing = FindNamed(name)) {
            Out32(export_name, handle_pointer, NewHandle(std::move(existing)));
            return kStatusObjectNameExists;
        }
    }
    const uint32_t block = mem::AllocSystem(bytes, 16);
    if (block == 0) {
        KOBJ_LOG_CAPPED(8, 3, "%s: no pool memory for the object", export_name);
        return kStatusInsufficientResources;
    }
    object->block = block;
    write_structure(block);
    Bind(object, block);
    if (!name.empty())
        AddNamed(name, object);
    Out32(export_name, handle_pointer, NewHandle(object));
    return kStatusSuccess;
}

uint32_t NtCreateEvent(uint32_t handle_pointer, uint32_t attributes, uint32_t event_type,
                       uint32_t initial_state) {
    auto event = std::make_shared<PoolObject>(kKindEvent);
    event->signal = initial_state != 0 ? 1 : 0;
    event->manual_reset = event_type == 0;
    const int32_t signal = event->signal;
    return Create("NtCreateEvent", handle_pointer, attributes, event, kEventBytes,
                  [&](uint32_t block) {
                      gm::Store8(block + kHeaderType, uint8_t(event_type));
                      gm::Store8(block + kHeaderSize, kEventBytes / 4);
                      gm::Store32(block + kHeaderSignalState, uint32_t(signal));
                  });
}

uint32_t NtCreateMutant(uint32_t handle_pointer, uint32_t attributes, uint32_t initial_owner) {
    auto mutant = std::make_shared<PoolObject>(kKindMutant);
    const bool owned = uint8_t(initial_owner) != 0;
    mutant->signal = owned ? 0 : 1;
    if (owned) {
        mutant->owner = OwnerIdentity();
        mutant->recursion = 1;
    }
    const int32_t signal = mutant->signal;
    return Create("NtCreateMutant", handle_pointer, attributes, mutant, kMutantBytes,
                  [&](uint32_t block) {
                      gm::Store8(block + kHeaderType, kGuestMutant);
                      gm::Store8(block + kHeaderSize, kMutantBytes / 4);
                      gm::Store32(block + kHeaderSignalState, uint32_t(signal));
                  });
}

uint32_t NtCreateSemaphore(uint32_t handle_pointer, uint32_t attributes, uint32_t initial_word,
                           uint32_t maximum_word) {
    const int32_t initial = int32_t(initial_word), maximum = int32_t(maximum_word);
    if (maximum < initial || initial < 0 || maximum < 1)
        return kStatusInvalidParameter;
    auto semaphore = std::make_shared<PoolObject>(kKindSemaphore);
    semaphore->signal = initial;
    semaphore->limit = maximum;
    return Create("NtCreateSemaphore", handle_pointer, attributes, semaphore, kSemaphoreBytes,
                  [&](uint32_t block) {
                      gm::Store8(block + kHeaderType, kGuestSemaphore);
                      gm::Store8(block + kHeaderSize, kSemaphoreBytes / 4);
                      gm::Store32(block + kHeaderSignalState, uint32_t(initial));
                      gm::Store32(block + kSemaphoreLimit, uint32_t(maximum));
                  });
}

uint32_t NtCreateTimer(uint32_t handle_pointer, uint32_t attributes, uint32_t timer_type) {
    auto timer = std::make_shared<PoolObject>(kKindTimer);
    timer->manual_reset = timer_type == 0;
    return Create(
        "NtCreateTimer", handle_pointer, attributes, timer, kTimerBytes, [&](uint32_t block) {
            WriteHeader(block, kTimerBytes, uint8_t(kGuestNotificationTimer + (timer_type & 1)),
                        kTimerBytes / 4, 0);
        });
}

uint32_t NtClose(uint32_t handle) {
    return CloseHandle(handle) ? kStatusSuccess : kStatusInvalidHandle;
}

uint32_t NtDuplicateObject(uint32_t source, uint32_t target_pointer, uint32_t options) {
    const uint32_t duplicate = DuplicateHandle(source);
    if (duplicate == 0)
        return kStatusInvalidHandle;
    Out32("NtDuplicateObject", target_pointer, duplicate);
    if (options & 1)
        CloseHandle(source);  // DUPLICATE_CLOSE_SOURCE
    return kStatusSuccess;
}

// Binding an object that has no guest structure yet: one lock, so two threads referencing it
// at once get the same structure.
std::mutex& ReferenceLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

constexpr uint32_t kReferenceBlockBytes = 32;

uint32_t ObReferenceObjectByHandle(uint32_t handle, uint32_t object_pointer) {
    std::shared_ptr<Object> object =
        handle == kCurrentThreadHandle ? std::shared_ptr<Object>(CurrentRef()) : FromHandle(handle);
    if (!object)
        return kStatusInvalidHandle;
    uint32_t address;
    {
        std::lock_guard<std::mutex> hold(ReferenceLock());
        {
            std::lock_guard<std::mutex> state(DispatchLock());
            address = object->address;
        }
        if (address == 0) {
            address = mem::AllocSystem(kReferenceBlockBytes, 16);
            if (address == 0) {
                KOBJ_LOG_CAPPED(8, 3, "ObReferenceObjectByHandle: no pool memory for the object");
                return kStatusInsufficientResources;
            }
            Bind(object, address);
        }
    }
    Out32("ObReferenceObjectByHandle", object_pointer, address);
    return kStatusSuccess;
}

uint32_t ObReferenceObjectByName(uint32_t name) {
    KOBJ_LOG_CAPPED(8, 1, "ObReferenceObjectByName %s", ReadAnsiString(name).c_str());
    return kStatusObjectNameNotFound;
}

}  // namespace

void kentry_NtClose(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtClose(args[1]), kwords_NtClose);
}

void kentry_NtDuplicateObject(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtDuplicateObject(args[1], args[2], args[3]), kwords_NtDuplicateObject);
}

void kentry_NtCreateEvent(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtCreateEvent(args[1], args[2], args[3], args[4]), kwords_NtCreateEvent);
}

void kentry_NtCreateMutant(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtCreateMutant(args[1], args[2], args[3]), kwords_NtCreateMutant);
}

void kentry_NtCreateSemaphore(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtCreateSemaphore(args[1], args[2], args[3], args[4]),
                kwords_NtCreateSemaphore);
}

void kentry_NtCreateTimer(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, NtCreateTimer(args[1], args[2], args[3]), kwords_NtCreateTimer);
}

void kentry_ObReferenceObjectByHandle(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    // The object type argument (2) is not checked.
    EntryReturn(context, ObReferenceObjectByHandle(args[1], args[3]),
                kwords_ObReferenceObjectByHandle);
}

void kentry_ObReferenceObjectByName(X86Context& context, uint8_t* base) {
    const Args args(context, base);
    EntryReturn(context, ObReferenceObjectByName(args[1]), kwords_ObReferenceObjectByName);
}

// References are not counted: objects live as long as a handle, a binding or a waiter holds
// them, so there is nothing to give back.
void kentry_ObfDereferenceObject(X86Context& context, uint8_t*) {
    EntryReturnRegister(context, 0);
}

}  // namespace kernel
