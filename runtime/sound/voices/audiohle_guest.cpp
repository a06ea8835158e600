/*
 * Reads and writes guest memory through the kernel's base mapping at 32-bit addresses. An access
 * that would run past 0xFFFFFFFF is split into bytes or pieces that wrap to address 0. Aligned
 * words go through the kernel's Load32 and Store32; any other access is copied with memcpy, memset
 * or byte loops.
 */
#include "runtime/sound/voices/audiohle_guest.h"

#include <cstring>

#include "core/kernel/guest_memory.h"
#include "core/mem/mem.h"

namespace audiohle::guest {
namespace {

// A word that does not wrap past the top of the address space is read in one access.
constexpr bool Fits(uint32_t address, uint32_t size) { return address <= 0xFFFFFFFFu - (size - 1); }

uint8_t* At(uint32_t address) { return kernel::gm::Base() + address; }

template <class T>
T ReadWord(uint32_t address) {
    // For example, address 0xFFFFFFFE with 4 bytes fails the check (0xFFFFFFFE > 0xFFFFFFFC), so
    // it is read byte by byte, and address + i wraps to 0 and 1.
    if (Fits(address, sizeof(T))) {
        T value;
        std::memcpy(&value, At(address), sizeof value);
        return value;
    }
    uint8_t bytes[sizeof(T)];
    for (uint32_t i = 0; i < sizeof(T); ++i) bytes[i] = *At(address + i);
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace

uint16_t Read16(uint32_t address) { return ReadWord<uint16_t>(address); }

uint32_t Read32(uint32_t address) {
    // An aligned word always fits, since the highest aligned address is 0xFFFFFFFC.
    if ((address & 3) == 0) return kernel::gm::Load32(address);
    return ReadWord<uint32_t>(address);
}

float ReadFloat(uint32_t address) {
    const uint32_t bits = Read32(address);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void Write32(uint32_t address, uint32_t value) {
    if (Fits(address, 4)) {
        kernel::gm::Store32(address, value);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i) *At(address + i) = uint8_t(value >> (8 * i));
}

void Zero(uint32_t address, uint32_t size) {
    if (size == 0) return;
    if (Fits(address, size)) {
        std::memset(At(address), 0, size);
        return;
    }
    // For example, address 0xFFFFFFF0 with size 0x20 clears 0x10 bytes at the top, then 0x10 from
    // address 0.
    const uint32_t head = 0u - address;  // bytes up to the top of the address space
    std::memset(At(address), 0, head);
    std::memset(At(0), 0, size - head);
}

bool Writable32(uint32_t address) {
    if (Fits(address, 4)) return mem::IsCommitted(address, 4);
    // A wrapping word is checked in two parts: the bytes up to the top, then the rest from address
    // 0.
    return mem::IsCommitted(address, 0u - address) && mem::IsCommitted(0, 4 - (0u - address));
}

}  // namespace audiohle::guest
