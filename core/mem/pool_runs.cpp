#include "core/mem/pool_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

#include "core/mem/pages.h"

namespace mem {
namespace {

// Four classes per doubling: a block wastes at most a quarter of itself.
constexpr uint32_t kSizes[] = {
    16,   32,   48,   64,   80,   96,   112,  128,  160,  192,  224,  256,  320,  384,
    448,  512,  640,  768,  896,  1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096,
};
static_assert(kSizes[std::size(kSizes) - 1] == PoolRuns::kLargest);
static_assert(std::size(kSizes) == PoolRuns::kClassCount);
static_assert(PoolRuns::kRunBytes / PoolRuns::kGranule <= 0x10000, "block numbers are 16 bits");

// The smallest class that holds n x 16 bytes, by n - 1.
constexpr auto kBySixteens = [] {
    std::array<uint8_t, PoolRuns::kLargest / 16> table{};
    size_t c = 0;
    for (uint32_t n = 1; n <= PoolRuns::kLargest / 16; ++n) {
        while (kSizes[c] < n * 16) ++c;
        table[n - 1] = uint8_t(c);
    }
    return table;
}();

constexpr uint32_t kPage = 0x1000;

}  // namespace

uint32_t PoolRuns::ClassFor(uint32_t size, uint32_t alignment) {
    uint32_t index = kBySixteens[(size - 1) / 16];
    while (AlignmentOf(index) < alignment) ++index;
    return index;
}

uint32_t PoolRuns::SizeOf(uint32_t class_index) { return kSizes[class_index]; }

uint32_t PoolRuns::AlignmentOf(uint32_t class_index) {
    const uint32_t size = kSizes[class_index];
    return size & (~size + 1);
}

PoolRuns::PoolRuns(uint32_t base, uint32_t end, FreeRanges& ranges, const SpanMarks& marks)
    : base_(base),
      end_(end),
      ranges_(ranges),
      marks_(marks),
      runs_(new Run[(end - base) / kRunBytes]),
      class_heads_(new uint32_t[kClassCount]()),
      words_((end - base) / kRunBytes / 64 + 1),
      aligned_bits_(size_t(kClassCount) * kDepths * words_),
      poor_bits_(size_t(kClassCount) * words_) {}

bool PoolRuns::Marked(uint32_t address) const { return marks_.Marked(Granule(address)); }

uint32_t PoolRuns::UnmarkedPlaces(uint32_t at, uint32_t size) const {
    const uint32_t places = kRunBytes / size;
    const uint32_t marked = marks_.CountIn(at / kRunGranules);
    if (marked == 0) return places;
    if (marked == kRunGranules) return 0;
    uint32_t unmarked = 0;
    for (uint32_t i = 0; i < places; ++i) unmarked += !marks_.Marked(at + i * size / kGranule);
    return unmarked;
}

void PoolRuns::Counted(uint32_t chunk, uint32_t block, bool added) {
    Run& run = runs_[chunk];
    const uint32_t depth = block == 0 ? kDepths : uint32_t(std::countr_zero(block));
    const uint32_t class_index = run.class_index.load(std::memory_order_relaxed);
    const uint64_t bit = uint64_t(1) << (chunk % 64);
    for (uint32_t d = 1; d <= depth; ++d) {
        uint16_t& count = run.aligned[d - 1];
        if (added) {
            if (count++ == 0) AlignedBits(class_index, d, chunk / 64) |= bit;
        } else {
            if (--count == 0) AlignedBits(class_index, d, chunk / 64) &= ~bit;
        }
    }
}

void PoolRuns::Link(uint32_t chunk) {
    Run& run = runs_[chunk];
    uint32_t& head = class_heads_[run.class_index.load(std::memory_order_relaxed)];
    run.prev = 0;
    run.next = head;
    if (head != 0) runs_[head - 1].prev = chunk + 1;
    head = chunk + 1;
}

void PoolRuns::Unlink(uint32_t chunk) {
    Run& run = runs_[chunk];
    if (run.prev != 0)
        runs_[run.prev - 1].next = run.next;
    else
        class_heads_[run.class_index.load(std::memory_order_relaxed)] = run.next;
    if (run.next != 0) runs_[run.next - 1].prev = run.prev;
    run.next = run.prev = 0;
}

uint32_t PoolRuns::Take(uint32_t class_index, uint32_t* out, uint32_t count) {
    const uint32_t size = kSizes[class_index];
    uint32_t taken = 0;
    while (taken < count && class_heads_[class_index] != 0) {
        const uint32_t chunk = class_heads_[class_index] - 1;
        Run& run = runs_[chunk];
        if (run.free == run.blocks) --empty_runs_;
        while (taken < count && run.free != 0) {
            const uint16_t block = run.stack[--run.free];
            Counted(chunk, block, false);
            out[taken++] = ChunkBase(chunk) + block * size;
        }
        if (run.free == 0) Unlink(chunk);
    }
    return taken;
}

bool PoolRuns::TakeAligned(uint32_t class_index, uint32_t alignment, uint32_t& address) {
    const uint32_t own = AlignmentOf(class_index);
    if (alignment <= own) return false;
    // Past depth 12 only block 0 fits, of a chunk that lies at the alignment.
    const uint32_t wanted = uint32_t(std::countr_zero(alignment) - std::countr_zero(own));
    const uint32_t depth = std::min(wanted, kDepths);
    const uint32_t mask = (1u << depth) - 1;
    const uint32_t size = kSizes[class_index];
    for (uint32_t word = 0; word < words_; ++word) {
        for (uint64_t bits = AlignedBits(class_index, depth, word); bits != 0; bits &= bits - 1) {
            const uint32_t chunk = word * 64 + uint32_t(std::countr_zero(bits));
            if (ChunkBase(chunk) % alignment != 0) continue;  // only past the chunk's alignment
            Run& run = runs_[chunk];
            // The run's count says one is there; the one given back last is taken.
            for (uint32_t i = run.free; i-- > 0;) {
                const uint16_t block = run.stack[i];
                ++looked_;
                if ((block & mask) != 0) continue;
                // The blocks above it move down one, so the stack keeps its order.
                std::copy(run.stack.get() + i + 1, run.stack.get() + run.free,
                          run.stack.get() + i);
                if (run.free == run.blocks) --empty_runs_;
                --run.free;
                Counted(chunk, block, false);
                if (run.free == 0) Unlink(chunk);
                address = ChunkBase(chunk) + block * size;
                return true;
            }
        }
    }
    return false;
}

bool PoolRuns::Carve(uint32_t class_index) {
    uint32_t range = 0, top = 0;
    // Runs come from the top of the range found, spans from its bottom, so the two keep apart.
    if (!ranges_.Find(kRunGranules, kRunGranules, true, range, top)) return false;
    const uint32_t size = kSizes[class_index];
    const uint32_t places = kRunBytes / size;
    // The highest chunk where at least half the places are unmarked, else the best counted.
    uint64_t* poor = &poor_bits_[size_t(class_index) * words_];
    uint32_t first = top, blocks = 0;
    for (uint32_t looked = 0, at = top; looked < kChunksLooked; ++looked, at -= kRunGranules) {
        const uint32_t chunk = at / kRunGranules;
        const uint64_t bit = uint64_t(1) << (chunk % 64);
        if (!(poor[chunk / 64] & bit)) {
            const uint32_t unmarked = UnmarkedPlaces(at, size);
            if (unmarked > blocks) {
                first = at;
                blocks = unmarked;
            }
            if (2 * unmarked >= places) break;
            poor[chunk / 64] |= bit;
        }
        if (at < range + kRunGranules) break;
    }
    if (blocks == 0) return false;
    const uint32_t at = base_ + first * kGranule;
    const uint32_t first_page = at / kPage, page_count = kRunBytes / kPage;
    if (!pages::AllCommitted(first_page, page_count) && !pages::Commit(first_page, page_count))
        return false;
    ranges_.TakeFound(range, first, kRunGranules);
    const uint32_t chunk = (at - base_) / kRunBytes;
    Run& run = runs_[chunk];
    if (!run.stack) run.stack.reset(new uint16_t[kRunGranules]);
    run.class_index.store(uint8_t(class_index), std::memory_order_relaxed);
    run.blocks = uint16_t(blocks);
    run.free = 0;
    // The lowest block ends on top. Marked places and the short end go back to the free ranges.
    for (uint32_t i = places; i-- > 0;) {
        if (Marked(at + i * size)) {
            ranges_.Give(first + i * size / kGranule, size / kGranule);
        } else {
            run.stack[run.free++] = uint16_t(i);
            Counted(chunk, i, true);
        }
    }
    if (places * size < kRunBytes)
        ranges_.Give(first + places * size / kGranule, (kRunBytes - places * size) / kGranule);
    Link(chunk);
    ++empty_runs_;
    return true;
}

void PoolRuns::Give(uint32_t address) {
    const uint32_t chunk = (address - base_) / kRunBytes;
    Run& run = runs_[chunk];
    const uint32_t size = kSizes[run.class_index.load(std::memory_order_relaxed)];
    const uint16_t block = uint16_t((address - ChunkBase(chunk)) / size);
    run.stack[run.free++] = block;
    Counted(chunk, block, true);
    if (run.free == 1) Link(chunk);
    if (run.free == run.blocks) ++empty_runs_;
}

void PoolRuns::ReturnEmptyRuns(std::vector<uint32_t>* ranges) {
    const uint32_t chunks = (end_ - base_) / kRunBytes;
    for (uint32_t chunk = 0; chunk < chunks && empty_runs_ != 0; ++chunk) {
        const Run& run = runs_[chunk];
        if (run.class_index.load(std::memory_order_relaxed) != kNoClass && run.free == run.blocks)
            ReturnRun(chunk, ranges);
    }
}

bool PoolRuns::ReturnIfEmpty(uint32_t address, std::vector<uint32_t>* ranges) {
    const uint32_t chunk = (address - base_) / kRunBytes;
    const Run& run = runs_[chunk];
    if (run.class_index.load(std::memory_order_relaxed) == kNoClass || run.free != run.blocks)
        return false;
    ReturnRun(chunk, ranges);
    return true;
}

void PoolRuns::ReturnRun(uint32_t chunk, std::vector<uint32_t>* ranges) {
    Run& run = runs_[chunk];
    const uint8_t class_index = run.class_index.load(std::memory_order_relaxed);
    Unlink(chunk);
    // The block places go back in stretches between the marked places (which are the free
    // ranges' already, or a span's).
    const uint32_t size = kSizes[class_index], at = ChunkBase(chunk);
    const uint32_t first = Granule(at);
    auto give = [&](uint32_t offset, uint32_t bytes) {
        if (bytes == 0) return;
        const uint32_t merged = ranges_.Give(first + offset / kGranule, bytes / kGranule);
        if (ranges) ranges->push_back(merged);
    };
    uint32_t stretch = 0, stretch_bytes = 0;
    for (uint32_t offset = 0; offset + size <= kRunBytes; offset += size) {
        if (Marked(at + offset)) {
            give(stretch, stretch_bytes);
            stretch = offset + size;
            stretch_bytes = 0;
        } else {
            stretch_bytes += size;
        }
    }
    give(stretch, stretch_bytes);
    for (uint32_t i = 0; i < run.free; ++i) Counted(chunk, run.stack[i], false);
    run.blocks = run.free = 0;
    run.class_index.store(kNoClass, std::memory_order_relaxed);
    --empty_runs_;
}

uint32_t PoolRuns::ClassOf(uint32_t address) const {
    if (address < base_ || address >= end_) return kNoClass;
    return runs_[(address - base_) / kRunBytes].class_index.load(std::memory_order_relaxed);
}

}  // namespace mem
