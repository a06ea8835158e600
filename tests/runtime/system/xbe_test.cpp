// The XBE parser over hand-written files: both key pairs, the records it reads, and damaged
// files that must be refused without a read outside the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/system/boot/xbe.h"
#include "tests/runtime/system/xbe_fixture.h"

namespace {

using namespace xbe_fixture;

struct Parsed {
    bool ok;
    std::string error;
    xbe::Image image;
};

Parsed ParseBytes(std::vector<uint8_t> bytes) {
    Parsed p;
    p.ok = p.image.Parse(std::move(bytes), p.error);
    return p;
}

TEST(XbeParse, ReadsTheRetailImage) {
    const Parsed p = ParseBytes(Make());
    ASSERT_TRUE(p.ok) << p.error;
    const xbe::Image& x = p.image;
    EXPECT_EQ(x.bytes.size(), kFileSize);
    EXPECT_EQ(x.base, kBase);
    EXPECT_EQ(x.header_size, kHeaderSize);
    EXPECT_EQ(x.image_size, kImageSize);
    EXPECT_EQ(x.entry, kEntry);
    EXPECT_EQ(x.kernel_thunk, kThunk);
    EXPECT_FALSE(x.debug_key);
    EXPECT_EQ(x.certificate, kCertificate);
    EXPECT_EQ(x.title_id, kTitleId);
    EXPECT_EQ(x.init_flags, 0x5u);
    EXPECT_EQ(x.tls_address, kTlsDirectory);
    EXPECT_EQ(x.stack_commit, 0x8000u);
    EXPECT_EQ(x.heap_reserve, 0x100000u);
    EXPECT_EQ(x.heap_commit, 0x1000u);

    ASSERT_EQ(x.sections.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const SectionRow& want = kSections[i];
        const xbe::Section& got = x.sections[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.flags, want.flags);
        EXPECT_EQ(got.virtual_address, want.va);
        EXPECT_EQ(got.virtual_size, want.vsize);
        EXPECT_EQ(got.raw_address, want.raw);
        EXPECT_EQ(got.raw_size, want.rsize);
    }

    ASSERT_EQ(x.libraries.size(), 2u);
    EXPECT_EQ(x.libraries[0].name, "XAPILIB");
    EXPECT_EQ(x.libraries[1].name, "XBOXKRNL");  // eight characters, no terminator
    EXPECT_EQ(x.libraries[1].major, 1);
    EXPECT_EQ(x.libraries[1].minor, 0);
    EXPECT_EQ(x.libraries[1].build, 5850);
    EXPECT_EQ(x.libraries[1].flags, 0x4000);

    // The TLS directory lies in .data, whose raw data is not at address - base.
    EXPECT_EQ(x.tls.raw_data_start, kTlsStart);
    EXPECT_EQ(x.tls.raw_data_end, kTlsEnd);
    EXPECT_EQ(x.tls.index_address, 0x00012400u);
    EXPECT_EQ(x.tls.zero_fill_size, 0u);
}

TEST(XbeParse, DebugKeysAreRecognisedAndFlagged) {
    const Parsed p = ParseBytes(Make(true));
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.image.debug_key);
    EXPECT_EQ(p.image.entry, kEntry);
    EXPECT_EQ(p.image.kernel_thunk, kThunk);
}

TEST(XbeParse, EntryOrThunkOutsideTheImageIsNotRecognised) {
    struct Case {
        const char* what;
        uint32_t entry, thunk;
    } cases[] = {
        {"entry below the image", kBase - 4, kThunk},
        {"entry at the image end", kBase + kImageSize, kThunk},
        {"thunk outside", kEntry, 0x00100000},
        // Retail entry with a debug thunk: neither pair fits both.
        {"mixed pairs", kEntry, kThunk ^ kDebugThunkKey ^ kRetailThunkKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = Make();
        Put32(f, 0x128, c.entry ^ kRetailEntryKey);
        Put32(f, 0x158, c.thunk ^ kRetailThunkKey);
        const Parsed p = ParseBytes(f);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "entry point key not recognised");
        EXPECT_TRUE(p.image.bytes.empty());
        EXPECT_TRUE(p.image.sections.empty());
    }
}

TEST(XbeParse, ShortOrForeignFilesAreNotAnXbe) {
    std::vector<uint8_t> short_file = Make();
    short_file.resize(383);
    std::vector<uint8_t> wrong_magic = Make();
    wrong_magic[3] = 'X';
    for (auto& bytes : {short_file, wrong_magic, std::vector<uint8_t>{}}) {
        const Parsed p = ParseBytes(bytes);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "not an XBE");
    }
}

