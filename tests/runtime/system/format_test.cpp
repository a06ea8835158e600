// The guest formatter: against Python's % formatting over generated cases, and on the rules
// where the host's printf differs from Python or where the guest's format must not reach the
// host formatter as it stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/system/kernel/kernhle_format.h"
#include "tests/core/kit/guest_kit.h"

namespace {

// "-" stands for no bytes; otherwise each pair of hex digits becomes a byte, and an odd last digit
// is ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (hex == "-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Bytes outside 32..126, NUL among them, are written as \xHH, so failures show every byte.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127) {
            out += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// A guest arena the cases lay their format, argument words and strings out in.
class Arena {
public:
    // One 0x40000-byte guest block serves every case; Reset only rewinds the cursor and leaves the
    // old bytes in place.
    explicit Arena(guest_kit::Guest& g) : g_(g), base_(g.Alloc(kSize)), next_(base_) {}
    void Reset() { next_ = base_; }
    // Each item gets two zero bytes after it, and the cursor moves up to the next 16-byte
    // boundary: 5 bytes take 5 + 2 = 7, rounded to 16.
    uint32_t Put(const void* data, size_t size) {
        const uint32_t at = next_;
        EXPECT_LE(at + size + 2, base_ + kSize) << "arena full";
        g_.WriteBytes(at, data, uint32_t(size));
        g_.Write16(at + uint32_t(size), 0);  // a NUL, and a NUL unit for wide strings
        next_ += (uint32_t(size) + 2 + 15) & ~15u;
        return at;
    }
    uint32_t Text(const std::string& text) { return Put(text.data(), text.size()); }

private:
    static constexpr uint32_t kSize = 0x40000;
    guest_kit::Guest& g_;
    uint32_t base_;
    uint32_t next_;
};

// One word of a case: a value, or a string put into the arena.
struct Word {
    // When both pointers are null the value itself is the argument word; otherwise Run puts the
    // string in the arena and passes its guest address.
    uint32_t value = 0;
    const char* text = nullptr;       // narrow string
    const char16_t* wide = nullptr;   // wide string
};
Word W(uint32_t value) { return Word{value, nullptr, nullptr}; }
Word S(const char* text) { return Word{0, text, nullptr}; }
Word L(const char16_t* wide) { return Word{0, nullptr, wide}; }
// The two words of a double, low word first.
std::vector<Word> D(double value) {
    // The bit pattern is split so the formatter finds a double in two words in a row: 1.5 is
    // 0x3FF8000000000000, which gives W(0) then W(0x3FF80000).
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return {W(uint32_t(bits)), W(uint32_t(bits >> 32))};
}

class Format : public ::testing::Test {
protected:
    // The arena is laid out in order as the format, then each string, then the word array, so the
    // word array lies after everything it points to; a wide string takes 2 bytes per code unit.
    std::string Run(const std::string& format, const std::vector<Word>& words, bool trim = false) {
        arena_.Reset();
        const uint32_t format_at = arena_.Text(format);
        std::vector<uint32_t> values;
        for (const Word& w : words) {
            if (w.text) {
                values.push_back(arena_.Text(w.text));
            } else if (w.wide) {
                values.push_back(arena_.Put(w.wide, 2 * std::char_traits<char16_t>::length(w.wide)));
            } else {
                values.push_back(w.value);
            }
        }
        values.push_back(0xBAD0BAD0);  // what a conversion too many would read
        const uint32_t words_at = arena_.Put(values.data(), 4 * values.size());
        return kernel::FormatGuest(format_at, words_at, trim);
    }

