// The event loop's translation, one table of injected SDL events: what each leaves in the input
// layer, which Windows messages reach the overlay's hook, what the shell itself does (its keys,
// the focus flag, the desktop size, the requests of other threads) and when the program ends.
// The rows run in order over one window on an X display of the test's own: the wheel and
// motion residuals live as long as the process, as they do in the game.
#include "runtime/shell/window/game_events.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/app/settings.h"
#include "core/input/input.h"
#include "runtime/shell/title/titleinfo.h"
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/shell_state.h"
#include "runtime/system/boot/boot_exit.h"
#include "runtime/vulkan/capture/vulkan_capture.h"
#include "title/guest_code.h"

namespace {

namespace shell = app::shell;

// What the overlay's hook received.
struct Message {
  unsigned msg = 0;
  unsigned long wparam = 0;
  long lparam = 0;
  bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m) {
  return out << std::hex << "{" << m.msg << ", " << m.wparam << ", " << m.lparam << "}"
             << std::dec;
}

std::vector<Message> g_messages;
bool g_consume = false;  // the hook consumes key-downs, as the overlay does while it is open
void* g_hook_window = nullptr;

bool g_consume_wheel = false;  // the hook takes wheel messages
std::vector<int> g_menu_wheel;  // units that reached the game's menus

bool RecordMessage(void* window, unsigned msg, unsigned long wparam, long lparam, long*) {
  g_messages.push_back({msg, wparam, lparam});
  g_hook_window = window;
  return (g_consume && msg == 0x100) || (g_consume_wheel && msg == 0x20A);
}

// Shutdown does not return; here it leaves Handle by throwing, so the table can go on.
struct Ended {
  int status;
};

int g_profile_dumps = 0;
int g_profile_marks = 0;

}  // namespace

// The title record and the converted code's profiler, as the table sees them.
namespace app {
const TitleInfo kGame = [] {
  TitleInfo t;
  t.title = L"Bracken Port";
  t.caption = L"Bracken Port";
  t.message = &RecordMessage;
  return t;
}();
}  // namespace app

void x86_profile_dump() { ++g_profile_dumps; }
void x86_profile_mark() { ++g_profile_marks; }

namespace kernel {
void Shutdown(int status) { throw Ended{status}; }
}  // namespace kernel

// The game's menus take the wheel units the overlay leaves.
namespace menus {
void Wheel(int units) { g_menu_wheel.push_back(units); }
}  // namespace menus

// The sound layer's state dump that the thread dump (F3) ends with; the sound layer is not linked.
namespace audiohle {
void LogState() {}
}  // namespace audiohle

// The renderer's capture and record-dump requests (F3, F4); the renderer is not linked, so the
// table reads the flags here.
namespace gpu {
std::atomic<bool> g_capture{false};
std::atomic<bool> g_record_dump{false};
}  // namespace gpu

