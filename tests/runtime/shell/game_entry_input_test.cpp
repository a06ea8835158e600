// The input layer as the event loop feeds it: devices are tracked, keys and mouse buttons of
// the port's player become pad input through the title's pad hook, bindings come from the
// settings, and focus loss lets everything go.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/app/settings.h"
#include "core/input/gamepad.h"
#include "core/input/input.h"
#include "core/input/key_names.h"
#include "core/input/keyboard.h"
#include "tests/tools/make_xiso_fixture.h"

namespace {

constexpr uint32_t kKeyboard = 11;
constexpr uint32_t kMouse = 12;

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::Settings s;
    s.players[0].keyboard = true;  // the launcher's defaults: player 1 plays with both
    s.players[0].mouse = true;
    app::SetForTest(s);
    keyboard::Load(nullptr);
    input::SetHooks(&keyboard::Pad, &gamepad::Rumble);
    input::AddDevice(input::kKeyboard, kKeyboard, "test keyboard");
    input::AddDevice(input::kMouse, kMouse, "test mouse");
    input::ReleaseAll();
  }
  void TearDown() override {
    input::RemoveDevice(input::kKeyboard, kKeyboard);
    input::RemoveDevice(input::kMouse, kMouse);
  }
  input::Pad Poll(int port) {
    input::Pad pad;
    input::Poll(port, pad);
    return pad;
  }
};

TEST_F(InputTest, PortsOfKeyboardPlayersAreConnected) {
  EXPECT_TRUE(Poll(0).connected);
  EXPECT_FALSE(Poll(1).connected);
  EXPECT_TRUE(input::Has(0, input::kKeyboard));
  EXPECT_TRUE(input::Has(0, input::kMouse));
  EXPECT_FALSE(input::Has(1, input::kMouse));
  EXPECT_FALSE(input::Has(0, input::kGamepad));
  input::RemoveDevice(input::kKeyboard, kKeyboard);
  input::RemoveDevice(input::kMouse, kMouse);
  EXPECT_FALSE(Poll(0).connected);
  input::Pad pad;
  pad.connected = true;
  EXPECT_FALSE(input::Poll(7, pad));
  EXPECT_FALSE(pad.connected);
}

TEST_F(InputTest, DefaultBindingsFillThePad) {
  input::Key(kKeyboard, 'W', true);
  input::Key(kKeyboard, 0x20, true);   // Space: A
  input::Key(kKeyboard, 0xA2, true);   // Left Ctrl: right trigger
  input::Key(kKeyboard, '2', true);    // D-pad right
  input::Button(kMouse, 2, true);      // Mouse 2: B
  input::Pad pad = Poll(0);
  EXPECT_EQ(pad.ly, 32767);
  EXPECT_EQ(pad.analog[input::kA], 255);
  EXPECT_EQ(pad.analog[input::kB], 255);
  EXPECT_EQ(pad.analog[input::kRightTrigger], 255);
  EXPECT_EQ(pad.buttons, input::kDpadRight);
  EXPECT_EQ(Poll(1).analog[input::kA], 0);  // player 2 does not use the keyboard

  input::Key(kKeyboard, 'W', false);
  EXPECT_EQ(Poll(0).ly, 0);
  input::ReleaseAll();  // the window lost the focus
  pad = Poll(0);
  EXPECT_EQ(pad.analog[input::kA], 0);
  EXPECT_EQ(pad.analog[input::kB], 0);
  EXPECT_EQ(pad.buttons, 0);
}

TEST_F(InputTest, KeysOfARemovedKeyboardAreLetGo) {
  input::Key(kKeyboard, 'S', true);
  EXPECT_EQ(Poll(0).ly, -32768);
  input::RemoveDevice(input::kKeyboard, kKeyboard);
  EXPECT_FALSE(input::Held('S'));
}

TEST_F(InputTest, PresencePollsLeaveThePadAlone) {
  input::Key(kKeyboard, 'D', true);
  input::t_presence = true;
  const input::Pad pad = Poll(0);
  input::t_presence = false;
  EXPECT_TRUE(pad.connected);
  EXPECT_EQ(pad.lx, 0);
  EXPECT_EQ(Poll(0).lx, 32767);
}

TEST_F(InputTest, BindingsComeFromTheSettings) {
  xiso_test::TempDir dir;
  xiso_test::WriteFile(dir / "portable.txt", std::vector<uint8_t>{});
  std::ofstream(dir / "settings.toml") << "[player1.keys]\n"
                                          "a = [\"J\", \"Mouse 5\"]\n"
                                          "b = \"none\"\n"
                                          "[player2]\n"
                                          "keyboard = \"all\"\n";
  app::SetExeDirForTest(dir.path());
  app::LoadRequest request;
  request.load_settings = &keyboard::Load;
  ASSERT_TRUE(app::Load(request));
  app::SetExeDirForTest({});

  EXPECT_EQ(keyboard::BoundKeys(0, 0, 12), (std::vector<int>{'J', 6}));
  EXPECT_TRUE(keyboard::BoundKeys(0, 0, 13).empty());
  EXPECT_EQ(keyboard::BoundKeys(0, 1, 12), (std::vector<int>{'J', 6}));  // multiplayer falls back
  input::Key(kKeyboard, 0x20, true);
  EXPECT_EQ(Poll(0).analog[input::kA], 0);  // Space is no longer A for player 1
  EXPECT_EQ(Poll(1).analog[input::kA], 255);  // but still is for player 2's defaults
  input::Button(kMouse, 6, true);
  EXPECT_EQ(Poll(0).analog[input::kA], 255);
  EXPECT_EQ(Poll(1).analog[input::kA], 255);
  input::Button(kMouse, 6, false);
  input::Key(kKeyboard, 0x20, false);
  input::Key(kKeyboard, 'J', true);
  EXPECT_EQ(Poll(0).analog[input::kA], 255);
}

TEST(InputKeyNames, LauncherNamesMapToVirtualKeys) {
  const std::pair<const char*, int> cases[] = {
      {"W", 'W'},           {"0", '0'},          {"F2", 0x71},       {"F9", 0x78},
      {"F10", 0x79},        {"F12", 0x7B},       {"Space", 0x20},    {"Enter", 0x0D},
      {"Left Ctrl", 0xA2},  {"Right Alt", 0xA5}, {"Page Down", 0x22}, {"Numpad 7", 0x67},
      {"Numpad *", 0x6A},   {"Numpad .", 0x6E},  {"`", 0xC0},        {"\\", 0xDC},
      {"Mouse 1", 1},       {"Mouse 2", 2},      {"Mouse 3", 4},     {"Mouse 5", 6},
      {"F1", 0},            {"Escape", 0},       {"", 0},            {"w", 0},
      {"Numpad", 0},        {"Mouse 6", 0},
  };
  for (const auto& [name, vk] : cases) EXPECT_EQ(input::VkOfName(name), vk) << name;
}

TEST(InputRumble, FollowsThePlayersVibrationSetting) {
  app::Settings s;
  s.players[0].vibration_percent = 50;
  s.players[1].vibration = false;
  app::SetForTest(s);
  unsigned short left = 40000, right = 1000;
  gamepad::Rumble(0, left, right);
  EXPECT_EQ(left, 20000);
  EXPECT_EQ(right, 500);
  left = right = 65535;
  gamepad::Rumble(1, left, right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  left = 65535;
  gamepad::Rumble(2, left, right);
  EXPECT_EQ(left, 65535);
  app::SetForTest(app::Settings{});
}

}  // namespace
