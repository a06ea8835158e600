// The menu show: a list menu like the game's, drawn into a 256 x 256 texture that a tilted 3-D
// panel shows, a pause screen with A/B/X/Y prompts and a quit prompt, and the panel screen of
// level 29. Like the scenes, the functions sit at the game build's addresses and use the game's
// words there (item records, count, cursor, camera, text quad); every draw goes through the
// game's Direct3D functions, at the points where the runtime's menu hooks expect them.
//
// Each frame reads port 0 with XInputGetState and acts on the edges of its buttons:
//   list   D-pad up/down move the cursor (greyed items are skipped), A chooses: "chose item N";
//          item 4 opens the pause screen, item 5 the panel screen;
//   pause  D-pad down lights "Yes", up lights "No"; A answers the quit prompt (the lit word,
//          unless the runtime answers for the mouse), Yes going back to the list; B goes back to
//          the list; X and Y are only printed;
//   panel  D-pad left/right turn its pages, A goes back to the list.
//
// The show runs on a thread of its own that the scenes' driver starts when VARROW_SAMPLE_MENU is
// set; its data lies in zeroed image memory (title/tools/sample_program.py) and is written here.
#include <cmath>
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "core/features/warp.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/game/hooks.h"
#include "runtime/game/menus/menu_mouse.h"
#include "runtime/system/services/syshle.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/guest_print.h"
#include "title/sample_layout.h"
#include "title/sample_shows.h"
#include "title/sample_states.h"

using sample::Call;
using sample::Pop;
using sample::Print;
using sample::Push;
using sample::Read16;
using sample::Read32;
using sample::Read8;
using sample::ReadFloat;
using sample::Write16;
using sample::Write32;
using sample::Write8;
using sample::WriteFloat;

// The show's own functions besides its thread; the game functions the runtime replaces come from
// runtime/game/hooks.h, runtime/d3d/gfxhle/replaced/replaced.h and syshle.h.
void sub_00024500(X86Context& ctx, uint8_t* base);
void sub_00024600(X86Context& ctx, uint8_t* base);
void sub_00024700(X86Context& ctx, uint8_t* base);
void sub_00024800(X86Context& ctx, uint8_t* base);

static_assert(sample::kMenuThread == 0x00024400 && sample::kMenuFrame == 0x00024500 &&
                  sample::kMenuList == 0x00024600 && sample::kMenuPause == 0x00024700 &&
                  sample::kMenuSprite == 0x00024800,
              "sample_program.py moved a menu function: rename it here");

