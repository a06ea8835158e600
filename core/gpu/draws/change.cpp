#include "core/gpu/draws/change.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/gpu/records/hash.h"
#include "core/mem/mem.h"

namespace gpu {
namespace {

// Epochs by page, through a table of 65,536 counters (page numbers hashed to 16 bits).
constexpr uint32_t kEpochBits = 16;
std::atomic<uint64_t> g_epochs[1u << kEpochBits];

std::atomic<uint64_t>& EpochOf(uint32_t address) {
    const uint32_t page = address / mem::kPageSize;
    return g_epochs[(page * 0x9E3779B1u) >> (32 - kEpochBits)];
}

// Marks an uncommitted stretch in the signature: its length with the top bit set.
uint64_t Missing(uint64_t h, uint64_t length) {
    const uint64_t marker = length | (uint64_t(1) << 63);
    return Hash(&marker, sizeof marker, h);
}

}  // namespace

uint64_t MemSig(uint32_t address, uint32_t size) {
    const uint64_t end = std::min<uint64_t>(uint64_t(address) + size, uint64_t(1) << 32);
    const uint64_t length = end - address;
    uint8_t* const base = mem::Base();
    if (length == 0) return Hash(nullptr, 0, kHashSeed);
    if (base == nullptr) return Missing(kHashSeed, length);
    if (mem::IsCommitted(address, uint32_t(length)))
        return Hash(base + address, length, kHashSeed);
    // Page by page: committed runs are hashed, the others marked.
    uint64_t h = kHashSeed;
    for (uint64_t at = address; at < end;) {
        const uint64_t page_end = std::min<uint64_t>((at | (mem::kPageSize - 1)) + 1, end);
        const bool committed = mem::IsCommitted(uint32_t(at), 1);
        uint64_t run_end = page_end;
        while (run_end < end && mem::IsCommitted(uint32_t(run_end), 1) == committed)
            run_end = std::min<uint64_t>(run_end + mem::kPageSize, end);
        h = committed ? Hash(base + at, run_end - at, h) : Missing(h, run_end - at);
        at = run_end;
    }
    return h;
}

uint64_t DirtyEpoch(uint32_t address) { return EpochOf(address).load(std::memory_order_acquire); }

void MarkDirty(uint32_t resource) {
    EpochOf(resource).fetch_add(1, std::memory_order_acq_rel);
    // A resource header: the common word, then the data word.
    if (mem::Base() == nullptr || !mem::IsCommitted(resource, 8)) return;
    uint32_t data;
    std::memcpy(&data, mem::Base() + resource + 4, sizeof data);
    if (data == 0) return;
    EpochOf(data).fetch_add(1, std::memory_order_acq_rel);
    if (const uint32_t virt = mem::VirtualFromPhysical(data); virt != 0)
        EpochOf(virt).fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace gpu