    guest_kit::Guest g_;
    Arena arena_{g_};
};

TEST_F(Format, AgreesWithPythonPercentFormatting) {
    const char* python = std::getenv("PYTHON");
    const char* script = std::getenv("FORMAT_CASES");
    ASSERT_TRUE(python && script) << "PYTHON and FORMAT_CASES come from the test's environment";
    // The environment names the generator script; the two numbers are passed to it on its command
    // line.
    const std::string command = std::string(python) + " " + script + " 20260214 10000";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char chunk[65536];
    // The whole output is read before parsing, and the pipe is closed by pclose when it goes out
    // of scope.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) output.append(chunk, n);

    std::istringstream lines(output);
    std::string line;
    int cases = 0, failures = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string format_hex, words_text, expected_hex;
        // Each line holds the format in hex, a comma list of words ("-" for none, "s:" and hex
        // bytes for a string, otherwise a hex value), and the expected output in hex.
        ASSERT_TRUE(fields >> format_hex >> words_text >> expected_hex) << line;
        const std::vector<uint8_t> format = FromHex(format_hex);
        const std::vector<uint8_t> expected = FromHex(expected_hex);
        std::vector<std::string> items;
        if (words_text != "-") {
            std::istringstream list(words_text);
            for (std::string item; std::getline(list, item, ',');) items.push_back(item);
        }
        std::vector<std::string> strings;  // the texts of the string words, kept in place
        // The reserve keeps the strings from moving as more are added, so the c_str pointers held
        // by earlier words stay valid.
        strings.reserve(items.size());
        std::vector<Word> words;
        for (const std::string& item : items) {
            if (item.rfind("s:", 0) == 0) {
                const std::vector<uint8_t> bytes = FromHex(item.substr(2));
                strings.emplace_back(bytes.begin(), bytes.end());
                words.push_back(S(strings.back().c_str()));
            } else {
                words.push_back(W(uint32_t(std::stoul(item, nullptr, 16))));
            }
        }
        const std::string got = Run(std::string(format.begin(), format.end()), words);
        const std::string want(expected.begin(), expected.end());
        ++cases;
        // Every failure is counted, but only the first 20 are printed.
        if (got != want && ++failures <= 20)
            ADD_FAILURE() << "format \"" << Printable(std::string(format.begin(), format.end()))
                          << "\"\n  python: \"" << Printable(want) << "\"\n  got:    \""
                          << Printable(got) << "\"";
    }
    // Guards against a missing or cut-short generator output passing with no cases.
    EXPECT_GT(cases, 10000);
    EXPECT_EQ(failures, 0) << "of " << cases << " cases";
}

// The host's printf rules where Python's differ, the size prefixes, and the conversions that
// must not reach the host formatter as they stand.
TEST_F(Format, FollowsTheHostRulesAndKeepsTheGuestsFormatAway) {
    // The é is not ASCII and comes out as '?' in the wide strings case.
    const std::u16string wide = u"Wide \u00e9";
    // 300 bytes, of which only 256 are printed.
    const std::string long_text(300, 'z');
    struct Case {
        const char* name;
        std::string format;
        std::vector<Word> words;
        std::string expected;
    };
    auto join = [](std::vector<Word> a, const std::vector<Word>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // '%*d' and '%1$d' are kept as text and take no word, so the next %d gets the first word; I64
    // is read as a width of 64; 4096 is the largest field, cut to 511 characters, and a wider or
    // overlong field drops the whole conversion while still taking its words.
    const Case cases[] = {
        {"zero precision, zero value", "[%.0d][%.d][%5.0x]", {W(0), W(0), W(0)}, "[][][     ]"},
        {"no sign for unsigned", "%+u % x", {W(5), W(255)}, "5 ff"},
        {"octal and hexadecimal prefixes", "%#o %#x %#x", {W(8), W(0), W(255)}, "010 0 0xff"},
        {"zero flag with a precision", "[%05.3d]", {W(5)}, "[  005]"},
        {"left-justified negative", "[%-4d]", {W(0xFFFFFFFF)}, "[-1  ]"},
        {"I64 is a width of 64", "%I64x", {W(0xAB)}, std::string(62, ' ') + "ab"},
        {"size prefixes take one word", "%lld|%hd|%hhu|%ld|%Iu", {W(1), W(2), W(3), W(4), W(5)},
         "1|2|3|4|5"},
        {"pointers print as hexadecimal", "%p %08p", {W(0xDEADBEEF), W(0xBEEF)},
         "deadbeef 0000beef"},
        {"strings are not padded", "[%5s][%-10.1s]", {S("ab"), S("cd")}, "[ab][cd]"},
        {"percent signs", "%%|%5%|%-%", {}, "%|%|%"},
        {"a trailing percent sign", "abc%", {W(1)}, "abc"},
        {"a directive cut off", "abc%-05", {W(1)}, "abc"},
        {"a width from the arguments", "%*d|%d", {W(7), W(8)}, "%*d|7"},
        {"a positional argument", "%1$d|%d", {W(9)}, "%1$d|9"},
        {"flags out of order", "%5-d|%1.2.3d|%d", {W(1)}, "%5-d|%1.2.3d|1"},
        {"other conversions", "%F|%C|%Z|%w|%d", {W(3)}, "%F|%C|%Z|%w|3"},
        {"wide strings", "[%S][%S]", {L(wide.c_str()), W(0)}, "[Wide ?][]"},
        {"l and h do not widen s", "%ls|%hs", {S("narrow"), S("too")}, "narrow|too"},
        {"null and long strings", "[%s][%s]", {W(0), S(long_text.c_str())},
         "[][" + std::string(256, 'z') + "]"},
        {"the double conversions", "%a %A %E %G",
         join(join(D(1.5), D(1.5)), join(D(1.5), D(1e-10))),
         "0x1.8p+0 0X1.8P+0 1.500000E+00 1E-10"},
        {"a character 0", "[%c]", {W(0)}, std::string("[\0]", 3)},
        {"one conversion is cut at 511", "%4096d|", {W(5)}, std::string(511, ' ') + "|"},
        {"beyond the field limit", "%4097d|%d", {W(1), W(2)}, "|2"},
        {"a width beyond the host's", "%99999999999d|%2147483647x|%d", {W(1), W(2), W(3)}, "||3"},
        {"a precision beyond the host's", "%.2147483646f|%d", join(D(1.0), {W(4)}), "|4"},
        {"a huge double field", "%2147483647.2147483647e|%d", join(D(1.0), {W(6)}), "|6"},
    };
    // Both sides go through Printable, so a NUL or control byte shows in the message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Printable(Run(c.format, c.words)), Printable(c.expected)) << c.format;
    }
}

