// Mouse control of the game's menus: capture hooks record where the game draws its list items,
// its 3-D panel, its button prompts and the words "Yes" and "No"; the pad hook turns the mouse
// into short presses of a virtual gamepad that walk the game's own cursor.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/input/input.h"

namespace menus {

// ---- Called by the input layer and the shell ----
// For each polled port after the keyboard: may add held buttons to the pad.
void Pad(int port, input::Pad& pad);
// Mouse-wheel units (120 per notch); positive steps up (left on the panel).
void Wheel(int units);
// The pause screen is on: stamps the pause time.
void Paused();

// ---- Shared by the capture hooks and the pad hook ----
// Steady-clock microseconds; SetClock(us >= 0) fixes the value for tests, SetClock(-1) lets go.
int64_t Now();
void SetClock(int64_t us);
constexpr int64_t kFreshUs = 150000;
inline bool Fresh(int64_t stamp, int64_t now) { return now - stamp <= kFreshUs; }

// Whether XBE_TRACE_MENU_MOUSE is set (read once).
bool Trace();

// Whether size bytes at the guest address lie in committed memory (0 is never readable).
bool Readable(uint32_t address, uint32_t size);
float GetFloat(const uint8_t* base, uint32_t address);

struct Item {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool greyed = false;
};
struct Vertex {
    float x = 0, y = 0, z = 0, u = 0, v = 0;
};
struct List {
    Item items[32];
    int32_t count = 0;
    int32_t cursor = -1;
    int64_t time = 0;
    Vertex quads[64][4];
    int32_t quad_count = 0;
    float composite[4][4] = {};
    float view[4][4] = {};
    float projection[4][4] = {};
};

// A copy of the published List, taken under the list lock.
List Shown();

// The render target's size from the game's device; false (w, h untouched) when missing.
bool FrameSize(const uint8_t* base, float& w, float& h);
// Screen position of a panel point through the composite matrix in a w x h frame; false when
// the point is behind the camera.
bool Project(const List& list, const Vertex& p, float w, float h, float& sx, float& sy);

// Window position -> frame position; true when the mouse is over the picture.
bool CursorInFrame(float& x, float& y, float& wx, float& wy, float& fw, float& fh);
// Frame position -> the menu's 2-D drawing space through the panel quads.
bool InTexture(const List& list, float x, float y, float fw, float fh, float& u, float& v, int& quad);
// The item whose bounds (widened by 4) contain the point, or -1.
int Hit(const List& list, float u, float v);

// ---- Pause screen marks ----
struct Mark {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int64_t time = 0;
    float height = 0;
    uint32_t colour = 0;
};
// The prompt button (0 A, 1 B, 2 X, 3 Y) a texture shows, or -1; cached per texture key.
int Button(const uint8_t* base, uint32_t texture);
// Copies of the two word marks (for the trace).
void MarksOfWords(Mark& yes, Mark& no);
int WordAt(float x, float y, int64_t now);
int Highlighted(int64_t now);
int PromptAt(float x, float y, int64_t now);
void LogPrompts(float x, float y, int button);
// The pause stamp, and a click on Yes (1) or No (0) for the quit prompt.
bool PauseFresh(int64_t now);
void SetQuitChoice(int choice, int64_t now);

// The panel capture around the game's panel drawing.
void PanelBegin();
void PanelEnd();

}  // namespace menus
