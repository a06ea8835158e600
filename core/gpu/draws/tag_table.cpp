/*
 * Counts draws per key in an open-addressed table: Lookup grows it before half full, Find probes
 * linearly from a folded hash, and key 0 is counted apart.
 */
#include "core/gpu/draws/tag_table.h"

#include <algorithm>

namespace gpu::interp {

TagTable::Slot& TagTable::Find(uint64_t key) {
    const size_t mask = slots_.size() - 1;
    size_t i = size_t(key ^ (key >> 29)) & mask;
    while (slots_[i].key != key && slots_[i].key != 0) i = (i + 1) & mask;
    return slots_[i];
}

void TagTable::Grow() {
    // The first growth gives 1024 slots, so the size stays a power of two for Find's mask.
    const size_t size = slots_.size() <= 512 ? 1024 : slots_.size() * 2;
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old)
        if (slot.key != 0) Find(slot.key) = slot;
}

uint32_t& TagTable::Lookup(uint64_t key) {
    if (key == 0) return zero_count_;
    // With 1024 slots this grows at 512 used, so Find always meets an empty slot.
    if (slots_.size() < 2 * used_ + 2) Grow();
    Slot& slot = Find(key);
    if (slot.key == 0) {
        slot = {key, 0};
        ++used_;
    }
    return slot.count;
}

void TagTable::Reset() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
    zero_count_ = 0;
}

}  // namespace gpu::interp
