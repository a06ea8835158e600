// The default picture: when no other show is asked for, a thread of its own opens the device and
// draws the same scenes every frame through the game's Direct3D functions and its push buffer,
// each scene in a cell of its own so that each can be checked alone. The 640 x 480 picture is a
// grid of 4 x 3 cells of 160 x 160 pixels (column, row):
//   (0, 0) the clear colour only (the overlay's text is drawn over this corner)
//   (1, 0) a pre-transformed flat triangle drawn from memory (DrawVerticesUP)
//   (2, 0) the same triangle as an inline vertex array in a push block
//   (3, 0) the same triangle in immediate mode (Begin, vertex attributes, End)
//   (0, 1) an 8 x 8 swizzled texture on a 128 x 128 square, point sampled
//   (1, 1) a 64 x 64 render target (cleared, a triangle drawn into it) shown at twice its size
//   (2, 1) an opaque square with a half-transparent one blended over it
//   (3, 1) a clockwise and a counter-clockwise triangle with counter-clockwise culling
//   (0, 2) a square covering the cell, cut by a scissor rectangle
//   (1, 2) a triangle in clip space through a viewport of its own and identity transforms
//   (2, 2) an indexed square from a vertex buffer
//   (3, 2) a clear of one rectangle
// After the first frame is presented "sample: scene drawn" is printed; with VARROW_PERSIST_PICTURE
// set, the front buffer is persisted first (the game's PersistDisplay, which writes display.bin),
// so that a test can read the frame back from guest memory.
#include <cstdlib>
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/guest_print.h"
#include "title/sample_layout.h"
#include "title/sample_shows.h"
#include "title/sample_states.h"

using sample::Call;
using sample::Push;
using sample::Read32;
using sample::Write16;
using sample::Write32;

// The picture's own functions besides the thread; the Direct3D ones come from runtime/d3d/gfxhle/replaced/replaced.h.
void sub_00023100(X86Context& ctx, uint8_t* base);

static_assert(sample::kPictureThread == 0x00023000 && sample::kPictureFrame == 0x00023100,
              "sample_program.py moved a picture function: rename it here");

