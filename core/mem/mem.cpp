/*
 * Keeps the guest memory map on top of the page layer. One lock-guarded State holds range
 * allocators for user space, contiguous physical memory and kernel stacks, plus maps that record
 * each region, contiguous block and stack so that frees and queries can find their extent. Each
 * allocation claims an address range, commits its pages through pages::Commit and then records the
 * result; frees run in reverse order. Every allocating call checks ready, so Init must succeed
 * first. The system pool has its own lock, so AllocSystem and FreeSystem skip the state lock.
 */
#include "core/mem/mem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include "core/logx/logx.h"
#include "core/mem/pages.h"
#include "core/mem/range_allocator.h"
#include "core/mem/system_pool.h"

namespace mem {
namespace {

constexpr uint64_t kPage = kPageSize;
// New reservations are placed on this step: AllocateVirtual rounds an explicit base down to it and
// asks the allocator for bases aligned to it.
constexpr uint64_t kReservationGranularity = 0x10000;
// Commit refuses addresses below this, so the lowest 64 KiB stay uncommitted and any access
// through a null or near-null guest pointer faults.
constexpr uint32_t kLowestCommittable = 0x10000;

// Fixed pages the game and the runtime use without mapping them.
struct FixedRange {
    uint32_t start;
    uint32_t end;
};
// Init commits all three ranges. Only the first lies below kUserEnd, so only it is also taken from
// the user allocator and recorded as a fixed region, which keeps virtual allocations off it.
constexpr FixedRange kDevicePages[] = {
    {0x00547000, 0x0054B000},  // Direct3D device object, records and render-state arrays
    {0xFE802000, 0xFE803000},  // sound hardware: the 48 kHz sample counter at 0xFE80200C
    {0xFE830000, 0xFE834000},  // sound hardware: DSP X memory
};

// Both helpers need a power-of-two alignment: AlignUp(0x1001, 0x1000) is 0x2000 and AlignDown
// gives 0x1000. They work in 64 bits, so base + size near 4 GiB does not wrap.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}
uint64_t AlignDown(uint64_t value, uint64_t alignment) { return value & ~(alignment - 1); }
uint32_t PageOf(uint64_t address) { return uint32_t(address / kPage); }

// Next power of two at or above value (value >= 1, at most 2^31).
uint64_t PowerOfTwoAtLeast(uint64_t value) {
    // Doubles from 1 until value is reached: 0x3000 gives 0x4000, and 16 gives 16.
    uint64_t p = 1;
    while (p < value) p <<= 1;
    return p;
}

// One record for each user-space range that has been handed out: the image, a virtual reservation
// or a fixed device span. The map key is the base, and size is in page-rounded bytes.
struct Region {
    uint32_t size;
    uint32_t type;     // kMemPrivate or kMemImage
    uint32_t protect;  // protection asked for at reservation
    // FreeVirtual refuses fixed regions, and AllocationSize ignores them.
    bool fixed;        // a device page range, given way to by the image
};

// Each allocator must stay in step with its map, so every change to an allocator is paired with
// the map update under the same mutex.
struct State {
    std::mutex lock;
    std::atomic<bool> ready{false};  // read without the lock by the system pool's callers
    RangeAllocator user{kUserBase, kUserEnd};
    RangeAllocator contiguous{kContiguousBase, kContiguousEnd};
    RangeAllocator stacks{kStackBase, kStackEnd};
    SystemPool pool{kPoolBase, kPoolEnd};  // a lock of its own
    std::map<uint32_t, Region> regions;                 // user space, by base
    std::map<uint32_t, uint32_t> contiguous_blocks;     // base -> page-rounded size
    // low is the guard page's address, and bytes includes that guard page.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> stacks_by_top;  // top -> (low, bytes)
};

// A function-local static, so the state is built on first use whatever order other static objects
// start in.
State& S() {
    static State state;
    return state;
}

// Widens [start, end) to whole pages: start 0x10800 and end 0x11001 commit pages 0x10 and 0x11. An
// empty or inverted range counts as success.
bool CommitRange(uint64_t start, uint64_t end) {
    if (start >= end) return true;
    const uint32_t first = PageOf(AlignDown(start, kPage));
    const uint32_t last = PageOf(AlignUp(end, kPage));
    return pages::Commit(first, last - first);
}

// Uses the same widening as CommitRange, so decommitting part of a page drops the whole page,
// including bytes outside the range.
void DecommitRange(uint64_t start, uint64_t end) {
    if (start >= end) return;
    const uint32_t first = PageOf(AlignDown(start, kPage));
    const uint32_t last = PageOf(AlignUp(end, kPage));
    pages::Decommit(first, last - first);
}

// The user-space region that holds address, or regions.end().
std::map<uint32_t, Region>::iterator RegionAt(State& s, uint32_t address) {
    // The region just before the first one starting above address is the only candidate. With a
    // region at 0x10000 of size 0x20000, address 0x25000 falls inside it, while 0x35000 steps back
    // to the same region but lies past its end.
    auto it = s.regions.upper_bound(address);
    if (it == s.regions.begin()) return s.regions.end();
    --it;
    if (uint64_t(it->first) + it->second.size > address) return it;
    return s.regions.end();
}

// Scans every region for a half-open overlap with [start, end). With ignore_fixed set, fixed
// device regions do not count.
bool OverlapsRegion(State& s, uint64_t start, uint64_t end, bool ignore_fixed) {
    for (auto it = s.regions.begin(); it != s.regions.end(); ++it) {
        const uint64_t a = it->first, b = uint64_t(it->first) + it->second.size;
        if (a < end && start < b && !(ignore_fixed && it->second.fixed)) return true;
    }
    return false;
}

void LogOnce(std::atomic<int>& counter, const char* format, uint32_t value) {
    // Only the first eight calls that share a counter are logged; each call site keeps its own
    // counter, so one noisy failure does not silence the others.
    if (counter.fetch_add(1) < 8) logx::Write(2, format, value);
}

}  // namespace

bool Init() {
    State& s = S();
    // The lock serialises concurrent first calls, and a repeat after success returns early.
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.ready) return true;
    if (!pages::Reserve()) return false;
    bool ok = CommitRange(kKernelDataBase, kKernelDataEnd);
    for (const FixedRange& r : kDevicePages) {
        // The commit is evaluated before ok, so one failed range does not skip the rest; ready is
        // set only if every range committed.
        ok = CommitRange(r.start, r.end) && ok;
        if (r.start < kUserEnd) {
            s.user.Take(r.start, r.end - r.start);
            s.regions[r.start] = Region{r.end - r.start, kMemPrivate, kPageReadWrite, true};
        }
    }
    s.ready = ok;
    return ok;
}

