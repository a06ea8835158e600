// Counted-string exports (ANSI_STRING and UNICODE_STRING: u16 Length, u16 MaximumLength in
// bytes, u32 Buffer), character case, memory comparison and the status-to-error table.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/kernel/guest.h"
#include "core/kernel/objects/object.h"
#include "core/mem/mem.h"
#include "runtime/system/kernel/kernhle.h"

namespace kernel {
namespace {

constexpr uint32_t kStatusNoMemory = 0xC0000017;
constexpr uint32_t kStatusBufferTooSmall = 0xC0000023;
// Longest length in bytes that leaves room for the terminator in a 16-bit MaximumLength.
constexpr uint32_t kMaxAnsiLength = 0xFFFE;
constexpr uint32_t kMaxUnicodeUnits = 0x7FFE;

void PutString(uint8_t* base, uint32_t string, uint32_t length, uint32_t maximum, uint32_t buffer) {
    Put16(base, string, uint16_t(length));
    Put16(base, string + 2, uint16_t(maximum));
    Put32(base, string + 4, buffer);
}

// The buffer a conversion writes into the counted string at destination: with allocate, a new
// system block of allocated bytes, recorded in the string (its lengths must fit the 16-bit
// fields); otherwise the string's own buffer, whose maximum must hold needed bytes. Returns 0,
// or the status the conversion fails with.
uint32_t TargetBuffer(uint8_t* base, uint32_t destination, bool allocate, uint32_t needed,
                      uint32_t allocated, uint32_t& maximum, uint32_t& buffer) {
    if (allocate) {
        if (allocated > 0xFFFF) return kStatusInvalidParameter;
        buffer = mem::AllocSystem(allocated, 16);
        if (buffer == 0) return kStatusNoMemory;
        maximum = allocated;
        Put32(base, destination + 4, buffer);
        Put16(base, destination + 2, uint16_t(maximum));
        return 0;
    }
    maximum = Get16(base, destination + 2);
    if (maximum < needed) return kStatusBufferTooSmall;
    buffer = Get32(base, destination + 4);
    return 0;
}

// Upper case by the C locale's table, whatever locale the host program has set.
uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; }

// The 16-bit units before the first 0 unit at address, at most maximum; stops where guest
// memory is not committed.
uint32_t UnicodeUnits(const uint8_t* base, uint32_t address, uint32_t maximum) {
    uint32_t units = 0;
    while (units < maximum) {
        const uint32_t at = address + 2 * units;
        if (!mem::IsCommitted(at, 2) || Get16(base, at) == 0) break;
        ++units;
    }
    return units;
}

// The counted string's bytes, exactly length of them (zero where guest memory ends early).
std::string CountedBytes(uint32_t string, uint32_t length) {
    std::string bytes = ReadAnsiString(string);
    bytes.resize(length, '\0');
    return bytes;
}

int32_t Compare(uint32_t first, uint32_t second, bool case_insensitive) {
    const std::string a = ReadAnsiString(first);
    const std::string b = ReadAnsiString(second);
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (case_insensitive) {
            x = Upper(x);
            y = Upper(y);
        }
        if (x != y) return int32_t(x) - int32_t(y);
    }
    return int32_t(a.size()) - int32_t(b.size());
}

struct StatusError {
    uint32_t status;
    uint32_t error;
};

constexpr StatusError kStatusErrors[] = {
    {0x00000000, 0},    {0x00000102, 1460}, {0x00000103, 997},  {0x80000006, 18},
    {0xC0000002, 120},  {0xC0000008, 6},    {0xC000000D, 87},   {0xC000000F, 2},
    {0xC0000034, 2},    {0xC0000011, 38},   {0xC0000017, 8},    {0xC0000022, 5},
    {0xC00000BA, 5},    {0xC0000121, 5},    {0xC0000023, 122},  {0xC0000033, 123},
    {0xC0000035, 183},  {0xC000003A, 3},    {0xC000007F, 112},  {0xC000009D, 1167},
    {0xC00000BB, 50},   {0xC0000103, 267},
};
constexpr uint32_t kErrorMrMidNotFound = 317;

}  // namespace

void kentry_RtlInitAnsiString(X86Context& context, uint8_t* base) {
    const uint32_t string = EntryArg(context, base, 1);
    const uint32_t source = EntryArg(context, base, 2);
    if (source == 0) {
        PutString(base, string, 0, 0, 0);
    } else {
        // The text ends at its NUL, at memory that is not committed, or where a longer length
        // would no longer fit the 16-bit fields.
        const uint32_t length = uint32_t(ReadCString(source, kMaxAnsiLength).size());
        PutString(base, string, length, length + 1, source);
    }
    EntryReturn(context, 0, kwords_RtlInitAnsiString);
}

void kentry_RtlInitUnicodeString(X86Context& context, uint8_t* base) {
    const uint32_t string = EntryArg(context, base, 1);
    const uint32_t source = EntryArg(context, base, 2);
    if (source == 0) {
        PutString(base, string, 0, 0, 0);
    } else {
        const uint32_t length = 2 * UnicodeUnits(base, source, kMaxUnicodeUnits);
        PutString(base, string, length, length + 2, source);
    }
    EntryReturn(context, 0, kwords_RtlInitUnicodeString);
}

