#include "core/mem/range_allocator.h"

#include <algorithm>
#include <iterator>

namespace mem {

RangeAllocator::RangeAllocator(uint64_t begin, uint64_t end) : begin_(begin), end_(end) {
    if (end > begin) free_[begin] = end;
}

namespace {
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}
uint64_t AlignDown(uint64_t value, uint64_t alignment) { return value & ~(alignment - 1); }
}  // namespace

bool RangeAllocator::Allocate(uint64_t size, uint64_t alignment, uint64_t low, uint64_t high,
                              bool top_down, uint64_t& start) {
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0) return false;
    low = std::max(low, begin_);
    high = std::min(high, end_);
    if (low >= high || high - low < size) return false;
    auto fits = [&](uint64_t range_start, uint64_t range_end, uint64_t& at) {
        const uint64_t lo = std::max(range_start, low);
        const uint64_t hi = std::min(range_end, high);
        if (lo >= hi || hi - lo < size) return false;
        if (top_down) {
            at = AlignDown(hi - size, alignment);
            return at >= lo;
        }
        at = AlignUp(lo, alignment);
        return at <= hi && hi - at >= size;
    };
    uint64_t at = 0;
    bool found = false;
    if (top_down) {
        for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
            if (it->second <= low) break;
            if (fits(it->first, it->second, at)) {
                found = true;
                break;
            }
        }
    } else {
        auto it = free_.upper_bound(low);
        if (it != free_.begin()) --it;
        for (; it != free_.end() && it->first < high; ++it) {
            if (fits(it->first, it->second, at)) {
                found = true;
                break;
            }
        }
    }
    if (!found || !Take(at, size)) return false;
    start = at;
    return true;
}

bool RangeAllocator::IsFree(uint64_t start, uint64_t size) const {
    if (size == 0) return true;
    auto it = free_.upper_bound(start);
    if (it == free_.begin()) return false;
    --it;
    return it->first <= start && it->second >= start + size;
}

bool RangeAllocator::Take(uint64_t start, uint64_t size) {
    if (size == 0) return true;
    auto it = free_.upper_bound(start);
    if (it == free_.begin()) return false;
    --it;
    const uint64_t range_start = it->first;
    const uint64_t range_end = it->second;
    if (range_start > start || range_end < start + size) return false;
    free_.erase(it);
    if (range_start < start) free_[range_start] = start;
    if (start + size < range_end) free_[start + size] = range_end;
    return true;
}

void RangeAllocator::Free(uint64_t start, uint64_t size) {
    if (size == 0) return;
    uint64_t end = start + size;
    auto next = free_.lower_bound(start);
    if (next != free_.end() && next->first == end) {
        end = next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->second == start) {
            prev->second = end;
            return;
        }
    }
    free_[start] = end;
}

uint64_t RangeAllocator::FreeBytes() const {
    uint64_t total = 0;
    for (const auto& [start, end] : free_) total += end - start;
    return total;
}

}  // namespace mem