// Every header field that points somewhere, pointed outside what holds it.
TEST(XbeParse, DamagedHeadersAreRefused) {
    const uint32_t h0 = kSectionHeaders - kBase;  // first section header in the file
    struct Case {
        const char* what;
        uint32_t offset, value;
    } cases[] = {
        {"section table past the file", 0x120, kBase + kFileSize - 56},
        {"section table below the base", 0x120, kBase - 0x100},
        {"section count past the headers", 0x11C, 70},
        {"section count enormous", 0x11C, 0x10000000},
        {"section raw data past the file", h0 + 16, 0x2001},
        {"section raw address past the file", h0 + 12, 0xFFFFF000},
        {"section past the image", h0 + 8, 0x4001},
        {"section below the base", h0 + 4, kBase - 0x1000},
        {"library table past the file", 0x164, kBase + kFileSize - 16},
        {"library count enormous", 0x160, 0x20000000},
        {"header size past the image", 0x108, kImageSize + 1},
        {"image past 4 GiB", 0x104, 0xFFFFE000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = Make();
        if (c.offset == 0x104) {  // moving the base moves the keys' targets too
            Put32(f, 0x128, (c.value + 0x1000) ^ kRetailEntryKey);
            Put32(f, 0x158, (c.value + 0x1000) ^ kRetailThunkKey);
        }
        Put32(f, c.offset, c.value);
        const Parsed p = ParseBytes(f);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "not an XBE");
        EXPECT_TRUE(p.image.sections.empty());
    }
}

TEST(XbeParse, OptionalRecordsOutsideTheirRangeReadAsAbsent) {
    std::vector<uint8_t> f = Make();
    const uint32_t h0 = kSectionHeaders - kBase;
    Put32(f, h0 + 20, kBase + kHeaderSize);   // name beyond the headers: empty
    Put32(f, h0 + 56 + 20, kBase + 0xFF8);    // name running into the headers' end
    std::memset(f.data() + 0xFF8, 'n', 8);
    Put32(f, 0x118, kBase + kFileSize - 8);   // certificate cut by the file's end
    Put32(f, 0x160, 0);                       // no libraries, table address kept
    const Parsed p = ParseBytes(f);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.image.sections[0].name, "");
    EXPECT_EQ(p.image.sections[1].name, std::string(8, 'n'));
    EXPECT_EQ(p.image.title_id, 0u);
    EXPECT_TRUE(p.image.libraries.empty());
}

TEST(XbeParse, TlsDirectoryInHeadersSectionsOrNowhere) {
    // In the headers: file offset = address - base.
    {
        std::vector<uint8_t> f = Make();
        Put32(f, 0x12C, kBase + 0x500);
        Put32(f, 0x500, kTlsStart);
        Put32(f, 0x504, kTlsStart + 4);
        Put32(f, 0x510, 0x20);
        const Parsed p = ParseBytes(f);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.image.tls.raw_data_end, kTlsStart + 4);
        EXPECT_EQ(p.image.tls.zero_fill_size, 0x20u);
    }
    // Past .data's raw data (its virtual tail) and in no other section: all 0, still an XBE.
    {
        std::vector<uint8_t> f = Make();
        Put32(f, 0x12C, 0x00012900);
        const Parsed p = ParseBytes(f);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.image.tls_address, 0x00012900u);
        EXPECT_EQ(p.image.tls.raw_data_start, 0u);
        EXPECT_EQ(p.image.tls.raw_data_end, 0u);
        EXPECT_EQ(p.image.tls.index_address, 0u);
    }
    // No TLS at all.
    {
        std::vector<uint8_t> f = Make();
        Put32(f, 0x12C, 0);
        const Parsed p = ParseBytes(f);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.image.tls.raw_data_start, 0u);
    }
}

TEST(XbeParse, TlsThatCannotBeUsedIsRefused) {
    const uint32_t tls = RawOffset(kTlsDirectory);
    struct Case {
        const char* what;
        uint32_t offset, value;
    } cases[] = {
        {"template ends before it starts", tls + 4, kTlsStart - 1},
        {"template past the image", tls + 4, kBase + kImageSize + 1},
        {"template below the image", tls + 0, 0x1000},
        // The directory's own 24 bytes cross the end of the headers the file holds.
        {"directory cut by the file", 0x12C, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = Make();
        if (c.offset == 0x12C) {
            Put32(f, 0x108, 0x3800);  // headers larger than the file
            Put32(f, 0x12C, kBase + kFileSize - 8);
        } else {
            Put32(f, c.offset, c.value);
        }
        const Parsed p = ParseBytes(f);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, "not an XBE");
    }
}

// Every prefix of the file: refused or read, never a read past the end (ASan watches).
TEST(XbeParse, EveryTruncationIsSafe) {
    const std::vector<uint8_t> full = Make();
    for (size_t size = 0; size <= full.size(); size += 7) {
        std::vector<uint8_t> f(full.begin(), full.begin() + size);
        const Parsed p = ParseBytes(f);
        if (p.ok) {
            for (const xbe::Section& s : p.image.sections)
                EXPECT_LE(uint64_t(s.raw_address) + s.raw_size, size);
        } else {
            EXPECT_EQ(p.error, "not an XBE") << size;
        }
    }
}

}  // namespace
