// A small XBE written byte by byte for the parser and boot tests, independent of the sample
// title's writer. File offsets in the headers equal address - base; the sections' raw data is
// not laid out at address - base, so a reader that confuses the two reads the wrong bytes.
//
//   image 0x00010000 .. 0x00015000, headers 0x1000 bytes, file 0x3000 bytes
//   .text   va 0x11000 vsize 0x1000, raw 0x1000 size 0x1000, pre-load
//   .data   va 0x12000 vsize 0x2000, raw 0x2000 size 0x800,  pre-load
//   .extra  va 0x14000 vsize 0x1000, raw 0x2800 size 0x800,  not loaded at boot
//   entry 0x11000; kernel thunk table 0x12100; TLS directory 0x12200, template 0x12300+10
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xbe_fixture {

constexpr uint32_t kBase = 0x00010000;
constexpr uint32_t kHeaderSize = 0x1000;
constexpr uint32_t kImageSize = 0x5000;
constexpr uint32_t kFileSize = 0x3000;
constexpr uint32_t kEntry = 0x00011000;
constexpr uint32_t kThunk = 0x00012100;
constexpr uint32_t kTlsDirectory = 0x00012200;
constexpr uint32_t kTlsStart = 0x00012300;
constexpr uint32_t kTlsEnd = 0x0001230A;
constexpr uint32_t kTitleId = 0x4D530042;
constexpr uint32_t kCertificate = kBase + 0x180;
constexpr uint32_t kSectionHeaders = kBase + 0x200;
constexpr uint32_t kLibraries = kBase + 0x300;
constexpr uint32_t kNames = kBase + 0x400;

constexpr uint32_t kRetailEntryKey = 0xA8FC57AB;
constexpr uint32_t kRetailThunkKey = 0x5B6D40B6;
constexpr uint32_t kDebugEntryKey = 0x94859D4B;
constexpr uint32_t kDebugThunkKey = 0xEFB1F152;

struct SectionRow {
    const char* name;
    uint32_t flags, va, vsize, raw, rsize;
};
constexpr SectionRow kSections[] = {
    {".text", 0x6, 0x11000, 0x1000, 0x1000, 0x1000},
    {".data", 0x3, 0x12000, 0x2000, 0x2000, 0x800},
    {".extra", 0x1, 0x14000, 0x1000, 0x2800, 0x800},
};

inline void Put32(std::vector<uint8_t>& file, uint32_t offset, uint32_t value) {
    std::memcpy(file.data() + offset, &value, 4);
}
inline void Put16(std::vector<uint8_t>& file, uint32_t offset, uint16_t value) {
    std::memcpy(file.data() + offset, &value, 2);
}
inline uint32_t Get32(const std::vector<uint8_t>& file, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, file.data() + offset, 4);
    return value;
}
// File offset of a byte of a section's raw data, by its address.
inline uint32_t RawOffset(uint32_t address) {
    for (const SectionRow& s : kSections)
        if (address >= s.va && address < s.va + s.rsize) return address - s.va + s.raw;
    return 0;
}

// The kernel imports of the thunk table, by ordinal, ended by 0.
inline std::vector<uint32_t> DefaultImports() { return {156, 160, 161, 326, 9}; }

inline std::vector<uint8_t> Make(bool debug_keys = false,
                                 const std::vector<uint32_t>& imports = DefaultImports()) {
    std::vector<uint8_t> f(kFileSize, 0);
    std::memcpy(f.data(), "XBEH", 4);
    Put32(f, 0x104, kBase);
    Put32(f, 0x108, kHeaderSize);
    Put32(f, 0x10C, kImageSize);
    Put32(f, 0x110, 0x178);
    Put32(f, 0x118, kCertificate);
    Put32(f, 0x11C, 3);
    Put32(f, 0x120, kSectionHeaders);
    Put32(f, 0x124, 0x5);
    Put32(f, 0x128, kEntry ^ (debug_keys ? kDebugEntryKey : kRetailEntryKey));
    Put32(f, 0x12C, kTlsDirectory);
    Put32(f, 0x130, 0x8000);
    Put32(f, 0x134, 0x100000);
    Put32(f, 0x138, 0x1000);
    Put32(f, 0x158, kThunk ^ (debug_keys ? kDebugThunkKey : kRetailThunkKey));
    Put32(f, 0x160, 2);
    Put32(f, 0x164, kLibraries);

    // Certificate: size, time stamp, title id.
    Put32(f, 0x180, 0x1D0);
    Put32(f, 0x188, kTitleId);

    uint32_t name_at = kNames - kBase;
    for (uint32_t i = 0; i < 3; ++i) {
        const SectionRow& s = kSections[i];
        const uint32_t h = kSectionHeaders - kBase + i * 56;
        Put32(f, h + 0, s.flags);
        Put32(f, h + 4, s.va);
        Put32(f, h + 8, s.vsize);
        Put32(f, h + 12, s.raw);
        Put32(f, h + 16, s.rsize);
        Put32(f, h + 20, kBase + name_at);
        std::memcpy(f.data() + name_at, s.name, std::strlen(s.name) + 1);
        name_at += 16;
        // Recognisable raw data: the section's index in every byte.
        std::memset(f.data() + s.raw, 0xA0 + int(i), s.rsize);
    }

    const char* library_names[] = {"XAPILIB", "XBOXKRNL"};  // the second fills all 8 bytes
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t r = kLibraries - kBase + i * 16;
        std::memset(f.data() + r, 0, 8);
        std::memcpy(f.data() + r, library_names[i], std::strlen(library_names[i]));
        Put16(f, r + 8, 1);
        Put16(f, r + 10, 0);
        Put16(f, r + 12, uint16_t(5849 + i));
        Put16(f, r + 14, 0x4000);
    }

    uint32_t at = RawOffset(kThunk);
    for (uint32_t ordinal : imports) {
        Put32(f, at, 0x80000000u | ordinal);
        at += 4;
    }
    Put32(f, at, 0);

    const uint32_t tls = RawOffset(kTlsDirectory);
    Put32(f, tls + 0, kTlsStart);
    Put32(f, tls + 4, kTlsEnd);
    Put32(f, tls + 8, 0x00012400);
    Put32(f, tls + 12, 0);
    Put32(f, tls + 16, 0);
    Put32(f, tls + 20, 0);
    std::memcpy(f.data() + RawOffset(kTlsStart), "TLSDATA!\x01\x02", 10);
    return f;
}

}  // namespace xbe_fixture
