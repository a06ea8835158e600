// Window-free rules of the game shell: key tables, display modes, cursor bounds, frame pacing
// arithmetic, UTF-8 conversion and the system description's text.
#include "runtime/shell/input/keymap.h"
#include "runtime/shell/title/sysinfo.h"
#include "runtime/shell/window/display_modes.h"
#include "runtime/shell/window/pacer.h"
#include "runtime/shell/window/utf8.h"

#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using app::Mode;

TEST(KeyTables, ScancodeTableHasTheListedRowsOnly) {
  int rows = 0;
  for (int vk = 0; vk < 256; ++vk) rows += app::keymap::kScancodeOf[vk] != 0;
  EXPECT_EQ(rows, 97);
  struct Row { int vk; uint32_t scancode; };
  const Row rows_to_check[] = {
      {0x41, SDL_SCANCODE_A}, {0x5A, SDL_SCANCODE_Z}, {0x31, SDL_SCANCODE_1},
      {0x39, SDL_SCANCODE_9}, {0x30, SDL_SCANCODE_0}, {0x70, SDL_SCANCODE_F1},
      {0x75, 63}, {0x76, 64}, {0x77, 65}, {0x7A, 68}, {0x7B, SDL_SCANCODE_F12},
      {0x25, 80}, {0x26, 82}, {0x27, 79}, {0x28, 81},
      {0x60, SDL_SCANCODE_KP_0}, {0x61, SDL_SCANCODE_KP_1}, {0x69, SDL_SCANCODE_KP_9},
      {0x6A, 85}, {0x6B, 87}, {0x6D, 86}, {0x6E, 99}, {0x6F, 84},
      {0x08, 42}, {0x09, 43}, {0x0D, 40}, {0x13, 72}, {0x14, 57}, {0x1B, 41}, {0x20, 44},
      {0x21, 75}, {0x22, 78}, {0x23, 77}, {0x24, 74}, {0x2D, 73}, {0x2E, 76},
      {0xA0, 225}, {0xA1, 229}, {0xA2, 224}, {0xA3, 228}, {0xA4, 226}, {0xA5, 230},
      {0xBA, 51}, {0xBB, 46}, {0xBC, 54}, {0xBD, 45}, {0xBE, 55}, {0xBF, 56}, {0xC0, 53},
      {0xDB, 47}, {0xDC, 49}, {0xDD, 48}, {0xDE, 52},
      // No rows: generic Shift/Ctrl/Alt, separator, F13, Windows keys, mouse codes.
      {0x10, 0}, {0x11, 0}, {0x12, 0}, {0x6C, 0}, {0x7C, 0}, {0x5B, 0}, {0x5C, 0},
      {0x01, 0}, {0x02, 0}, {0x04, 0}, {0xFF, 0},
  };
  for (const Row& row : rows_to_check) {
    EXPECT_EQ(app::keymap::ScancodeOf(row.vk), row.scancode) << "vk " << row.vk;
  }
  EXPECT_EQ(app::keymap::ScancodeOf(256), 0u);
  EXPECT_EQ(app::keymap::ScancodeOf(-1), 0u);
}

TEST(KeyTables, InverseTableUndoesTheForwardOne) {
  for (int vk = 1; vk < 256; ++vk) {
    const uint32_t s = app::keymap::ScancodeOf(vk);
    if (s != 0) {
      EXPECT_EQ(app::keymap::VkOf(s), vk) << "vk " << vk;
    }
  }
  EXPECT_EQ(app::keymap::VkOf(0), 0);
  EXPECT_EQ(app::keymap::VkOf(SDL_SCANCODE_F13), 0);   // a key with no virtual key
  EXPECT_EQ(app::keymap::VkOf(SDL_SCANCODE_LGUI), 0);
  EXPECT_EQ(app::keymap::VkOf(511), 0);
  EXPECT_EQ(app::keymap::VkOf(512), 0);
  EXPECT_EQ(app::keymap::VkOf(0xFFFFFFFFu), 0);
}