uint8_t* Base() { return pages::Base(); }

bool ReserveImage(uint32_t base, uint32_t size) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.ready || size == 0) return false;
    // Rounds the range out to whole pages: base 0x10100 with size 0x1000 reserves [0x10000,
    // 0x12000).
    const uint64_t start = AlignDown(base, kPage);
    const uint64_t end = AlignUp(uint64_t(base) + size, kPage);
    if (start < kUserBase || end > kUserEnd) return false;
    // Boot may run again over the same image (a test, a repeated boot): keep it.
    auto same = s.regions.find(uint32_t(start));
    // A repeat must match the base, the image type and the rounded size; it only recommits, which
    // keeps the contents.
    if (same != s.regions.end() && same->second.type == kMemImage &&
        same->second.size == end - start)
        return CommitRange(start, end);
    // Fixed regions are left out of this test because the loop below trims them; any other overlap
    // refuses the image.
    if (OverlapsRegion(s, start, end, true)) return false;
    // The image gives a home to any device pages it covers; what lies outside stays fixed.
    for (auto it = s.regions.begin(); it != s.regions.end();) {
        const uint64_t a = it->first, b = uint64_t(it->first) + it->second.size;
        if (!(a < end && start < b)) {
            ++it;
            continue;
        }
        s.user.Free(a, b - a);
        // Remnants inserted below either sit behind the iterator or start at end, so the overlap
        // test skips them.
        it = s.regions.erase(it);
        if (a < start) {
            s.user.Take(a, start - a);
            s.regions[uint32_t(a)] = Region{uint32_t(start - a), kMemPrivate, kPageReadWrite, true};
        }
        if (end < b) {
            s.user.Take(end, b - end);
            s.regions[uint32_t(end)] = Region{uint32_t(b - end), kMemPrivate, kPageReadWrite, true};
        }
    }
    // The device pages released above are back in the allocator, so the whole image range can be
    // taken in one step.
    if (!s.user.Take(start, end - start)) return false;
    s.regions[uint32_t(start)] = Region{uint32_t(end - start), kMemImage, kPageReadWrite, false};
    return CommitRange(start, end);
}

