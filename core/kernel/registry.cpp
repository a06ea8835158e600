#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace kernel {

uint8_t* g_base = nullptr;

// The runtime's table of the kernel's export names, when it is linked in.
[[gnu::weak]] const char* OrdinalName(uint32_t ordinal);

namespace {

struct Slot {
    const char* name = nullptr;  // interned, never freed
    // Written under the registry's lock, read without it: every call through a kernel thunk
    // looks its export up here, so that read must not take a lock.
    std::atomic<ExportEntry> entry{nullptr};
    uint32_t data = 0;
    uint32_t data_size = 0;
};

// Built on first use: exports register from static initialisers in any order.
struct Registry {
    std::mutex lock;
    std::array<Slot, kMaxOrdinal> slots;
    std::set<std::string> names;
    uint32_t next_data = mem::kKernelDataBase;

    const char* Intern(const char* name) { return names.emplace(name ? name : "").first->c_str(); }
};

Registry& R() {
    static Registry registry;
    return registry;
}

}  // namespace

bool RegisterExport(uint32_t ordinal, const char* name, ExportEntry entry) {
    if (ordinal >= kMaxOrdinal || !entry) return false;
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    Slot& slot = r.slots[ordinal];
    slot.name = r.Intern(name);
    slot.entry.store(entry, std::memory_order_release);
    return true;
}

uint32_t RegisterData(uint32_t ordinal, const char* name, uint32_t size) {
    if (ordinal >= kMaxOrdinal) return 0;
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    Slot& slot = r.slots[ordinal];
    if (slot.data != 0 && slot.data_size >= size) {
        slot.name = r.Intern(name);
        return slot.data;
    }
    const uint64_t bytes = (uint64_t(size == 0 ? 1 : size) + 15) & ~uint64_t(15);
    if (r.next_data + bytes > mem::kKernelDataEnd) return 0;
    slot.name = r.Intern(name);
    slot.data = r.next_data;
    slot.data_size = size;
    r.next_data += uint32_t(bytes);
    return slot.data;
}

uint32_t DataAddress(uint32_t ordinal) {
    if (ordinal >= kMaxOrdinal) return 0;
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.slots[ordinal].data;
}

bool HasExport(uint32_t ordinal) {
    if (ordinal >= kMaxOrdinal) return false;
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.slots[ordinal].entry.load(std::memory_order_relaxed) != nullptr ||
           r.slots[ordinal].data != 0;
}

const char* ExportName(uint32_t ordinal) {
    if (ordinal < kMaxOrdinal) {
        Registry& r = R();
        std::lock_guard<std::mutex> hold(r.lock);
        const Slot& slot = r.slots[ordinal];
        // Interned names live as long as the registry, so the pointer outlives the lock.
        if ((slot.entry.load(std::memory_order_relaxed) || slot.data) && slot.name && *slot.name)
            return slot.name;
    }
    if (&OrdinalName != nullptr) return OrdinalName(ordinal);
    return "?";
}

ExportEntry FindExport(uint32_t ordinal) {
    if (ordinal >= kMaxOrdinal) return nullptr;
    return R().slots[ordinal].entry.load(std::memory_order_acquire);
}

}  // namespace kernel