namespace {

// The show's words.
constexpr uint32_t kPadHandle = sample::kMenuWords + 4, kFrames = sample::kMenuWords + 8;
constexpr uint32_t kScreen = sample::kMenuWords + 0xC, kLit = sample::kMenuWords + 0x10;
constexpr uint32_t kLastPad = sample::kMenuWords + 0x14, kPage = sample::kMenuWords + 0x18;
constexpr uint32_t kTexels = sample::kMenuWords + 0x1C, kPanelOn = sample::kMenuWords + 0x20;
constexpr uint32_t kDrawnCursor = sample::kMenuWords + 0x24;  // cursor + 1 the texels show, 0 none
enum Screen : uint32_t { kListScreen = 0, kPauseScreen = 1, kPanelScreen = 2 };
enum Word : uint32_t { kYes = 1, kNo = 2 };

// The game's words.
constexpr uint32_t kItemRecordsWord = 0x00849924, kItemCount = 0x007768D4;
constexpr uint32_t kRecordBytes = 920, kGreyed = 0x103;
constexpr uint32_t kLevelPanel = 29;

// Texture headers (20 bytes): the panel's, then the prompts A, B, X, Y.
constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kPanelTexture = sample::kMenuTextures;
constexpr uint32_t PromptTexture(uint32_t k) { return sample::kMenuTextures + kHeaderBytes * (k + 1); }
constexpr uint32_t kPanelSide = 256, kPanelBytes = kPanelSide * kPanelSide * 4;
constexpr uint32_t kPromptBytes = 64 * 16;  // 32 x 32 texels in 4 x 4 blocks of 16 bytes
constexpr uint32_t kCommon = 0x00040001;    // a texture, one reference
// Linear A8R8G8B8 of 256 x 256 with a pitch of 1024; 32 x 32 blocks with 16 bytes each.
constexpr uint32_t kPanelFormat = 0x00011229, kPanelSize = 255u | 255u << 12 | 15u << 24;
// A and B in the format with explicit alpha (0x0E), X and Y in the one with interpolated alpha
// (0x0F); both keep the colour part of a block from its byte 8.
constexpr uint32_t kPromptFormats[4] = {0x05510E29, 0x05510E29, 0x05510F29, 0x05510F29};
// The prompts' colours (RGB565): A green, B red, X blue, Y yellow; their places on screen.
constexpr uint16_t kPromptColours[4] = {0x07E0, 0xF800, 0x001F, 0xFFE0};
constexpr float kPromptX[4] = {100, 190, 280, 370}, kPromptY = 400, kPromptSide = 32;
constexpr uint32_t kSpriteStride = 24;  // x, y, z, rhw, u, v

// The quit prompt: "No" above "Yes"; the lit word is taller and brighter.
constexpr float kWordX = 300, kNoY = 250, kYesY = 300, kLitHeight = 30, kUnlitHeight = 24;
constexpr uint32_t kLitColour = 0xFFFFE060, kUnlitColour = 0xFF808080;
constexpr uint32_t kYesText = sample::kMenuWordTexts, kNoText = sample::kMenuWordTexts + 16;
constexpr uint32_t kTextVertexBytes = 28;  // x, y, z, rhw, colour, u, v

// The camera record and the panel's world matrix.
constexpr uint32_t kView = sample::kMenuCamera + 0x10, kProjection = sample::kMenuCamera + 0x90;
constexpr uint32_t kWorld = sample::kMenuCamera + 0x110;

// Direct3D numbers.
constexpr uint32_t kQuadList = 8;
constexpr uint32_t kXyzDiffuseTex = 0x142, kXyzRhwTex = 0x104, kXyzRhwDiffuseTex = 0x144;
constexpr uint32_t kTransformView = 0, kTransformProjection = 1, kTransformWorld = 6;
constexpr uint32_t kAllocateContiguous = 165;  // the kernel's MmAllocateContiguousMemory
constexpr uint32_t kClearColour = 0xFF101820;

// The panel's frame inside the game's panel function: its quads' vertices at esp + 0x44 +
// 0x30 k, each x, y, z, colour, u, v.
constexpr uint32_t kPanelFrame = 0x44 + 4 * 0x30, kPanelVertexStride = 0x30;
// The two quads: the top and the bottom half of the texture.
constexpr float kQuadUv[2][4][2] = {{{0, 0}, {1, 0}, {1, 0.5f}, {0, 0.5f}},
                                    {{0, 0.5f}, {1, 0.5f}, {1, 1}, {0, 1}}};
constexpr float kRadians = 0.0174532925f;

// The list's items: name (ASCII, at the record's start), greyed.
struct ItemText {
    const char* name;
    bool greyed;
};
constexpr ItemText kItems[] = {{"Continue", false}, {"Options", false}, {"Online", true},
                               {"Extras", false},   {"Pause", false},   {"Panel", false}};
static_assert(sizeof(kItems) / sizeof(kItems[0]) == sample::kMenuItems);
constexpr uint32_t kPauseItem = 4, kPanelItem = 5;

// The DbgPrint formats, each in a 64-byte slot from kMenuTexts.
enum Text : uint32_t {
    kShows, kCursorMoved, kChose, kAnswered, kButton, kLitWord, kPageTurned, kScreenNow, kFramesShown
};
constexpr const char* kTexts[] = {
    "menu: shows %d items, cursor %d (CreateDevice %X, pad %X)\n",
    "menu: cursor %d\n",
    "menu: chose item %d\n",
    "pause: quit prompt answered %d\n",
    "pause: button %d\n",
    "pause: lit %d\n",
    "panel: page %d\n",
    "menu: screen %d\n",
    "menu: %d frames\n",
};
constexpr uint32_t TextAt(Text t) { return sample::kMenuTexts + 64 * uint32_t(t); }

// Pad bits kept between frames: the digital buttons, then A, B, X, Y pressed from bit 16.
constexpr uint32_t kUp = 0x1, kDown = 0x2, kLeft = 0x4, kRight = 0x8;
constexpr uint32_t AnalogBit(uint32_t k) { return 0x10000u << k; }
constexpr uint8_t kAnalogPressed = 0x30;

// The menu's 2-D drawing space runs from -128 to 128 on both axes over the panel's texture.
struct Rect {
    float x0, y0, x1, y1;
};
Rect Glyph(uint32_t item, uint32_t glyph) {
    const float x0 = -100.0f + 16.0f * float(glyph), y0 = -112.0f + 38.0f * float(item);
    return {x0, y0, x0 + 12.0f, y0 + 26.0f};
}

void FillTexels(uint8_t* base, uint32_t texels, Rect r, uint32_t colour) {
    const auto clamp = [](float v) { return uint32_t(std::fmin(std::fmax(v + 128.0f, 0.0f), 256.0f)); };
    for (uint32_t y = clamp(r.y0); y < clamp(r.y1); ++y)
        for (uint32_t x = clamp(r.x0); x < clamp(r.x1); ++x)
            Write32(base, texels + 4 * (y * kPanelSide + x), colour);
}

// A point of the panel in the world: the texture's plane, tilted back and turned aside.
void PanelPoint(float u, float v, float out[3]) {
    const float lx = 1.6f * (2.0f * u - 1.0f), ly = 1.2f * (1.0f - 2.0f * v);
    const float tilt = -15.0f * kRadians, turn = 20.0f * kRadians;
    const float y = ly * std::cos(tilt), z = ly * std::sin(tilt);
    out[0] = lx * std::cos(turn) + z * std::sin(turn);
    out[1] = y;
    out[2] = -lx * std::sin(turn) + z * std::cos(turn);
}

void SetTexture(X86Context& ctx, uint8_t* base, uint32_t texture, uint32_t return_address) {
    ctx.eax = 0;
    Call(ctx, base, sub_00539960, return_address, texture);
}

void SetTransform(X86Context& ctx, uint8_t* base, uint32_t which, uint32_t matrix, uint32_t return_address) {
    ctx.eax = which;
    ctx.edx = matrix;
    Push(ctx, base, return_address);
    sub_00539600(ctx, base);
}

// The show's data: texts, item records, camera, texture headers, prompt sprites and texels.
void WriteData(uint8_t* base, uint32_t texels) {
    for (uint32_t t = 0; t < sizeof(kTexts) / sizeof(kTexts[0]); ++t)
        std::memcpy(base + TextAt(Text(t)), kTexts[t], std::strlen(kTexts[t]) + 1);
    for (uint32_t i = 0; i < sample::kMenuItems; ++i) {
        const uint32_t record = sample::kMenuRecords + kRecordBytes * i;
        std::memcpy(base + record, kItems[i].name, std::strlen(kItems[i].name) + 1);
        Write8(base, record + kGreyed, kItems[i].greyed ? 1 : 0);
    }
    Write32(base, kItemRecordsWord, sample::kMenuRecords);
    Write32(base, kItemCount, sample::kMenuItems);
    Write32(base, sample::kMenuCursor, 0);

    const float eye[3] = {0.0f, 0.3f, 4.2f};
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    sample::LookAt(base, kView, eye, origin);
    const float f = 1.0f / std::tan(25.0f * kRadians), aspect = 640.0f / 480.0f, n = 0.1f, far_z = 100.0f;
    const float projection[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, far_z / (n - far_z), -1,
                                  0, 0, n * far_z / (n - far_z), 0};
    std::memcpy(base + kProjection, projection, sizeof projection);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(base + kWorld, identity, sizeof identity);
    Write32(base, sample::kMenuCameraWord, sample::kMenuCamera);

    const uint32_t physical = texels - 0x80000000u;
    const uint32_t panel[5] = {kCommon, physical, 0, kPanelFormat, kPanelSize};
    std::memcpy(base + kPanelTexture, panel, sizeof panel);
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t at = texels + kPanelBytes + kPromptBytes * k;
        for (uint32_t block = 0; block < 64; ++block) {
            const uint32_t b = at + 16 * block;
            for (uint32_t i = 0; i < 8; ++i) Write8(base, b + i, 0xFF);
            Write16(base, b + 8, kPromptColours[k]);
            Write16(base, b + 10, kPromptColours[k]);
            Write32(base, b + 12, 0);
        }
        const uint32_t header[5] = {kCommon, physical + kPanelBytes + kPromptBytes * k, 0, kPromptFormats[k], 0};
        std::memcpy(base + PromptTexture(k), header, sizeof header);
        const float x0 = kPromptX[k], y0 = kPromptY, x1 = x0 + kPromptSide, y1 = y0 + kPromptSide;
        const float corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t v = sample::kMenuSprites + (4 * k + c) * kSpriteStride;
            const float words[6] = {corners[c][0], corners[c][1], 0.0f, 1.0f, corners[c][2], corners[c][3]};
            std::memcpy(base + v, words, sizeof words);
        }
    }
    for (auto [at, text] : {std::pair{kYesText, "Yes"}, std::pair{kNoText, "No"}})
        for (uint32_t i = 0; i <= std::strlen(text); ++i) Write16(base, at + 2 * i, uint8_t(text[i]));
}

