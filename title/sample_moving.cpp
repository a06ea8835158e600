// The moving quads: a show of the sample on a thread of its own, started by the scenes' driver
// when VARROW_SAMPLE_MOVING is set (the other runs keep to their scenes). Every frame clears to
// a plain background and draws four quads with one checkered texture through the game's
// Direct3D functions:
//   - a pre-transformed quad whose vertices the game writes anew each frame, moving along its
//     row by kMovingScreenSpeed pixels a frame, and under it an untagged copy from the same
//     vertex buffer that stands still;
//   - a quad placed by its world matrix, moving by kMovingObjectSpeed pixels a frame, and under
//     it an untagged copy from the same vertex buffer under the same matrix.
// Both moving quads go forth and back, turning every kMovingTurn frames. The moving ones carry
// draw tags of their own, as the game's object draws do, so that the pictures generated between
// two frames can place them; the copies carry none and are drawn as the new frame has them.
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "runtime/d3d/gfxhle/gfxhle.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/guest_print.h"
#include "title/sample_layout.h"
#include "title/sample_shows.h"
#include "title/sample_states.h"

using sample::Call;
using sample::CallThrough;
using sample::Push;
using sample::Read32;
using sample::Write32;

// The show's own functions besides the thread; the Direct3D ones come from runtime/d3d/gfxhle/replaced/replaced.h.
void sub_00024100(X86Context& ctx, uint8_t* base);

static_assert(sample::kMovingThread == 0x00024000 && sample::kMovingFrame == 0x00024100,
              "sample_program.py moved a function of the moving quads: rename it here");

namespace {

constexpr uint32_t kDevice = sample::kMovingWords, kFrames = kDevice + 4;
constexpr uint32_t kTextureMemory = kDevice + 8, kVertexMemory = kDevice + 12;
constexpr uint32_t kProjection = sample::kMovingMatrices, kView = kProjection + 64;
constexpr uint32_t kWorld = kView + 64;
constexpr uint32_t kBuffer = sample::kMovingBuffer;
constexpr uint32_t kTextPlays = sample::kMovingTexts;
constexpr uint32_t kTextFrames = sample::kMovingTexts + 0x80;
constexpr uint32_t kTextNoMemory = sample::kMovingTexts + 0xC0;

constexpr uint32_t kAllocateContiguous = 165;  // MmAllocateContiguousMemory
constexpr uint32_t kQuadList = 8;
constexpr uint32_t kScreenFvf = 0x144;  // XYZRHW, DIFFUSE, TEX1
constexpr uint32_t kObjectFvf = 0x142;  // XYZ, DIFFUSE, TEX1
// Both kinds of vertices share one buffer and one stride (the object ones padded), so the
// stream and the texture are bound once: binding another one would release the old one
// through the game's own release function.
constexpr uint32_t kStride = 28;
constexpr uint32_t kObjectFirst = 8;  // the screen quads' vertices come first
constexpr uint32_t kTransformView = 0, kTransformProjection = 1, kTransformWorld = 6;
constexpr uint32_t kVertexBufferCommon = 0x00000001, kTextureCommon = 0x00040001;
// A swizzled A8R8G8B8 2D texture of 32 x 32 texels, one level.
constexpr uint32_t kTextureFormat = 0x00000001 | 0x20 | (0x06 << 8) | (1 << 16) | (5 << 20) |
                                    (5 << 24);
static_assert(sample::kMovingTextureSide == 32, "the texture's format word names 32 x 32");
constexpr uint32_t kTextureBytes = 32 * 32 * 4;
constexpr uint32_t kVertexBytes = 0x1000;
constexpr uint32_t kWhite = 0xFFFFFFFF, kYellow = 0xFFFFE040;
// The moving quads' tags: the show's own word and the quad's number, one of a kind per frame.
constexpr uint32_t kTagWord = sample::kMovingThread;

constexpr auto PutF = sample::WriteFloat;

// A kernel export called by ordinal: the sample's import table stays as its other runs have it.
uint32_t AllocateContiguous(X86Context& ctx, uint8_t* base, uint32_t bytes, uint32_t return_address) {
    Push(ctx, base, bytes);
    Push(ctx, base, return_address);
    dispatch::Call(ctx, base, dispatch::KernelThunkAddress(kAllocateContiguous));
    return ctx.eax;
}

void SetTransform(X86Context& ctx, uint8_t* base, uint32_t which, uint32_t matrix, uint32_t return_address) {
    ctx.eax = which;
    ctx.edx = matrix;
    Push(ctx, base, return_address);
    sub_00539600(ctx, base);
}

void SetStream(X86Context& ctx, uint8_t* base, uint32_t buffer, uint32_t stride, uint32_t return_address) {
    ctx.eax = 0;
    ctx.ebx = buffer;
    Call(ctx, base, sub_00535F00, return_address, stride);
}

void DrawQuad(X86Context& ctx, uint8_t* base, uint32_t first, uint32_t return_address) {
    ctx.eax = 4;
    ctx.ecx = first;
    Call(ctx, base, sub_0053A930, return_address, kQuadList);
}

// The left edge of a moving quad at frame k: forth for kMovingTurn frames, back as many.
float MovedX(uint32_t frame, uint32_t speed) {
    const uint32_t turn = sample::kMovingTurn;
    const uint32_t step = frame % (2 * turn);
    return float(sample::kMovingStart + speed * (step <= turn ? step : 2 * turn - step));
}

// Four corners of a quad, clockwise from the top left, each followed by its colour and its
// texture coordinates; pre-transformed ones carry their rhw, object ones four bytes of padding.
void Quad(uint8_t* base, uint32_t at, float x, float y, bool screen) {
    const float side = float(sample::kMovingSide);
    const float corners[4][4] = {{x, y, 0, 0}, {x + side, y, 1, 0}, {x + side, y + side, 1, 1},
                                 {x, y + side, 0, 1}};
    for (const auto& c : corners) {
        const uint32_t colour = screen ? at + 16 : at + 12;
        PutF(base, at, c[0]);
        PutF(base, at + 4, c[1]);
        PutF(base, at + 8, 0.5f);
        if (screen) PutF(base, at + 12, 1.0f);
        Write32(base, colour, kWhite);
        PutF(base, colour + 4, c[2]);
        PutF(base, colour + 8, c[3]);
        if (!screen) Write32(base, colour + 12, 0);
        at += kStride;
    }
}

// Checkers of 8 x 8 texels, stored swizzled: texel (x, y) at the index whose bits interleave
// those of x (even bits) and y (odd bits).
void Checkers(uint8_t* base, uint32_t data) {
    const uint32_t side = sample::kMovingTextureSide;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            uint32_t index = 0;
            for (uint32_t bit = 0; bit < 5; ++bit)
                index |= ((x >> bit) & 1) << (2 * bit) | ((y >> bit) & 1) << (2 * bit + 1);
            Write32(base, data + 4 * index, ((x / 8 + y / 8) & 1) ? kYellow : kWhite);
        }
    }
}

