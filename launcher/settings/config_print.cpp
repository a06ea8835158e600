#include "launcher/settings/config_print.h"

#include <cstdio>
#include <exception>
#include <locale>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

namespace config_print {
namespace {

constexpr auto kDefault = toml::toml_formatter::default_flags;
// Strings as escaped basic strings only. toml++'s default formatter prints a few strings that
// do not read back as written (a line break right after the opening quotes of a multi-line
// literal string is dropped by readers; three single quotes in a row end it early).
constexpr auto kEscaped = kDefault & ~(toml::format_flags::allow_literal_strings |
                                       toml::format_flags::allow_multi_line_strings);
constexpr int kDigits = 8;  // of a stand-in key's number

std::string Format(const toml::table& root, toml::format_flags flags) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << toml::toml_formatter{root, flags};
    return out.str();
}

// toml++ prints a key holding a single quote, a tab or a line break bare, which no reader
// accepts.
bool Awkward(std::string_view key) {
    return key.find_first_of("'\t\n") != std::string_view::npos;
}

bool BareKeyChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

// A key as TOML text: bare when it can be, else an escaped basic string.
std::string KeyText(std::string_view key) {
    bool bare = !key.empty();
    for (const char c : key) bare = bare && BareKeyChar(static_cast<unsigned char>(c));
    if (bare) return std::string(key);
    std::string out = "\"";
    for (const char c : key) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                    out += escape;
                } else {
                    out += c;  // UTF-8 is written as it is
                }
            }
        }
    }
    return out + '"';
}

// Stand-in keys for the keys toml++ cannot print. Every key of a table holding an awkward key
// becomes the prefix and a number of fixed width, counting up in the table's own order, so
// the formatter prints bare names in the order of the real keys; the real keys, written by
// KeyText, then take their place in the text.
class StandIns {
public:
    explicit StandIns(std::string prefix) : prefix_(std::move(prefix)) {}

    void Replace(toml::node& node) {
        if (toml::array* array = node.as_array()) {
            for (toml::node& element : *array) Replace(element);
            return;
        }
        toml::table* table = node.as_table();
        if (!table) return;
        bool awkward = false;
        for (auto&& [key, value] : *table) {
            Replace(value);
            awkward = awkward || Awkward(key.str());
        }
        if (!awkward) return;
        toml::table renamed;
        renamed.is_inline(table->is_inline());
        for (auto&& [key, value] : *table) {
            char number[kDigits + 1];
            std::snprintf(number, sizeof number, "%0*zu", kDigits, keys_.size());
            keys_.emplace_back(key.str());
            renamed.insert(prefix_ + number, std::move(value));
        }
        *table = std::move(renamed);
    }

    std::string Restore(const std::string& text) const {
        std::string out;
        size_t at = 0;
        for (size_t found; (found = text.find(prefix_, at)) != std::string::npos;) {
            out.append(text, at, found - at);
            at = found + prefix_.size();
            size_t index = 0;
            bool number = at + kDigits <= text.size();
            for (int i = 0; number && i < kDigits; ++i) {
                const char c = text[at + i];
                number = c >= '0' && c <= '9';
                index = index * 10 + static_cast<size_t>(c - '0');
            }
            if (!number || index >= keys_.size()) {
                out += prefix_;  // not a stand-in; the check after printing decides
                continue;
            }
            out += KeyText(keys_[index]);
            at += kDigits;
        }
        out.append(text, at);
        return out;
    }

private:
    std::string prefix_;
    std::vector<std::string> keys_;  // the real key of each stand-in, by number
};

// Whether text reads back as a document that prints as printed once its awkward keys are
// replaced with stand-ins starting with prefix.
bool ReadsBack(const std::string& text, const std::string& printed, const std::string& prefix,
               toml::format_flags flags) {
    try {
        toml::table read = toml::parse(text);
        StandIns(prefix).Replace(read);
        return Format(read, flags) == printed;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> Print(const toml::table& root) {
    // The stand-ins' prefix occurs nowhere else in the text.
    const std::string plain = Format(root, kEscaped);
    std::string prefix;
    for (int n = 0; prefix.empty() || plain.find(prefix) != std::string::npos; ++n)
        prefix = "k" + std::to_string(n) + "_";

    for (const toml::format_flags flags : {kDefault, kEscaped}) {
        toml::table stand_in = root;
        StandIns stand_ins(prefix);
        stand_ins.Replace(stand_in);
        const std::string printed = Format(stand_in, flags);
        std::string text = stand_ins.Restore(printed);
        if (ReadsBack(text, printed, prefix, flags)) return text + '\n';
    }
    return std::nullopt;
}

}  // namespace config_print