void ShowScreen(X86Context& ctx, uint8_t* base, Screen screen) {
    Write32(base, kScreen, screen);
    const bool panel = screen == kPanelScreen;
    warp::SetLevel(panel ? int(kLevelPanel) : -1);
    Write32(base, sample::kMenuPanelFlag, panel ? 1 : 0);
    if (screen == kPauseScreen) Write32(base, kLit, kYes);
    Print(ctx, base, 0x00024580, TextAt(kScreenNow), screen);
}

// The next item from the cursor in a direction (+1 or -1) that is not greyed; the cursor itself
// when there is none.
uint32_t NextItem(const uint8_t* base, uint32_t cursor, int step) {
    const int32_t count = int32_t(Read32(base, kItemCount));
    for (int32_t i = int32_t(cursor) + step; i >= 0 && i < count; i += step)
        if (Read8(base, Read32(base, kItemRecordsWord) + kRecordBytes * uint32_t(i) + kGreyed) == 0)
            return uint32_t(i);
    return cursor;
}

void ListLogic(X86Context& ctx, uint8_t* base, uint32_t pressed) {
    const uint32_t cursor = Read32(base, sample::kMenuCursor);
    uint32_t moved = cursor;
    if (pressed & kDown) moved = NextItem(base, cursor, 1);
    if (pressed & kUp) moved = NextItem(base, cursor, -1);
    if (moved != cursor) {
        Write32(base, sample::kMenuCursor, moved);
        Print(ctx, base, 0x00024530, TextAt(kCursorMoved), moved);
    }
    if (pressed & AnalogBit(0)) {
        Print(ctx, base, 0x00024540, TextAt(kChose), moved);
        if (moved == kPauseItem) ShowScreen(ctx, base, kPauseScreen);
        if (moved == kPanelItem) ShowScreen(ctx, base, kPanelScreen);
    }
}

