// The export audit's table: the guest addresses of the game's sound library functions that the
// sound layer replaces.
#pragma once

#include <cstdint>

namespace audiohle {

constexpr uint32_t kHandledCount = 84;
extern const uint32_t handled[kHandledCount];

}  // namespace audiohle
