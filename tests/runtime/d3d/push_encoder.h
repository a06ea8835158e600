#pragma once
// Writes graphics-chip push-buffer commands into guest memory, from the chip's command format
// alone (not from the walker's code): method headers carry the word count in bits 18-28 and the
// first method in bits 2-12, bit 30 marks a header whose words all go to the same method; a
// jump is the target's physical address with 1 in the low bits, a call the same with 2, the old
// jump the physical address with bit 29 set, a return the word 0x00020000.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace push_test {

constexpr uint32_t kPhysicalWindow = 0x80000000;

class Encoder {
public:
    // Commands go to guest memory from the address on.
    explicit Encoder(uint32_t at) : at_(at) {}

    // Where the next command goes.
    uint32_t Here() const { return at_; }
    Encoder& MoveTo(uint32_t at) {
        at_ = at;
        return *this;
    }

    // count words to methods first, first + 4, first + 8, ...
    Encoder& Increasing(uint32_t first, std::initializer_list<uint32_t> values) {
        return Header(first, values.size(), false).Words(values);
    }
    Encoder& Increasing(uint32_t first, const std::vector<uint32_t>& values) {
        Header(first, values.size(), false);
        for (uint32_t v : values) Word(v);
        return *this;
    }
    // count words all to the same method.
    Encoder& Same(uint32_t method, std::initializer_list<uint32_t> values) {
        return Header(method, values.size(), true).Words(values);
    }
    Encoder& Same(uint32_t method, const std::vector<uint32_t>& values) {
        Header(method, values.size(), true);
        for (uint32_t v : values) Word(v);
        return *this;
    }
    // A method header alone (its data words follow with Word).
    Encoder& Header(uint32_t first, size_t count, bool same) {
        return Word((same ? 0x40000000u : 0u) | uint32_t(count) << 18 | first);
    }
    Encoder& Jump(uint32_t target) { return Word(Physical(target) | 1); }
    Encoder& OldJump(uint32_t target) { return Word(0x20000000 | Physical(target)); }
    Encoder& Call(uint32_t target) { return Word(Physical(target) | 2); }
    Encoder& Return() { return Word(0x00020000); }

    Encoder& Word(uint32_t value) {
        kernel::Put32(mem::Base(), at_, value);
        at_ += 4;
        return *this;
    }
    Encoder& Words(std::initializer_list<uint32_t> values) {
        for (uint32_t v : values) Word(v);
        return *this;
    }

private:
    static uint32_t Physical(uint32_t guest) { return guest - kPhysicalWindow; }
    uint32_t at_;
};

inline uint32_t FloatBits(float f) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof f);
    __builtin_memcpy(&bits, &f, 4);
    return bits;
}

}  // namespace push_test
