// Fuzz target of the guest formatter: the input up to its first NUL is the format, the rest the
// argument words. Words whose top four bits are all set are turned into addresses inside the
// input's own guest copy, so string conversions read guest memory that exists.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle_format.h"

namespace {

constexpr uint32_t kArena = 0x20000;

uint32_t Arena() {
    static const uint32_t arena = [] {
        if (!mem::Init()) __builtin_trap();
        kernel::g_base = mem::Base();
        return mem::AllocSystem(2 * kArena, 16);
    }();
    return arena;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint32_t arena = Arena();
    if (arena == 0 || size >= kArena - 8) return 0;
    uint8_t* guest = kernel::g_base + arena;
    std::memset(guest, 0, 2 * kArena);
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t format_size = nul ? size_t(nul - data) : size;
    std::memcpy(guest, data, format_size);

    const uint32_t words_at = arena + kArena;
    std::vector<uint8_t> rest(data + format_size + (nul ? 1 : 0), data + size);
    rest.resize((rest.size() + 3) & ~size_t(3));
    for (size_t i = 0; i < rest.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, rest.data() + i, 4);
        if ((word >> 28) == 0xF) word = arena + (word & (kArena - 1));
        std::memcpy(guest + kArena + i, &word, 4);
    }
    kernel::FormatGuest(arena, words_at, (size & 1) != 0);
    return 0;
}
