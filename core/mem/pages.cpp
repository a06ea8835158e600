#include "core/mem/pages.h"

#include <sys/mman.h>

#include <atomic>

namespace mem::pages {

namespace detail {
std::atomic<uint64_t> g_committed[kPageCount / 64];
}  // namespace detail

namespace {

using detail::g_committed;

constexpr uint64_t kPage = 0x1000;
// Beyond the 4 GiB a guard band, so that a multi-byte access at a guest address just below
// 4 GiB faults instead of touching whatever the host placed after the reservation.
constexpr uint64_t kGuardBand = 0x10000;

std::atomic<uint8_t*> g_base{nullptr};

void SetBits(uint32_t first, uint32_t count, bool on) {
    for (uint32_t page = first; page < first + count; ++page) {
        const uint64_t mask = uint64_t(1) << (page % 64);
        if (on)
            g_committed[page / 64].fetch_or(mask, std::memory_order_release);
        else
            g_committed[page / 64].fetch_and(~mask, std::memory_order_release);
    }
}

}  // namespace

uint8_t* Reserve() {
    if (uint8_t* base = g_base.load()) return base;
    void* p = mmap(nullptr, kGuestSpace + kGuardBand, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    g_base.store(static_cast<uint8_t*>(p));
    return static_cast<uint8_t*>(p);
}

uint8_t* Base() { return g_base.load(std::memory_order_acquire); }

bool Commit(uint32_t first, uint32_t count) {
    uint8_t* base = Base();
    if (!base || count == 0 || uint64_t(first) + count > kPageCount) return count == 0;
    if (mprotect(base + uint64_t(first) * kPage, uint64_t(count) * kPage,
                 PROT_READ | PROT_WRITE) != 0)
        return false;
    SetBits(first, count, true);
    return true;
}

void Decommit(uint32_t first, uint32_t count) {
    uint8_t* base = Base();
    if (!base || count == 0 || uint64_t(first) + count > kPageCount) return;
    SetBits(first, count, false);
    uint8_t* at = base + uint64_t(first) * kPage;
    const size_t bytes = size_t(count) * kPage;
    // Dropping the pages makes them read back as zero; read-only keeps late readers (a render
    // thread finishing with a freed buffer) from faulting while stray writes still do.
    madvise(at, bytes, MADV_DONTNEED);
    mprotect(at, bytes, PROT_READ);
}

bool IsCommitted(uint32_t page) {
    return (g_committed[page / 64].load(std::memory_order_acquire) >> (page % 64)) & 1;
}

uint32_t CountCommitted(uint32_t first, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t page = first; page < first + count && page < kPageCount; ++page)
        n += IsCommitted(page);
    return n;
}

}  // namespace mem::pages
