// The shell's window services against a real SDL window on an X display of its own: display mode
// application (checked with xwininfo), keys and buttons held with xdotool, the cursor, requests
// posted to the main thread from other threads, display modes and the message box.
#include "runtime/shell/window/game_main.h"
#include "runtime/shell/window/shell_state.h"

#include "core/app/settings.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdl3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

namespace shell = app::shell;

// The command's output goes through a file, not a pipe: the message box forks a process of its
// own, which would inherit a pipe opened at that moment and hold its end open for as long as the
// box shows, so that the reader never sees the end of the output.
std::string Sh(const std::string& command) {
  char path[] = "/tmp/shell_window_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::string out;
  if (std::system(("( " + command + " ) > " + path).c_str()) != -1) {
    if (FILE* file = std::fopen(path, "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof(buffer), file) != nullptr) out += buffer;
      std::fclose(file);
    }
  }
  unlink(path);
  return out;
}

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class ShellWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    shell::RefreshDesktop();
    shell::g_user = SDL_RegisterEvents(1);
    window_ = SDL_CreateWindow("shell window test", 1280, 720,
                               SDL_WINDOW_VULKAN | SDL_WINDOW_HIGH_PIXEL_DENSITY |
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    shell::g_window = window_;
    shell::RefreshDesktop();
    SDL_ShowWindow(window_);
    Pump([] { return !Sh("xwininfo -id " + Id() + " 2>/dev/null").empty(); });
  }
  // SDL stays initialised, as in the game: quitting it unloads the X libraries, and the leak
  // checker can then no longer tell their leftovers from ours.
  static void TearDownTestSuite() {
    shell::g_window = nullptr;
    SDL_DestroyWindow(window_);
  }

  static std::string Id() {
    const auto id = SDL_GetNumberProperty(SDL_GetWindowProperties(window_),
                                          SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
    return std::to_string(id);
  }

  // Runs the main thread's side of the shell (events, including the shell's requests) until
  // the condition holds; gives up after ten seconds so a fault fails instead of hanging.
  static bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      SDL_Event event;
      while (SDL_PollEvent(&event)) {
        if (event.type == shell::g_user.load()) shell::RunWindowRequest(event.user);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static Geometry XGeometry() {
    std::map<std::string, int> values;
    const std::string text = Sh("xwininfo -id " + Id());
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const size_t first = line.find_first_not_of(' ');
        values[line.substr(first, colon - first)] = std::atoi(line.c_str() + colon + 1);
      }
      start = end + 1;
    }
    return Geometry{values["Absolute upper-left X"], values["Absolute upper-left Y"],
                    values["Width"], values["Height"]};
  }

  static void UseSettings(int display_mode, uint32_t width, uint32_t height) {
    app::Settings settings;
    settings.display_mode = display_mode;
    settings.width = width;
    settings.height = height;
    app::SetForTest(settings);
  }

  // Windowed mode at that size; waits until the X server shows the window at its place (only
  // its size with a window manager, whose frame moves the window by its border).
  static Geometry Windowed(uint32_t width, uint32_t height) {
    UseSettings(2, width, height);
    shell::ApplyNow();
    const Geometry centred{static_cast<int>((1920 - width) / 2),
                           static_cast<int>((1080 - height) / 2), static_cast<int>(width),
                           static_cast<int>(height)};
    Pump([&] {
      const Geometry g = XGeometry();
      return WithWindowManager() ? g.width == centred.width && g.height == centred.height
                                 : g == centred;
    });
    return XGeometry();
  }

  // Set by own_display.py when it runs this program with a window manager: full screen needs
  // one, and the plain display has none.
  static bool WithWindowManager() { return std::getenv("VARROW_TEST_WM") != nullptr; }

  // The X window of the message box with the game's caption, or "" when none shows up.
  // Waits up to ten seconds without touching SDL, so any thread may call it.
  static std::string MessageBoxWindow() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string tree = Sh("xwininfo -root -tree");
      const size_t at = tree.find("\"Bracken Port\":");
      if (at != std::string::npos) {
        const size_t start = tree.rfind("0x", at);
        return tree.substr(start, tree.find(' ', start) - start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  static void MouseTo(int x, int y) {
    Sh("xdotool mousemove --window " + Id() + " " + std::to_string(x) + " " + std::to_string(y));
  }

  static SDL_Window* window_;
};

SDL_Window* ShellWindow::window_ = nullptr;

TEST_F(ShellWindow, DesktopComesFromTheDisplay) {
  EXPECT_EQ(app::Desktop(), (uint64_t{1080} << 32) | 1920);
}

TEST_F(ShellWindow, WindowedModeTakesTheOutputSizeCentred) {
  if (WithWindowManager()) GTEST_SKIP() << "the window manager's frame moves the window";
  EXPECT_EQ(Windowed(1024, 600), (Geometry{448, 240, 1024, 600}));
  EXPECT_EQ(Windowed(800, 450), (Geometry{560, 315, 800, 450}));
  // No size chosen: 1280 x 720.
  UseSettings(2, 0, 0);
  shell::ApplyNow();
  const Geometry want{320, 180, 1280, 720};
  Pump([&] { return XGeometry() == want; });
  EXPECT_EQ(XGeometry(), want);
}

TEST_F(ShellWindow, FullScreenModes) {
  if (!WithWindowManager()) GTEST_SKIP() << "full screen needs a window manager";
  struct Case {
    const char* what;
    int mode;
    uint32_t width, height;
    bool exclusive;
  };
  const Case cases[] = {
      {"borderless", 1, 0, 0, false},
      {"exclusive at the desktop size is borderless", 0, 1920, 1080, false},
      {"exclusive without a size is borderless", 0, 0, 0, false},
      {"exclusive at another size asks SDL for the closest mode", 0, 1280, 720, true},
  };
  for (const Case& c : cases) {
    Windowed(1024, 600);
    UseSettings(c.mode, c.width, c.height);
    shell::ApplyNow();
    const Geometry full{0, 0, 1920, 1080};
    EXPECT_TRUE(Pump([&] { return XGeometry() == full; })) << c.what << ": " << XGeometry();
    const SDL_DisplayMode* mode = SDL_GetWindowFullscreenMode(window_);
    if (c.exclusive) {
      // The test display has one mode; the closest to 1280 x 720 is the desktop's.
      ASSERT_NE(mode, nullptr) << c.what;
      EXPECT_EQ(mode->w, 1920);
      EXPECT_EQ(mode->h, 1080);
    } else {
      EXPECT_EQ(mode, nullptr) << c.what;
    }
  }
  Windowed(1024, 600);
}

TEST_F(ShellWindow, KeysAndButtonsHeldWithXdotool) {
  Windowed(1024, 600);
  MouseTo(200, 200);
  struct Case {
    const char* press;   // xdotool key or "button N"
    std::vector<int> held;
    std::vector<int> not_held;
  };
  const Case cases[] = {
      {"Shift_L", {0x10, 0xA0}, {0xA1, 0x11, 0x12}},
      // xdotool presses the left key too when asked for a right one: check the right codes.
      {"Shift_R", {0x10, 0xA1}, {0x11}},
      {"Control_L", {0x11, 0xA2}, {0x10, 0xA3}},
      {"Control_R", {0x11, 0xA3}, {0x10}},
      {"Alt_L", {0x12, 0xA4}, {0x11}},
      {"w", {'W'}, {'S', 0x10}},
      {"F6", {0x75}, {0x76}},
      {"Up", {0x26}, {0x28}},
      {"button 1", {1}, {2, 3, 4}},
      {"button 3", {2}, {1, 4}},
      {"button 2", {4}, {1, 2}},
  };
  for (const Case& c : cases) {
    const std::string press = c.press;
    const bool button = press.rfind("button ", 0) == 0;
    const std::string arg = button ? press.substr(7) : press;
    Sh(std::string("xdotool ") + (button ? "mousedown " : "keydown ") + arg);
    EXPECT_TRUE(Pump([&] { return app::KeyDown(c.held[0]); })) << press;
    for (int vk : c.held) EXPECT_TRUE(app::KeyDown(vk)) << press << " vk " << vk;
    for (int vk : c.not_held) EXPECT_FALSE(app::KeyDown(vk)) << press << " vk " << vk;
    Sh(std::string("xdotool ") + (button ? "mouseup " : "keyup ") + arg);
    EXPECT_TRUE(Pump([&] { return !app::KeyDown(c.held[0]); })) << press;
  }
  EXPECT_FALSE(app::KeyDown(3));
  EXPECT_FALSE(app::KeyDown(256));
  EXPECT_FALSE(app::KeyDown(0x5B));
}

TEST_F(ShellWindow, CursorInsideOutsideAndElsewhere) {
  Windowed(1024, 600);
  MouseTo(100, 50);
  float x = -1, y = -1, w = -1, h = -1;
  ASSERT_TRUE(Pump([&] { return app::Cursor(x, y, w, h); }));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 600);
  // Outside the window (on the bare desktop): no mouse focus, nothing written.
  Sh("xdotool mousemove 5 5");
  ASSERT_TRUE(Pump([] { return SDL_GetMouseFocus() == nullptr; }));
  x = y = w = h = -7;
  EXPECT_FALSE(app::Cursor(x, y, w, h));
  EXPECT_EQ(x, -7);
  EXPECT_EQ(w, -7);
}

TEST_F(ShellWindow, TitleAndMouseHoldFromAnotherThreadGoThroughTheMainThread) {
  std::thread([] {
    app::SetTitle(L"Bracken Port \u00e9 [2]");
    app::HoldMouse(true);
  }).join();
  EXPECT_TRUE(Pump([] { return SDL_GetWindowRelativeMouseMode(window_); }));
  EXPECT_STREQ(SDL_GetWindowTitle(window_), "Bracken Port \xC3\xA9 [2]");
  EXPECT_EQ(Sh("xdotool getwindowname " + Id()), "Bracken Port \xC3\xA9 [2]\n");
  std::thread([] { app::HoldMouse(false); }).join();
  EXPECT_TRUE(Pump([] { return !SDL_GetWindowRelativeMouseMode(window_); }));
  // On the main thread the calls act at once.
  app::SetTitle(L"shell window test");
  EXPECT_STREQ(SDL_GetWindowTitle(window_), "shell window test");
}

TEST_F(ShellWindow, RequestsArePostedOnlyOnceTheEventExists) {
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  const uint32_t type = shell::g_user.exchange(0);
  app::Post(5);
  app::ApplyDisplay();
  app::OpenGameWindow(true);
  app::SetTitle(L"dropped");  // main thread: direct
  std::thread([] { app::SetTitle(L"dropped too"); }).join();
  SDL_Event events[8];
  EXPECT_EQ(SDL_PeepEvents(events, 8, SDL_PEEKEVENT, SDL_EVENT_USER, SDL_EVENT_LAST), 0);
  shell::g_user = type;

  app::Post(0x1234);
  app::OpenGameWindow(false);
  app::ApplyDisplay();
  ASSERT_EQ(SDL_PeepEvents(events, 8, SDL_GETEVENT, type, type), 3);
  EXPECT_EQ(events[0].user.code, shell::kPostMessage);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(events[0].user.data1), 0x1234u);
  EXPECT_EQ(events[1].user.code, shell::kOpenWindow);
  EXPECT_EQ(events[1].user.data1, nullptr);
  EXPECT_EQ(events[2].user.code, shell::kApplyDisplay);
  SDL_SetWindowTitle(window_, "shell window test");
}

