/*
 * Keeps two process-wide tables, each under its own mutex: handle values mapped to shared objects,
 * and names mapped to weak references. NewHandle hands out multiples of 4 and reuses closed
 * values, last closed first. FromHandle and DuplicateHandle read the handle table, and CloseHandle
 * drops an entry and recycles its value. Names never keep objects alive, and a dead entry is
 * pruned or replaced when its name is looked up or registered again.
 */
#include "core/kernel/objects/handles.h"

#include <unordered_map>
#include <vector>

#include "core/kernel/threads/dispatcher.h"

namespace kernel {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<Object>> objects;
    std::vector<uint32_t> free;  // closed values, reused last-closed first
    uint32_t next = 4;           // 0 once every multiple of 4 was handed out
};

HandleTable& H() {
    // The table is never deleted, so it outlives static destruction.
    static HandleTable* table = new HandleTable;
    return *table;
}

struct NameTable {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<Object>> objects;
};

NameTable& N() {
    static NameTable* table = new NameTable;
    return *table;
}

}  // namespace

uint32_t NewHandle(std::shared_ptr<Object> object) {
    if (!object) return 0;
    HandleTable& t = H();
    std::lock_guard<std::mutex> hold(t.lock);
    uint32_t handle;
    if (!t.free.empty()) {
        handle = t.free.back();
        t.free.pop_back();
    } else {
        // Reached only when no closed value is free, so closed handles are still reused after the
        // counter has run out.
        if (t.next == 0) return 0;
        handle = t.next;
        t.next += 4;  // wraps to 0 after 0xFFFFFFFC: the table is then full
    }
    t.objects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<Object> FromHandle(uint32_t handle) {
    // This pseudo-handle is resolved before the table lookup, so it names whichever thread calls.
    if (handle == kCurrentThreadHandle) return CurrentRef();
    HandleTable& t = H();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

bool CloseHandle(uint32_t handle) {
    std::shared_ptr<Object> closing;  // released after the lock: its destructor may free memory
    HandleTable& t = H();
    // The guard is built after closing, so on every return it unlocks before closing is destroyed.
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return false;
    closing = std::move(it->second);
    t.objects.erase(it);
    t.free.push_back(handle);
    return true;
}

uint32_t DuplicateHandle(uint32_t handle) {
    std::shared_ptr<Object> object = FromHandle(handle);
    // Two separate holds are taken; if the handle is closed between them, the local reference
    // still keeps the object for the new handle.
    return object ? NewHandle(std::move(object)) : 0;
}

std::shared_ptr<Object> FindNamed(const std::string& name) {
    NameTable& n = N();
    std::lock_guard<std::mutex> hold(n.lock);
    auto it = n.objects.find(name);
    if (it == n.objects.end()) return nullptr;
    std::shared_ptr<Object> object = it->second.lock();
    // The expired entry is erased, so a later AddNamed takes the name freshly.
    if (!object) n.objects.erase(it);
    return object;
}

std::shared_ptr<Object> AddNamed(const std::string& name, std::shared_ptr<Object> object) {
    if (!object) return nullptr;
    NameTable& n = N();
    std::lock_guard<std::mutex> hold(n.lock);
    auto [it, added] = n.objects.try_emplace(name, object);
    if (!added) {
        if (std::shared_ptr<Object> existing = it->second.lock()) return existing;
        // The previous bearer died, so the new object takes its entry.
        it->second = object;
    }
    // A name the object already has is kept, so a second name maps to it without renaming it.
    if (object->name.empty()) object->name = name;
    return object;
}

void detail::CollectHandleMutants(std::vector<std::shared_ptr<Object>>& out) {
    HandleTable& t = H();
    std::lock_guard<std::mutex> hold(t.lock);
    for (const auto& [handle, object] : t.objects)
        if (object->kind == kKindMutant) out.push_back(object);
}

}  // namespace kernel
