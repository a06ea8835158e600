#pragma once
// A per-frame count of draws by tag key: open addressing over 16-byte slots, key 0 marking an
// empty slot, the slot count a power of two that doubles before the table is half full.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gpu::interp {

class TagTable {
public:
    // The count kept for key, made 0 on the key's first lookup; the caller may change it.
    uint32_t& Lookup(uint64_t key);
    // Empties every slot and the count of used slots; the slots are kept for the next frame.
    void Reset();

    size_t Slots() const { return slots_.size(); }
    size_t Used() const { return used_; }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t count = 0;
    };
    static_assert(sizeof(Slot) == 16);

    Slot& Find(uint64_t key);
    void Grow();

    std::vector<Slot> slots_;
    size_t used_ = 0;
    uint32_t zero_count_ = 0;  // key 0 is the empty mark: its count lives apart
};

}  // namespace gpu::interp
