#include "core/input/key_names.h"

#include <array>
#include <utility>

namespace input {
namespace {

constexpr std::array<std::pair<std::string_view, int>, 44> kNamed{{
    {"Tab", 0x09},         {"Backspace", 0x08},   {"Enter", 0x0D},      {"Insert", 0x2D},
    {"Delete", 0x2E},      {"Home", 0x24},        {"End", 0x23},        {"Left", 0x25},
    {"Up", 0x26},          {"Right", 0x27},       {"Down", 0x28},       {"Page Up", 0x21},
    {"Page Down", 0x22},   {"Left Shift", 0xA0},  {"Right Shift", 0xA1}, {"Left Ctrl", 0xA2},
    {"Right Ctrl", 0xA3},  {"Left Alt", 0xA4},    {"Right Alt", 0xA5},  {"Caps Lock", 0x14},
    {"Space", 0x20},       {"'", 0xDE},           {",", 0xBC},          {"-", 0xBD},
    {".", 0xBE},           {"/", 0xBF},           {";", 0xBA},          {"=", 0xBB},
    {"[", 0xDB},           {"\\", 0xDC},          {"]", 0xDD},          {"`", 0xC0},
    {"Numpad *", 0x6A},    {"Numpad +", 0x6B},    {"Numpad -", 0x6D},   {"Numpad /", 0x6F},
    {"Numpad .", 0x6E},    {"Mouse 1", 1},        {"Mouse 2", 2},       {"Mouse 3", 4},
    {"Mouse 4", 5},        {"Mouse 5", 6},        {"F10", 0x79},        {"F11", 0x7A},
}};

}  // namespace

int VkOfName(std::string_view name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'A' && c <= 'Z') return c;  // letters are their own codes
        if (c >= '0' && c <= '9') return c;  // so are the digits above the letters
    }
    if (name.size() == 8 && name.substr(0, 7) == "Numpad " && name[7] >= '0' && name[7] <= '9')
        return 0x60 + (name[7] - '0');
    if (name.size() == 2 && name[0] == 'F' && name[1] >= '2' && name[1] <= '9')
        return 0x70 + (name[1] - '1');
    if (name == "F12") return 0x7B;
    for (const auto& [text, vk] : kNamed)
        if (text == name) return vk;
    return 0;
}

}  // namespace input
