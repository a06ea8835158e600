// A hand-made XBE for the sound layer's tests: the image header with retail-keyed entry and
// thunk addresses and a table of named sections, in a file the test fills further.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/system/boot/xbe.h"

namespace xbe_kit {

struct SectionSpec {
    std::string name;  // at most 15 characters
    uint32_t address = 0, size = 0;
    uint32_t raw = 0, raw_size = 0;  // file offset and size of its bytes
};

inline void Put32(std::vector<uint8_t>& file, uint32_t at, uint32_t value) {
    std::memcpy(file.data() + at, &value, 4);
}

// A 4 KiB file at base 0x10000 with image_size bytes of image; the section headers at 0x200, their
// names at 0x300 (16 bytes each, so at most 16 sections). Bytes from 0x400 on are free.
inline std::vector<uint8_t> MakeXbe(const std::vector<SectionSpec>& sections, uint32_t image_size) {
    constexpr uint32_t kBase = 0x10000;
    std::vector<uint8_t> file(0x1000);
    std::memcpy(file.data(), "XBEH", 4);
    Put32(file, 0x104, kBase);
    Put32(file, 0x108, 0x1000);
    Put32(file, 0x10C, image_size);
    Put32(file, 0x11C, uint32_t(sections.size()));
    Put32(file, 0x120, kBase + 0x200);
    Put32(file, 0x128, (kBase + 0x1000) ^ xbe::kRetailEntryKey);
    Put32(file, 0x158, (kBase + 0x1000) ^ xbe::kRetailThunkKey);
    for (uint32_t i = 0; i < sections.size(); ++i) {
        const uint32_t at = 0x200 + 56 * i;
        Put32(file, at + 4, sections[i].address);
        Put32(file, at + 8, sections[i].size);
        Put32(file, at + 12, sections[i].raw);
        Put32(file, at + 16, sections[i].raw_size);
        Put32(file, at + 20, kBase + 0x300 + 16 * i);
        std::memcpy(file.data() + 0x300 + 16 * i, sections[i].name.c_str(), sections[i].name.size() + 1);
    }
    return file;
}

}  // namespace xbe_kit