namespace {

// The picture's records in its zeroed image memory.
constexpr uint32_t kParams = sample::kPictureData;          // presentation parameters
constexpr uint32_t kDeviceWord = kParams + 0x40;
constexpr uint32_t kFramesWord = kParams + 0x44;
constexpr uint32_t kBackBufferWord = kParams + 0x48;
constexpr uint32_t kTextureHeader = kParams + 0x50;         // the swizzled texture, 20 bytes
constexpr uint32_t kTargetHeader = kParams + 0x70;          // the 64 x 64 surface, 24 bytes
constexpr uint32_t kTargetTexture = kParams + 0x90;         // the same pixels as a texture
constexpr uint32_t kBufferHeader = kParams + 0xB0;          // the vertex buffer
constexpr uint32_t kFullViewport = kParams + 0xD0;
constexpr uint32_t kCellViewport = kParams + 0xF0;
constexpr uint32_t kScissorRect = kParams + 0x110;
constexpr uint32_t kClearRect = kParams + 0x120;
constexpr uint32_t kIndices = kParams + 0x130;
constexpr uint32_t kIdentity = kParams + 0x140;
constexpr uint32_t kTextDrawn = kParams + 0x180;
constexpr uint32_t kVertices = kParams + 0x300;
static_assert(kVertices + 0x400 <= sample::kPictureDataEnd, "the picture's data outgrew its room");

// The game's device object: the push buffer's put pointer and the limit at which it asks for
// more room.

constexpr uint32_t kWidth = 640, kHeight = 480, kCell = 160;
constexpr uint32_t kFormatA8R8G8B8 = 0x06, kFormatLinearA8R8G8B8 = 0x12;
constexpr uint32_t kClearTarget = 0xF0;
constexpr uint32_t kTriangleList = 5, kTriangleStrip = 6;
constexpr uint32_t kFvfXyz = 0x002, kFvfXyzrhw = 0x004, kFvfDiffuse = 0x040, kFvfTex1 = 0x100;
constexpr uint32_t kScreenColour = kFvfXyzrhw | kFvfDiffuse;              // 20-byte vertices
constexpr uint32_t kScreenTextured = kFvfXyzrhw | kFvfDiffuse | kFvfTex1;  // 28-byte vertices
constexpr uint32_t kTransformView = 0, kTransformProjection = 1, kTransformWorld = 6;
constexpr uint32_t kCullNone = 0, kCullCounterClockwise = 0x901;
constexpr uint32_t kStageAddressU = 0, kStageAddressV = 1, kStageMagFilter = 3,
                   kStageMinFilter = 4, kStageMipFilter = 5;
constexpr uint32_t kAddressClamp = 3, kFilterPoint = 1, kFilterNone = 0;
// Chip methods the picture sets itself: blending, and the push buffer's draw commands.
constexpr uint32_t kMethodBlendEnable = 0x304, kMethodBlendSource = 0x344,
                   kMethodBlendDestination = 0x348, kMethodBlendEquation = 0x350;
constexpr uint32_t kSourceAlpha = 0x302, kOneMinusSourceAlpha = 0x303, kFuncAdd = 0x8006;
constexpr uint32_t kMethodBeginEnd = 0x17FC, kMethodInlineArray = 0x1818;
constexpr uint32_t kMethodDiffuseBytes = 0x194C, kMethodPosition4f = 0x1518;
constexpr uint32_t kNonIncreasing = 0x40000000;

// The scenes' colours (0xAARRGGBB).
constexpr uint32_t kBackground = 0xFF203040;
constexpr uint32_t kRed = 0xFFE02020, kGreen = 0xFF20E020, kBlue = 0xFF2040F0;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kTargetClear = 0xFF808000, kTargetTriangle = 0xFFE020E0;
constexpr uint32_t kOpaque = 0xFF4080C0, kHalfYellow = 0x80FFFF00;
constexpr uint32_t kKept = 0xFFF0A020, kCulled = 0xFF20F0A0;
constexpr uint32_t kScissored = 0xFFC0C0C0, kMapped = 0xFF80F080, kIndexed = 0xFFA0A0F0;
constexpr uint32_t kDecoy = 0xFFFF0000, kRectClear = 0xFF00C0C0;

// The triangle of the first row, in a cell's own pixels. No edge passes through a pixel centre
// (the powers of two in each edge's x and y steps differ), so coverage needs no tie rule.
constexpr float kTriangle[3][2] = {{16, 16}, {145, 24}, {40, 144}};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Vertices written one after another at kVertices.
class Vertices {
public:
    explicit Vertices(uint8_t* base) : base_(base) {}
    void Screen(float x, float y, uint32_t colour) {
        Word(Bits(x));
        Word(Bits(y));
        Word(Bits(0.5f));
        Word(Bits(1.0f));
        Word(colour);
    }
    void Textured(float x, float y, float u, float v) {
        Screen(x, y, kWhite);
        Word(Bits(u));
        Word(Bits(v));
    }
    void Clip(float x, float y, uint32_t colour) {
        Word(Bits(x));
        Word(Bits(y));
        Word(Bits(0.5f));
        Word(colour);
    }

private:
    void Word(uint32_t w) { Write32(base_, kVertices + 4 * words_++, w); }
    uint8_t* base_;
    uint32_t words_ = 0;
};

void SimpleState(X86Context& ctx, uint8_t* base, uint32_t method, uint32_t value) {
    ctx.ecx = method;
    ctx.edx = value;
    Push(ctx, base, 0x00023020);
    sub_FFFF0034(ctx, base);
}

void SetTexture(X86Context& ctx, uint8_t* base, uint32_t texture) {
    ctx.eax = 0;
    Call(ctx, base, sub_00539960, 0x00023030, texture);
}

void DrawUp(X86Context& ctx, uint8_t* base, uint32_t primitive, uint32_t count, uint32_t stride) {
    Call(ctx, base, sub_0053A600, 0x00023040, primitive, count, kVertices, stride);
}

uint32_t Allocate(X86Context& ctx, uint8_t* base, uint32_t bytes) {
    Push(ctx, base, bytes);
    sample::CallThrough(ctx, base, sample::kThunkMmAllocateContiguousMemory, 0x00023050);
    return ctx.eax;
}

uint32_t Physical(uint32_t address) { return address - 0x80000000u; }

// The 8 x 8 texture's texel at (x, y), and its place in the swizzled order: the bits of x and y
// interleaved, x's first.
uint32_t Texel(uint32_t x, uint32_t y) {
    return 0xFF000000u | (32 * x + 16) << 16 | (32 * y + 16) << 8 | (((x + y) & 1) ? 0xE0 : 0x20);
}
uint32_t Swizzled(uint32_t x, uint32_t y) {
    uint32_t at = 0;
    for (uint32_t bit = 0; bit < 3; ++bit) at |= ((x >> bit) & 1) << (2 * bit) | ((y >> bit) & 1) << (2 * bit + 1);
    return at;
}

void Resources(X86Context& ctx, uint8_t* base) {
    // The swizzled 8 x 8 texture: one level, 2D, its log2 sizes in the format word.
    const uint32_t texels = Allocate(ctx, base, 8 * 8 * 4);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) Write32(base, texels + 4 * Swizzled(x, y), Texel(x, y));
    const uint32_t texture[5] = {0x00040001, Physical(texels), 0,
                                 0x1u | 2u << 4 | kFormatA8R8G8B8 << 8 | 1u << 16 | 3u << 20 | 3u << 24, 0};
    for (uint32_t i = 0; i < 5; ++i) Write32(base, kTextureHeader + 4 * i, texture[i]);