void PauseLogic(X86Context& ctx, uint8_t* base, uint32_t pressed) {
    const uint32_t lit = Read32(base, kLit);
    uint32_t now_lit = lit;
    if (pressed & kDown) now_lit = kYes;
    if (pressed & kUp) now_lit = kNo;
    if (now_lit != lit) {
        Write32(base, kLit, now_lit);
        Print(ctx, base, 0x00024550, TextAt(kLitWord), now_lit);
    }
    if (pressed & AnalogBit(0)) {
        // The quit prompt takes its answer: the lit word, or the runtime's for a mouse click.
        ctx.eax = now_lit == kYes ? 1 : 0;
        VarrowQuitChoice(ctx, base);
        const uint32_t answer = ctx.eax;
        Print(ctx, base, 0x00024560, TextAt(kAnswered), answer);
        if (answer == 1) ShowScreen(ctx, base, kListScreen);
        return;
    }
    for (uint32_t k = 1; k < 4; ++k) {
        if (!(pressed & AnalogBit(k))) continue;
        Print(ctx, base, 0x00024570, TextAt(kButton), k);
        if (k == 1) ShowScreen(ctx, base, kListScreen);
        return;
    }
}

void PanelLogic(X86Context& ctx, uint8_t* base, uint32_t pressed) {
    const int32_t page = int32_t(Read32(base, kPage));
    const int32_t turned = page + ((pressed & kRight) ? 1 : 0) - ((pressed & kLeft) ? 1 : 0);
    if (turned != page) {
        Write32(base, kPage, uint32_t(turned));
        Print(ctx, base, 0x00024590, TextAt(kPageTurned), turned);
    }
    if (pressed & AnalogBit(0)) ShowScreen(ctx, base, kListScreen);
}