void Identity(uint8_t* base, uint32_t at) {
    for (uint32_t i = 0; i < 16; ++i) PutF(base, at + 4 * i, i % 5 == 0 ? 1.0f : 0.0f);
}

void Text(uint8_t* base, uint32_t at, const char* text) { std::memcpy(base + at, text, std::strlen(text) + 1); }

void Tag(uint32_t quad) {
    d3d::DrawTag tag;
    if (quad != 0) {
        tag.word0 = kTagWord;
        tag.word1 = quad;
        tag.byte = 1;
    }
    d3d::SetDrawTag(tag);
}

}  // namespace

// The show's thread (stdcall: context): the device, the texture, the vertex buffers and the
// matrices, then frames until the program ends.
GUEST_FUNCTION(00024000) {
    Text(base, kTextPlays, "moving: quads move by %d and %d pixels a frame (device %X)\n");
    Text(base, kTextFrames, "moving: %d frames\n");
    Text(base, kTextNoMemory, "moving: no memory for the texture and the vertices\n");
    const uint32_t params = sample::kMovingParams;
    const uint32_t words[] = {640, 480, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0, 0, 1};
    for (uint32_t i = 0; i < 13; ++i) Write32(base, params + 4 * i, words[i]);
    ctx.ecx = kDevice;
    Call(ctx, base, sub_0053D8B0, 0x00024010, params);
    const uint32_t created = ctx.eax;

    // The texture and the vertex buffer in physically contiguous memory.
    const uint32_t texels = AllocateContiguous(ctx, base, kTextureBytes, 0x00024020);
    const uint32_t vertices = AllocateContiguous(ctx, base, kVertexBytes, 0x00024030);
    Write32(base, kTextureMemory, texels);
    Write32(base, kVertexMemory, vertices);
    if (texels == 0 || vertices == 0) {
        sample::Print(ctx, base, 0x00024040, kTextNoMemory);
        ctx.esp += 4 + 4;  // ret 4
        return;
    }
    Checkers(base, texels);
    Write32(base, sample::kMovingTexture, kTextureCommon);
    Write32(base, sample::kMovingTexture + 4, texels & 0x7FFFFFFF);
    Write32(base, sample::kMovingTexture + 12, kTextureFormat);
    Write32(base, kBuffer, kVertexBufferCommon);
    Write32(base, kBuffer + 4, vertices & 0x7FFFFFFF);
    const uint32_t object_vertices = vertices + kObjectFirst * kStride;
    Quad(base, object_vertices, 0.0f, float(sample::kMovingObjectRow), false);
    Quad(base, object_vertices + 4 * kStride, 0.0f, float(sample::kMovingCopyRow), false);

    // Object space is the screen's pixels: x right, y down, mapped onto the 640 x 480 viewport.
    const float projection[16] = {1.0f / 320, 0, 0, 0, 0, -1.0f / 240, 0, 0,
                                  0, 0, 1, 0, -1, 1, 0, 1};
    std::memcpy(base + kProjection, projection, sizeof projection);
    Identity(base, kView);
    Identity(base, kWorld);
    const uint32_t viewport[4] = {0, 0, 640, 480};
    for (uint32_t i = 0; i < 4; ++i) Write32(base, sample::kMovingViewport + 4 * i, viewport[i]);
    PutF(base, sample::kMovingViewport + 16, 0.0f);
    PutF(base, sample::kMovingViewport + 20, 1.0f);

    sample::DefaultStates(ctx, base, 0x00024048);
    ctx.eax = 0;
    Call(ctx, base, sub_00539960, 0x00024050, sample::kMovingTexture);
    SetStream(ctx, base, kBuffer, kStride, 0x00024058);
    sample::Print(ctx, base, 0x00024060, kTextPlays, sample::kMovingScreenSpeed,
                  sample::kMovingObjectSpeed, created);
    for (;;) {
        Push(ctx, base, 0x00024070);
        sub_00024100(ctx, base);
    }
}

