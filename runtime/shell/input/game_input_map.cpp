#include "runtime/shell/input/game_input_map.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace app::entry {
namespace {

// strtol in base 10, clamped; text that is no number reads as 0 (then clamped).
int Clamped(const char* text, long low, long high) {
  errno = 0;
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp(value, low, high));
}

}  // namespace

Arguments ParseArguments(int argc, const char* const* argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const bool has_value = i + 1 < argc;
    if (std::strcmp(word, "--instance") == 0 && has_value) {
      args.instance = Clamped(argv[++i], 0, 8);
    } else if (std::strcmp(word, "--port") == 0 && has_value) {
      args.port = Clamped(argv[++i], 0, 65535);
    } else if (std::strcmp(word, "--join") == 0 && has_value) {
      args.join = argv[++i];
    } else if (std::strcmp(word, "--relaunched") == 0) {
      args.relaunched = true;
    }
  }
  return args;
}

std::string LogName(const char* short_name, int instance) {
  std::string name = short_name != nullptr ? short_name : "";
  if (instance >= 2) name.append("-").append(std::to_string(instance));
  return name;
}

std::wstring WindowTitle(const wchar_t* title, int instance) {
  std::wstring text = title != nullptr ? title : L"";
  if (instance != 0) text += L" [" + std::to_wstring(instance) + L"]";
  return text;
}

std::string DataFolderName(int instance) {
  return instance < 2 ? "hdd" : "hdd" + std::to_string(instance);
}

ShellKey ShellKeyFor(int vk, bool repeat, bool alt_held) {
  if (vk == 0x72) return ShellKey::kDumpThreads;  // F3, also on every repeat
  if (repeat) return ShellKey::kNone;
  switch (vk) {
    case 0x73: return ShellKey::kRecordDump;    // F4
    case 0x74: return ShellKey::kProfileDump;   // F5
    case 0x75: return ShellKey::kProfileMark;   // F6
    case 0x7A: return ShellKey::kToggleWindowed;  // F11
    case 0x0D: return alt_held ? ShellKey::kToggleWindowed : ShellKey::kNone;  // Alt+Return
    default: return ShellKey::kNone;
  }
}

int Wheel::Add(float y, bool flipped) {
  if (flipped) y = -y;
  const float total = y + rest_;
  if (!std::isfinite(total)) {  // a broken event must not poison the residual for good
    rest_ = 0.0f;
    return 0;
  }
  // Whole notches only: a half notch gathers with the next one instead of scrolling half a
  // step, and the message always moves in steps of 120.
  const float notches = std::trunc(total);
  rest_ = total - notches;
  return static_cast<int>(std::clamp(notches, -1e6f, 1e6f)) * 120;
}

unsigned long WheelWParam(int steps) {
  const int clamped = std::clamp(steps, -32768, 32767);
  return static_cast<uint32_t>(static_cast<uint32_t>(clamped) << 16);
}

bool Motion::Add(uint32_t mouse, float xrel, float yrel, int& dx, int& dy) {
  auto it = std::find_if(rests_.begin(), rests_.end(),
                         [mouse](const Rest& r) { return r.mouse == mouse; });
  if (it == rests_.end()) {
    rests_.push_back({mouse, 0.0f, 0.0f});
    it = rests_.end() - 1;
  }
  dx = dy = 0;
  const float x = it->x + xrel;
  const float y = it->y + yrel;
  if (!std::isfinite(x) || !std::isfinite(y)) {  // drop a broken event, keep nothing of it
    it->x = it->y = 0.0f;
    return false;
  }
  const float wx = std::trunc(x);
  const float wy = std::trunc(y);
  it->x = x - wx;
  it->y = y - wy;
  dx = static_cast<int>(std::clamp(wx, -1e9f, 1e9f));
  dy = static_cast<int>(std::clamp(wy, -1e9f, 1e9f));
  return dx != 0 || dy != 0;
}

unsigned long MotionWParam(int dx, int dy) {
  return static_cast<unsigned long>(static_cast<uint32_t>(dx)) |
         (static_cast<unsigned long>(static_cast<uint32_t>(dy)) << 32);
}

}  // namespace app::entry
