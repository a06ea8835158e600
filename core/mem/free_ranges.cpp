/*
 * Every free range sits in two doubly linked lists, one by size and one by level, whose links hold
 * a granule number plus one so that kNone ends them. Only Insert and Remove change the lists,
 * counts and bitmaps: Cut splits a range around the place taken, and Give merges through heads_
 * and start_of_. Take runs the bounded head search of Find first and walks whole lists only when
 * that fails.
 */
#include "core/mem/free_ranges.h"

#include <algorithm>
#include <bit>

namespace mem {

// With zero granules nothing is inserted, and Find refuses every count.
FreeRanges::FreeRanges(uint32_t granules, uint64_t origin)
    : granules_(granules),
      origin_(origin),
      heads_(granules),
      start_of_(granules) {
    if (granules_ != 0) Insert(0, granules_);
}

FreeRanges::List FreeRanges::ListOf(uint32_t size) {
    // Sizes below 16 each have a list in level 0. Above that, first is the top bit's position less
    // three and second is the four bits below the top bit: 100 (1100100) has top 6 and goes to (3,
    // 9), which holds sizes 100 to 103.
    if (size < kSecondCount) return {0, size};
    const uint32_t top = uint32_t(std::bit_width(size)) - 1;
    return {top - kSecondBits + 1, (size >> (top - kSecondBits)) - kSecondCount};
}

bool FreeRanges::ListSureToFit(uint32_t size, List& list) {
    if (size < kSecondCount) {
        list = ListOf(size);
        return true;
    }
    // Round up to the smallest size of the next list, so every range there holds size.
    const uint32_t top = uint32_t(std::bit_width(size)) - 1;
    // Adding one less than the list's width moves size on unless it starts its list: 100 becomes
    // 103 and stays in (3, 9), while 101 becomes 104 and lands in (3, 10), whose ranges all hold
    // 104 or more.
    const uint64_t rounded = uint64_t(size) + (uint64_t(1) << (top - kSecondBits)) - 1;
    if (rounded > UINT32_MAX) return false;
    list = ListOf(uint32_t(rounded));
    return true;
}

bool FreeRanges::NonEmptyFrom(List& list) const {
    if (list.first >= kFirstCount) return false;
    // Keeps the lists from list.second on in this first level; with none left, takes the lowest
    // non-empty list of the next non-empty first level.
    uint32_t seconds = list.second < kSecondCount
                           ? second_map_[list.first] & (~0u << list.second)
                           : 0;
    if (seconds == 0) {
        const uint32_t firsts =
            list.first + 1 < 32 ? first_map_ & (~0u << (list.first + 1)) : 0;
        if (firsts == 0) return false;
        list.first = uint32_t(std::countr_zero(firsts));
        seconds = second_map_[list.first];
    }
    list.second = uint32_t(std::countr_zero(seconds));
    return true;
}

bool FreeRanges::Fits(uint32_t start, uint32_t count, uint64_t align, bool from_top,
                      uint32_t& at) const {
    const uint64_t low = origin_ + start, high = low + heads_[start].size;
    if (high - low < count) return false;
    uint64_t place;
    if (from_top) {
        // For a range from 10 to 30 at origin 0, count 5 and align 8, this gives 24; from the
        // bottom, 10 rounds up to 16.
        place = (high - count) & ~(align - 1);
        if (place < low) return false;
    } else {
        place = (low + align - 1) & ~(align - 1);
        if (place + count > high) return false;
    }
    at = uint32_t(place - origin_);
    return true;
}

bool FreeRanges::Find(uint32_t count, uint64_t align, bool from_top, uint32_t& range,
                      uint32_t& at) {
    if (count == 0 || count > granules_) return false;
    // Any range of at least count + align - 1 granules holds an aligned place, so sure is the list
    // sure to fit need: count 5 at align 8 needs 12. When need has no such list, sure stays past
    // the last list.
    const uint64_t need = uint64_t(count) + align - 1;
    List sure{kFirstCount, 0};
    const bool any_sure = need <= UINT32_MAX && ListSureToFit(uint32_t(need), sure);
    // The lists below the first sure to fit hold ranges that may fit: their heads first, so
    // a range just as long as asked is used before a longer one is cut.
    List list = ListOf(count);
    for (uint32_t looked = 0; looked < kHeadsLooked && NonEmptyFrom(list); ++looked) {
        // NonEmptyFrom may jump past sure; lists from there on are left to the single sure head
        // below.
        if (list.first > sure.first || (list.first == sure.first && list.second >= sure.second))
            break;
        const uint32_t head = lists_[list.first][list.second] - 1;
        ++visited_;
        if (Fits(head, count, align, from_top, at)) {
            range = head;
            return true;
        }
        if (++list.second == kSecondCount) list = {list.first + 1, 0};
    }
    if (!any_sure || !NonEmptyFrom(sure)) return false;
    const uint32_t head = lists_[sure.first][sure.second] - 1;
    ++visited_;
    if (!Fits(head, count, align, from_top, at)) return false;  // cannot happen: sure to fit
    range = head;
    return true;
}

bool FreeRanges::TakeQuick(uint32_t count, uint64_t align, bool from_top, uint32_t& start) {
    uint32_t range = 0, at = 0;
    if (!Find(count, align, from_top, range, at)) return false;
    Cut(range, at, count);
    start = at;
    return true;
}

bool FreeRanges::Take(uint32_t count, uint64_t align, bool from_top, uint32_t& start) {
    if (TakeQuick(count, align, from_top, start)) return true;
    if (count == 0 || count > granules_) return false;
    // Every list sure to fit is empty (TakeQuick looked at the first non-empty one); the ranges
    // that may fit are those of the lists from count's own list up to the first sure to fit.
    const uint64_t need = uint64_t(count) + align - 1;
    List sure{kFirstCount, 0};
    if (need <= UINT32_MAX) ListSureToFit(uint32_t(need), sure);
    return TakeLookingThrough(count, align, from_top, ListOf(count), sure, start);
}

bool FreeRanges::TakeLookingThrough(uint32_t count, uint64_t align, bool from_top, List list,
                                    List sure, uint32_t& start) {
    auto before_sure = [&sure](const List& l) {
        return l.first < sure.first || (l.first == sure.first && l.second < sure.second);
    };
    // A range below level log2(align) holds no multiple of align, so only ranges at this level or
    // above can answer.
    const uint32_t level = uint32_t(std::countr_zero(align));
    uint64_t by_size = 0, by_level = 0;
    for (List l = list; l.first < kFirstCount && before_sure(l);) {
        by_size += counts_[l.first][l.second];
        if (++l.second == kSecondCount) l = {l.first + 1, 0};
    }
    for (uint32_t l = level; l < kLevels; ++l) by_level += level_counts_[l];
    auto try_range = [&](uint32_t range) {
        ++visited_;
        uint32_t at = 0;
        if (!Fits(range, count, align, from_top, at)) return false;
        Cut(range, at, count);
        start = at;
        return true;
    };
    // Either set holds every range that can fit, since every list from sure on is empty here; the
    // smaller set is walked and Fits turns down the rest.
    if (by_level < by_size) {
        for (uint32_t l = level; l < kLevels; ++l)
            for (uint32_t at = levels_[l]; at != kNone; at = heads_[at - 1].level_next)
                if (try_range(at - 1)) return true;
        return false;
    }
    while (NonEmptyFrom(list) && before_sure(list)) {
        for (uint32_t at = lists_[list.first][list.second]; at != kNone; at = heads_[at - 1].next)
            if (try_range(at - 1)) return true;
        if (++list.second == kSecondCount) list = {list.first + 1, 0};
    }
    return false;
}

bool FreeRanges::TakeFrom(uint32_t range, uint32_t count, uint64_t align, uint32_t& start) {
    if (range >= granules_ || heads_[range].size == 0) return false;
    uint32_t at = 0;
    if (!Fits(range, count, align, false, at)) return false;
    Cut(range, at, count);
    start = at;
    return true;
}

uint32_t FreeRanges::LevelOf(uint32_t start, uint32_t size) const {
    const uint64_t low = origin_ + start, high = low + size - 1;
    // Zero, a multiple of every power of two, gets the top level.
    auto zeros = [](uint64_t n) { return n == 0 ? kLevels - 1 : uint32_t(std::countr_zero(n)); };
    if (low == high) return zeros(low);
    // The highest bit where the two ends differ: the range holds high with the bits below it
    // cleared, and nothing aligned further but perhaps low itself.
    const uint32_t bit = uint32_t(std::bit_width(low ^ high)) - 1;
    // For 64 to 127 the ends differ first at bit 5, and 96 has five trailing zeros, but 64 has
    // six, so the level is 6.
    return std::min(kLevels - 1, std::max(zeros(low), zeros((high >> bit) << bit)));
}

uint32_t FreeRanges::Give(uint32_t start, uint32_t count) {
    if (count == 0) return start;
    // A nonzero start_of_ just before start marks a free range ending there: free [4, 8) and given
    // [8, 10) merge into start 4, count 6.
    if (start > 0 && start_of_[start - 1] != kNone) {
        const uint32_t before = start_of_[start - 1] - 1;
        Remove(before);
        count += start - before;
        start = before;
    }
    const uint32_t end = start + count;
    // A nonzero size at end means a free range starts right after the given one.
    if (end < granules_ && heads_[end].size != 0) {
        count += heads_[end].size;
        Remove(end);
    }
    Insert(start, count);
    return start;
}

void FreeRanges::Cut(uint32_t start, uint32_t at, uint32_t count) {
    // end is read first, since Remove clears the head.
    const uint32_t end = start + heads_[start].size;
    Remove(start);
    // The parts before and after the place go back as ranges of their own; an empty part is
    // skipped.
    if (at > start) Insert(start, at - start);
    if (at + count < end) Insert(at + count, end - (at + count));
}

void FreeRanges::Insert(uint32_t start, uint32_t size) {
    const List list = ListOf(size);
    uint32_t& first = lists_[list.first][list.second];
    const uint32_t level = LevelOf(start, size);
    uint32_t& level_first = levels_[level];
    heads_[start] = Head{size, first, kNone, level_first, kNone};
    if (first != kNone) heads_[first - 1].prev = start + 1;
    first = start + 1;
    if (level_first != kNone) heads_[level_first - 1].level_prev = start + 1;
    level_first = start + 1;
    ++counts_[list.first][list.second];
    ++level_counts_[level];
    // Lets Give find this range's start from the granule after it.
    start_of_[start + size - 1] = start + 1;
    first_map_ |= 1u << list.first;
    second_map_[list.first] |= 1u << list.second;
}

void FreeRanges::Remove(uint32_t start) {
    Head& head = heads_[start];
    const List list = ListOf(head.size);
    if (head.prev != kNone)
        heads_[head.prev - 1].next = head.next;
    else
        lists_[list.first][list.second] = head.next;
    if (head.next != kNone) heads_[head.next - 1].prev = head.prev;
    const uint32_t level = LevelOf(start, head.size);
    if (head.level_prev != kNone)
        heads_[head.level_prev - 1].level_next = head.level_next;
    else
        levels_[level] = head.level_next;
    if (head.level_next != kNone) heads_[head.level_next - 1].level_prev = head.level_prev;
    --counts_[list.first][list.second];
    --level_counts_[level];
    if (lists_[list.first][list.second] == kNone) {
        second_map_[list.first] &= ~(1u << list.second);
        if (second_map_[list.first] == 0) first_map_ &= ~(1u << list.first);
    }
    // A zero size and a cleared start_of_ keep Give from merging with this range.
    start_of_[start + head.size - 1] = kNone;
    head = Head{};
}

}  // namespace mem
