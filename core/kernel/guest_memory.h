#pragma once
// The kernel core's reads and writes of guest words. Words the game may touch from other
// threads at the same moment are accessed atomically when aligned.

#include <cstdint>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace kernel::gm {

inline uint8_t* Base() { return g_base ? g_base : mem::Base(); }

inline uint32_t Load32(uint32_t address) {
    uint8_t* p = Base() + address;
    if ((address & 3) == 0) return __atomic_load_n(reinterpret_cast<uint32_t*>(p), __ATOMIC_RELAXED);
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

inline void Store32(uint32_t address, uint32_t value) {
    uint8_t* p = Base() + address;
    if ((address & 3) == 0) {
        __atomic_store_n(reinterpret_cast<uint32_t*>(p), value, __ATOMIC_RELAXED);
        return;
    }
    std::memcpy(p, &value, 4);
}

inline uint8_t Load8(uint32_t address) {
    return __atomic_load_n(Base() + address, __ATOMIC_RELAXED);
}

inline void Store8(uint32_t address, uint8_t value) {
    __atomic_store_n(Base() + address, value, __ATOMIC_RELAXED);
}

inline uint8_t Exchange8(uint32_t address, uint8_t value) {
    return __atomic_exchange_n(Base() + address, value, __ATOMIC_ACQ_REL);
}

}  // namespace kernel::gm
