#include "runtime/shell/window/display_modes.h"

#include <algorithm>

namespace app::display {

uint64_t PackDesktop(uint32_t width, uint32_t height) {
  return (static_cast<uint64_t>(width) << 32) | height;
}

uint64_t DesktopFromPacked(uint64_t packed) {
  if (packed == 0) return (uint64_t{720} << 32) | 1280;
  return (packed << 32) | (packed >> 32);
}

std::vector<Mode> FoldModes(const std::vector<Mode>& sdl_order, uint64_t desktop) {
  std::vector<Mode> modes;
  for (const Mode& m : sdl_order) {
    // Refresh rates and pixel densities of one size fold into one entry.
    if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
  }
  if (modes.empty()) {
    modes.push_back(Mode{static_cast<uint32_t>(desktop), static_cast<uint32_t>(desktop >> 32)});
  }
  std::sort(modes.begin(), modes.end(), [](const Mode& a, const Mode& b) {
    if (a.width != b.width) return a.width > b.width;
    return a.height > b.height;
  });
  return modes;
}

bool WantsExclusive(int display_mode, uint32_t width, uint32_t height, uint64_t desktop) {
  if (display_mode != 0 || width == 0 || height == 0) return false;
  const uint32_t desk_w = static_cast<uint32_t>(desktop);
  const uint32_t desk_h = static_cast<uint32_t>(desktop >> 32);
  return width != desk_w || height != desk_h;
}

bool Inside(float x, float y, float w, float h) {
  return x >= 0 && x < w && y >= 0 && y < h;
}

}  // namespace app::display
