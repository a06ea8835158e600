#pragma once
// The Xbox kernel's export names by ordinal: every export of the platform, implemented here or
// not, so that an import the runtime lacks can still be named.

#include <cstdint>

namespace kernel {

constexpr uint32_t kOrdinalCount = 367;  // ordinals 1..366; index 0 is unused

// kNames[ordinal] for 1..366; kNames[0] is null.
extern const char* const kNames[kOrdinalCount];

// The name of an ordinal; "?" for anything outside 1..366.
const char* OrdinalName(uint32_t ordinal);

}  // namespace kernel
