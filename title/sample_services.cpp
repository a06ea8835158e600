// The GPU services show: the draws a game makes that the renderer treats specially, in one
// 640 x 480 picture, 3D first and the HUD last (the layout and every number are in
// sample_program.py):
//   - a furred square drawn twice with a vertex program whose shell value (c181.x) moves it
//     right, first at value 0, then at 1: the fur shading draws its shell between the two;
//   - a point sprite of the fixed-function stage over a 2 x 2 texture;
//   - a square drawn as the chip's quad primitive;
//   - a see-through water square (blended, depth tested, not writing depth), then an opaque
//     square behind it that the water's depth must hide;
//   - a pre-transformed HUD square after every 3D draw.
// After the first frame is presented "services: scene drawn" is printed (with
// VARROW_PERSIST_PICTURE set, after the front buffer is persisted), and once
// kServicesReportFrames frames are drawn, "services: N frames drawn".
//
// The show runs on a thread of its own that the scenes' driver starts when
// VARROW_SAMPLE_SERVICES is set.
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
using sample::Print;
using sample::Push;
using sample::Read32;
using sample::Write32;

// The show's own functions besides the thread; the Direct3D ones come from
// runtime/d3d/gfxhle/replaced/replaced.h.
void sub_00026100(X86Context& ctx, uint8_t* base);

static_assert(sample::kServicesThread == 0x00026000 && sample::kServicesFrame == 0x00026100,
              "sample_program.py moved a function of the services show: rename it here");