bool Commit(uint32_t address, uint32_t size) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.ready) return false;
    if (size == 0) return true;
    const uint64_t end = uint64_t(address) + size;
    // Works anywhere in the guest space, not only inside recorded regions, so the physical window
    // can be committed as well. Size 0 succeeds before the address is checked.
    if (address < kLowestCommittable || end > pages::kGuestSpace) return false;
    return CommitRange(address, end);
}

uint32_t AllocSystem(uint32_t size, uint32_t alignment) {
    State& s = S();
    if (!s.ready || size == 0) return 0;
    // Alignments up to 16 become 16, and larger ones round up to a power of two: 24 becomes 32,
    // and 0 becomes 16.
    const uint64_t align = alignment <= 16 ? 16 : PowerOfTwoAtLeast(alignment);
    if (align > 0x10000000) return 0;
    const uint32_t at = s.pool.Allocate(size, uint32_t(align));
    if (at == 0) {
        static std::atomic<int> cap{0};
        LogOnce(cap, "mem: system pool exhausted (%u bytes asked)", size);
        return 0;
    }
    // Clears size rounded up to 16 bytes: a 20-byte request clears 32 bytes.
    std::memset(pages::Base() + at, 0, AlignUp(size, 16));
    return at;
}

void FreeSystem(uint32_t address) {
    // 0 is AllocSystem's failure value, so freeing it does nothing.
    if (address == 0) return;
    // Pool pages stay committed: other blocks may share them, and the game may still read a
    // block it has just given back.
    if (S().pool.Free(address)) return;
    static std::atomic<int> cap{0};
    LogOnce(cap, "mem: FreeSystem of %08X, which is not a pool block", address);
}

uint32_t AllocContiguous(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.ready || size == 0) return 0;
    const uint64_t bytes = AlignUp(size, kPage);
    // The alignment is at least a page and is rounded up to a power of two: 0x3000 becomes 0x4000.
    uint64_t align = PowerOfTwoAtLeast(std::max<uint64_t>(alignment, kPage));
    if (align > kPhysicalSize) return 0;
    // lowest and highest are physical addresses; adding the window turns them into guest
    // addresses. highest is inclusive, so 1 is added and the result is capped at the window size,
    // which makes highest 0xFFFFFFFF end the search at 0x90000000.
    const uint64_t low = uint64_t(kPhysicalWindow) + lowest;
    const uint64_t high = uint64_t(kPhysicalWindow) + std::min<uint64_t>(uint64_t(highest) + 1,
                                                                       kPhysicalSize);
    uint64_t at = 0;
    if (!s.contiguous.Allocate(bytes, align, low, high, false, at)) {
        static std::atomic<int> cap{0};
        LogOnce(cap, "mem: no contiguous memory for %u bytes", size);
        return 0;
    }
    // On a commit failure the range goes back to the allocator, so nothing stays claimed without a
    // record.
    if (!CommitRange(at, at + bytes)) {
        s.contiguous.Free(at, bytes);
        return 0;
    }
    // The block is keyed by its returned base, so FreeContiguous and AllocationSize need that
    // exact address.
    s.contiguous_blocks[uint32_t(at)] = uint32_t(bytes);
    return uint32_t(at);
}

void FreeContiguous(uint32_t address) {
    if (address == 0) return;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.contiguous_blocks.find(address);
    if (it == s.contiguous_blocks.end()) {
        static std::atomic<int> cap{0};
        LogOnce(cap, "mem: FreeContiguous of %08X, which is not a contiguous block", address);
        return;
    }
    // Decommits before releasing, so a later block given the same range starts from zeroed pages
    // that are committed again.
    DecommitRange(it->first, uint64_t(it->first) + it->second);
    s.contiguous.Free(it->first, it->second);
    s.contiguous_blocks.erase(it);
}

uint32_t PhysicalFromVirtual(uint32_t address) {
    // The subtraction runs only after the lower check, so it cannot wrap: 0x80001000 gives 0x1000,
    // and 0x90000000 gives 0.
    if (address < kPhysicalWindow || address - kPhysicalWindow >= kPhysicalSize) return 0;
    return address - kPhysicalWindow;
}

uint32_t VirtualFromPhysical(uint32_t physical) {
    // Physical 0 returns 0 rather than kPhysicalWindow, so 0 keeps meaning none.
    if (physical == 0 || physical >= kPhysicalSize) return 0;
    return kPhysicalWindow + physical;
}