// The panel with the list's texture through the game's panel function.
void DrawPanel(X86Context& ctx, uint8_t* base) {
    SetTexture(ctx, base, kPanelTexture, 0x000245A0);
    Write32(base, kPanelOn, 1);
    Push(ctx, base, 0x000245A8);
    sub_0020C870(ctx, base);
    Write32(base, kPanelOn, 0);
}

}  // namespace

// ---- The game's functions ----

// The menu show's thread (stdcall: context): the show's data, the pad, the device and the
// panel's texels, then frames until the program ends.
GUEST_FUNCTION(00024400) {
    Call(ctx, base, sub_00558BA7, 0x00024410, 0, 0);
    Call(ctx, base, sub_0055BD96, 0x00024420, syshle::kGamepadType, 0, 0, 0);
    Write32(base, kPadHandle, ctx.eax);
    const uint32_t params = sample::kMenuParams;
    const uint32_t words[] = {640, 480, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0, 0, 1};
    for (uint32_t i = 0; i < 13; ++i) Write32(base, params + 4 * i, words[i]);
    ctx.ecx = sample::kMenuDevice;
    Call(ctx, base, sub_0053D8B0, 0x00024430, params);
    const uint32_t created = ctx.eax;
    sample::DefaultStates(ctx, base, 0x00024434);
    // The panel's texels and the prompts' blocks in contiguous memory, as textures need.
    Push(ctx, base, kPanelBytes + 4 * kPromptBytes);
    Push(ctx, base, 0x00024440);
    dispatch::Call(ctx, base, dispatch::KernelThunkAddress(kAllocateContiguous));
    Write32(base, kTexels, ctx.eax);
    if (ctx.eax != 0) WriteData(base, ctx.eax);
    Print(ctx, base, 0x00024450, TextAt(kShows), sample::kMenuItems, Read32(base, sample::kMenuCursor), created,
          Read32(base, kPadHandle));
    for (;;) {
        Push(ctx, base, 0x00024460);
        sub_00024500(ctx, base);
    }
}

// One frame: the pad's new presses, the screen's logic, its draws and the present.
GUEST_FUNCTION(00024500) {
    Call(ctx, base, sub_0055BDF8, 0x00024510, Read32(base, kPadHandle), sample::kMenuPad);
    if (ctx.eax != 0) std::memset(base + sample::kMenuPad, 0, 24);
    uint32_t held = Read16(base, sample::kMenuPad + 4);
    for (uint32_t k = 0; k < 4; ++k)
        if (Read8(base, sample::kMenuPad + 6 + k) >= kAnalogPressed) held |= AnalogBit(k);
    const uint32_t pressed = held & ~Read32(base, kLastPad);
    Write32(base, kLastPad, held);
    const bool drawn = Read32(base, kTexels) != 0;

    switch (Read32(base, kScreen)) {
        case kListScreen: ListLogic(ctx, base, pressed); break;
        case kPauseScreen: PauseLogic(ctx, base, pressed); break;
        default: PanelLogic(ctx, base, pressed); break;
    }
    Call(ctx, base, sub_0053B9F0, 0x00024520, 0, 0, 0xF3, kClearColour, 0x3F800000, 0);
    if (drawn) {
        switch (Read32(base, kScreen)) {
            case kListScreen:
                Push(ctx, base, 0x00024528);
                sub_00024600(ctx, base);
                DrawPanel(ctx, base);
                break;
            case kPauseScreen:
                Push(ctx, base, 0x0002452C);
                sub_00024700(ctx, base);
                break;
            default: DrawPanel(ctx, base); break;
        }
    }
    Call(ctx, base, sub_0053D700, 0x000245B0);
    const uint32_t frames = Read32(base, kFrames) + 1;
    Write32(base, kFrames, frames);
    if (frames % 600 == 0) Print(ctx, base, 0x000245C0, TextAt(kFramesShown), frames);
    ctx.esp += 4;  // ret
}