namespace {

constexpr uint32_t kDevice = sample::kServicesWords, kFrames = kDevice + 4, kShader = kDevice + 8;
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kFormatX8R8G8B8 = 0x07, kFormatA8R8G8B8 = 0x06, kFormatD24S8 = 0x2A;
constexpr uint32_t kClearAll = 0xF3;
constexpr uint32_t kPoints = 1, kTriangleList = 5, kTriangleStrip = 6, kQuads = 8;
constexpr uint32_t kFvfXyz = 0x002, kFvfXyzrhw = 0x004, kFvfDiffuse = 0x040, kFvfTex1 = 0x100;
constexpr uint32_t kTransformView = 0, kTransformProjection = 1, kTransformWorld = 6;
constexpr uint32_t kStageAddressU = 0, kStageAddressV = 1, kStageMagFilter = 3,
                   kStageMinFilter = 4, kStageMipFilter = 5;
constexpr uint32_t kAddressClamp = 3, kFilterPoint = 1, kFilterNone = 0;
// Chip methods the show sets itself.
constexpr uint32_t kMethodBlendEnable = 0x304, kMethodBlendSource = 0x344,
                   kMethodBlendDestination = 0x348, kMethodBlendEquation = 0x350;
constexpr uint32_t kMethodDepthTest = 0x30C, kMethodDepthFunction = 0x354,
                   kMethodDepthWrite = 0x35C;
constexpr uint32_t kMethodPointSprite = 0x31C, kMethodPointSize = 0x43C;
constexpr uint32_t kSourceAlpha = 0x302, kOneMinusSourceAlpha = 0x303, kFuncAdd = 0x8006;
constexpr uint32_t kLess = 0x201;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kFurConstant = 99, kLightConstant = 179, kShellConstant = 181;

// The show's DbgPrint texts, written into its data as it starts.
constexpr char kTextDrawn[] = "services: scene drawn\n";
constexpr char kTextFrames[] = "services: %d frames drawn\n";
constexpr uint32_t kDrawnText = sample::kServicesTexts;
constexpr uint32_t kFramesText = kDrawnText + ((sizeof kTextDrawn + 15) & ~15u);
static_assert(kFramesText + sizeof kTextFrames <= sample::kServicesDeclaration,
              "the show's texts pass their room");

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Clip space of the full viewport from the picture's pixels.
float ClipX(float x) { return x / float(kWidth / 2) - 1.0f; }
float ClipY(float y) { return 1.0f - y / float(kHeight / 2); }

template <size_t N>
void Copy(uint8_t* base, uint32_t at, const uint32_t (&words)[N]) {
    for (size_t i = 0; i < N; ++i) Write32(base, at + 4 * uint32_t(i), words[i]);
}

// Words written one after another at the show's vertices.
class Vertices {
public:
    explicit Vertices(uint8_t* base) : base_(base) {}
    void Float(float f) { Word(Bits(f)); }
    void Word(uint32_t w) { Write32(base_, sample::kServicesVertices + 4 * words_++, w); }
    // x, y, z in clip space, then a colour.
    void Clip(float x, float y, float z, uint32_t colour) {
        Float(ClipX(x));
        Float(ClipY(y));
        Float(z);
        Word(colour);
    }
    // A pre-transformed vertex: screen x and y, z, the reciprocal w, a colour.
    void Screen(float x, float y, uint32_t colour) {
        Float(x);
        Float(y);
        Float(0.5f);
        Float(1.0f);
        Word(colour);
    }

private:
    uint8_t* base_;
    uint32_t words_ = 0;
};

void SimpleState(X86Context& ctx, uint8_t* base, uint32_t method, uint32_t value) {
    ctx.ecx = method;
    ctx.edx = value;
    Push(ctx, base, 0x00026010);
    sub_FFFF0034(ctx, base);
}

void DrawUp(X86Context& ctx, uint8_t* base, uint32_t primitive, uint32_t count, uint32_t stride) {
    Call(ctx, base, sub_0053A600, 0x00026014, primitive, count, sample::kServicesVertices, stride);
}

void SetFvf(X86Context& ctx, uint8_t* base, uint32_t fvf) {
    Call(ctx, base, sub_00536930, 0x00026018, fvf);
}

void SetConstants(X86Context& ctx, uint8_t* base, uint32_t first, uint32_t data, uint32_t count) {
    ctx.ecx = first;
    ctx.edx = data;
    Call(ctx, base, sub_00536C00, 0x0002601C, 4 * count);
}

uint32_t Allocate(X86Context& ctx, uint8_t* base, uint32_t bytes) {
    Push(ctx, base, bytes);
    sample::CallThrough(ctx, base, sample::kThunkMmAllocateContiguousMemory, 0x00026020);
    return ctx.eax;
}

void Resources(X86Context& ctx, uint8_t* base) {
    std::memcpy(base + kDrawnText, kTextDrawn, sizeof kTextDrawn);
    std::memcpy(base + kFramesText, kTextFrames, sizeof kTextFrames);
    const uint32_t viewport[6] = {0, 0, kWidth, kHeight, Bits(0.0f), Bits(1.0f)};
    Copy(base, sample::kServicesViewport, viewport);
    for (uint32_t i = 0; i < 16; ++i)
        Write32(base, sample::kServicesIdentity + 4 * i, Bits(i % 5 == 0 ? 1.0f : 0.0f));
    Copy(base, sample::kServicesDeclaration, sample::kServicesDeclarationWords);
    Copy(base, sample::kServicesProgram, sample::kServicesProgramWords);
    Copy(base, sample::kServicesConstants, sample::kServicesConstantValues);
    Copy(base, sample::kServicesConstants + sizeof sample::kServicesConstantValues,
         sample::kServicesLightValues);

    // The sprite's 2 x 2 texture: swizzled, which at this size is row by row.
    const uint32_t texels = Allocate(ctx, base, 4 * 4);
    Copy(base, texels, sample::kServicesTexels);
    const uint32_t format = 0x1u | 2u << 4 | kFormatA8R8G8B8 << 8 | 1u << 16 | 1u << 20 | 1u << 24;
    const uint32_t header[5] = {0x00040001, texels - 0x80000000u, 0, format, 0};
    Copy(base, sample::kServicesTexture, header);
}

// The furred square at shell value `shell`: c181.x moves it right by shell x kServicesFurStep.
void Furred(X86Context& ctx, uint8_t* base, float shell) {
    sample::WriteFloat(base, sample::kServicesShell, shell);
    SetConstants(ctx, base, kShellConstant, sample::kServicesShell, 1);
    const float x0 = sample::kServicesFurLeft, y0 = sample::kServicesFurTop;
    const float x1 = x0 + sample::kServicesFurSide, y1 = y0 + sample::kServicesFurSide;
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x0, y1}, {x1, y0}, {x1, y1}};
    const float step = float(sample::kServicesFurStep) / float(kWidth / 2);  // in clip units
    Vertices v(base);
    for (const auto& c : corners) {
        v.Float(ClipX(c[0]));
        v.Float(ClipY(c[1]));
        v.Float(0.5f);
        v.Float(1.0f);
        v.Float(step);
    }
    DrawUp(ctx, base, kTriangleList, 6, sample::kServicesStride);
}

