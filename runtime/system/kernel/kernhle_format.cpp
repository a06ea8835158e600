// printf-style formatting over guest data. Each conversion is rebuilt from the parts it was
// parsed into and handed to the host's snprintf with an argument of the type the conversion
// reads, so nothing in the guest's format can make the host formatter read or write through an
// argument it was not given.
#include "runtime/system/kernel/kernhle_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace kernel {
namespace {

constexpr uint32_t kFormatMaximum = 4096;  // bytes of the format string read
constexpr uint32_t kStringMaximum = 256;   // bytes (s) or units (S) of a string argument
constexpr size_t kPieceBuffer = 512;       // one conversion yields at most 511 characters
// A width or precision beyond this would have the host formatter produce, and throw away, up to
// 2 GiB (and seconds of work) for one conversion of which 511 characters are kept; such a field
// yields nothing, as one beyond the host formatter's own limit does.
constexpr unsigned kFieldMaximum = 4096;

constexpr std::string_view kDirectiveCharacters = "-+ #0123456789.lhI";
constexpr std::string_view kFlagCharacters = "-+ #0";

// The argument words in order. A word outside committed memory reads as 0: a format that asks
// for more arguments than the caller pushed must not fault past the top of the guest stack.
class ArgumentWords {
public:
    explicit ArgumentWords(uint32_t address) : next_(address) {}

    uint32_t Next() {
        const uint32_t address = next_;
        next_ += 4;
        if (!mem::IsCommitted(address, 4)) return 0;
        uint32_t value;
        std::memcpy(&value, g_base + address, 4);
        return value;
    }

    double NextDouble() {
        const uint64_t low = Next();
        const uint64_t high = Next();
        const uint64_t bits = low | high << 32;
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }

private:
    uint32_t next_;
};

// Flags, width and precision of one directive, without the l, h and I size prefixes
// (every integer argument is one word).
struct Fields {
    std::string flags;
    unsigned width = 0;
    bool has_width = false;
    unsigned precision = 0;
    bool has_precision = false;
    bool too_wide = false;  // width or precision beyond kFieldMaximum
};

unsigned ParseNumber(std::string_view text, size_t& at, bool& too_wide) {
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value <= kFieldMaximum) value = value * 10 + unsigned(text[at] - '0');
        ++at;
    }
    if (value > kFieldMaximum) too_wide = true;
    return value;
}

// Flags, then a width, then "." and a precision; false when the collected characters are in
// another order (such a directive is copied as it stands).
bool ParseFields(std::string_view collected, Fields& fields) {
    std::string text;
    for (char c : collected)
        if (c != 'l' && c != 'h' && c != 'I') text += c;
    size_t at = 0;
    while (at < text.size() && kFlagCharacters.find(text[at]) != std::string_view::npos)
        fields.flags += text[at++];
    if (at < text.size() && text[at] >= '1' && text[at] <= '9') {
        fields.has_width = true;
        fields.width = ParseNumber(text, at, fields.too_wide);
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        fields.has_precision = true;
        fields.precision = ParseNumber(text, at, fields.too_wide);
    }
    return at == text.size();
}

std::string HostDirective(const Fields& fields, char conversion) {
    std::string spec = "%";
    spec += fields.flags;
    if (fields.has_width) spec += std::to_string(fields.width);
    if (fields.has_precision) spec.append(".").append(std::to_string(fields.precision));
    spec += conversion;
    return spec;
}

// Appends what the host formatter made of one conversion: at most 511 characters, nothing when
// it failed.
void AppendPiece(std::string& out, const char* buffer, int written) {
    if (written <= 0) return;
    out.append(buffer, std::min(size_t(written), kPieceBuffer - 1));
}

// The directive is built by ParseFields and HostDirective from a fixed set of
// characters and matches the argument's type; the format is not a literal by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void AppendFormatted(std::string& out, const Fields& fields, char conversion, T value) {
    if (fields.too_wide) return;
    char buffer[kPieceBuffer];
    const std::string spec = HostDirective(fields, conversion);
    AppendPiece(out, buffer, std::snprintf(buffer, sizeof buffer, spec.c_str(), value));
}
#pragma GCC diagnostic pop

}  // namespace

std::string ReadWideText(uint32_t address, uint32_t maximum_units) {
    std::string out;
    if (address == 0) return out;
    for (uint32_t i = 0; i < maximum_units; ++i) {
        const uint32_t at = address + 2 * i;
        if (!mem::IsCommitted(at, 2)) break;
        uint16_t unit;
        std::memcpy(&unit, g_base + at, 2);
        if (unit == 0) break;
        out += unit > 127 ? '?' : char(unit);
    }
    return out;
}

std::string FormatGuest(uint32_t format_address, uint32_t arguments, bool trim) {
    const std::string format = ReadCString(format_address, kFormatMaximum);
    ArgumentWords words(arguments);
    std::string out;
    size_t at = 0;
    while (at < format.size()) {
        const char c = format[at++];
        if (c != '%') {
            out += c;
            continue;
        }
        const size_t start = at;
        while (at < format.size() &&
               kDirectiveCharacters.find(format[at]) != std::string_view::npos)
            ++at;
        if (at >= format.size()) break;  // cut off by the end of the format
        const std::string_view collected(format.data() + start, at - start);
        const char conversion = format[at++];
        if (conversion == '%') {
            out += '%';
            continue;
        }
        Fields fields;
        const bool well_formed = ParseFields(collected, fields);
        switch (well_formed ? conversion : '\0') {
        case 'd':
        case 'i':
            AppendFormatted(out, fields, conversion, int32_t(words.Next()));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            AppendFormatted(out, fields, conversion, words.Next());
            break;
        case 'p':
            AppendFormatted(out, fields, 'x', words.Next());
            break;
        case 'c':
            AppendFormatted(out, fields, 'c', int(int32_t(words.Next())));
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
        case 'a':
        case 'A':
            AppendFormatted(out, fields, conversion, words.NextDouble());
            break;
        case 's':
            out += ReadCString(words.Next(), kStringMaximum);
            break;
        case 'S':
            out += ReadWideText(words.Next(), kStringMaximum);
            break;
        case 'n':
            words.Next();  // the count pointer: nothing is written through it
            break;
        default:
            // Unknown conversions (the "*" of a width argument, "$" of a positional one, ...)
            // and malformed fields are copied as they stand and take no argument.
            out += '%';
            out.append(collected);
            out += conversion;
            break;
        }
    }
    if (trim)
        while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
    return out;
}

}  // namespace kernel
