// The export audit of the first device creation: the game's sound library functions (the XBE's
// ".XTLID" list) that have converted code but no replacement, so they run the game's own code.
#include "runtime/sound/reports/audiohle_audit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/sound/voices/audiohle.h"
#include "runtime/system/boot/boot.h"

namespace audiohle {

// The linkage names of the replacements read as addresses (audiohle_replaced.h, dsp_replaced.h),
// the library's synthetic slots included.
const uint32_t handled[kHandledCount] = {
    0x004C394A, 0x004C3960, 0x004C3976, 0x004C42FC, 0x004C4343, 0x004C4391, 0x004C43F8,
    0x004C4445, 0x004C4490, 0x004C44E1, 0x004C4558, 0x004C45A9, 0x004C4CB7, 0x004C4DAD,
    0x004C4DFF, 0x004C4E51, 0x004C4F97, 0x004C4FBE, 0x004C4FE8, 0x004C5008, 0x004C5020,
    0x004C503C, 0x004C5058, 0x004C5074, 0x004C5090, 0x004C50AC, 0x004C50C8, 0x004C50E4,
    0x004C5108, 0x004C5120, 0x004C5144, 0x004C5164, 0x004C5180, 0x004C519C, 0x004C51F5,
    0x004C51FA, 0x004C51FF, 0x004C5230, 0x004C5248, 0x004C5271, 0x004C5959, 0x004C59AB,
    0x004C59C7, 0x004C59E3, 0x004C5A03, 0x004C5FDA, 0x004C602C, 0x004C6048, 0x004C652D,
    0x004C6795, 0x004C67B9, 0x004C67DD, 0x004C69A3, 0x004C69EA, 0xFFFF0004, 0xFFFF0005,
    0xFFFF0006, 0xFFFF0007, 0xFFFF0008, 0xFFFF0009, 0xFFFF004A, 0xFFFF004B, 0xFFFF004C,
    0xFFFF004D, 0xFFFF004E, 0xFFFF004F, 0xFFFF0050, 0xFFFF0051, 0xFFFF0052, 0xFFFF0053,
    0xFFFF0054, 0xFFFF0055, 0xFFFF0056, 0xFFFF0057, 0xFFFF0058, 0xFFFF0059, 0xFFFF005A,
    0xFFFF005B, 0xFFFF005C, 0xFFFF005D, 0xFFFF005E, 0xFFFF005F, 0xFFFF0060, 0xFFFF0061};

namespace {

// Any function of the sound library lies in the code section that holds device creation.
constexpr uint32_t kLibraryAnchor = 0x4C69A3;
constexpr uint32_t kLibraryIds = 0xB0000;
constexpr uint8_t kJump = 0xE9;  // jmp rel32

bool Handled(uint32_t address) {
    return std::find(std::begin(handled), std::end(handled), address) != std::end(handled);
}

uint32_t FileWord(const std::vector<uint8_t>& bytes, uint64_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// A function that only jumps on to a replacement counts as replaced.
bool JumpsToHandled(uint32_t address) {
    if (!mem::IsCommitted(address, 5) || kernel::g_base[address] != kJump) return false;
    int32_t displacement;
    std::memcpy(&displacement, kernel::g_base + address + 1, 4);
    return Handled(address + 5 + uint32_t(displacement));
}

}  // namespace

void AuditExports() {
    const xbe::Image* image = kernel::g_image;
    if (!image) return;
    uint32_t lo = 0, hi = 0;
    for (const xbe::Section& section : image->sections) {
        if (kLibraryAnchor - section.virtual_address < section.virtual_size) {
            lo = section.virtual_address;
            hi = lo + section.virtual_size;
        }
    }
    std::string text;
    for (const xbe::Section& section : image->sections) {
        if (section.name != ".XTLID") continue;
        const uint64_t end = std::min({uint64_t(section.virtual_size), uint64_t(section.raw_size),
                                       image->bytes.size() - std::min<uint64_t>(section.raw_address,
                                                                                image->bytes.size())});
        for (uint64_t k = 0; k + 8 <= end; k += 8) {
            const uint32_t id = FileWord(image->bytes, section.raw_address + k);
            const uint32_t address = FileWord(image->bytes, section.raw_address + k + 4);
            if ((id & 0xFFFF0000) != kLibraryIds || address < lo || address >= hi) continue;
            if (!dispatch::Find(address) || Handled(address) || JumpsToHandled(address)) continue;
            char entry[32];
            std::snprintf(entry, sizeof entry, " %05X at %08X", id, address);
            text += entry;
        }
    }
    if (!text.empty()) logx::Write(2, "audiohle: exports running their original code:%s", text.c_str());
}

}  // namespace audiohle