TEST_F(ShellWindow, DisplayModesAndSizes) {
  const std::vector<app::Mode> modes = app::DisplayModes();
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.front(), (app::Mode{1920, 1080}));
  for (size_t i = 1; i < modes.size(); ++i) {
    EXPECT_TRUE(modes[i - 1].width > modes[i].width ||
                (modes[i - 1].width == modes[i].width && modes[i - 1].height > modes[i].height));
  }
  Windowed(1024, 600);
  unsigned w = 0, h = 0;
  app::PixelSize(w, h);
  EXPECT_EQ(w, 1024u);
  EXPECT_EQ(h, 600u);
  const std::vector<const char*> extensions = app::VulkanExtensions();
  bool surface = false;
  for (const char* name : extensions) surface |= std::string(name) == "VK_KHR_surface";
  EXPECT_TRUE(surface);
  EXPECT_EQ(app::Window(), window_);

  // Without a window: zero size, no surface, no focus, no cursor.
  shell::g_window = nullptr;
  app::PixelSize(w, h);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
  int dummy = 0;
  EXPECT_FALSE(app::VulkanSurface(&dummy, &dummy));
  EXPECT_FALSE(app::Focused());
  float x = 0, y = 0, fw = 0, fh = 0;
  EXPECT_FALSE(app::Cursor(x, y, fw, fh));
  shell::g_window = window_;
}

