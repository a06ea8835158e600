/*
 * Builds a small game menu in guest memory and drives the menu hooks with it, frame by frame. The
 * constructor commits the pages the hooks read, allocates a device with a 640 x 480 render target,
 * an identity camera and the item records, and registers the panel's body. Each Frame then sets
 * the hook clock, draws the list and the pause screen through the capture hooks, polls pad port 0
 * and lets Follow play the game's part, before moving the clock on by 10 ms. Clock values are
 * microseconds.
 */
#include "tests/runtime/game/menu_mouse_kit.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/mem/mem.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_mouse.h"
#include "tests/runtime/game/game_bodies.h"

namespace menu_kit {

namespace {

// Stores the float's bit pattern, so the hooks read back the same value as a float.
void PutFloat(guest_kit::Guest& g, uint32_t a, float f) { g.Write32(a, std::bit_cast<uint32_t>(f)); }

void Identity(guest_kit::Guest& g, uint32_t a) {
    // In a 4 x 4 row-major matrix, indices 0, 5, 10 and 15 are the diagonal, so i % 5 == 0 writes
    // the identity.
    for (uint32_t i = 0; i < 16; ++i) PutFloat(g, a + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
}

}  // namespace

Fake::Fake(guest_kit::Guest& g) : g_(g) {
    // Each fake starts 100 s after the last one, so nothing an earlier one drew is fresh; a
    // poll with no menu on screen puts the pointer back to its start.
    static int64_t next = kStart;
    // next is static, so the second Fake in a process starts at kStart + 100'000'000 microseconds.
    start = now = next;
    next += 100'000'000;
    for (uint32_t page : {0x849000u, 0x776000u, 0x862000u, 0x84B000u, 0x549000u, 0x85E000u, 0x807000u})
        mem::Commit(page, 0x1000);
    const uint32_t device = g.Alloc(0x1A20), surface = g.Alloc(0x20);
    g.Write32(device + 0x1A14, surface);
    // Width and height less one, packed low and from bit 12: 639 | 479 << 12 is a 640 x 480 frame,
    // the same packing the probe writes.
    g.Write32(surface + 0x10, 639 | 479 << 12);
    g.Write32(kDevice, device);
    const uint32_t camera = g.Alloc(0xD0);
    Identity(g, camera + 0x10);
    Identity(g, camera + 0x90);
    g.Write32(kCamera, camera);
    // Records are 920 bytes each, with room for 32; DrawList reaches item i at records_ + 920 * i.
    records_ = g.Alloc(920 * 32);
    g.Write32(kRecords, records_);
    g.Write32(kPanelFlag, 0);
    g.context().eax = 0;
    // The clock is set before this first poll, so the poll is judged at this Fake's start time.
    menus::SetClock(now);
    input::Pad pad;
    menus::Pad(0, pad);
    // Green 0x07E0 and red 0xF800 are the colours the button tests map to buttons 0 and 1, A's
    // prompt and B's.
    texture_a_ = Texture(0x07E0);
    texture_b_ = Texture(0xF800);
    // The panel's game body: one quad over the whole screen, passed in its stack frame.
    game_bodies::g_action[0x0020C870] = [this](X86Context& ctx, uint8_t* base) {
        ctx.esp -= 0x100;
        const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
        for (uint32_t k = 0; k < 4; ++k) {
            // Vertices lie at esp + 0x44 with a 0x30 stride: x, y, z at offsets 0, 4 and 8, u and
            // v at 0x10 and 0x14.
            const uint32_t v = ctx.esp + 0x44 + 0x30 * k;
            PutFloat(g_, v, corners[k][0]);
            PutFloat(g_, v + 4, corners[k][1]);
            PutFloat(g_, v + 8, 0);
            PutFloat(g_, v + 0x10, corners[k][2]);
            PutFloat(g_, v + 0x14, corners[k][3]);
        }
        VarrowPanelQuad(ctx, base);
        // Releases the 0x100 frame plus four bytes, matching the one slot DrawList pushes with
        // PushCall({}).
        ctx.esp += 0x104;
    };
}

uint32_t Fake::Texture(uint16_t colour, bool committed) {
    const uint32_t header = g_.Alloc(0x14);
    uint32_t physical = 0x0F000000;  // above the contiguous pool: never committed
    if (committed) {
        const uint32_t texels = mem::AllocContiguous(1024, 0, 0xFFFFFFFF, 0x1000);
        // 64 blocks of 16 bytes cover 32 x 32 texels in 4 x 4 blocks; only the two 16-bit colour
        // fields at offsets 8 and 10 are set.
        for (uint32_t b = 0; b < 64; ++b)
            for (uint32_t at : {8u, 10u}) g_.Write16(texels + 16 * b + at, colour);
        // The header holds a physical address: the guest pointer less mem::kPhysicalWindow.
        physical = texels - mem::kPhysicalWindow;
    }
    g_.Write32(header + 4, physical);
    // The hooks check this size and format word; the button test rewrites it to make them refuse
    // the texture.
    g_.Write32(header + 0xC, 0x05500E00 | 0x05);
    return header;
}

void Fake::DrawList() {
    g_.Write32(kItemCount, uint32_t(count));
    g_.Write32(kCursor, uint32_t(cursor));
    X86Context& ctx = g_.context();
    for (int i = 0; i < count; ++i) {
        // The greyed byte at 0x103 is rewritten on every draw, so a change to greyed shows on the
        // next frame.
        g_.base()[records_ + 920 * i + 0x103] = std::count(greyed.begin(), greyed.end(), i) ? 1 : 0;
        ctx.edi = 920 * uint32_t(i);
        VarrowListItem(ctx, g_.base());
        // Item i's glyph box is x -60..60, y -100 + 30i .. -80 + 30i; for item 3 that is y
        // -10..10, which ItemY(3) maps to screen y 240.
        ctx.xmm[6].f[0] = -60;
        ctx.xmm[7].f[0] = 60;
        ctx.xmm[4].f[0] = -100.0f + 30.0f * float(i);
        ctx.xmm[5].f[0] = -80.0f + 30.0f * float(i);
        VarrowListGlyph(ctx, g_.base());
        VarrowListItemDrawn(ctx, g_.base());
    }
    // The panel is drawn after all the items, through the body the constructor registered.
    g_.PushCall({});
    sub_0020C870(ctx, g_.base());
}

void Fake::Sprite(uint32_t texture, float x0, float y0, float x1, float y1) {
    {
        // The state is guarded by the lock, and the scope releases it before VarrowSpriteDraw
        // runs.
        std::lock_guard<d3d::RecursiveLock> hold(d3d::Lock());
        d3d::State().textures[0] = texture;
    }
    const uint32_t vertices = g_.Alloc(4 * 24);
    const float points[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (uint32_t k = 0; k < 4; ++k) {
        PutFloat(g_, vertices + 24 * k, points[k][0]);
        PutFloat(g_, vertices + 24 * k + 4, points[k][1]);
    }
    // Arguments are the count 4, the vertex pointer and the stride 24; the 16 bytes popped
    // afterwards are these three plus one more slot.
    g_.PushCall({4, vertices, 24});
    VarrowSpriteDraw(g_.context(), g_.base());
    g_.context().esp += 16;
}

void Fake::Word(const char* text, float x0, float y0, float x1, float y1, uint32_t colour) {
    const uint32_t address = g_.Alloc(32);
    for (uint32_t i = 0; text[i] != 0; ++i) g_.Write16(address + 2 * i, uint8_t(text[i]));
    // The text body is replaced on each call and captures this word's corners and colour by value;
    // it writes one glyph quad at a 28-byte stride for VarrowTextQuad.
    game_bodies::g_action[0x003D3D00] = [=, this](X86Context& ctx, uint8_t* base) {
        const float points[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (uint32_t k = 0; k < 4; ++k) {
            PutFloat(g_, kTextQuad + 28 * k, points[k][0]);
            PutFloat(g_, kTextQuad + 28 * k + 4, points[k][1]);
        }
        g_.Write32(kTextColour, colour);
        VarrowTextQuad(ctx, base);
        ctx.esp += 4;
    };
    g_.context().ecx = 0;
    g_.PushCall({address});
    sub_003D3D00(g_.context(), g_.base());
    g_.context().esp += 4;
}

void Fake::DrawPause() {
    // The pause stamp comes before the prompts and words, the same order the word test uses.
    menus::Paused();
    // A's sprite spans x 100..116 and B's 140..156; the prompt cases click at 130 and 138, on
    // either side of 136.
    Sprite(texture_a_, 100, 400, 116, 416);
    Sprite(texture_b_, 140, 400, 156, 416);
    Word("Yes", 300, 200, 330, 216, 0xFFC0C0C0);
    Word(" No", 300, 230, 320, 250, 0xFFFFFFFF);
}

void Fake::Follow(const input::Pad& pad) {
    auto edge = [&](bool now_on, bool before) { return now_on && !before; };
    // Milliseconds since this Fake's start, appended to every event name.
    const int ms = int((now - start) / 1000);
    auto note = [&](const char* name) {
        if (!events.empty()) events += ' ';
        events += std::string(name) + "@" + std::to_string(ms);
    };
    static const char* const kDpad[] = {"up", "down", "left", "right"};
    for (int b = 0; b < 4; ++b)
        if (edge(pad.buttons & (1 << b), last_.buttons & (1 << b))) {
            note(kDpad[b]);
            // A stuck game still logs the press but never moves; left and right (b 2 and 3) are
            // only logged.
            if (stuck || b > 1) continue;
            const int step = b == 0 ? -1 : 1;
            // Walks past greyed items and stays put if none is free that way: from 1 with 2
            // greyed, down lands on 3.
            for (int c = cursor + step; c >= 0 && c < count; c += step)
                if (!std::count(greyed.begin(), greyed.end(), c)) {
                    cursor = c;
                    break;
                }
        }
    static const char* const kAnalog[] = {"A", "B", "X", "Y"};
    for (int a = 0; a < 4; ++a)
        if (edge(pad.analog[a] != 0, last_.analog[a] != 0)) {
            note(kAnalog[a]);
            // Only analog 0, named A, chooses, and only while the list is drawn.
            if (a == 0 && list) chosen = cursor;
        }
    last_ = pad;
}

void Fake::Draw() {
    if (list) DrawList();
    if (pause) DrawPause();
}

void Fake::Frame() {
    menus::SetClock(now);
    Draw();
    input::Pad pad;
    menus::Pad(0, pad);
    Follow(pad);
    // 10000 microseconds is 10 ms per frame, so Run(ms) runs ms / 10 frames.
    now += 10000;
}

uint32_t Fake::QuitChoice(uint32_t eax) {
    menus::SetClock(now);
    g_.context().eax = eax;
    VarrowQuitChoice(g_.context(), g_.base());
    // The hook may replace eax with the mouse's answer; with nothing to answer, the eax passed in
    // comes back.
    return g_.context().eax;
}

}  // namespace menu_kit
