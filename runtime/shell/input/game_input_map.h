// The pure rules of the game program's start-up and event loop, kept apart from SDL windows so
// they can be tested alone: the command line, the names that depend on the instance, the
// shell's own keys, and the arithmetic that turns wheel and relative mouse motion into whole
// Windows message steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app::entry {

// The runtime options of the command line.
struct Arguments {
  int instance = 0;       // "--instance", 0..8
  int port = 0;           // "--port", 0..65535
  std::string join;       // "--join", unchanged
  bool relaunched = false;  // "--relaunched"
};

// Reads arguments from index 1, left to right; unknown words and an option without its value
// are ignored, a later repetition wins.
Arguments ParseArguments(int argc, const char* const* argv);

// The log name: short_name, with "-" and the instance from instance 2 on.
std::string LogName(const char* short_name, int instance);
// The window title: title, with " [instance]" from instance 1 on.
std::wstring WindowTitle(const wchar_t* title, int instance);
// The guest hard-disk folder's name: "hdd", with the instance from instance 2 on.
std::string DataFolderName(int instance);

// Windows message numbers the overlay's hook receives.
constexpr unsigned kMsgMove = 3;
constexpr unsigned kMsgSize = 5;
constexpr unsigned kMsgActivate = 6;
constexpr unsigned kMsgKeyDown = 0x100;
constexpr unsigned kMsgMouseWheel = 0x20A;
constexpr unsigned kMsgRawMotion = 0x803F;
constexpr long kRepeatFlag = 0x40000000;  // lparam of a repeated key-down

// What the shell itself does for a key that the overlay did not consume.
enum class ShellKey { kNone, kDumpThreads, kRecordDump, kProfileDump, kProfileMark, kToggleWindowed };
ShellKey ShellKeyFor(int vk, bool repeat, bool alt_held);

// Vertical wheel in whole notches: each notch is a step of 120; fractions of a notch are kept
// for the next event.
class Wheel {
 public:
  // Adds an event's vertical amount (negated when the event's direction is flipped) and
  // returns the whole steps (a multiple of 120, 0 when less than a notch has gathered).
  int Add(float y, bool flipped);
  float rest() const { return rest_; }

 private:
  float rest_ = 0.0f;
};
// wparam of the wheel message: the steps, clamped to 16 bits, in the high half.
unsigned long WheelWParam(int steps);

// Relative mouse motion in whole pixels, with a separate fraction kept per mouse.
class Motion {
 public:
  // Adds a motion of one mouse; true with the whole pixels when at least one is whole.
  bool Add(uint32_t mouse, float xrel, float yrel, int& dx, int& dy);

 private:
  struct Rest {
    uint32_t mouse;
    float x;
    float y;
  };
  std::vector<Rest> rests_;
};
// wparam of the motion message: dx in the low and dy in the high 32 bits.
unsigned long MotionWParam(int dx, int dy);

// SDL's mouse ids of touch and pen input, which are not mice.
constexpr uint32_t kTouchMouse = 0xFFFFFFFF;
constexpr uint32_t kPenMouse = 0xFFFFFFFE;
inline bool RealMouse(uint32_t id) { return id != kTouchMouse && id != kPenMouse; }

}  // namespace app::entry