namespace {

constexpr SDL_KeyboardID kKeyboard = 11;
constexpr SDL_MouseID kMouse = 12;
constexpr SDL_MouseID kOtherMouse = 13;
constexpr unsigned kKeyMsg = 0x100;
constexpr long kRepeat = 0x40000000;
constexpr unsigned long kNotch = 120ul << 16;

SDL_Window* g_window = nullptr;

// The shell's own effects that a row may cause.
struct Effects {
  bool capture = false;      // F3: frame capture asked for (and the threads dumped)
  bool record_dump = false;  // F4
  int profile_dumps = 0;     // F5
  int profile_marks = 0;     // F6
  int applies = 0;           // display-mode requests posted (F11, Alt+Return)
  bool operator==(const Effects&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Effects& e) {
  return out << "capture " << e.capture << ", record " << e.record_dump << ", dumps "
             << e.profile_dumps << ", marks " << e.profile_marks << ", applies " << e.applies;
}

struct Row {
  const char* what;
  std::vector<SDL_Event> events;
  std::vector<Message> messages;
  std::vector<int> held;  // virtual keys held afterwards, by any keyboard or mouse
  Effects effects;
  std::vector<int> ended;  // statuses the program ended with
  std::function<void()> before;
  std::function<void()> check;
};

SDL_WindowID WindowId() { return SDL_GetWindowID(g_window); }

SDL_Event Key(SDL_Scancode scancode, bool down, bool repeat = false, SDL_Keymod mod = 0,
              SDL_KeyboardID which = kKeyboard) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.windowID = WindowId();
  e.key.which = which;
  e.key.scancode = scancode;
  e.key.mod = mod;
  e.key.down = down;
  e.key.repeat = repeat;
  return e;
}
SDL_Event Down(SDL_Scancode scancode, SDL_Keymod mod = 0) {
  return Key(scancode, true, false, mod);
}
SDL_Event Repeat(SDL_Scancode scancode) { return Key(scancode, true, true); }
SDL_Event Up(SDL_Scancode scancode) { return Key(scancode, false); }

SDL_Event Button(SDL_MouseID which, uint8_t button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
  e.button.windowID = WindowId();
  e.button.which = which;
  e.button.button = button;
  e.button.down = down;
  e.button.clicks = 1;
  return e;
}

SDL_Event Motion(SDL_MouseID which, float xrel, float yrel) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_MOTION;
  e.motion.windowID = WindowId();
  e.motion.which = which;
  e.motion.x = 10;
  e.motion.y = 10;
  e.motion.xrel = xrel;
  e.motion.yrel = yrel;
  return e;
}

SDL_Event Wheel(float y, bool flipped = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_WHEEL;
  e.wheel.windowID = WindowId();
  e.wheel.which = kMouse;
  e.wheel.y = y;
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}

SDL_Event Window(SDL_EventType type) {
  SDL_Event e{};
  e.type = type;
  e.window.windowID = WindowId();
  return e;
}

SDL_Event Display(SDL_EventType type) {
  SDL_Event e{};
  e.type = type;
  e.display.displayID = SDL_GetDisplayForWindow(g_window);
  return e;
}

SDL_Event Device(SDL_EventType type, uint32_t which) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_EVENT_KEYBOARD_ADDED || type == SDL_EVENT_KEYBOARD_REMOVED)
    e.kdevice.which = which;
  else
    e.mdevice.which = which;
  return e;
}

SDL_Event User(int32_t code, void* data1, uint32_t type = 0) {
  SDL_Event e{};
  e.type = type != 0 ? type : shell::g_user.load();
  e.user.code = code;
  e.user.data1 = data1;
  return e;
}

SDL_Event Quit() {
  SDL_Event e{};
  e.type = SDL_EVENT_QUIT;
  return e;
}

void* Word(uintptr_t value) { return reinterpret_cast<void*>(value); }

std::vector<int> HeldKeys() {
  std::vector<int> held;
  for (int vk = 1; vk < 256; ++vk)
    if (input::Held(vk)) held.push_back(vk);
  return held;
}

// Takes the shell's requests out of the queue; returns how many asked to apply the display.
int TakeApplies() {
  const uint32_t type = shell::g_user.load();
  int applies = 0;
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, type, type) == 1)
    if (e.user.code == shell::kApplyDisplay) ++applies;
  return applies;
}

// The X server's own word on the screen size (xwininfo), packed as the shell keeps it.
uint64_t ScreenFromX() {
  std::string out;
  if (FILE* pipe = popen("xwininfo -root", "r")) {
    char line[256];
    while (fgets(line, sizeof(line), pipe) != nullptr) out += line;
    pclose(pipe);
  }
  unsigned width = 0, height = 0;
  if (const auto at = out.find("Width:"); at != std::string::npos)
    std::sscanf(out.c_str() + at, "Width: %u", &width);
  if (const auto at = out.find("Height:"); at != std::string::npos)
    std::sscanf(out.c_str() + at, "Height: %u", &height);
  return uint64_t{width} << 32 | height;
}