// The list drawn into the panel's texture: per item (edi = its record's offset) the item hook,
// per glyph (corners in xmm6/xmm4 and xmm7/xmm5) the glyph hook, then the item's end.
GUEST_FUNCTION(00024600) {
    Push(ctx, base, ctx.edi);
    const uint32_t texels = Read32(base, kTexels);
    const uint32_t records = Read32(base, kItemRecordsWord);
    const uint32_t cursor = Read32(base, sample::kMenuCursor);
    // The texels change with the cursor only; the hooks see every item each frame.
    const bool paint = Read32(base, kDrawnCursor) != cursor + 1;
    Write32(base, kDrawnCursor, cursor + 1);
    if (paint) FillTexels(base, texels, {-128, -128, 128, 128}, 0xFF203060);
    for (uint32_t i = 0; i < Read32(base, kItemCount); ++i) {
        ctx.edi = kRecordBytes * i;
        VarrowListItem(ctx, base);
        const bool greyed = Read8(base, records + ctx.edi + kGreyed) != 0;
        if (paint && i == cursor)
            FillTexels(base, texels, {-110, Glyph(i, 0).y0 - 4, 110, Glyph(i, 0).y1 + 4}, 0xFF4070C0);
        const uint32_t colour = greyed ? 0xFF606060 : i == cursor ? 0xFFFFF080 : 0xFFE0E0E0;
        for (uint32_t g = 0; g < 16 && Read8(base, records + ctx.edi + g) != 0; ++g) {
            const Rect r = Glyph(i, g);
            ctx.xmm[6].f[0] = r.x0;
            ctx.xmm[4].f[0] = r.y0;
            ctx.xmm[7].f[0] = r.x1;
            ctx.xmm[5].f[0] = r.y1;
            VarrowListGlyph(ctx, base);
            if (paint) FillTexels(base, texels, r, colour);
        }
        VarrowListItemDrawn(ctx, base);
    }
    ctx.edi = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// The pause screen: its stamp for the runtime, the four prompts as sprites with their
// textures, then the quit prompt's words through the text drawing.
GUEST_FUNCTION(00024700) {
    menus::Paused();
    Call(ctx, base, sub_00536930, 0x00024710, kXyzRhwTex);
    for (uint32_t k = 0; k < 4; ++k) {
        SetTexture(ctx, base, PromptTexture(k), 0x00024720);
        Call(ctx, base, sub_00024800, 0x00024730, 4, sample::kMenuSprites + 4 * k * kSpriteStride, kSpriteStride);
    }
    SetTexture(ctx, base, 0, 0x00024740);
    Call(ctx, base, sub_00536930, 0x00024748, kXyzRhwDiffuseTex);
    const bool yes_lit = Read32(base, kLit) == kYes;
    const auto word = [&](uint32_t text, float y, bool lit, uint32_t return_address) {
        float h = lit ? kLitHeight : kUnlitHeight;
        uint32_t hb, xb, yb;
        std::memcpy(&hb, &h, 4);
        const float x = kWordX;
        std::memcpy(&xb, &x, 4);
        std::memcpy(&yb, &y, 4);
        ctx.ecx = 0;
        Call(ctx, base, sub_003D3D00, return_address, text, xb, yb, hb, lit ? kLitColour : kUnlitColour);
    };
    word(kNoText, kNoY, !yes_lit, 0x00024750);
    word(kYesText, kYesY, yes_lit, 0x00024760);
    ctx.esp += 4;  // ret
}

// A screen sprite (stdcall: count, vertices, stride) with the texture already set.
GUEST_FUNCTION(00024800) {
    VarrowSpriteDraw(ctx, base);
    const uint32_t count = Read32(base, ctx.esp + 4), vertices = Read32(base, ctx.esp + 8);
    const uint32_t stride = Read32(base, ctx.esp + 12);
    Call(ctx, base, sub_0053A600, 0x00024820, kQuadList, count, vertices, stride);
    ctx.esp += 4 + 12;  // ret 12
}

// The game's text drawing (stdcall: text, x, y, glyph height, colour; ecx: the first
// character): one quad per character at the text quad, each through the glyph quad hook.
GUEST_FUNCTION(003D3D00) {
    const uint32_t text = Read32(base, ctx.esp + 4);
    const float x = ReadFloat(base, ctx.esp + 8), y = ReadFloat(base, ctx.esp + 12);
    const float h = ReadFloat(base, ctx.esp + 16);
    const uint32_t colour = Read32(base, ctx.esp + 20);
    for (uint32_t i = 0; i < 32; ++i) {
        const uint16_t unit = Read16(base, text + 2 * (ctx.ecx + i));
        if (unit == 0) break;
        const float x0 = x + 20.0f * float(i), x1 = x0 + 16.0f;
        const float corners[4][2] = {{x0, y}, {x1, y}, {x1, y + h}, {x0, y + h}};
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t v = sample::kMenuTextQuad + kTextVertexBytes * k;
            WriteFloat(base, v, corners[k][0]);
            WriteFloat(base, v + 4, corners[k][1]);
            WriteFloat(base, v + 8, 0.0f);
            WriteFloat(base, v + 12, 1.0f);
            Write32(base, v + 16, colour);
            WriteFloat(base, v + 20, 0.0f);
            WriteFloat(base, v + 24, 0.0f);
        }
        VarrowTextQuad(ctx, base);
        Call(ctx, base, sub_0053A600, 0x003D3D40, kQuadList, 4, sample::kMenuTextQuad, kTextVertexBytes);
    }
    ctx.esp += 4 + 20;  // ret 20
}

