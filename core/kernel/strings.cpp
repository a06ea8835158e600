#include <cstring>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace kernel {
namespace {

uint8_t* GuestBase() { return g_base ? g_base : mem::Base(); }

// Appends up to length bytes from address, page by page while the pages are committed; stops
// at a NUL when stop_at_nul.
void ReadBytes(uint32_t address, uint32_t length, bool stop_at_nul, std::string& out) {
    const uint8_t* base = GuestBase();
    if (!base) return;
    uint64_t at = address;
    uint64_t end = uint64_t(address) + length;
    if (end > 0x100000000ull) end = 0x100000000ull;
    while (at < end) {
        if (!mem::IsCommitted(uint32_t(at))) return;
        const uint64_t page_end = (at | (mem::kPageSize - 1)) + 1;
        const uint64_t stop = page_end < end ? page_end : end;
        const char* p = reinterpret_cast<const char*>(base + at);
        const size_t span = size_t(stop - at);
        if (stop_at_nul) {
            const void* nul = std::memchr(p, 0, span);
            if (nul) {
                out.append(p, static_cast<const char*>(nul) - p);
                return;
            }
        }
        out.append(p, span);
        at = stop;
    }
}

}  // namespace

std::string ReadCString(uint32_t address, uint32_t maximum) {
    std::string out;
    if (address != 0) ReadBytes(address, maximum, true, out);
    return out;
}

std::string ReadAnsiString(uint32_t address) {
    std::string out;
    if (address == 0 || !mem::IsCommitted(address, 8)) return out;
    const uint8_t* base = GuestBase();
    uint16_t length;
    uint32_t buffer;
    std::memcpy(&length, base + address, 2);
    std::memcpy(&buffer, base + address + 4, 4);
    if (buffer != 0) ReadBytes(buffer, length, false, out);
    return out;
}

}  // namespace kernel
