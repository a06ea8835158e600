#include "core/mem/free_ranges.h"

#include <bit>

namespace mem {

FreeRanges::FreeRanges(uint32_t granules, uint64_t origin)
    : granules_(granules),
      origin_(origin),
      heads_(granules),
      start_of_(granules) {
    if (granules_ != 0) Insert(0, granules_);
}

FreeRanges::List FreeRanges::ListOf(uint32_t size) {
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
    const uint64_t rounded = uint64_t(size) + (uint64_t(1) << (top - kSecondBits)) - 1;
    if (rounded > UINT32_MAX) return false;
    list = ListOf(uint32_t(rounded));
    return true;
}

bool FreeRanges::NonEmptyFrom(List& list) const {
    if (list.first >= kFirstCount) return false;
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
    const uint64_t need = uint64_t(count) + align - 1;
    List sure{kFirstCount, 0};
    const bool any_sure = need <= UINT32_MAX && ListSureToFit(uint32_t(need), sure);
    // The lists below the first sure to fit hold ranges that may fit: their heads first, so
    // a range just as long as asked is used before a longer one is cut.
    List list = ListOf(count);
    for (uint32_t looked = 0; looked < kHeadsLooked && NonEmptyFrom(list); ++looked) {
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
    // Every list sure to fit is empty; the ranges that may fit are those of the lists from
    // count's own list up.
    List list = ListOf(count);
    while (NonEmptyFrom(list)) {
        for (uint32_t at_list = lists_[list.first][list.second]; at_list != kNone;
             at_list = heads_[at_list - 1].next) {
            ++visited_;
            uint32_t at = 0;
            if (Fits(at_list - 1, count, align, from_top, at)) {
                Cut(at_list - 1, at, count);
                start = at;
                return true;
            }
        }
        if (++list.second == kSecondCount) list = {list.first + 1, 0};
    }
    return false;
}

void FreeRanges::Give(uint32_t start, uint32_t count) {
    if (count == 0) return;
    if (start > 0 && start_of_[start - 1] != kNone) {
        const uint32_t before = start_of_[start - 1] - 1;
        Remove(before);
        count += start - before;
        start = before;
    }
    const uint32_t end = start + count;
    if (end < granules_ && heads_[end].size != 0) {
        count += heads_[end].size;
        Remove(end);
    }
    Insert(start, count);
}

void FreeRanges::Cut(uint32_t start, uint32_t at, uint32_t count) {
    const uint32_t end = start + heads_[start].size;
    Remove(start);
    if (at > start) Insert(start, at - start);
    if (at + count < end) Insert(at + count, end - (at + count));
}

void FreeRanges::Insert(uint32_t start, uint32_t size) {
    const List list = ListOf(size);
    uint32_t& first = lists_[list.first][list.second];
    heads_[start] = Head{size, first, kNone};
    if (first != kNone) heads_[first - 1].prev = start + 1;
    first = start + 1;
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
    if (lists_[list.first][list.second] == kNone) {
        second_map_[list.first] &= ~(1u << list.second);
        if (second_map_[list.first] == 0) first_map_ &= ~(1u << list.first);
    }
    start_of_[start + head.size - 1] = kNone;
    head = Head{};
}

}  // namespace mem