// The panel inside the game's panel function while the menu show draws it: its camera's
// transforms, then each quad's vertices in the function's frame, recorded by the panel hook
// and drawn. False when the show is not drawing (the scenes' own body runs then).
bool SampleMenuPanel(X86Context& ctx, uint8_t* base);
bool SampleMenuPanel(X86Context& ctx, uint8_t* base) {
    if (Read32(base, kPanelOn) == 0) return false;
    const uint32_t camera = Read32(base, sample::kMenuCameraWord);
    SetTransform(ctx, base, kTransformView, camera + 0x10, 0x0020C8A0);
    SetTransform(ctx, base, kTransformProjection, camera + 0x90, 0x0020C8A8);
    SetTransform(ctx, base, kTransformWorld, kWorld, 0x0020C8B0);
    Call(ctx, base, sub_00536930, 0x0020C8C0, kXyzDiffuseTex);
    ctx.esp -= kPanelFrame;
    for (const auto& quad : kQuadUv) {
        for (uint32_t k = 0; k < 4; ++k) {
            float p[3];
            PanelPoint(quad[k][0], quad[k][1], p);
            const uint32_t v = ctx.esp + 0x44 + kPanelVertexStride * k;
            WriteFloat(base, v, p[0]);
            WriteFloat(base, v + 4, p[1]);
            WriteFloat(base, v + 8, p[2]);
            Write32(base, v + 12, 0xFFFFFFFF);
            WriteFloat(base, v + 16, quad[k][0]);
            WriteFloat(base, v + 20, quad[k][1]);
        }
        VarrowPanelQuad(ctx, base);
        Call(ctx, base, sub_0053A600, 0x0020C8E0, kQuadList, 4, ctx.esp + 0x44, kPanelVertexStride);
    }
    ctx.esp += kPanelFrame;
    return true;
}

// The scenes' driver asks for the menu show: its thread starts when the sample is to show it.
void SampleStartMenu(X86Context& ctx, uint8_t* base);
void SampleStartMenu(X86Context& ctx, uint8_t* base) {
    sample::StartShow(ctx, base, sample::kMenuShow, sample::kMenuThread, 0x0002006C);
}

namespace {

const dispatch::Entry kMenuFunctions[] = {
    {0x00024400, &sub_00024400}, {0x00024500, &sub_00024500}, {0x00024600, &sub_00024600},
    {0x00024700, &sub_00024700}, {0x00024800, &sub_00024800}, {0x003D3D00, &sub_003D3D00},
};

const bool g_registered =
    (dispatch::RegisterTable(kMenuFunctions, sizeof(kMenuFunctions) / sizeof(kMenuFunctions[0])), true);

}  // namespace