TEST(KeyTables, MouseButtonsMapBothWays) {
  const std::array<int, 8> vk_of_button = {0, 1, 4, 2, 5, 6, 0, 0};
  for (int button = 0; button < 8; ++button) {
    EXPECT_EQ(app::keymap::VkOfButton(static_cast<uint8_t>(button)), vk_of_button[button]);
    if (vk_of_button[button] != 0) {
      EXPECT_EQ(app::keymap::ButtonOfVk(vk_of_button[button]), button);
    }
  }
  EXPECT_EQ(app::keymap::ButtonOfVk(3), 0);
}

// KeyHeld against a keyboard state with some keys down and a mouse button mask.
TEST(KeyTables, KeyHeldTable) {
  struct Case {
    const char* what;
    std::vector<uint32_t> down;  // scancodes held
    uint32_t mouse;              // SDL button mask
    int vk;
    bool held;
  };
  const uint32_t L = 1u << 0, M = 1u << 1, R = 1u << 2, X1 = 1u << 3, X2 = 1u << 4;
  const std::vector<Case> cases = {
      {"left shift gives Shift", {SDL_SCANCODE_LSHIFT}, 0, 0x10, true},
      {"right shift gives Shift", {SDL_SCANCODE_RSHIFT}, 0, 0x10, true},
      {"left ctrl gives Ctrl", {SDL_SCANCODE_LCTRL}, 0, 0x11, true},
      {"right ctrl gives Ctrl", {SDL_SCANCODE_RCTRL}, 0, 0x11, true},
      {"left alt gives Alt", {SDL_SCANCODE_LALT}, 0, 0x12, true},
      {"right alt gives Alt", {SDL_SCANCODE_RALT}, 0, 0x12, true},
      {"shift is not Ctrl", {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT}, 0, 0x11, false},
      {"ctrl is not Alt", {SDL_SCANCODE_LCTRL}, 0, 0x12, false},
      {"left shift code needs the left key", {SDL_SCANCODE_RSHIFT}, 0, 0xA0, false},
      {"right shift code", {SDL_SCANCODE_RSHIFT}, 0, 0xA1, true},
      {"letter", {SDL_SCANCODE_W}, 0, 'W', true},
      {"other letter up", {SDL_SCANCODE_W}, 0, 'S', false},
      {"F6", {63}, 0, 0x75, true},
      {"arrow up", {SDL_SCANCODE_UP}, 0, 0x26, true},
      {"Windows key has no row", {SDL_SCANCODE_LGUI}, 0, 0x5B, false},
      {"left button", {}, L, 1, true},
      {"right button", {}, R, 2, true},
      {"middle button", {}, M, 4, true},
      {"X1", {}, X1, 5, true},
      {"X2", {}, X2, 6, true},
      {"left code is not the right button", {}, R, 1, false},
      {"cancel is never held", {}, L | M | R | X1 | X2, 3, false},
      {"vk 0", {SDL_SCANCODE_A}, L, 0, false},
      {"vk 256", {SDL_SCANCODE_A}, L, 256, false},
      {"negative vk", {}, L, -1, false},
      {"mouse code ignores keys", {SDL_SCANCODE_A}, 0, 1, false},
  };
  for (const Case& c : cases) {
    std::array<bool, SDL_SCANCODE_COUNT> keys{};
    for (uint32_t s : c.down) keys[s] = true;
    EXPECT_EQ(app::keymap::KeyHeld(c.vk, c.mouse, keys.data(), SDL_SCANCODE_COUNT), c.held)
        << c.what;
  }
  // No keyboard state, or a short one: false rather than a read past its end.
  EXPECT_FALSE(app::keymap::KeyHeld('A', 0, nullptr, 0));
  const bool short_state[8] = {true, true, true, true, true, true, true, true};
  EXPECT_FALSE(app::keymap::KeyHeld(0xA0, 0, short_state, 8));
}