void RunRow(const Row& row) {
  SCOPED_TRACE(row.what);
  g_messages.clear();
  g_hook_window = nullptr;
  gpu::g_capture = false;
  gpu::g_record_dump = false;
  g_profile_dumps = 0;
  g_profile_marks = 0;
  g_consume_wheel = false;
  g_menu_wheel.clear();
  if (row.before) row.before();
  std::vector<int> ended;
  for (const SDL_Event& event : row.events) {
    try {
      shell::Handle(event);
    } catch (const Ended& end) {
      ended.push_back(end.status);
    }
  }
  EXPECT_EQ(g_messages, row.messages);
  if (!g_messages.empty()) {
    EXPECT_EQ(g_hook_window, g_window);
  }
  EXPECT_EQ(HeldKeys(), row.held);
  const Effects effects{gpu::g_capture.load(), gpu::g_record_dump.load(), g_profile_dumps,
                        g_profile_marks, TakeApplies()};
  EXPECT_EQ(effects, row.effects);
  EXPECT_EQ(ended, row.ended);
  if (row.check) row.check();
  g_consume = false;
}

class GameEvents : public ::testing::Test {
 protected:
  // SDL stays initialised, as in the game: quitting it unloads the X libraries, and the leak
  // checker can then no longer tell their leftovers from ours.
  static void SetUpTestSuite() {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    shell::g_user = SDL_RegisterEvents(1);
    g_window = SDL_CreateWindow("game events test", 640, 480,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    ASSERT_NE(g_window, nullptr) << SDL_GetError();
    shell::g_window = g_window;
    ImGui::CreateContext(nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL3_InitForVulkan(g_window);
    app::Settings settings;
    settings.players[0].keyboard = true;
    settings.players[0].mouse = true;
    settings.display_mode = 1;
    app::SetForTest(settings);
  }
};

bool HasDevice(input::Kind kind) { return input::Has(0, kind); }

TEST_F(GameEvents, TranslatesEachEvent) {
  const uint64_t screen = ScreenFromX();
  ASSERT_NE(screen, 0u) << "xwininfo gave no screen size";
  const auto no_desktop = [] { shell::g_desktop = 0; };
  const auto desktop_is_screen = [screen] { EXPECT_EQ(shell::g_desktop.load(), screen); };
  const auto desktop_unknown = [] { EXPECT_EQ(shell::g_desktop.load(), 0u); };
  const auto display_mode_is = [](int mode) {
    return [mode] { EXPECT_EQ(app::Get().display_mode, mode); };
  };
  // The settings' display mode flips between windowed and full screen, nothing applied yet.
  const auto switch_mode = [] {
    app::ToggleWindowed();
    TakeApplies();
  };
  std::string* title = new std::string("renamed by a request");  // the request owns it

  const Row rows[] = {
      // Devices come and go; what a removed device held is let go.
      {.what = "a keyboard arrives",
       .events = {Device(SDL_EVENT_KEYBOARD_ADDED, kKeyboard)},
       .check = [] { EXPECT_TRUE(HasDevice(input::kKeyboard)); }},
      {.what = "a mouse arrives",
       .events = {Device(SDL_EVENT_MOUSE_ADDED, kMouse)},
       .check = [] { EXPECT_TRUE(HasDevice(input::kMouse)); }},
      {.what = "a keyboard leaves while it holds a key",
       .events = {Down(SDL_SCANCODE_W), Device(SDL_EVENT_KEYBOARD_REMOVED, kKeyboard)},
       .messages = {{kKeyMsg, 'W', 0}},
       .check = [] { EXPECT_FALSE(HasDevice(input::kKeyboard)); }},
      {.what = "a mouse leaves while it holds a button",
       .events = {Button(kMouse, 1, true), Device(SDL_EVENT_MOUSE_REMOVED, kMouse)},
       .check = [] { EXPECT_FALSE(HasDevice(input::kMouse)); }},
      {.what = "both come back",
       .events = {Device(SDL_EVENT_KEYBOARD_ADDED, kKeyboard),
                  Device(SDL_EVENT_MOUSE_ADDED, kMouse)},
       .check = [] {
         EXPECT_TRUE(HasDevice(input::kKeyboard));
         EXPECT_TRUE(HasDevice(input::kMouse));
       }},

      // Window moves and resizes.
      {.what = "the window moves",
       .events = {Window(SDL_EVENT_WINDOW_MOVED)},
       .messages = {{3, 0, 0}},
       .before = no_desktop,
       .check = desktop_is_screen},
      {.what = "the window changes display",
       .events = {Window(SDL_EVENT_WINDOW_DISPLAY_CHANGED)},
       .messages = {{3, 0, 0}},
       .before = no_desktop,
       .check = desktop_is_screen},
      {.what = "the window is resized",
       .events = {Window(SDL_EVENT_WINDOW_RESIZED), Window(SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED)},
       .messages = {{5, 0, 0}, {5, 0, 0}},
       .before = no_desktop,
       .check = desktop_unknown},
      {.what = "the desktop mode changes",
       .events = {Display(SDL_EVENT_DISPLAY_DESKTOP_MODE_CHANGED)},
       .before = no_desktop,
       .check = desktop_is_screen},
      {.what = "the display's mode changes",
       .events = {Display(SDL_EVENT_DISPLAY_CURRENT_MODE_CHANGED)},
       .before = no_desktop,
       .check = desktop_is_screen},

      // Keys: down, repeat and up; keys without a virtual key reach no one.
      {.what = "a key goes down",
       .events = {Down(SDL_SCANCODE_W)},
       .messages = {{kKeyMsg, 'W', 0}},
       .held = {'W'}},
      {.what = "the key repeats",
       .events = {Repeat(SDL_SCANCODE_W)},
       .messages = {{kKeyMsg, 'W', kRepeat}},
       .held = {'W'}},
      {.what = "the key comes up",
       .events = {Up(SDL_SCANCODE_W)}},
      {.what = "left shift and the numeric pad's 7",
       .events = {Down(SDL_SCANCODE_LSHIFT), Down(SDL_SCANCODE_KP_7)},
       .messages = {{kKeyMsg, 0xA0, 0}, {kKeyMsg, 0x67, 0}},
       .held = {0x67, 0xA0}},
      {.what = "and up again",
       .events = {Up(SDL_SCANCODE_LSHIFT), Up(SDL_SCANCODE_KP_7)}},
      {.what = "keys without a virtual key",
       .events = {Down(SDL_SCANCODE_F13), Down(SDL_SCANCODE_UNKNOWN),
                  Down(static_cast<SDL_Scancode>(600)), Repeat(SDL_SCANCODE_LGUI),
                  Up(SDL_SCANCODE_F13), Up(static_cast<SDL_Scancode>(600))}},

      // Focus.
      {.what = "focus lost with a key and a button held",
       .events = {Down(SDL_SCANCODE_D), Button(kMouse, 3, true),
                  Window(SDL_EVENT_WINDOW_FOCUS_LOST)},
       .messages = {{kKeyMsg, 'D', 0}, {6, 0, 0}},
       .check = [] { EXPECT_TRUE(app::Background()); }},
      {.what = "the key's release after the focus came back is harmless",
       .events = {Window(SDL_EVENT_WINDOW_FOCUS_GAINED), Up(SDL_SCANCODE_D)},
       .messages = {{6, 1, 0}},
       .check = [] { EXPECT_FALSE(app::Background()); }},

      // The shell's own keys, down and up.
      {.what = "F3 dumps the threads",
       .events = {Down(SDL_SCANCODE_F3), Repeat(SDL_SCANCODE_F3)},
       .messages = {{kKeyMsg, 0x72, 0}, {kKeyMsg, 0x72, kRepeat}},
       .held = {0x72},
       .effects = {.capture = true}},
      {.what = "F3 repeated alone dumps again",
       .events = {Repeat(SDL_SCANCODE_F3), Up(SDL_SCANCODE_F3)},
       .messages = {{kKeyMsg, 0x72, kRepeat}},
       .effects = {.capture = true}},
      {.what = "F4 records once",
       .events = {Down(SDL_SCANCODE_F4), Up(SDL_SCANCODE_F4)},
       .messages = {{kKeyMsg, 0x73, 0}},
       .effects = {.record_dump = true}},
      {.what = "F4 repeated does not",
       .events = {Repeat(SDL_SCANCODE_F4), Up(SDL_SCANCODE_F4)},
       .messages = {{kKeyMsg, 0x73, kRepeat}}},
      {.what = "F5 and F6 reach the profiler, not on repeats",
       .events = {Down(SDL_SCANCODE_F5), Repeat(SDL_SCANCODE_F5), Down(SDL_SCANCODE_F6),
                  Repeat(SDL_SCANCODE_F6), Up(SDL_SCANCODE_F5), Up(SDL_SCANCODE_F6)},
       .messages = {{kKeyMsg, 0x74, 0}, {kKeyMsg, 0x74, kRepeat}, {kKeyMsg, 0x75, 0},
                    {kKeyMsg, 0x75, kRepeat}},
       .effects = {.profile_dumps = 1, .profile_marks = 1}},
      {.what = "F7 to F10 are the game's",
       .events = {Down(SDL_SCANCODE_F7), Down(SDL_SCANCODE_F10), Up(SDL_SCANCODE_F7),
                  Up(SDL_SCANCODE_F10)},
       .messages = {{kKeyMsg, 0x76, 0}, {kKeyMsg, 0x79, 0}}},
      {.what = "F11 makes the game windowed",
       .events = {Down(SDL_SCANCODE_F11), Repeat(SDL_SCANCODE_F11), Up(SDL_SCANCODE_F11)},
       .messages = {{kKeyMsg, 0x7A, 0}, {kKeyMsg, 0x7A, kRepeat}},
       .effects = {.applies = 1},
       .check = display_mode_is(2)},
      {.what = "Alt+Return makes it full screen again",
       .events = {Down(SDL_SCANCODE_RETURN, SDL_KMOD_RALT), Up(SDL_SCANCODE_RETURN)},
       .messages = {{kKeyMsg, 0x0D, 0}},
       .effects = {.applies = 1},
       .check = display_mode_is(1)},
      {.what = "Return alone, or Alt+Return repeated, does nothing",
       .events = {Down(SDL_SCANCODE_RETURN), Key(SDL_SCANCODE_RETURN, true, true, SDL_KMOD_LALT),
                  Up(SDL_SCANCODE_RETURN)},
       .messages = {{kKeyMsg, 0x0D, 0}, {kKeyMsg, 0x0D, kRepeat}},
       .check = display_mode_is(1)},

      // Keys the hook consumes still count as held, but the shell does not act on them.
      {.what = "the hook consumes F3, F4, F11 and Alt+Return",
       .events = {Down(SDL_SCANCODE_F3), Down(SDL_SCANCODE_F4), Down(SDL_SCANCODE_F11),
                  Down(SDL_SCANCODE_RETURN, SDL_KMOD_LALT)},
       .messages = {{kKeyMsg, 0x72, 0}, {kKeyMsg, 0x73, 0}, {kKeyMsg, 0x7A, 0},
                    {kKeyMsg, 0x0D, 0}},
       .held = {0x0D, 0x72, 0x73, 0x7A},
       .before = [] { g_consume = true; },
       .check = display_mode_is(1)},
      {.what = "their releases reach the input layer",
       .events = {Up(SDL_SCANCODE_F3), Up(SDL_SCANCODE_F4), Up(SDL_SCANCODE_F11),
                  Up(SDL_SCANCODE_RETURN)},
       .before = [] { g_consume = true; }},

      // Mouse buttons; touch and pen are not mice.
      {.what = "every mouse button",
       .events = {Button(kMouse, 1, true), Button(kMouse, 2, true), Button(kMouse, 3, true),
                  Button(kMouse, 4, true), Button(kMouse, 5, true), Button(kMouse, 6, true)},
       .held = {1, 2, 4, 5, 6}},
      {.what = "released",
       .events = {Button(kMouse, 1, false), Button(kMouse, 2, false), Button(kMouse, 3, false),
                  Button(kMouse, 4, false), Button(kMouse, 5, false)}},
      {.what = "touch and pen presses",
       .events = {Button(SDL_TOUCH_MOUSEID, 1, true), Button(SDL_PEN_MOUSEID, 1, true),
                  Button(SDL_PEN_MOUSEID, 3, true)}},

      // The wheel in whole notches.
      {.what = "one notch",
       .events = {Wheel(1.0f)},
       .messages = {{0x20A, kNotch, 0}},
       .check = [] { EXPECT_EQ(g_menu_wheel, std::vector<int>{120}); }},
      {.what = "a notch the hook takes does not reach the menus",
       .events = {Wheel(1.0f)},
       .messages = {{0x20A, kNotch, 0}},
       .before = [] { g_consume_wheel = true; },
       .check = [] { EXPECT_TRUE(g_menu_wheel.empty()); }},
      {.what = "two half notches",
       .events = {Wheel(0.5f), Wheel(0.5f)},
       .messages = {{0x20A, kNotch, 0}}},
      {.what = "a flipped notch, then three at once",
       .events = {Wheel(1.0f, true), Wheel(3.0f)},
       .messages = {{0x20A, 0xFF880000ul, 0}, {0x20A, 3 * kNotch, 0}},
       .check = [] { EXPECT_EQ(g_menu_wheel, (std::vector<int>{-120, 360})); }},

      // Relative motion, only while the mouse is held, per mouse, in whole steps.
      {.what = "motion while the mouse is free",
       .events = {Motion(kMouse, 5.0f, 5.0f)}},
      {.what = "a request holds the mouse",
       .events = {User(shell::kHoldMouse, Word(1))},
       .check = [] { EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(g_window)); }},
      {.what = "fractions gather",
       .events = {Motion(kMouse, 0.25f, 0.0f), Motion(kMouse, 0.5f, -1.5f),
                  Motion(kMouse, 0.5f, -0.5f), Motion(kMouse, 0.75f, 0.0f)},
       .messages = {{0x803F, 0xFFFFFFFF00000000ul, long{kMouse}},
                    {0x803F, 1ul | 0xFFFFFFFF00000000ul, long{kMouse}},
                    {0x803F, 1, long{kMouse}}}},
      {.what = "each mouse keeps its own fractions",
       .events = {Motion(kMouse, 0.5f, 0.0f), Motion(kOtherMouse, 0.5f, 0.0f),
                  Motion(kOtherMouse, -2.0f, 3.0f), Motion(kMouse, 0.5f, 0.0f)},
       .messages = {{0x803F, 0xFFFFFFFFul | 3ul << 32, long{kOtherMouse}},
                    {0x803F, 1, long{kMouse}}}},
      {.what = "touch and pen motion",
       .events = {Motion(SDL_TOUCH_MOUSEID, 7.0f, 7.0f), Motion(SDL_PEN_MOUSEID, 7.0f, 7.0f)}},
      {.what = "a request lets the mouse go",
       .events = {User(shell::kHoldMouse, nullptr), Motion(kMouse, 5.0f, 5.0f)},
       .check = [] { EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(g_window)); }},

      // The shell's user event, by code.
      {.what = "a posted message",
       .events = {User(shell::kPostMessage, Word(0x401))},
       .messages = {{0x401, 0, 0}}},
      {.what = "an unknown code, and another event type with the code of a message",
       .events = {User(99, Word(0x401)),
                  User(shell::kPostMessage, Word(0x401), SDL_EVENT_USER + 100)}},
      {.what = "a title request",
       .events = {User(shell::kSetTitle, title)},
       .check = [] { EXPECT_STREQ(SDL_GetWindowTitle(g_window), "renamed by a request"); }},
      {.what = "apply full screen",
       .events = {User(shell::kApplyDisplay, nullptr)},
       .check = [] { EXPECT_NE(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN, 0u); }},
      {.what = "apply windowed",
       .events = {User(shell::kApplyDisplay, nullptr)},
       .before = switch_mode,
       .check = [] { EXPECT_EQ(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN, 0u); }},
      {.what = "open the window without applying",
       .events = {User(shell::kOpenWindow, nullptr)},
       .before = switch_mode,
       .check = [] {
         EXPECT_EQ(SDL_GetWindowFlags(g_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN),
                   0u);
       }},

      // The end.
      {.what = "quit", .events = {Quit()}, .ended = {0}},
      {.what = "the window's close button",
       .events = {Window(SDL_EVENT_WINDOW_CLOSE_REQUESTED)},
       .ended = {0}},
  };
  for (const Row& row : rows) RunRow(row);
}

}  // namespace