TEST_F(Format, CountConversionTakesItsWordAndWritesNothing) {
    // The target holds a known pattern, so any write by %n would show.
    const uint32_t target = g_.Alloc(16);
    g_.Write32(target, 0x5A5A5A5A);
    // Each count conversion takes its word, so %d still gets 7 after the first %n.
    EXPECT_EQ(Run("ab%n%d%hn%lln|", {W(target), W(7), W(target), W(target)}), "ab7|");
    EXPECT_EQ(g_.Read32(target), 0x5A5A5A5Au);
}

TEST_F(Format, ReadsAtMost4096BytesOfFormat) {
    // 5000 bytes of format give only the first 4096.
    EXPECT_EQ(Run(std::string(5000, 'a'), {}), std::string(4096, 'a'));
    // A conversion straddling the limit is cut off, and so ends the text.
    EXPECT_EQ(Run(std::string(4095, 'b') + "%d", {W(1)}), std::string(4095, 'b'));
}

TEST_F(Format, TrimmingRemovesOnlyTrailingLineEnds) {
    // Trimming strips every \r and \n at the end, whatever their order, even when they come from a
    // %s argument, and leaves earlier ones in place.
    EXPECT_EQ(Run("line\n\r\n", {}, true), "line");
    EXPECT_EQ(Run("\r\n", {}, true), "");
    EXPECT_EQ(Run("a\nb\n", {}, true), "a\nb");
    EXPECT_EQ(Run("kept\n", {}, false), "kept\n");
    EXPECT_EQ(Run("%s", {S("text\r\n")}, true), "text");
}

TEST_F(Format, ArgumentsOutsideCommittedMemoryReadAsZero) {
    arena_.Reset();
    const uint32_t format = arena_.Text("%d %x %s|%f");
    // The lowest 64 KiB are never committed; the last words of the address space wrap to 0.
    EXPECT_EQ(kernel::FormatGuest(format, 0x00001000, false), "0 0 |0.000000");
    // At 0xFFFFFFF8 only two words fit before the address wraps to 0.
    EXPECT_EQ(kernel::FormatGuest(format, 0xFFFFFFF8, false), "0 0 |0.000000");
    // A format at address 0 gives an empty string.
    EXPECT_EQ(kernel::FormatGuest(0, 0, false), "");
}

}  // namespace