    // The 64 x 64 render target in rows of 256 bytes, and a texture over the same pixels.
    const uint32_t pixels = Allocate(ctx, base, 64 * 256);
    const uint32_t linear = 0x1u | 2u << 4 | kFormatLinearA8R8G8B8 << 8 | 1u << 16;
    const uint32_t size = 63u | 63u << 12 | (256u / 64 - 1) << 24;
    const uint32_t surface[6] = {0x00050001, Physical(pixels), 0, linear, size, 0};
    for (uint32_t i = 0; i < 6; ++i) Write32(base, kTargetHeader + 4 * i, surface[i]);
    const uint32_t view[5] = {0x00040001, Physical(pixels), 0, linear, size};
    for (uint32_t i = 0; i < 5; ++i) Write32(base, kTargetTexture + 4 * i, view[i]);

    // The vertex buffer of the indexed square: a decoy first that no index names.
    const uint32_t buffer = Allocate(ctx, base, 5 * 20);
    const float corners[5][2] = {{80, 150}, {24, 24}, {136, 24}, {24, 136}, {136, 136}};
    const float cx = 2 * kCell, cy = 2 * kCell;
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t at = buffer + 20 * i;
        Write32(base, at, Bits(cx + corners[i][0]));
        Write32(base, at + 4, Bits(cy + corners[i][1]));
        Write32(base, at + 8, Bits(0.5f));
        Write32(base, at + 12, Bits(1.0f));
        Write32(base, at + 16, i == 0 ? kDecoy : kIndexed);
    }
    const uint32_t header[5] = {0x00000001, Physical(buffer), 0, 0, 0};
    for (uint32_t i = 0; i < 5; ++i) Write32(base, kBufferHeader + 4 * i, header[i]);
    const uint16_t indices[6] = {1, 2, 3, 3, 2, 4};
    for (uint32_t i = 0; i < 6; ++i) Write16(base, kIndices + 2 * i, indices[i]);

    // Viewports (x, y, width, height, then min and max z as floats), rectangles, a matrix.
    const uint32_t full[6] = {0, 0, kWidth, kHeight, Bits(0.0f), Bits(1.0f)};
    const uint32_t cell[6] = {kCell + 10, 2 * kCell + 10, 140, 140, Bits(0.0f), Bits(1.0f)};
    for (uint32_t i = 0; i < 6; ++i) {
        Write32(base, kFullViewport + 4 * i, full[i]);
        Write32(base, kCellViewport + 4 * i, cell[i]);
    }
    const uint32_t scissor[4] = {40, 2 * kCell + 40, 120, 2 * kCell + 100};
    const uint32_t rect[4] = {3 * kCell + 20, 2 * kCell + 20, 3 * kCell + 140, 2 * kCell + 140};
    for (uint32_t i = 0; i < 4; ++i) {
        Write32(base, kScissorRect + 4 * i, scissor[i]);
        Write32(base, kClearRect + 4 * i, rect[i]);
    }
    for (uint32_t i = 0; i < 16; ++i) Write32(base, kIdentity + 4 * i, Bits(i % 5 == 0 ? 1.0f : 0.0f));
    static const char kDrawn[] = "sample: scene drawn\n";
    std::memcpy(base + kTextDrawn, kDrawn, sizeof kDrawn);
}