TEST(DisplayModes, FoldsDuplicatesAndSortsLargestFirst) {
  struct Case {
    std::vector<Mode> sdl;
    std::vector<Mode> expected;
  };
  const uint64_t desktop = (uint64_t{1080} << 32) | 1920;
  const std::vector<Case> cases = {
      {{{1680, 1050}, {1920, 1080}, {1920, 1200}}, {{1920, 1200}, {1920, 1080}, {1680, 1050}}},
      // Two refresh rates of one size give one entry.
      {{{1920, 1080}, {1920, 1080}, {1280, 720}, {1920, 1080}}, {{1920, 1080}, {1280, 720}}},
      // Width first, then height: a taller but narrower mode comes after.
      {{{1024, 1280}, {1280, 1024}, {1280, 720}}, {{1280, 1024}, {1280, 720}, {1024, 1280}}},
      // Nothing listed: the desktop size.
      {{}, {{1920, 1080}}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::display::FoldModes(c.sdl, desktop), c.expected);
}

TEST(DisplayModes, DesktopPackingAndExclusiveChoice) {
  using app::display::DesktopFromPacked;
  using app::display::PackDesktop;
  EXPECT_EQ(DesktopFromPacked(0), (uint64_t{720} << 32) | 1280);
  EXPECT_EQ(DesktopFromPacked(PackDesktop(2560, 1440)), (uint64_t{1440} << 32) | 2560);

  const uint64_t desktop = DesktopFromPacked(PackDesktop(1920, 1080));
  struct Case { int mode; uint32_t w, h; bool exclusive; };
  const Case cases[] = {
      {0, 1280, 720, true},    // exclusive with another size
      {0, 1920, 1080, false},  // the desktop's own size: borderless
      {0, 0, 0, false},        // no size asked
      {0, 1280, 0, false},
      {1, 1280, 720, false},   // borderless mode never asks
      {2, 1280, 720, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::display::WantsExclusive(c.mode, c.w, c.h, desktop), c.exclusive)
        << c.mode << " " << c.w << "x" << c.h;
  }
  // Unknown desktop counts as 1280 x 720.
  EXPECT_FALSE(app::display::WantsExclusive(0, 1280, 720, DesktopFromPacked(0)));
}

TEST(Cursor, InsideOnlyWithinTheWindow) {
  struct Case { float x, y; bool inside; };
  const Case cases[] = {
      {0, 0, true},        {639.5f, 479.5f, true}, {640, 100, false}, {100, 480, false},
      {-0.5f, 10, false},  {10, -0.01f, false},    {639.99f, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::display::Inside(c.x, c.y, 640, 480), c.inside) << c.x << "," << c.y;
  }
}

TEST(Pacing, RateFollowsBlanksAndCap) {
  struct Case { unsigned n; int cap; unsigned rate; };
  const Case cases[] = {
      {2, 60, 30},  // cap above what two blanks allow
      {2, 20, 20},  // a lower cap wins
      {2, 30, 30},
      {2, 0, 30},   // no cap: the blanks decide
      {3, 0, 20},
      {1, 0, 0},    // every blank, no cap: never waits
      {0, 0, 0},
      {1, 60, 60},
      {0, 144, 144},
      {60, 0, 1},
      {61, 60, 0},  // more than 60 blanks: no wait at all
      {200, 30, 0},
      {1, -5, 0},   // a negative cap is no cap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::pacing::Rate(c.n, c.cap), c.rate) << "n " << c.n << " cap " << c.cap;
  }
}

TEST(Pacing, DeadlinesAdvanceByOnePeriodAndResynchroniseAfterAStall) {
  app::pacing::Pacer pacer;
  const int64_t period = 1'000'000'000 / 60;  // 16,666,666 ns
  const int64_t t0 = 5'000'000'000;
  EXPECT_EQ(pacer.Plan(60, t0), t0 + period);  // first call starts from now
  // A frame that took half a period: the deadline still moves by exactly one period.
  EXPECT_EQ(pacer.Plan(60, t0 + period / 2), t0 + 2 * period);
  // Slightly late (less than a period): catch up from the old deadline, no resync.
  EXPECT_EQ(pacer.Plan(60, t0 + 3 * period + period / 2), t0 + 3 * period);
  // A stall of two periods past the deadline: start again from now instead of rushing frames.
  const int64_t late = t0 + 3 * period + 3 * period;
  EXPECT_EQ(pacer.Plan(60, late), late);
  EXPECT_EQ(pacer.Plan(60, late + 1000), late + period);
  // No cap: the deadline follows now.
  EXPECT_EQ(pacer.Plan(0, late + 5), late + 5);
  EXPECT_EQ(pacer.Plan(30, late + 10), late + 5 + 1'000'000'000 / 30);
}

TEST(Pacing, WaitUntilReturnsAtOrAfterTheDeadline) {
  const int64_t start = app::pacing::NowNs();
  app::pacing::WaitUntil(start + 3'000'000);
  EXPECT_GE(app::pacing::NowNs(), start + 3'000'000);
  app::pacing::WaitUntil(start - 1);  // a past deadline returns at once
}

TEST(Utf8, EncodesEveryLength) {
  struct Case { std::wstring in; std::string out; };
  const Case cases[] = {
      {L"", ""},
      {L"Bracken Port", "Bracken Port"},
      {std::wstring(1, wchar_t(0x7F)), "\x7F"},
      {std::wstring(1, wchar_t(0x80)), "\xC2\x80"},
      {L"\u00e9", "\xC3\xA9"},
      {std::wstring(1, wchar_t(0x7FF)), "\xDF\xBF"},
      {std::wstring(1, wchar_t(0x800)), "\xE0\xA0\x80"},
      {L"\u20ac", "\xE2\x82\xAC"},
      {std::wstring(1, wchar_t(0xFFFF)), "\xEF\xBF\xBF"},
      {std::wstring(1, wchar_t(0x10000)), "\xF0\x90\x80\x80"},
      {std::wstring(1, wchar_t(0x1F600)), "\xF0\x9F\x98\x80"},
      {L"a\u00e9\u20ac", "a\xC3\xA9\xE2\x82\xAC"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::Utf8(c.in), c.out);
}

TEST(SystemText, PrettyNameFromOsRelease) {
  struct Case { const char* text; const char* pretty; };
  const Case cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME=Arch Linux\n", "Arch Linux"},             // no quotes: unchanged
      {"PRETTY_NAME=\"A\"\nPRETTY_NAME=\"B\"\n", "B"},         // the last line wins
      {"PRETTY_NAME=\"\"\n", ""},
      {"PRETTY_NAME=\"\n", "\""},                             // one character: kept
      {"NAME=x\n", ""},
      {"XPRETTY_NAME=\"no\"\n", ""},
      {"PRETTY_NAME=\"Last line without newline\"", "Last line without newline"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::sysinfo::PrettyName(c.text), c.pretty) << c.text;
}

TEST(SystemText, OsDescriptionAndBrand) {
  EXPECT_EQ(app::sysinfo::OsDescription("Debian GNU/Linux 12 (bookworm)", "Linux", "6.1.0-18"),
            "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18");
  EXPECT_EQ(app::sysinfo::OsDescription("", "Linux", "6.1.0"), "Linux 6.1.0");
  EXPECT_EQ(app::sysinfo::OsDescription("Debian", nullptr, nullptr), "Debian");
  EXPECT_EQ(app::sysinfo::OsDescription("", nullptr, nullptr), "unknown");

  char raw[48] = "   Some CPU @ 3.00GHz  ";
  EXPECT_EQ(app::sysinfo::TrimBrand(raw, sizeof(raw)), "Some CPU @ 3.00GHz");
  char full[48];
  std::fill(std::begin(full), std::end(full), 'x');  // no NUL inside the 48 bytes
  EXPECT_EQ(app::sysinfo::TrimBrand(full, sizeof(full)), std::string(48, 'x'));
  char blank[48] = "    ";
  EXPECT_EQ(app::sysinfo::TrimBrand(blank, sizeof(blank)), "");
  EXPECT_FALSE(app::sysinfo::CpuBrand().empty());
}

}  // namespace
