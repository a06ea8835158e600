#pragma once
// Whether two plain records hold the same bytes, read eight bytes at a time with an exit at the
// first difference. Meant for records the caller has just written field by field: memcmp reads
// them with wide loads, each of which waits for the stores it spans to leave the store buffer,
// while a load no wider than the field stored is served from the store itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gpu {

template <class Record>
bool SameWords(const Record& a, const Record& b) {
    static_assert(std::is_trivially_copyable_v<Record>);
    static_assert(sizeof(Record) % 8 == 0, "eight-byte words only; pad the record or use memcmp");
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof(Record); i += 8) {
        uint64_t u, v;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        if (u != v) return false;
    }
    return true;
}

}  // namespace gpu