// The first row's triangle at cell (column, row) drawn from memory.
void TriangleUp(X86Context& ctx, uint8_t* base, uint32_t column, uint32_t colour) {
    Vertices v(base);
    for (const auto& p : kTriangle) v.Screen(float(column * kCell) + p[0], p[1], colour);
    DrawUp(ctx, base, kTriangleList, 3, 20);
}

// The same triangle as an inline array inside a push block.
void TriangleInline(X86Context& ctx, uint8_t* base, uint32_t column, uint32_t colour) {
    uint32_t words[32];
    uint32_t n = 0;
    words[n++] = 1u << 18 | kMethodBeginEnd;
    words[n++] = kTriangleList;
    words[n++] = kNonIncreasing | 15u << 18 | kMethodInlineArray;
    for (const auto& p : kTriangle) {
        words[n++] = Bits(float(column * kCell) + p[0]);
        words[n++] = Bits(p[1]);
        words[n++] = Bits(0.5f);
        words[n++] = Bits(1.0f);
        words[n++] = colour;
    }
    words[n++] = 1u << 18 | kMethodBeginEnd;
    words[n++] = 0;
    Call(ctx, base, sub_FFFF000B, 0x00023060, n);
    const uint32_t start = ctx.eax;
    for (uint32_t i = 0; i < n; ++i) Write32(base, start + 4 * i, words[i]);
    Call(ctx, base, sub_FFFF0013, 0x00023068, start + 4 * n);
}

// The same triangle in immediate mode: each vertex's colour, then its position, which
// completes it.
void TriangleImmediate(X86Context& ctx, uint8_t* base, uint32_t column, uint32_t colour) {
    Call(ctx, base, sub_FFFF000A, 0x00023070, kTriangleList);
    for (const auto& p : kTriangle) {
        const uint32_t words[7] = {1u << 18 | kMethodDiffuseBytes, colour,
                                   4u << 18 | kMethodPosition4f, Bits(float(column * kCell) + p[0]),
                                   Bits(p[1]), Bits(0.5f), Bits(1.0f)};
        sample::PushCommands(ctx, base, words, 7, 0x00023010);
    }
    Push(ctx, base, 0x00023078);
    sub_FFFF0012(ctx, base);
}

// A screen-space square from (x0, y0) to (x1, y1) as a strip, in one colour.
void Square(X86Context& ctx, uint8_t* base, float x0, float y0, float x1, float y1, uint32_t colour) {
    Vertices v(base);
    v.Screen(x0, y0, colour);
    v.Screen(x1, y0, colour);
    v.Screen(x0, y1, colour);
    v.Screen(x1, y1, colour);
    DrawUp(ctx, base, kTriangleStrip, 4, 20);
}

// A textured square from (x0, y0), size wide, over the whole texture, point sampled. The
// chip addresses a swizzled texture from 0 to 1 and a linear one in texels: extent is 1 or
// the linear texture's side.
void TexturedSquare(X86Context& ctx, uint8_t* base, uint32_t texture, float x0, float y0, float size,
                    float extent) {
    SetTexture(ctx, base, texture);
    Call(ctx, base, sub_00536930, 0x00023080, kScreenTextured);
    Vertices v(base);
    v.Textured(x0, y0, 0, 0);
    v.Textured(x0 + size, y0, extent, 0);
    v.Textured(x0, y0 + size, 0, extent);
    v.Textured(x0 + size, y0 + size, extent, extent);
    DrawUp(ctx, base, kTriangleStrip, 4, 28);
    Call(ctx, base, sub_00536930, 0x00023088, kScreenColour);
    SetTexture(ctx, base, 0);
}

