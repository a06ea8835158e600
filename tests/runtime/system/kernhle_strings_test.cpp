// The counted-string, character and status exports through the guest-call kit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle.h"
#include "tests/core/kit/guest_kit.h"

namespace {

using guest_kit::Convention;
using guest_kit::Guest;
constexpr auto kStd = Convention::kStdcall;

// Statuses the exports return in eax, compared against the expected status of each case below.
constexpr uint32_t kInvalidParameter = 0xC000000D;
constexpr uint32_t kBufferTooSmall = 0xC0000023;

// The guest layout of a counted string: a 16-bit Length at offset 0, a 16-bit MaximumLength at 2
// and a 32-bit buffer address at 4, eight bytes in all. The defaulted == lets EXPECT_EQ compare
// whole headers.
struct Counted {
    uint16_t length, maximum;
    uint32_t buffer;
    bool operator==(const Counted&) const = default;
};

// Lets gtest print a mismatched header, with the buffer in hex and the stream put back to decimal
// afterwards.
std::ostream& operator<<(std::ostream& out, const Counted& s) {
    return out << "{" << s.length << ", " << s.maximum << ", " << std::hex << s.buffer << std::dec << "}";
}

Counted Read(Guest& g, uint32_t string) {
    return {g.Read16(string), g.Read16(string + 2), g.Read32(string + 4)};
}

// Builds the eight-byte header field by field, so a test can give lengths that disagree with the
// buffer, such as the Length 0x77 in the cases below.
uint32_t Make(Guest& g, uint16_t length, uint16_t maximum, uint32_t buffer) {
    const uint32_t string = g.Alloc(8);
    g.Write16(string, length);
    g.Write16(string + 2, maximum);
    g.Write32(string + 4, buffer);
    return string;
}

// Length and MaximumLength are both the byte count, with no room counted for a terminator. The
// uint16_t casts truncate text longer than 0xFFFF.
uint32_t Ansi(Guest& g, const std::string& text) {
    return Make(g, uint16_t(text.size()), uint16_t(text.size()), g.String(text));
}

uint32_t Units(Guest& g, const std::vector<uint16_t>& units) {
    // Reserves two bytes per unit plus two for a terminator, but writes only the units.
    const uint32_t buffer = g.Alloc(uint32_t(2 * units.size() + 2));
    g.WriteBytes(buffer, units.data(), uint32_t(2 * units.size()));
    return buffer;
}

// A committed page followed by a reserved one that is not committed.
uint32_t PageBeforeAGap() {
    // Reserves two pages and then commits only the first, so base + 0x1000 is reserved but not
    // committed. AllocateVirtual takes its address and size by reference, so the commit gets
    // copies and base keeps its value.
    uint32_t base = 0, size = 0x2000;
    EXPECT_EQ(mem::AllocateVirtual(base, size, mem::kMemReserve, 4), 0u);
    uint32_t page = base, one = 0x1000;
    EXPECT_EQ(mem::AllocateVirtual(page, one, mem::kMemCommit, 4), 0u);
    EXPECT_FALSE(mem::IsCommitted(base + 0x1000));
    return base;
}

TEST(KernelStrings, InitAnsiAndUnicode) {
    Guest g;
    const uint32_t string = g.Alloc(8);
    const uint32_t hello = g.String("hello");
    // Five characters before the terminator give Length 5 and MaximumLength 6, which counts the
    // terminator. A null source gives all-zero fields.
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitAnsiString, {string, hello}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{5, 6, hello}));
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitAnsiString, {string, 0}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{0, 0, 0}));

    // Three 16-bit units give Length 6 bytes and MaximumLength 8 with the two-byte terminator.
    // 0x263A shows that a unit above 0xFF still counts as one unit.
    const uint32_t wide = Units(g, {'a', 0x263A, 'c'});
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitUnicodeString, {string, wide}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{6, 8, wide}));
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitUnicodeString, {string, 0}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{0, 0, 0}));

    // Text without a terminator before memory that is not committed ends there.
    const uint32_t page = PageBeforeAGap();
    // The whole committed page is 'x', so no terminator comes before the gap.
    std::vector<uint8_t> letters(0x1000, 'x');
    g.WriteBytes(page, letters.data(), 0x1000);
    // The text starts 0x100 bytes before the gap. ANSI gives Length 0x100 and Maximum 0x101. The
    // Unicode form reads the same 0x100 bytes as 0x80 units, giving Length 0x100 and Maximum
    // 0x102.
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitAnsiString, {string, page + 0xF00}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{0x100, 0x101, page + 0xF00}));
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitUnicodeString, {string, page + 0xF00}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{0x100, 0x102, page + 0xF00}));

    // Longer than the 16-bit fields hold: the length stops where MaximumLength still fits.
    const uint32_t long_text = g.String(std::string(70000, 'y'));
    // 70000 bytes is more than 0xFFFF, so Maximum stops at 0xFFFF and Length at 0xFFFE. For 40000
    // units, which is 80000 bytes, the wide lengths stay even: Maximum 0xFFFE and Length 0xFFFC.
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitAnsiString, {string, long_text}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{0xFFFE, 0xFFFF, long_text}));
    const uint32_t long_wide = Units(g, std::vector<uint16_t>(40000, 'w'));
    EXPECT_EQ(g.Call(kernel::kentry_RtlInitUnicodeString, {string, long_wide}, kStd), 0u);
    EXPECT_EQ(Read(g, string), (Counted{0xFFFC, 0xFFFE, long_wide}));
}