void Fur(X86Context& ctx, uint8_t* base) {
    Call(ctx, base, sub_00536930, 0x00026030, Read32(base, kShader));
    const uint32_t fur_count = sizeof sample::kServicesConstantValues / 16;
    const uint32_t light_count = sizeof sample::kServicesLightValues / 16;
    SetConstants(ctx, base, kFurConstant, sample::kServicesConstants, fur_count);
    SetConstants(ctx, base, kLightConstant, sample::kServicesConstants + 16 * fur_count, light_count);
    Furred(ctx, base, 0.0f);
    Furred(ctx, base, 1.0f);
}

// One point, drawn as a sprite over the whole texture.
void Sprite(X86Context& ctx, uint8_t* base) {
    ctx.eax = 0;
    Call(ctx, base, sub_00539960, 0x00026040, sample::kServicesTexture);
    for (uint32_t state : {kStageAddressU, kStageAddressV})
        Call(ctx, base, sub_FFFF003C, 0x00026044, 0, state, kAddressClamp);
    Call(ctx, base, sub_FFFF003C, 0x00026048, 0, kStageMagFilter, kFilterPoint);
    Call(ctx, base, sub_FFFF003C, 0x0002604C, 0, kStageMinFilter, kFilterPoint);
    Call(ctx, base, sub_FFFF003C, 0x00026050, 0, kStageMipFilter, kFilterNone);
    SimpleState(ctx, base, kMethodPointSprite, 1);
    SimpleState(ctx, base, kMethodPointSize, 8 * sample::kServicesSpriteSize);
    SetFvf(ctx, base, kFvfXyz | kFvfDiffuse | kFvfTex1);
    Vertices v(base);
    v.Clip(float(sample::kServicesSpriteX), float(sample::kServicesSpriteY), 0.5f, kWhite);
    v.Float(0.0f);
    v.Float(0.0f);
    DrawUp(ctx, base, kPoints, 1, 24);
    SimpleState(ctx, base, kMethodPointSprite, 0);
    ctx.eax = 0;
    Call(ctx, base, sub_00539960, 0x00026054, 0);
}

// A rectangle (left, top, right, bottom) in clip space at depth z, as a strip.
void Rectangle(X86Context& ctx, uint8_t* base, const uint32_t (&r)[4], float z, uint32_t colour) {
    Vertices v(base);
    v.Clip(float(r[0]), float(r[1]), z, colour);
    v.Clip(float(r[2]), float(r[1]), z, colour);
    v.Clip(float(r[0]), float(r[3]), z, colour);
    v.Clip(float(r[2]), float(r[3]), z, colour);
    DrawUp(ctx, base, kTriangleStrip, 4, 16);
}

void Quad(X86Context& ctx, uint8_t* base) {
    SetFvf(ctx, base, kFvfXyz | kFvfDiffuse);
    const uint32_t(&r)[4] = sample::kServicesQuad;
    const uint32_t colour = sample::kServicesQuadColour;
    Vertices v(base);
    v.Clip(float(r[0]), float(r[1]), 0.5f, colour);
    v.Clip(float(r[2]), float(r[1]), 0.5f, colour);
    v.Clip(float(r[2]), float(r[3]), 0.5f, colour);
    v.Clip(float(r[0]), float(r[3]), 0.5f, colour);
    DrawUp(ctx, base, kQuads, 4, 16);
}

// The water (blended, depth tested, depth not written), then the square behind it.
void Water(X86Context& ctx, uint8_t* base) {
    // The game's depth switch (the renderer binds the depth buffer by it), then the chip's.
    Call(ctx, base, sub_00537190, 0x00026060, 1);
    SimpleState(ctx, base, kMethodDepthTest, 1);
    SimpleState(ctx, base, kMethodDepthFunction, kLess);
    SimpleState(ctx, base, kMethodDepthWrite, 0);
    SimpleState(ctx, base, kMethodBlendEnable, 1);
    SimpleState(ctx, base, kMethodBlendSource, kSourceAlpha);
    SimpleState(ctx, base, kMethodBlendDestination, kOneMinusSourceAlpha);
    SimpleState(ctx, base, kMethodBlendEquation, kFuncAdd);
    Rectangle(ctx, base, sample::kServicesWater, sample::kServicesWaterDepth,
              sample::kServicesWaterColour);
    SimpleState(ctx, base, kMethodBlendEnable, 0);
    Rectangle(ctx, base, sample::kServicesBehind, sample::kServicesBehindDepth,
              sample::kServicesBehindColour);
    SimpleState(ctx, base, kMethodDepthTest, 0);
    Call(ctx, base, sub_00537190, 0x00026064, 0);
}

