// A fake game menu over guest memory on the set clock: the list, the panel and the pause
// screen drawn through the capture hooks every 10 ms, and a game that follows the pad edges.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "core/input/input.h"
#include "tests/core/kit/guest_kit.h"

namespace menu_kit {

constexpr uint32_t kRecords = 0x849924, kItemCount = 0x7768D4, kCursor = 0x849910;
constexpr uint32_t kCamera = 0x84B868, kDevice = 0x5499E8, kPanelFlag = 0x85E550;
constexpr uint32_t kTextQuad = 0x807230, kTextColour = 0x807240;
constexpr int64_t kStart = 1'000'000'000;

// Frame of 640 x 480; the panel fills the screen with an identity camera, so the menu's
// drawing space maps to the screen as x = (tx / 256 + 0.5) x 640, y = (ty / 256 + 0.5) x 480.
inline float ScreenX(float tx) { return (tx / 256 + 0.5f) * 640; }
inline float ScreenY(float ty) { return (ty / 256 + 0.5f) * 480; }
// Item i's bounds in the drawing space: x -60..60, y -100 + 30 i .. -80 + 30 i.
inline float ItemY(int i) { return ScreenY(-90.0f + 30.0f * float(i)); }

class Fake {
public:
    explicit Fake(guest_kit::Guest& g);
    // A texture of 32 x 32 texels in the block format whose every block has this RGB565 colour.
    uint32_t Texture(uint16_t colour, bool committed = true);

    // The list menu: count items, the game's cursor, greyed items; a stuck game ignores steps.
    int cursor = 0;
    int count = 6;
    std::vector<int> greyed;
    bool stuck = false;
    int chosen = -1;
    bool list = true;
    // The pause screen: prompts A and B, the quit prompt's words ("No" drawn taller).
    bool pause = false;
    // Presses seen by the game, as "name@ms" from the start.
    std::string events;
    int64_t start = 0;
    int64_t now = 0;

    // One frame: draw, then poll port 0 and let the game follow the pad's new presses.
    void Frame();
    // The drawing alone: the list with its panel and the pause screen, as switched on.
    void Draw();
    void Run(int ms) {
        for (int t = 0; t < ms; t += 10) Frame();
    }
    uint32_t QuitChoice(uint32_t eax);
    // The game's text drawing of one word as one glyph quad at (x0, y0)-(x1, y1).
    void Word(const char* text, float x0, float y0, float x1, float y1, uint32_t colour);

private:
    void DrawList();
    void DrawPause();
    void Sprite(uint32_t texture, float x0, float y0, float x1, float y1);
    void Follow(const input::Pad& pad);
    guest_kit::Guest& g_;
    uint32_t records_ = 0;
    uint32_t texture_a_ = 0, texture_b_ = 0;
    input::Pad last_;
};

}  // namespace menu_kit