void RenderToTexture(X86Context& ctx, uint8_t* base) {
    Call(ctx, base, sub_00538E00, 0x00023090, kTargetHeader, 0);
    Call(ctx, base, sub_0053B9F0, 0x00023094, 0, 0, kClearTarget, kTargetClear, Bits(1.0f), 0);
    Vertices v(base);
    v.Screen(8, 8, kTargetTriangle);
    v.Screen(57, 12, kTargetTriangle);
    v.Screen(20, 56, kTargetTriangle);
    DrawUp(ctx, base, kTriangleList, 3, 20);
    Call(ctx, base, sub_00538E00, 0x00023098, Read32(base, kBackBufferWord), 0);
    TexturedSquare(ctx, base, kTargetTexture, kCell + 16, kCell + 16, 128, 64);
}

void Blended(X86Context& ctx, uint8_t* base) {
    const float x = 2 * kCell, y = kCell;
    Square(ctx, base, x + 16, y + 16, x + 112, y + 144, kOpaque);
    SimpleState(ctx, base, kMethodBlendEnable, 1);
    SimpleState(ctx, base, kMethodBlendSource, kSourceAlpha);
    SimpleState(ctx, base, kMethodBlendDestination, kOneMinusSourceAlpha);
    SimpleState(ctx, base, kMethodBlendEquation, kFuncAdd);
    Square(ctx, base, x + 64, y + 48, x + 152, y + 112, kHalfYellow);
    SimpleState(ctx, base, kMethodBlendEnable, 0);
}

void Culled(X86Context& ctx, uint8_t* base) {
    const float x = 3 * kCell, y = kCell;
    Call(ctx, base, sub_00537070, 0x000230A0, kCullCounterClockwise);
    Vertices v(base);
    v.Screen(x + 8, y + 16, kKept);  // clockwise on the screen
    v.Screen(x + 73, y + 24, kKept);
    v.Screen(x + 20, y + 144, kKept);
    v.Screen(x + 88, y + 16, kCulled);  // counter-clockwise
    v.Screen(x + 100, y + 144, kCulled);
    v.Screen(x + 153, y + 24, kCulled);
    DrawUp(ctx, base, kTriangleList, 6, 20);
    Call(ctx, base, sub_00537070, 0x000230A8, kCullNone);
}

void Scissored(X86Context& ctx, uint8_t* base) {
    Call(ctx, base, sub_00539D70, 0x000230B0, 1, 0, kScissorRect);
    Square(ctx, base, 8, 2 * kCell + 8, 152, 2 * kCell + 152, kScissored);
    Call(ctx, base, sub_00539710, 0x000230B8, kFullViewport);  // also ends the scissoring
}

// A triangle given in clip space: the cell's viewport and identity transforms place it.
void ViewportMapped(X86Context& ctx, uint8_t* base) {
    Call(ctx, base, sub_00539710, 0x000230C0, kCellViewport);
    for (uint32_t transform : {kTransformView, kTransformProjection, kTransformWorld}) {
        ctx.eax = transform;
        ctx.edx = kIdentity;
        Push(ctx, base, 0x000230C8);
        sub_00539600(ctx, base);
    }
    Call(ctx, base, sub_00536930, 0x000230D0, kFvfXyz | kFvfDiffuse);
    // The same shape as the first row's, in the viewport's pixels: x = (clip x + 1) * 70,
    // y = (1 - clip y) * 70.
    const float points[3][2] = {{4, 4}, {133, 12}, {28, 132}};
    Vertices v(base);
    for (const auto& p : points) v.Clip(p[0] / 70.0f - 1.0f, 1.0f - p[1] / 70.0f, kMapped);
    DrawUp(ctx, base, kTriangleList, 3, 16);
    Call(ctx, base, sub_00536930, 0x000230D8, kScreenColour);
    Call(ctx, base, sub_00539710, 0x000230E0, kFullViewport);
}

