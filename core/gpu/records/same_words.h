#pragma once
// Whether two plain records hold the same bytes, read a word at a time with an exit at the
// first difference. Meant for records the caller has just written field by field: memcmp reads
// them with wide loads, each of which waits for the stores it spans to leave the store buffer,
// while a load no wider than the field stored is served from the store itself. Word is the
// width of the record's fields (eight bytes for handles and sizes, four for floats).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gpu {

template <class Word = uint64_t, class Record>
bool SameWords(const Record& a, const Record& b) {
    static_assert(std::is_trivially_copyable_v<Record> && std::is_unsigned_v<Word>);
    static_assert(sizeof(Record) % sizeof(Word) == 0, "whole words only; use memcmp");
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(Record); i += sizeof(Word)) {
        Word u, v;
        std::memcpy(&u, x + i, sizeof(Word));
        std::memcpy(&v, y + i, sizeof(Word));
        if (u != v) return false;
    }
    return true;
}

}  // namespace gpu