uint32_t AllocationSize(uint32_t address) {
    State& s = S();
    // Looks in order at the pool (without the state lock), then contiguous blocks, then non-fixed
    // regions, then stacks.
    if (const uint32_t size = s.pool.SizeOf(address)) return size;
    std::lock_guard<std::mutex> hold(s.lock);
    if (auto it = s.contiguous_blocks.find(address); it != s.contiguous_blocks.end())
        return it->second;
    if (auto it = s.regions.find(address); it != s.regions.end() && !it->second.fixed)
        return it->second.size;
    for (const auto& [top, stack] : s.stacks_by_top)
        if (stack.first + kPage == address) return stack.second - uint32_t(kPage);
    return 0;
}

uint32_t AllocateVirtual(uint32_t& base, uint32_t& size, uint32_t type, uint32_t protect) {
    (void)protect;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.ready || size == 0) return kStatusInvalidParameter;
    if (type & kMemReset) return kStatusSuccess;  // contents may be dropped: keeping them is fine
    if (!(type & (kMemCommit | kMemReserve))) return kStatusInvalidParameter;

    // With base 0 there is no reservation to commit into, so the call reserves even without
    // kMemReserve.
    const bool reserve = (type & kMemReserve) || base == 0;
    if (reserve) {
        uint64_t start = 0;
        uint64_t end = 0;
        if (base != 0) {
            // The start rounds down to 64 KiB but the end only to a page: base 0x12345 with size
            // 0x1000 reserves [0x10000, 0x14000) and reports size 0x4000.
            start = AlignDown(base, kReservationGranularity);
            end = AlignUp(uint64_t(base) + size, kPage);
            if (start < kUserBase || end > kUserEnd) return kStatusInvalidParameter;
            // Take fails if any part of the range is already claimed, including fixed device pages
            // and the image.
            if (!s.user.Take(start, end - start)) return kStatusConflictingAddresses;
        } else {
            const uint64_t bytes = AlignUp(size, kPage);
            if (bytes > uint64_t(kUserEnd) - kUserBase) return kStatusNoMemory;
            if (!s.user.Allocate(bytes, kReservationGranularity, kUserBase, kUserEnd,
                                 (type & kMemTopDown) != 0, start))
                return kStatusNoMemory;
            end = start + bytes;
        }
        // Reserve-only calls leave the pages uncommitted, so accesses fault until a later commit.
        if ((type & kMemCommit) && !CommitRange(start, end)) {
            s.user.Free(start, end - start);
            return kStatusNoMemory;
        }
        s.regions[uint32_t(start)] = Region{uint32_t(end - start), kMemPrivate, protect, false};
        base = uint32_t(start);
        size = uint32_t(end - start);
        return kStatusSuccess;
    }

    // Commit inside an existing reservation.
    const uint64_t start = AlignDown(base, kPage);
    const uint64_t end = AlignUp(uint64_t(base) + size, kPage);
    // The rounded range must fit inside the region that holds its first page.
    auto region = RegionAt(s, uint32_t(start));
    if (region == s.regions.end() || end > uint64_t(region->first) + region->second.size)
        return kStatusConflictingAddresses;
    if (!CommitRange(start, end)) return kStatusNoMemory;
    base = uint32_t(start);
    size = uint32_t(end - start);
    return kStatusSuccess;
}

uint32_t FreeVirtual(uint32_t& base, uint32_t& size, uint32_t type) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.ready) return kStatusInvalidParameter;
    auto region = RegionAt(s, base);
    // base may lie anywhere inside a region for this lookup; fixed device ranges can never be
    // freed.
    if (region == s.regions.end() || region->second.fixed) return kStatusMemoryNotAllocated;
    const uint64_t region_start = region->first;
    const uint64_t region_end = region_start + region->second.size;

    if (type == kMemRelease) {
        if (region->second.type == kMemImage) return kStatusInvalidParameter;
        // Release needs the region's exact base and either size 0 or the region's size rounded to
        // pages. The image can only be decommitted.
        if (base != region_start || (size != 0 && AlignUp(size, kPage) != region_end - region_start))
            return kStatusInvalidParameter;
        DecommitRange(region_start, region_end);
        s.user.Free(region_start, region_end - region_start);
        s.regions.erase(region);
        base = uint32_t(region_start);
        size = uint32_t(region_end - region_start);
        return kStatusSuccess;
    }
    if (type == kMemDecommit) {
        const uint64_t start = AlignDown(base, kPage);
        // Size 0 decommits up to the region's end. The region stays reserved and recorded.
        const uint64_t end = size == 0 ? region_end : AlignUp(uint64_t(base) + size, kPage);
        if (end > region_end) return kStatusInvalidParameter;
        DecommitRange(start, end);
        base = uint32_t(start);
        size = uint32_t(end - start);
        return kStatusSuccess;
    }
    return kStatusInvalidParameter;
}