// One frame: the pre-transformed quads written anew once the renderer is done with the
// buffer, the clear, the four quads and the present.
GUEST_FUNCTION(00024100) {
    const uint32_t frame = Read32(base, kFrames);
    Call(ctx, base, sub_FFFF0046, 0x00024110, kBuffer);
    const uint32_t data = Read32(base, kVertexMemory);
    Quad(base, data, MovedX(frame, sample::kMovingScreenSpeed), float(sample::kMovingScreenRow), true);
    Quad(base, data + 4 * kStride, float(sample::kMovingStillX), float(sample::kMovingStillRow), true);
    PutF(base, kWorld + 48, MovedX(frame, sample::kMovingObjectSpeed));

    Call(ctx, base, sub_0053B9F0, 0x00024120, 0, 0, 0xF3, sample::kMovingBackground, 0x3F800000, 0);
    Call(ctx, base, sub_00539710, 0x00024128, sample::kMovingViewport);
    Call(ctx, base, sub_00536930, 0x00024138, kScreenFvf);
    Tag(1);
    DrawQuad(ctx, base, 0, 0x00024148);
    Tag(0);
    DrawQuad(ctx, base, 4, 0x00024150);

    SetTransform(ctx, base, kTransformView, kView, 0x00024158);
    SetTransform(ctx, base, kTransformProjection, kProjection, 0x00024160);
    SetTransform(ctx, base, kTransformWorld, kWorld, 0x00024168);
    Call(ctx, base, sub_00536930, 0x00024170, kObjectFvf);
    Tag(2);
    DrawQuad(ctx, base, kObjectFirst, 0x00024180);
    Tag(0);
    DrawQuad(ctx, base, kObjectFirst + 4, 0x00024188);

    Call(ctx, base, sub_0053D700, 0x00024190);
    Write32(base, kFrames, frame + 1);
    if ((frame + 1) % 600 == 0) sample::Print(ctx, base, 0x000241A0, kTextFrames, frame + 1);
    ctx.esp += 4;  // ret
}

// The scenes' driver asks for the show: its thread starts when the sample is to play it.
void SampleStartMoving(X86Context& ctx, uint8_t* base);
void SampleStartMoving(X86Context& ctx, uint8_t* base) {
    sample::StartShow(ctx, base, sample::kMovingShow, sample::kMovingThread, 0x0002006C);
}

namespace {

const dispatch::Entry kMovingFunctions[] = {
    {0x00024000, &sub_00024000},
    {0x00024100, &sub_00024100},
};

const bool g_registered =
    (dispatch::RegisterTable(kMovingFunctions, sizeof(kMovingFunctions) / sizeof(kMovingFunctions[0])), true);

}  // namespace
