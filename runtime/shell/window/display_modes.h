// Display-mode rules of the game window, kept free of SDL calls so they can be tested alone.
#pragma once

#include <cstdint>
#include <vector>

namespace app {

// One display mode in pixels.
struct Mode {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const Mode&, const Mode&) = default;
};

namespace display {

// The event loop keeps the desktop size with the width in the high 32 bits; callers get it with
// the width in the low 32 bits, and 1280 x 720 while it is unknown (0).
uint64_t PackDesktop(uint32_t width, uint32_t height);
uint64_t DesktopFromPacked(uint64_t packed);

// Folds SDL's full-screen modes (in SDL's order) into distinct sizes, largest width first, then
// largest height. An empty list becomes the one desktop size (desktop as DesktopFromPacked
// gives it).
std::vector<Mode> FoldModes(const std::vector<Mode>& sdl_order, uint64_t desktop);

// Whether the settings ask for an exclusive mode other than the desktop's: display mode 0 with a
// non-zero width and height that differ from the desktop size. Otherwise the window goes
// borderless full screen (or windowed, for display mode 2).
bool WantsExclusive(int display_mode, uint32_t width, uint32_t height, uint64_t desktop);

// Cursor rule: inside when 0 <= x < w and 0 <= y < h.
bool Inside(float x, float y, float w, float h);

}  // namespace display
}  // namespace app
