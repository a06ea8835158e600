// The pure rules of the game program's start-up and event loop: the command line, the names
// that depend on the instance, the shell's own keys, and the wheel and motion arithmetic.
#include "runtime/shell/input/game_input_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace app::entry {
namespace {

Arguments Parse(std::vector<const char*> words) {
  words.insert(words.begin(), "Game");
  return ParseArguments(static_cast<int>(words.size()), words.data());
}

TEST(GameEntryArguments, ValuesAreClampedAndLaterOnesWin) {
  struct Case {
    std::vector<const char*> words;
    int instance;
    int port;
    const char* join;
    bool relaunched;
  };
  const Case cases[] = {
      {{}, 0, 0, "", false},
      {{"--instance", "12"}, 8, 0, "", false},
      {{"--instance", "-3"}, 0, 0, "", false},
      {{"--instance", "abc"}, 0, 0, "", false},
      {{"--instance", "3x"}, 3, 0, "", false},
      {{"--instance", "99999999999999999999"}, 8, 0, "", false},
      {{"--instance"}, 0, 0, "", false},  // no value: ignored
      {{"--port", "70000"}, 0, 65535, "", false},
      {{"--port", "-1"}, 0, 0, "", false},
      {{"--port", "3074"}, 0, 3074, "", false},
      {{"--join", "10.0.0.2:3074"}, 0, 0, "10.0.0.2:3074", false},
      {{"--join"}, 0, 0, "", false},
      {{"--relaunched"}, 0, 0, "", true},
      {{"--instance", "2", "--instance", "5"}, 5, 0, "", false},
      {{"stray", "--instance", "1", "--bogus", "--port", "9"}, 1, 9, "", false},
      // The value of an option is consumed even when it looks like an option itself.
      {{"--join", "--relaunched"}, 0, 0, "--relaunched", false},
      {{"--port", "1", "--relaunched", "--join", "h"}, 0, 1, "h", true},
  };
  for (const Case& c : cases) {
    const Arguments a = Parse(c.words);
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
    EXPECT_EQ(a.instance, c.instance);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(a.join, c.join);
    EXPECT_EQ(a.relaunched, c.relaunched);
  }
}

TEST(GameEntryNames, DependOnTheInstance) {
  struct Case {
    int instance;
    const char* log;
    const wchar_t* title;
    const char* data;
  };
  const Case cases[] = {
      {0, "game", L"Bracken Port", "hdd"},
      {1, "game", L"Bracken Port [1]", "hdd"},
      {2, "game-2", L"Bracken Port [2]", "hdd2"},
      {8, "game-8", L"Bracken Port [8]", "hdd8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogName("game", c.instance), c.log);
    EXPECT_EQ(WindowTitle(L"Bracken Port", c.instance), c.title);
    EXPECT_EQ(DataFolderName(c.instance), c.data);
  }
}

TEST(GameEntryShellKeys, RepeatsOnlyDumpThreadsAgain) {
  struct Case {
    int vk;
    bool repeat;
    bool alt;
    ShellKey key;
  };
  const Case cases[] = {
      {0x72, false, false, ShellKey::kDumpThreads},
      {0x72, true, false, ShellKey::kDumpThreads},
      {0x73, false, false, ShellKey::kRecordDump},
      {0x73, true, false, ShellKey::kNone},
      {0x74, false, false, ShellKey::kProfileDump},
      {0x74, true, false, ShellKey::kNone},
      {0x75, false, false, ShellKey::kProfileMark},
      {0x75, true, false, ShellKey::kNone},
      {0x7A, false, false, ShellKey::kToggleWindowed},
      {0x7A, true, false, ShellKey::kNone},
      {0x0D, false, true, ShellKey::kToggleWindowed},
      {0x0D, true, true, ShellKey::kNone},
      {0x0D, false, false, ShellKey::kNone},
      {0x76, false, false, ShellKey::kNone},  // F7 to F10 do nothing
      {0x79, false, false, ShellKey::kNone},
      {0x70, false, true, ShellKey::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(ShellKeyFor(c.vk, c.repeat, c.alt), c.key);
  }
}

TEST(GameEntryWheel, WholeNotchesOnlyWithTheFractionKept) {
  Wheel wheel;
  EXPECT_EQ(wheel.Add(1.0f, false), 120);
  EXPECT_EQ(WheelWParam(120), 120ul << 16);
  EXPECT_EQ(wheel.Add(0.5f, false), 0);  // half a notch waits
  EXPECT_EQ(wheel.Add(0.5f, false), 120);
  EXPECT_FLOAT_EQ(wheel.rest(), 0.0f);
  EXPECT_EQ(wheel.Add(1.0f, true), -120);  // a flipped wheel reverses the sign
  EXPECT_EQ(WheelWParam(-120), 0xFF880000ul);
  EXPECT_EQ(wheel.Add(2.25f, false), 240);
  EXPECT_FLOAT_EQ(wheel.rest(), 0.25f);
  EXPECT_EQ(wheel.Add(-0.5f, false), 0);  // 0.25 - 0.5 = -0.25: no whole notch either way
  EXPECT_FLOAT_EQ(wheel.rest(), -0.25f);
  EXPECT_EQ(wheel.Add(-0.75f, false), -120);
}

TEST(GameEntryWheel, StepsAreClampedToSixteenBitsAndBrokenEventsForgotten) {
  Wheel wheel;
  const int steps = wheel.Add(1000.0f, false);
  EXPECT_EQ(steps, 120000);
  EXPECT_EQ(WheelWParam(steps), 32767ul << 16);
  EXPECT_EQ(WheelWParam(-120000), 0x80000000ul);
  EXPECT_EQ(wheel.Add(std::numeric_limits<float>::quiet_NaN(), false), 0);
  EXPECT_EQ(wheel.Add(std::numeric_limits<float>::infinity(), false), 0);
  EXPECT_EQ(wheel.Add(1.0f, false), 120);  // the residual was not poisoned
}

TEST(GameEntryMotion, FractionsAreKeptPerMouse) {
  Motion motion;
  int dx = 9, dy = 9;
  EXPECT_FALSE(motion.Add(7, 0.4f, 0.0f, dx, dy));
  EXPECT_EQ(dx, 0);
  EXPECT_TRUE(motion.Add(7, 0.7f, 0.0f, dx, dy));
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, 0);
  // The other mouse has its own residual. Values from here on are exact in binary.
  EXPECT_FALSE(motion.Add(8, 0.75f, -0.5f, dx, dy));
  EXPECT_FALSE(motion.Add(9, 0.25f, 0.0f, dx, dy));
  EXPECT_TRUE(motion.Add(9, 0.875f, -2.5f, dx, dy));
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, -2);
  EXPECT_TRUE(motion.Add(8, 0.25f, -0.5f, dx, dy));
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, -1);
  EXPECT_TRUE(motion.Add(9, 0.875f, -0.5f, dx, dy));  // 0.125 + 0.875 and -0.5 - 0.5
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, -1);
  EXPECT_FALSE(motion.Add(10, std::nanf(""), 3.0f, dx, dy));
  EXPECT_EQ(dy, 0);
}

TEST(GameEntryMotion, WParamCarriesBothHalves) {
  EXPECT_EQ(MotionWParam(1, 0), 1ul);
  EXPECT_EQ(MotionWParam(0, 1), 1ul << 32);
  EXPECT_EQ(MotionWParam(-1, -2), 0xFFFFFFFEFFFFFFFFul);
  EXPECT_TRUE(RealMouse(1));
  EXPECT_FALSE(RealMouse(0xFFFFFFFF));
  EXPECT_FALSE(RealMouse(0xFFFFFFFE));
}

}  // namespace
}  // namespace app::entry