void Indexed(X86Context& ctx, uint8_t* base) {
    ctx.eax = 0;
    ctx.ebx = kBufferHeader;
    Call(ctx, base, sub_00535F00, 0x000230E8, 20);
    ctx.ebx = 0;
    Call(ctx, base, sub_00539B40, 0x000230F0, 0);
    Call(ctx, base, sub_0053AA00, 0x000230F8, kTriangleList, 6, kIndices);
}

}  // namespace

// ---- The game's functions ----

// The picture's thread (stdcall: context): the device, the resources, then frames for ever.
GUEST_FUNCTION(00023000) {
    Resources(ctx, base);
    const uint32_t params[13] = {kWidth, kHeight, kFormatA8R8G8B8, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 13; ++i) Write32(base, kParams + 4 * i, params[i]);
    ctx.ecx = kDeviceWord;
    Call(ctx, base, sub_0053D8B0, 0x00023008, kParams);
    Call(ctx, base, sub_FFFF0015, 0x0002300C, 0);
    Write32(base, kBackBufferWord, ctx.eax);
    sample::DefaultStates(ctx, base, 0x00023010);
    for (;;) {
        Push(ctx, base, 0x00023018);
        sub_00023100(ctx, base);
    }
}

// One frame: every scene in its cell, the present, and after the first one the line that says
// the picture is there (the persisted front buffer before it, when asked for).
GUEST_FUNCTION(00023100) {
    Call(ctx, base, sub_00537070, 0x00023104, kCullNone);
    Call(ctx, base, sub_00536930, 0x00023108, kScreenColour);
    Call(ctx, base, sub_00539710, 0x0002310C, kFullViewport);
    for (uint32_t state : {kStageAddressU, kStageAddressV})
        Call(ctx, base, sub_FFFF003C, 0x00023110, 0, state, kAddressClamp);
    Call(ctx, base, sub_FFFF003C, 0x00023114, 0, kStageMagFilter, kFilterPoint);
    Call(ctx, base, sub_FFFF003C, 0x00023118, 0, kStageMinFilter, kFilterPoint);
    Call(ctx, base, sub_FFFF003C, 0x0002311C, 0, kStageMipFilter, kFilterNone);
    Call(ctx, base, sub_0053B9F0, 0x00023120, 0, 0, kClearTarget, kBackground, Bits(1.0f), 0);

    TriangleUp(ctx, base, 1, kRed);
    TriangleInline(ctx, base, 2, kGreen);
    TriangleImmediate(ctx, base, 3, kBlue);
    TexturedSquare(ctx, base, kTextureHeader, 16, kCell + 16, 128, 1);
    RenderToTexture(ctx, base);
    Blended(ctx, base);
    Culled(ctx, base);
    Scissored(ctx, base);
    ViewportMapped(ctx, base);
    Indexed(ctx, base);
    Call(ctx, base, sub_0053B9F0, 0x00023130, 1, kClearRect, kClearTarget, kRectClear, Bits(1.0f), 0);

    Push(ctx, base, 0x00023140);
    sub_0053D700(ctx, base);
    const uint32_t frames = Read32(base, kFramesWord) + 1;
    Write32(base, kFramesWord, frames);
    if (frames == 1) {
        if (std::getenv("VARROW_PERSIST_PICTURE") != nullptr) {
            Push(ctx, base, 0x00023150);
            sub_0053A0E0(ctx, base);
        }
        sample::Print(ctx, base, 0x00023160, kTextDrawn);
    }
    ctx.esp += 4;  // ret
}

// The scenes' driver asks for the picture: its thread starts unless another show is asked for.
void SamplePictureStart(X86Context& ctx, uint8_t* base);
void SamplePictureStart(X86Context& ctx, uint8_t* base) {
    sample::StartPicture(ctx, base, sample::kPictureThread, 0x00020070);
}

namespace {

const dispatch::Entry kPictureFunctions[] = {
    {0x00023000, &sub_00023000},
    {0x00023100, &sub_00023100},
};

const bool g_registered = (dispatch::RegisterTable(kPictureFunctions, 2), true);

}  // namespace