bool QueryVirtual(uint32_t address, BasicInfo& out) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (address >= kUserEnd) return false;
    const uint32_t page = uint32_t(AlignDown(address, kPage));
    out = BasicInfo{};
    out.base_address = page;
    auto region = RegionAt(s, page);
    // Outside any region the query reports a free span up to the next region's base or up to
    // kUserEnd.
    if (region == s.regions.end()) {
        auto next = s.regions.upper_bound(page);
        const uint32_t end = next == s.regions.end() ? kUserEnd : next->first;
        out.region_size = end - page;
        out.state = kMemFree;
        out.protect = kPageNoAccess;
        return true;
    }
    const uint32_t region_end = region->first + region->second.size;
    const bool committed = pages::IsCommitted(PageOf(page));
    uint32_t end = page;
    while (end < region_end && pages::IsCommitted(PageOf(end)) == committed) end += kPageSize;
    out.allocation_base = region->first;
    out.allocation_protect = region->second.protect;
    out.region_size = end - page;
    out.state = committed ? kMemCommit : kMemReserve;
    // Committed pages report read-write whatever protection the region was reserved with.
    out.protect = committed ? kPageReadWrite : 0;
    out.type = region->second.type;
    return true;
}

Stats Query() {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    Stats st{};
    st.total_pages = kPhysicalSize / kPageSize;
    for (const auto& [base, region] : s.regions)
        st.virtual_pages += pages::CountCommitted(PageOf(base), region.size / kPageSize);
    for (const auto& [top, stack] : s.stacks_by_top)
        st.stack_pages += pages::CountCommitted(PageOf(stack.first), stack.second / kPageSize);
    st.pool_pages = pages::CountCommitted(PageOf(kPoolBase), (kPoolEnd - kPoolBase) / kPageSize);
    // Contiguous blocks are counted by recorded size, since each one is committed whole at
    // allocation; regions and stacks are counted through the bitmap.
    for (const auto& [base, bytes] : s.contiguous_blocks) st.contiguous_pages += bytes / kPageSize;
    const uint32_t kernel_pages = (kKernelDataEnd - kKernelDataBase) / kPageSize;
    // Only pool, contiguous and kernel-data pages count against the physical total; virtual and
    // stack pages do not, and the result clamps at 0.
    const uint32_t used = st.pool_pages + st.contiguous_pages + kernel_pages;
    st.available_pages = used < st.total_pages ? st.total_pages - used : 0;
    return st;
}

uint32_t AllocStack(uint32_t size) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.ready) return 0;
    // Size 0 still gets one page: size 0x1800 gives 0x2000 usable bytes plus a 0x1000 guard,
    // 0x3000 in all.
    const uint64_t bytes = AlignUp(std::max<uint32_t>(size, 1), kPage) + kPage;  // + guard page
    if (bytes > kStackEnd - kStackBase) return 0;
    uint64_t low = 0;
    if (!s.stacks.Allocate(bytes, kPage, kStackBase, kStackEnd, false, low)) {
        static std::atomic<int> cap{0};
        LogOnce(cap, "mem: no room for a kernel stack of %u bytes", size);
        return 0;
    }
    // The guard page at low stays uncommitted, so running off the bottom of the stack faults.
    if (!CommitRange(low + kPage, low + bytes)) {
        s.stacks.Free(low, bytes);
        return 0;
    }
    // The top is one past the highest byte and is the key FreeStack needs.
    const uint32_t top = uint32_t(low + bytes);
    s.stacks_by_top[top] = {uint32_t(low), uint32_t(bytes)};
    return top;
}

void FreeStack(uint32_t top) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    auto it = s.stacks_by_top.find(top);
    if (it == s.stacks_by_top.end()) {
        static std::atomic<int> cap{0};
        LogOnce(cap, "mem: FreeStack of %08X, which is not a kernel stack", top);
        return;
    }
    const auto [low, bytes] = it->second;
    // Only the pages above the guard were committed, so only they are decommitted; the whole
    // range, guard included, goes back to the allocator.
    DecommitRange(uint64_t(low) + kPage, uint64_t(low) + bytes);
    s.stacks.Free(low, bytes);
    s.stacks_by_top.erase(it);
}

}  // namespace mem