TEST_F(ShellWindow, OverlayFrameKeepsTheGamepadFlag) {
  ImGuiContext* context = ImGui::CreateContext();
  // No imgui.ini: nothing a test or benchmark runs writes into the folder it runs from.
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplSDL3_InitForVulkan(window_));
  ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_Manual, nullptr, 0);
  app::UiNewFrame();
  EXPECT_TRUE(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_HasGamepad);
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext(context);
}

// The question box answers "No" for both Return and Escape. The box runs on the main thread, as
// in the game; a helper thread finds it by its caption and presses the key.
TEST_F(ShellWindow, QuestionAnswersNoForReturnAndEscape) {
  for (const char* key : {"Escape", "Return"}) {
    std::atomic<bool> pressed{false}, answered{false};
    // The box can be listed before it reads keys (a busy machine), so a key pressed then is
    // lost: press again until the box answers.
    std::thread presser([&] {
      while (!answered) {
        // Not listed yet (a slow machine): keep looking while the box waits for its answer.
        const std::string box = MessageBoxWindow();
        if (box.empty()) continue;
        Sh("xdotool key --window " + box + " " + key + " 2>/dev/null");
        pressed = true;
        for (int i = 0; i < 50 && !answered; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
    const bool yes = app::Alert(L"A different release.\n\nStart it anyway?", true);
    answered = true;
    presser.join();
    EXPECT_TRUE(pressed) << key;
    EXPECT_FALSE(yes) << key;
  }
}

}  // namespace
