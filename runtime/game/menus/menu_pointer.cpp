// The pad hook: the mouse over the game's menus becomes short presses of a virtual gamepad
// (70 ms held, 140 ms apart) that walk the game's own cursor to the item under the mouse.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "core/app/settings.h"
#include "core/features/warp.h"
#include "core/input/input.h"
#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/ui/ui.h"
#include "runtime/game/menus/menu_mouse.h"
#include "runtime/shell/window/game_main.h"

namespace menus {

namespace {

// The byte here is the menu's port, used only while the byte at kMpFlag is nonzero and the value
// is 3 or less; otherwise MenuPort falls back to the first port with a mouse, then to port 0.
constexpr uint32_t kMenuPort = 0x776558;
constexpr uint32_t kMpFlag = 0x862D90;
constexpr uint32_t kPanelFlag = 0x85E550;
// Panel mode needs warp::CurrentLevel() to equal this number and the word at kPanelFlag to be
// nonzero.
constexpr int kPanelLevel = 29;
// Each virtual press is added to the pad for kHoldUs, then left off until kStepUs after it began,
// so the game sees a 70 ms press followed by a 70 ms release before the next step.
constexpr int64_t kHoldUs = 70000;
constexpr int64_t kStepUs = 140000;
constexpr int kNotch = 120;

// State kept across polls: the last window position (to detect movement), the button state (to
// find the rising edge of a click), the list item being walked to, and the press in progress.
// step_from is the cursor when a D-pad step began. word_target is 0 for no walk, 1 for Yes and any
// other value for No.
struct Pointer {
    float last_x = -1, last_y = -1;
    bool was_down = false;
    int32_t target = -1;
    bool select_on_arrival = false;
    uint16_t held_buttons = 0;
    int32_t held_analog = -1;
    int64_t press_time = 0;
    int32_t step_from = -1;
    int32_t word_target = 0;
    int32_t word_presses = 0;
};

// g_pointer has no lock. g_wheel is atomic so that Wheel can add units while Pad takes whole
// notches off.
Pointer g_pointer;
std::atomic<int> g_wheel{0};

enum class Mode { kNone, kList, kPanel, kPause };

int MenuPort(const uint8_t* base) {
    if (Readable(kMpFlag, 1) && Readable(kMenuPort, 1) && base[kMpFlag] != 0 && base[kMenuPort] <= 3)
        return base[kMenuPort];
    for (int port = 0; port < input::kPorts; ++port)
        if (input::Has(port, input::kMouse)) return port;
    return 0;
}

// Records the press so that Pad keeps adding it on later polls. A step_from of -1 marks a press
// that was not a list step.
void PressButtons(uint16_t buttons, int32_t step_from, int64_t now, input::Pad& pad) {
    g_pointer.held_buttons = buttons;
    g_pointer.step_from = step_from;
    g_pointer.press_time = now;
    pad.buttons |= buttons;
}

// An analog press is held at full value (0xFF). While held_analog is set, Pad re-adds it instead
// of the held buttons.
void PressAnalog(int button, int64_t now, input::Pad& pad) {
    g_pointer.held_analog = button;
    g_pointer.press_time = now;
    pad.analog[button] = 0xFF;
}

// Takes one notch (120 units toward 0) off the wheel; 0 when less than a notch is waiting.
int TakeNotch() {
    // When compare_exchange_weak fails, it reloads units, and the loop checks again. Example: 250
    // waiting gives 1 and leaves 130, then 1 and leaves 10, then 0. A total of -130 gives -1 and
    // leaves -10.
    int units = g_wheel.load();
    while (std::abs(units) >= kNotch) {
        const int rest = units > 0 ? units - kNotch : units + kNotch;
        if (g_wheel.compare_exchange_weak(units, rest)) return units > 0 ? 1 : -1;
    }
    return 0;
}

void PauseMode(int64_t now, input::Pad& pad) {
    Pointer& p = g_pointer;
    float x = -1, y = -1, wx = p.last_x, wy = p.last_y, fw = 640, fh = 480;
    const bool down = app::KeyDown(1);
    const bool click = down && !p.was_down;
    p.was_down = down;
    const bool in = CursorInFrame(x, y, wx, wy, fw, fh);
    const bool moved = wx != p.last_x || wy != p.last_y;
    p.last_x = wx;
    p.last_y = wy;
    // Any click ends a hover walk. A click outside the picture does nothing more.
    if (click) {
        p.word_target = 0;
        if (!in) return;
        if (const int word = WordAt(x, y, now); word != 0) {
            // The trace gets -2 for Yes and -3 for No in place of a button index.
            if (Trace()) LogPrompts(x, y, word == 1 ? -2 : -3);
            SetQuitChoice(word == 1 ? 1 : 0, now);
            PressAnalog(input::kA, now, pad);
            return;
        }
        const int button = PromptAt(x, y, now);
        if (Trace()) LogPrompts(x, y, button);
        if (button >= 0) PressAnalog(button, now, pad);
        return;
    }
    // A hover starts or changes a walk only when the mouse moved. This keeps a still mouse from
    // restarting a walk that has ended. A new word resets the press count.
    if (in && moved) {
        const int word = WordAt(x, y, now);
        if (word != 0 && word != p.word_target) {
            p.word_target = word;
            p.word_presses = 0;
        }
    }
    if (p.word_target == 0) return;
    const int lit = Highlighted(now);
    // The walk ends when the target word is lit, when something is lit after two presses, or when
    // nothing is lit after at least one press. Example: the target is No (2), Yes is lit and no
    // presses have been made, so Up is pressed; on the next step No is lit, and the walk stops.
    if ((lit > 0 && lit == p.word_target) || (lit > 0 && p.word_presses >= 2) || (lit <= 0 && p.word_presses > 0)) {
        p.word_target = 0;
        return;
    }
    if (Trace()) {
        Mark yes, no;
        MarksOfWords(yes, no);
        logx::Write(4, "menu mouse: over %s, lit %d (Yes %.1f high %08X, No %.1f high %08X), presses %s",
                    p.word_target == 1 ? "Yes" : "No", lit, yes.height, yes.colour, no.height, no.colour,
                    p.word_target == 1 ? "down" : "up");
    }
    // The press goes through PressButtons, so PauseMode runs again only after Pad's 140 ms step
    // has passed.
    ++p.word_presses;
    PressButtons(p.word_target == 1 ? input::kDpadDown : input::kDpadUp, -1, now, pad);
}

void ListMode(const List& list, int64_t now, input::Pad& pad) {
    Pointer& p = g_pointer;
    float x = -1, y = -1, wx = p.last_x, wy = p.last_y, fw = 640, fh = 480, u = 0, v = 0;
    int quad = -1;
    const bool in = CursorInFrame(x, y, wx, wy, fw, fh);
    int item = -1;
    // item stays -1 unless the mouse is over the picture, lands on a panel quad and falls within
    // an item's bounds.
    if (in && InTexture(list, x, y, fw, fh, u, v, quad)) item = Hit(list, u, v);
    const bool down = app::KeyDown(1);
    const bool click = down && !p.was_down;
    const bool moved = wx != p.last_x || wy != p.last_y;
    p.last_x = wx;
    p.last_y = wy;
    p.was_down = down;
    // Greyed items are never targets. A click sets the target and arms the select. Movement
    // retargets only while no click walk is pending, so later motion cannot redirect a clicked
    // item.
    if (item >= 0 && !list.items[item].greyed) {
        if (click) {
            p.target = item;
            p.select_on_arrival = true;
        } else if (moved && !p.select_on_arrival) {
            p.target = item;
        }
    }
    if (click && Trace())
        logx::Write(4,
                    "menu mouse: click at %.0f,%.0f in the window, %.1f,%.1f of %.0fx%.0f, quad %d, %.1f,%.1f in "
                    "the texture, on item %d (cursor %d)",
                    wx, wy, x, y, fw, fh, quad, u, v, item, list.cursor);
    // A target the current list no longer has (out of range) is dropped.
    if (p.target < 0 || p.target >= list.count) {
        p.target = -1;
        p.select_on_arrival = false;
        return;
    }
    if (p.target == list.cursor) {
        if (p.select_on_arrival) PressAnalog(input::kA, now, pad);
        p.target = -1;
        p.select_on_arrival = false;
        return;
    }
    // One D-pad step toward the target. The cursor is recorded so that Pad can tell whether the
    // game followed the step.
    PressButtons(p.target > list.cursor ? input::kDpadDown : input::kDpadUp, list.cursor, now, pad);
}

}  // namespace

// The picture is letterboxed to the frame aspect. Example: in a 1920 x 1200 window with aspect
// 4/3, pw is min(1600, 1920) = 1600 and ph is 1200. A mouse at 1120, 600 gives x = (1120 - 160) /
// 1600 * 640 = 384 and y = 240.
bool CursorInFrame(float& x, float& y, float& wx, float& wy, float& fw, float& fh) {
    float cw = 0, ch = 0;
    if (!app::Cursor(wx, wy, cw, ch) || cw <= 0 || ch <= 0) return false;
    // Without the device or its render target the frame keeps the caller's 640 x 480.
    FrameSize(kernel::g_base, fw, fh);
    const float a = app::FrameAspect();
    const float pw = std::min(a * ch, cw), ph = pw / a;
    x = (wx - (cw - pw) / 2) / pw * fw;
    y = (wy - (ch - ph) / 2) / ph * fh;
    return x >= 0 && x < fw && y >= 0 && y < fh;
}

bool InTexture(const List& list, float x, float y, float fw, float fh, float& u, float& v, int& quad) {
    if (list.quad_count <= 0) return false;
    float sx[4], sy[4];
    bool texels = false;
    float mx = 0, my = 0, mu = 0, mv = 0;
    for (int k = 0; k < 4; ++k) {
        const Vertex& p = list.quads[0][k];
        if (!Project(list, p, fw, fh, sx[k], sy[k])) return false;
        // If any corner of the first quad has |u| or |v| above 1.5, the coordinates are taken as
        // texels and divided by 256 below.
        texels = texels || std::abs(p.u) > 1.5f || std::abs(p.v) > 1.5f;
        mx += sx[k] / 4;
        my += sy[k] / 4;
        mu += p.u / 4;
        mv += p.v / 4;
    }
    // su and sv correlate screen x with u and screen y with v over the first quad's corners. A
    // negative sum means that texture axis runs against the screen, so tu or tv is mirrored for
    // every quad.
    float su = 0, sv = 0;
    for (int k = 0; k < 4; ++k) {
        su += (sx[k] - mx) * (list.quads[0][k].u - mu);
        sv += (sy[k] - my) * (list.quads[0][k].v - mv);
    }
    for (int q = 0; q < list.quad_count; ++q) {
        const Vertex* p = list.quads[q];
        bool behind = false;
        // A quad with any corner behind the camera is skipped.
        for (int k = 0; k < 4 && !behind; ++k) behind = !Project(list, p[k], fw, fh, sx[k], sy[k]);
        if (behind) continue;
        // Each quad is split into the triangles 0-1-2 and 0-2-3. A degenerate triangle is skipped.
        for (const auto& t : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
            const float x0 = sx[t[0]], y0 = sy[t[0]];
            const float det = (sx[t[1]] - x0) * (sy[t[2]] - y0) - (sx[t[2]] - x0) * (sy[t[1]] - y0);
            if (std::abs(det) < 1e-6f) continue;
            // These are barycentric weights by Cramer's rule. All three being non-negative puts
            // the point inside the triangle, edges included.
            const float w1 = ((x - x0) * (sy[t[2]] - y0) - (sx[t[2]] - x0) * (y - y0)) / det;
            const float w2 = ((sx[t[1]] - x0) * (y - y0) - (x - x0) * (sy[t[1]] - y0)) / det;
            const float w0 = 1 - w1 - w2;
            if (w0 < 0 || w1 < 0 || w2 < 0) continue;
            const float scale = texels ? 1.0f / 256 : 1.0f;
            float tu = (w0 * p[t[0]].u + w1 * p[t[1]].u + w2 * p[t[2]].u) * scale;
            float tv = (w0 * p[t[0]].v + w1 * p[t[1]].v + w2 * p[t[2]].v) * scale;
            if (su < 0) tu = 1 - tu;
            if (sv < 0) tv = 1 - tv;
            // The menu space is centred: tu 0.75 gives u = 64, and tu 0 gives -128.
            u = (tu - 0.5f) * 256;
            v = (tv - 0.5f) * 256;
            quad = q;
            return true;
        }
    }
    return false;
}

// The first matching item in list order wins. Items whose bounds never grew (x1 < x0) are skipped,
// and at most 32 are checked whatever count says. Example: an item spanning u 10..50 is hit at u =
// 52, since the limit is 54.
int Hit(const List& list, float u, float v) {
    for (int i = 0; i < list.count && i < 32; ++i) {
        const Item& it = list.items[i];
        if (it.x1 < it.x0) continue;
        if (u >= it.x0 - 4 && u <= it.x1 + 4 && v >= it.y0 - 4 && v <= it.y1 + 4) return i;
    }
    return -1;
}

void Wheel(int units) { g_wheel.fetch_add(units); }

void Pad(int port, input::Pad& pad) {
    // Pad does nothing while input::t_presence is set.
    if (input::t_presence) return;
    const uint8_t* base = kernel::g_base;
    if (port != MenuPort(base)) return;
    const int64_t now = Now();
    // The list is copied once, so every decision in this poll sees the same capture.
    const List list = Shown();
    Mode mode = Mode::kNone;
    // A list captured within 150 ms takes precedence over the panel, which takes precedence over
    // the pause screen.
    if (Fresh(list.time, now)) mode = Mode::kList;
    else if (warp::CurrentLevel() == kPanelLevel && Readable(kPanelFlag, 4) && kernel::Get32(base, kPanelFlag) != 0)
        mode = Mode::kPanel;
    else if (PauseFresh(now)) mode = Mode::kPause;
    Pointer& p = g_pointer;
    // With the overlay open, the window in the background or no menu, all pointer state and
    // pending wheel units are thrown away.
    if (ui::Open() || app::Background() || mode == Mode::kNone) {
        p = Pointer{};
        // A button held now is not a click once the menu comes back.
        p.was_down = app::KeyDown(1);
        g_wheel.exchange(0);
        return;
    }
    // Example: a press made at t = 0 is re-added at a 30 ms poll, left off at 100 ms, and cleared
    // at 150 ms, when the next step may begin.
    if (p.held_buttons != 0 || p.held_analog >= 0) {
        const int64_t age = now - p.press_time;
        if (age < kHoldUs) {
            if (p.held_analog >= 0) pad.analog[p.held_analog] = 0xFF;
            else pad.buttons |= p.held_buttons;
            return;
        }
        if (age < kStepUs) return;
        // A step the game did not follow (end of the list, an item it skips) ends the walk.
        if (p.held_buttons != 0 && list.cursor == p.step_from) {
            p.target = -1;
            p.select_on_arrival = false;
        }
        p.held_buttons = 0;
        p.held_analog = -1;
    }
    // A wheel notch cancels any walk and takes precedence over the mouse. On the panel it steps
    // left or right instead of up or down.
    if (const int notch = TakeNotch(); notch != 0) {
        p.target = -1;
        p.select_on_arrival = false;
        const uint16_t button = mode == Mode::kPanel ? (notch > 0 ? input::kDpadLeft : input::kDpadRight)
                                                     : (notch > 0 ? input::kDpadUp : input::kDpadDown);
        PressButtons(button, -1, now, pad);
        return;
    }
    switch (mode) {
        case Mode::kPanel: {
            const bool down = app::KeyDown(1);
            const bool click = down && !p.was_down;
            p.was_down = down;
            float wx = 0, wy = 0, cw = 0, ch = 0;
            // A panel click presses A only when app::Cursor reports a position; the position
            // itself is not used.
            if (click && app::Cursor(wx, wy, cw, ch)) PressAnalog(input::kA, now, pad);
            return;
        }
        case Mode::kPause: PauseMode(now, pad); return;
        case Mode::kList: ListMode(list, now, pad); return;
        case Mode::kNone: return;
    }
}

}  // namespace menus