TEST(KernelStrings, AnsiToUnicode) {
    Guest g;
    // Here n is 3 bytes. The byte 0xE9 checks that bytes are zero-extended and not sign-extended.
    const uint32_t source = Ansi(g, "Hi\xE9");
    const uint32_t destination = g.Alloc(8);

    // Allocated: 2n + 2 bytes, every byte zero-extended, a terminator.
    EXPECT_EQ(g.Call(kernel::kentry_RtlAnsiStringToUnicodeString, {destination, source, 1}, kStd), 0u);
    Counted made = Read(g, destination);
    // The third argument 1 made the export allocate: Length is 2n = 6 and Maximum is 2n + 2 = 8.
    EXPECT_EQ(made.length, 6);
    EXPECT_EQ(made.maximum, 8);
    EXPECT_GE(mem::AllocationSize(made.buffer), 8u);
    EXPECT_EQ(g.ReadBytes(made.buffer, 8), (std::vector<uint8_t>{'H', 0, 'i', 0, 0xE9, 0, 0, 0}));
    EXPECT_EQ(g.Call(kernel::kentry_RtlFreeAnsiString, {destination}, kStd), 0u);
    EXPECT_EQ(Read(g, destination), (Counted{0, 0, 0}));
    // After the free, AllocationSize of the old buffer reads 0 and the header is zeroed, so
    // RtlFreeAnsiString also releases a buffer made for a Unicode string.
    EXPECT_EQ(mem::AllocationSize(made.buffer), 0u);
    // A second free then meets buffer 0 and must still return 0.
    EXPECT_EQ(g.Call(kernel::kentry_RtlFreeAnsiString, {destination}, kStd), 0u);  // Buffer 0

    // Into the caller's buffer: maximum 2n - 1 is too small, 2n has no room for a terminator.
    const uint32_t buffer = g.Alloc(16);
    struct Case {
        uint16_t maximum;
        uint32_t status;
        std::vector<uint8_t> bytes;  // the buffer's first 8 bytes afterwards
    };
    const Case cases[] = {
        {5, kBufferTooSmall, std::vector<uint8_t>(8, 0xCC)},
        {6, 0, {'H', 0, 'i', 0, 0xE9, 0, 0xCC, 0xCC}},
        {8, 0, {'H', 0, 'i', 0, 0xE9, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each case first refills 16 bytes with 0xCC, so every byte the export writes shows up.
        // Maximum 5 writes nothing, 6 takes the six data bytes without a terminator, and 8 takes
        // both.
        g.WriteBytes(buffer, std::vector<uint8_t>(16, 0xCC).data(), 16);
        const uint32_t target = Make(g, 0x77, c.maximum, buffer);
        EXPECT_EQ(g.Call(kernel::kentry_RtlAnsiStringToUnicodeString, {target, source, 0}, kStd), c.status);
        EXPECT_EQ(g.ReadBytes(buffer, 8), c.bytes) << "maximum " << c.maximum;
        // On failure the header keeps Length 0x77. On success only Length changes, to 6, and
        // Maximum and buffer stay as made.
        EXPECT_EQ(Read(g, target), (Counted{uint16_t(c.status ? 0x77 : 6), c.maximum, buffer}));
    }

    // An allocation whose lengths would pass 0xFFFF is refused; one that fits works.
    const uint32_t big = g.Alloc(0x8000);
    // 0x7FFF bytes would need Length 0xFFFE and Maximum 0x10000, which does not fit in 16 bits.
    // The call is refused with invalid parameter and leaves the destination's buffer field
    // (0x1234) untouched. 0x7FFE bytes fit, giving 0xFFFC and 0xFFFE.
    const uint32_t too_long = Make(g, 0x7FFF, 0x7FFF, big);
    g.Write32(destination + 4, 0x1234);
    EXPECT_EQ(g.Call(kernel::kentry_RtlAnsiStringToUnicodeString, {destination, too_long, 1}, kStd),
              kInvalidParameter);
    EXPECT_EQ(g.Read32(destination + 4), 0x1234u);
    const uint32_t longest = Make(g, 0x7FFE, 0x7FFE, big);
    EXPECT_EQ(g.Call(kernel::kentry_RtlAnsiStringToUnicodeString, {destination, longest, 1}, kStd), 0u);
    EXPECT_EQ(Read(g, destination).length, 0xFFFC);
    EXPECT_EQ(Read(g, destination).maximum, 0xFFFE);
    g.Call(kernel::kentry_RtlFreeAnsiString, {destination}, kStd);
}

TEST(KernelStrings, UnicodeToAnsi) {
    Guest g;
    // Four units give Length 8 and Maximum 10. 0x0100 does not fit in a byte and comes out as '?',
    // while 0xFF passes through unchanged.
    const uint32_t units = Units(g, {'A', 0x0100, 0xFF, 'z'});
    const uint32_t source = Make(g, 8, 10, units);
    const uint32_t destination = g.Alloc(8);

    EXPECT_EQ(g.Call(kernel::kentry_RtlUnicodeStringToAnsiString, {destination, source, 1}, kStd), 0u);
    const Counted made = Read(g, destination);
    // One byte per unit gives Length 4, and Maximum 5 adds the terminator.
    EXPECT_EQ(made.length, 4);
    EXPECT_EQ(made.maximum, 5);
    EXPECT_EQ(g.ReadBytes(made.buffer, 5), (std::vector<uint8_t>{'A', '?', 0xFF, 'z', 0}));
    g.Call(kernel::kentry_RtlFreeAnsiString, {destination}, kStd);

    const uint32_t buffer = g.Alloc(8);
    struct Case {
        uint16_t maximum;
        uint32_t status;
        std::vector<uint8_t> bytes;
    };
    // The same rule as the other direction: 3 bytes fail and write nothing, 4 take the text
    // without a terminator, and 5 add the terminator.
    const Case cases[] = {
        {3, kBufferTooSmall, {0xCC, 0xCC, 0xCC, 0xCC, 0xCC}},
        {4, 0, {'A', '?', 0xFF, 'z', 0xCC}},
        {5, 0, {'A', '?', 0xFF, 'z', 0}},
    };
    for (const Case& c : cases) {
        g.WriteBytes(buffer, std::vector<uint8_t>(8, 0xCC).data(), 8);
        const uint32_t target = Make(g, 0x77, c.maximum, buffer);
        EXPECT_EQ(g.Call(kernel::kentry_RtlUnicodeStringToAnsiString, {target, source, 0}, kStd), c.status);
        EXPECT_EQ(g.ReadBytes(buffer, 5), c.bytes) << "maximum " << c.maximum;
        // After a failure Length stays at 0x77.
        EXPECT_EQ(Read(g, target).length, c.status ? 0x77 : 4);
    }
}

TEST(KernelStrings, CompareAndCase) {
    Guest g;
    struct Case {
        const char *a, *b;
        uint32_t insensitive;
        int32_t result;
    };
    // The result is the difference of the first differing bytes, or of the lengths when one string
    // is a prefix: "ab" against "abc" is 2 - 3 = -1, and 'A' - 'a' = -32. 0xFF - 'a' = 255 - 97 =
    // 158, so bytes compare unsigned. Insensitive mode folds only ASCII letters: '{' - '[' = 0x7B
    // - 0x5B = 32, and 0xE9 - 0xC9 = 32.
    const Case cases[] = {
        {"abc", "abd", 0, -1},     {"abd", "abc", 0, 1},       {"ABC", "abc", 1, 0},
        {"ABC", "abc", 0, -32},    {"ab", "abc", 0, -1},       {"abcd", "ab", 1, 2},
        {"\xFF", "a", 0, 158},     {"", "", 0, 0},             {"x{", "X[", 1, 32},
        {"\xE9", "\xC9", 1, 32},
    };
    for (const Case& c : cases) {
        const uint32_t a = Ansi(g, c.a), b = Ansi(g, c.b);
        EXPECT_EQ(int32_t(g.Call(kernel::kentry_RtlCompareString, {a, b, c.insensitive}, kStd)), c.result)
            << c.a << " vs " << c.b;
        // RtlEqualString must give 1 exactly when the compare gives 0.
        EXPECT_EQ(g.Call(kernel::kentry_RtlEqualString, {a, b, c.insensitive}, kStd), c.result == 0 ? 1u : 0u);
    }

    // Only 'a' to 'z' are raised. 0x161 gives 'A', so only the low byte 0x61 is used. The Unicode
    // form takes the low 16 bits (0x12340061 gives 'A') and leaves 0xE9 and 0x101 unchanged.
    const uint32_t upper[][2] = {{'a', 'A'}, {'z', 'Z'}, {'{', '{'}, {'@', '@'}, {0xE9, 0xE9}, {0x161, 'A'}};
    for (const auto& u : upper) EXPECT_EQ(g.Call(kernel::kentry_RtlUpperChar, {u[0]}, kStd), u[1]) << u[0];
    const uint32_t wide[][2] = {{'q', 'Q'}, {'Q', 'Q'}, {0xE9, 0xE9}, {0x101, 0x101}, {0x12340061, 'A'}};
    for (const auto& u : wide)
        EXPECT_EQ(g.Call(kernel::kentry_RtlUpcaseUnicodeChar, {u[0]}, kStd), u[1]) << u[0];
}

TEST(KernelStrings, CompareMemoryUlong) {
    Guest g;
    const uint32_t pattern = 0xA5A5F00D;
    const uint32_t words = g.Alloc(16);
    // Three pattern words and then a zero word. The result counts matching bytes in whole words:
    // 16 stops at the zero word with 12, 11 rounds down to two words, 8, and 3 or 0 give 0.
    for (uint32_t i = 0; i < 3; ++i) g.Write32(words + 4 * i, pattern);
    g.Write32(words + 12, 0);
    const uint32_t cases[][2] = {{16, 12}, {12, 12}, {11, 8}, {3, 0}, {0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(g.Call(kernel::kentry_RtlCompareMemoryUlong, {words, c[0], pattern}, kStd), c[1]) << c[0];

    // Matching words up to memory that is not committed: the count stops there.
    const uint32_t page = PageBeforeAGap();
    // From 0xF00, 0x100 bytes of matching words reach the gap, and the count stops there. From
    // 0xF02 every word read straddles two patterns, giving 0. An address near the top of the
    // 32-bit space gives 0 as well.
    for (uint32_t at = 0; at < 0x1000; at += 4) g.Write32(page + at, pattern);
    EXPECT_EQ(g.Call(kernel::kentry_RtlCompareMemoryUlong, {page + 0xF00, 0x10000, pattern}, kStd), 0x100u);
    EXPECT_EQ(g.Call(kernel::kentry_RtlCompareMemoryUlong, {page + 0xF02, 0x10000, pattern}, kStd), 0u);
    EXPECT_EQ(g.Call(kernel::kentry_RtlCompareMemoryUlong, {0xFFFFFFF0, 0x100, pattern}, kStd), 0u);
}

TEST(KernelStrings, StatusToDosError) {
    Guest g;
    const uint32_t table[][2] = {
        {0, 0},             {0x102, 1460},      {0x103, 997},       {0x80000006, 18},
        {0xC0000002, 120},  {0xC0000008, 6},    {0xC000000D, 87},   {0xC000000F, 2},
        {0xC0000034, 2},    {0xC0000011, 38},   {0xC0000017, 8},    {0xC0000022, 5},
        {0xC00000BA, 5},    {0xC0000121, 5},    {0xC0000023, 122},  {0xC0000033, 123},
        {0xC0000035, 183},  {0xC000003A, 3},    {0xC000007F, 112},  {0xC000009D, 1167},
        {0xC00000BB, 50},   {0xC0000103, 267},
        // Outside the table: successes and informational codes give 0, the rest 317.
        {0x3FFFFFFF, 0},    {0x40000000, 317},  {0x101, 0},         {0x80000005, 317},
        {0xC0000001, 317},  {0xFFFFFFFF, 317},
    };
    for (const auto& row : table)
        EXPECT_EQ(g.Call(kernel::kentry_RtlNtStatusToDosError, {row[0]}, kStd), row[1]) << std::hex << row[0];
}

}  // namespace