void Hud(X86Context& ctx, uint8_t* base) {
    SetFvf(ctx, base, kFvfXyzrhw | kFvfDiffuse);
    const uint32_t(&r)[4] = sample::kServicesHud;
    const uint32_t colour = sample::kServicesHudColour;
    Vertices v(base);
    v.Screen(float(r[0]), float(r[1]), colour);
    v.Screen(float(r[2]), float(r[1]), colour);
    v.Screen(float(r[0]), float(r[3]), colour);
    v.Screen(float(r[2]), float(r[3]), colour);
    DrawUp(ctx, base, kTriangleStrip, 4, 20);
}

}  // namespace

// The show's thread (stdcall: context): the device with a depth buffer, the resources and the
// furred program, then frames until the program ends.
GUEST_FUNCTION(00026000) {
    const uint32_t params[13] = {kWidth, kHeight, kFormatX8R8G8B8, 1, 0, 0, 0, 0, 1, kFormatD24S8,
                                 0, 0, 1};
    Copy(base, sample::kServicesParams, params);
    ctx.ecx = kDevice;
    Call(ctx, base, sub_0053D8B0, 0x00026004, sample::kServicesParams);
    sample::DefaultStates(ctx, base, 0x00026008);
    Resources(ctx, base);
    Call(ctx, base, sub_005366A0, 0x0002600C, sample::kServicesDeclaration, sample::kServicesProgram,
         kShader, 0);
    for (;;) {
        Push(ctx, base, 0x00026024);
        sub_00026100(ctx, base);
    }
}

// One frame: clear, the 3D draws, the HUD, present.
GUEST_FUNCTION(00026100) {
    Call(ctx, base, sub_00539710, 0x00026104, sample::kServicesViewport);
    for (uint32_t transform : {kTransformView, kTransformProjection, kTransformWorld}) {
        ctx.eax = transform;
        ctx.edx = sample::kServicesIdentity;
        Push(ctx, base, 0x00026108);
        sub_00539600(ctx, base);
    }
    Call(ctx, base, sub_0053B9F0, 0x0002610C, 0, 0, kClearAll, sample::kServicesBackground,
         Bits(1.0f), 0);
    Fur(ctx, base);
    Sprite(ctx, base);
    Quad(ctx, base);
    Water(ctx, base);
    Hud(ctx, base);

    Push(ctx, base, 0x00026110);
    sub_0053D700(ctx, base);
    const uint32_t frames = Read32(base, kFrames) + 1;
    Write32(base, kFrames, frames);
    if (frames == 1) {
        if (std::getenv("VARROW_PERSIST_PICTURE") != nullptr) {
            Push(ctx, base, 0x00026114);
            sub_0053A0E0(ctx, base);
        }
        Print(ctx, base, 0x00026118, kDrawnText);
    }
    if (frames == sample::kServicesReportFrames) Print(ctx, base, 0x0002611C, kFramesText, frames);
    ctx.esp += 4;  // ret
}

// The scenes' driver asks for the show: its thread starts when the sample is to draw it.
void SampleStartServices(X86Context& ctx, uint8_t* base);
void SampleStartServices(X86Context& ctx, uint8_t* base) {
    sample::StartShow(ctx, base, sample::kServicesShow, sample::kServicesThread, 0x00020070);
}

namespace {

const dispatch::Entry kServicesFunctions[] = {
    {0x00026000, &sub_00026000},
    {0x00026100, &sub_00026100},
};

const bool g_registered =
    (dispatch::RegisterTable(kServicesFunctions, sizeof(kServicesFunctions) / sizeof(kServicesFunctions[0])),
     true);

}  // namespace