void kentry_RtlAnsiStringToUnicodeString(X86Context& context, uint8_t* base) {
    const uint32_t destination = EntryArg(context, base, 1);
    const uint32_t source = EntryArg(context, base, 2);
    const bool allocate = EntryArg(context, base, 3) & 0xFF;
    auto finish = [&](uint32_t status) {
        EntryReturn(context, status, kwords_RtlAnsiStringToUnicodeString);
    };
    const uint32_t n = Get16(base, source);
    uint32_t maximum;
    uint32_t buffer;
    if (const uint32_t status = TargetBuffer(base, destination, allocate, 2 * n, 2 * n + 2, maximum, buffer))
        return finish(status);
    const std::string bytes = CountedBytes(source, n);
    for (uint32_t i = 0; i < n; ++i) Put16(base, buffer + 2 * i, uint8_t(bytes[i]));
    if (maximum >= 2 * n + 2) Put16(base, buffer + 2 * n, 0);
    Put16(base, destination, uint16_t(2 * n));
    finish(0);
}

void kentry_RtlUnicodeStringToAnsiString(X86Context& context, uint8_t* base) {
    const uint32_t destination = EntryArg(context, base, 1);
    const uint32_t source = EntryArg(context, base, 2);
    const bool allocate = EntryArg(context, base, 3) & 0xFF;
    auto finish = [&](uint32_t status) {
        EntryReturn(context, status, kwords_RtlUnicodeStringToAnsiString);
    };
    const uint32_t n = Get16(base, source) / 2u;
    uint32_t maximum;
    uint32_t buffer;
    if (const uint32_t status = TargetBuffer(base, destination, allocate, n, n + 1, maximum, buffer))
        return finish(status);
    const std::string units = CountedBytes(source, 2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t unit;
        std::memcpy(&unit, units.data() + 2 * i, 2);
        base[buffer + i] = unit < 256 ? uint8_t(unit) : uint8_t('?');
    }
    if (n < maximum) base[buffer + n] = 0;
    Put16(base, destination, uint16_t(n));
    finish(0);
}

void kentry_RtlFreeAnsiString(X86Context& context, uint8_t* base) {
    const uint32_t string = EntryArg(context, base, 1);
    if (const uint32_t buffer = Get32(base, string + 4)) mem::FreeSystem(buffer);
    PutString(base, string, 0, 0, 0);
    EntryReturn(context, 0, kwords_RtlFreeAnsiString);
}

void kentry_RtlCompareString(X86Context& context, uint8_t* base) {
    const int32_t result = Compare(EntryArg(context, base, 1), EntryArg(context, base, 2),
                                   EntryArg(context, base, 3) & 0xFF);
    EntryReturn(context, uint32_t(result), kwords_RtlCompareString);
}

void kentry_RtlEqualString(X86Context& context, uint8_t* base) {
    const int32_t result = Compare(EntryArg(context, base, 1), EntryArg(context, base, 2),
                                   EntryArg(context, base, 3) & 0xFF);
    EntryReturn(context, result == 0 ? 1 : 0, kwords_RtlEqualString);
}

void kentry_RtlUpperChar(X86Context& context, uint8_t* base) {
    EntryReturn(context, Upper(uint8_t(EntryArg(context, base, 1))), kwords_RtlUpperChar);
}

void kentry_RtlUpcaseUnicodeChar(X86Context& context, uint8_t* base) {
    const uint16_t unit = uint16_t(EntryArg(context, base, 1));
    EntryReturn(context, unit <= 127 ? Upper(uint8_t(unit)) : unit, kwords_RtlUpcaseUnicodeChar);
}

void kentry_RtlCompareMemoryUlong(X86Context& context, uint8_t* base) {
    const uint32_t source = EntryArg(context, base, 1);
    const uint32_t words = EntryArg(context, base, 2) / 4;
    const uint32_t pattern = EntryArg(context, base, 3);
    uint32_t matched = 0;
    // A word where guest memory is not committed ends the comparison like a mismatch; each page
    // is checked once.
    uint64_t committed_until = source;
    while (matched < words) {
        const uint64_t at = uint64_t(source) + 4ull * matched;
        if (at + 4 > committed_until) {
            if (at + 4 > 0x100000000ull || !mem::IsCommitted(uint32_t(at), 4)) break;
            committed_until = ((at + 3) | (mem::kPageSize - 1)) + 1;
        }
        if (Get32(base, uint32_t(at)) != pattern) break;
        ++matched;
    }
    EntryReturn(context, 4 * matched, kwords_RtlCompareMemoryUlong);
}

void kentry_RtlNtStatusToDosError(X86Context& context, uint8_t* base) {
    const uint32_t status = EntryArg(context, base, 1);
    uint32_t error = status < 0x40000000 ? 0 : kErrorMrMidNotFound;
    for (const StatusError& row : kStatusErrors) {
        if (row.status == status) {
            error = row.error;
            break;
        }
    }
    EntryReturn(context, error, kwords_RtlNtStatusToDosError);
}

}  // namespace kernel
