// Header copies in the copy ring, the last-use table of resources and the written surfaces.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/mem/mem.h"
#include "runtime/d3d/render_worker/render_worker_threaded.h"

namespace gpu::worker {
namespace {

// A multiplicative hash: headers at page-aligned addresses (a resource's header at the start
// of its own block) share their low bits, and low bits alone would put them all on one line,
// so that two textures bound in turn miss on every draw.
uint32_t CacheIndex(uint32_t address) { return (address * 0x9E3779B1u) >> 26; }

// Finds the map's entry through the slot cache, then the direct-mapped cache, then the map;
// refreshes both caches. Null when absent and not inserting.
template <class T>
T* Lookup(std::unordered_map<uint32_t, T>& map, Recent<T> (&recent)[64], Recent<T>* slot,
          uint32_t address, bool insert) {
    if (slot != nullptr && slot->value != nullptr && slot->address == address) return slot->value;
    Recent<T>& line = recent[CacheIndex(address)];
    T* value = nullptr;
    if (line.value != nullptr && line.address == address) {
        value = line.value;
    } else if (insert) {
        value = &map[address];
    } else {
        auto found = map.find(address);
        if (found == map.end()) return nullptr;
        value = &found->second;
    }
    line = {address, value};
    if (slot != nullptr) *slot = {address, value};
    return value;
}

}  // namespace

void Threaded::Claim(uint64_t from, uint64_t to) {
    for (uint64_t base = from / kRingQuarter * kRingQuarter; base < to; base += kRingQuarter) {
        const uint32_t q = uint32_t(base / kRingQuarter % 4);
        if (quarter_base_[q] != base) {
            // A new lap over this quarter: what older batches copied there must be read first.
            assert(quarter_batch_[q] < current_->sequence);
            WaitReleased(quarter_batch_[q]);
            quarter_base_[q] = base;
        }
        quarter_batch_[q] = current_->sequence;
    }
}

uint32_t Threaded::RingPlace(uint32_t length) {
    const uint64_t n = (uint64_t(length) + 31) & ~uint64_t(31);
    if (ring_position_ % kRingSize + n > kRingSize)
        ring_position_ = (ring_position_ / kRingSize + 1) * kRingSize;
    Claim(ring_position_, ring_position_ + n);
    const uint32_t place = ring_ + uint32_t(ring_position_ % kRingSize);
    ring_position_ += n;
    return place;
}

uint32_t Threaded::CopyList(uint32_t address, uint32_t length) {
    if (ring_ == 0 || length > kListMax || !mem::IsCommitted(address, length)) return address;
    const uint32_t place = RingPlace(length);
    std::memmove(mem::Base() + place, mem::Base() + address, length);
    return place;
}

uint32_t Threaded::Header(uint32_t address, Recent<HeaderCopy>* slot) {
    if (address == 0 || ring_ == 0) return address;
    // One look at the pages for both header lengths: the longer one is mostly committed too.
    const bool whole = mem::IsCommitted(address, 20);
    if (!whole && !mem::IsCommitted(address, 12)) return address;
    uint8_t bytes[20] = {};
    const uint8_t* header = mem::Base() + address;
    uint32_t word0;
    std::memcpy(&word0, header, 4);
    const uint32_t type = (word0 >> 16) & 7;
    const uint32_t length = type >= 2 && type != 3 ? 20 : 12;
    if (length == 20 && !whole) return address;
    std::memcpy(bytes, header, length);

    HeaderCopy& entry = *Lookup(copies_, copy_recent_, slot, address, true);
    if (entry.position != 0 && std::memcmp(entry.bytes, bytes, 20) == 0 &&
        ring_position_ - entry.position <= kReuseWithin) {
        // The copy stays in use: its quarter must wait for this batch too before a new lap. So
        // it is reused only when this batch cannot reach that lap before it is submitted (a
        // batch is submitted once it took kRingPerBatch, one operation later at most): the
        // batch would wait there for itself.
        const uint64_t at = entry.position - 32;
        const uint32_t q = uint32_t(at / kRingQuarter % 4);
        const uint64_t base = at / kRingQuarter * kRingQuarter;
        if (quarter_base_[q] == base &&
            base + kRingSize >= batch_ring_start_ + kRingPerBatch + kOpRingMax) {
            quarter_batch_[q] = current_->sequence;
            return entry.copy;
        }
    }
    entry.copy = RingPlace(32);
    entry.position = ring_position_;
    std::memcpy(entry.bytes, bytes, 20);
    std::memcpy(mem::Base() + entry.copy, bytes, 20);
    return entry.copy;
}

uint64_t* Threaded::LastUse(uint32_t header, Recent<uint64_t>* slot, bool insert) {
    return Lookup(last_use_, use_recent_, slot, header, insert);
}

void Threaded::Mark(uint32_t header, Recent<uint64_t>* slot) {
    if (header == 0) return;
    *LastUse(header, slot, true) = current_->sequence;
}

void Threaded::Prune() {
    // Swept when both tables together have doubled since the last sweep, so the work per frame
    // stays constant while the tables stay bounded by what recent frames used.
    constexpr size_t kFirstSweep = 4096;
    if (copies_.size() + last_use_.size() < std::max(prune_at_, kFirstSweep)) return;
    // A header copy past its reuse distance is never reused; a use that finished answers
    // neither Busy nor WaitResource differently from no entry at all.
    std::erase_if(copies_, [&](const auto& entry) {
        return entry.second.position == 0 || ring_position_ - entry.second.position > kReuseWithin;
    });
    const uint64_t done = shared_->done.load(std::memory_order_acquire);
    std::erase_if(last_use_, [&](const auto& entry) { return entry.second <= done; });
    // The caches point into the tables.
    for (auto& line : copy_recent_) line = {};
    for (auto& line : copy_slot_) line = {};
    for (auto& line : use_recent_) line = {};
    for (auto& line : use_slot_) line = {};
    prune_at_ = 2 * (copies_.size() + last_use_.size());
}

void Threaded::Written(uint32_t physical) {
    const uint32_t address = mem::VirtualFromPhysical(physical);
    if (address == written_last_) return;
    written_.insert(address);
    written_last_ = address;
}

}  // namespace gpu::worker
