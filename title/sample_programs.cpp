// The programs show: the sample draws with a vertex program of the chip's own instruction words
// and a pixel shader of its 240-byte definition, as the game draws most of its world. Its
// thread creates the device, two vertex shaders from one declaration (program A set by handle,
// program B loaded into the chip's program store and run from there under shader A's
// declaration) and the pixel shader; each frame sets the vertex constants, the pixel shader
// and one pixel constant, draws the quads from memory and presents.
//
// The show runs on a thread of its own that the scenes' driver starts when
// VARROW_SAMPLE_PROGRAMS is set; its words and data come from sample_program.py through the
// layout header and are copied into the show's zeroed image memory when it starts.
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

// The show's own functions besides the thread; the Direct3D ones come from runtime/d3d/gfxhle/replaced/replaced.h.
void sub_00023900(X86Context& ctx, uint8_t* base);

static_assert(sample::kProgramsThread == 0x00023800 && sample::kProgramsFrame == 0x00023900,
              "sample_program.py moved a function of the programs show: rename it here");

namespace {

constexpr uint32_t kDevice = sample::kProgramsWords, kShaderA = kDevice + 4, kShaderB = kDevice + 8;
constexpr uint32_t kPixelShader = kDevice + 12, kFrames = kDevice + 16;
constexpr uint32_t kTriangleList = 5;
constexpr uint32_t kClearTargetAndDepth = 0xF3;
constexpr uint32_t kQuadVertices = 6;

// The show's DbgPrint formats, written into its data as it starts.
constexpr char kTextShaders[] = "programs: shaders %X %X and %X, results %X %X %X %X\n";
constexpr char kTextFrames[] = "programs: %d frames drawn\n";
constexpr uint32_t kShadersFormat = sample::kProgramsTexts;
constexpr uint32_t kFramesFormat = kShadersFormat + ((sizeof kTextShaders + 15) & ~15u);
static_assert(kFramesFormat + sizeof kTextFrames <= sample::kProgramsDeclaration,
              "the show's texts pass their room");

template <size_t N>
void Copy(uint8_t* base, uint32_t at, const uint32_t (&words)[N]) {
    for (size_t i = 0; i < N; ++i) Write32(base, at + 4 * uint32_t(i), words[i]);
}

constexpr auto PutF = sample::WriteFloat;

}  // namespace

// The show's thread (stdcall: context): the device, the shaders, then frames until the
// program ends.
GUEST_FUNCTION(00023800) {
    constexpr uint32_t kParams[] = {sample::kProgramsWidth, sample::kProgramsHeight, 0x07, 1, 0, 0, 0,
                                    0, 1, 0x2A, 0, 0, 1};
    Copy(base, sample::kProgramsParams, kParams);
    ctx.ecx = kDevice;
    Call(ctx, base, sub_0053D8B0, 0x00023810, sample::kProgramsParams);
    const uint32_t created = ctx.eax;
    sample::DefaultStates(ctx, base, 0x00023818);

    std::memcpy(base + kShadersFormat, kTextShaders, sizeof kTextShaders);
    std::memcpy(base + kFramesFormat, kTextFrames, sizeof kTextFrames);
    const uint32_t viewport[] = {0, 0, sample::kProgramsWidth, sample::kProgramsHeight};
    Copy(base, sample::kProgramsViewport, viewport);
    PutF(base, sample::kProgramsViewport + 16, 0.0f);
    PutF(base, sample::kProgramsViewport + 20, 1.0f);
    Copy(base, sample::kProgramsDeclaration, sample::kProgramsDeclarationWords);
    Copy(base, sample::kProgramsProgramA, sample::kProgramsProgramAWords);
    Copy(base, sample::kProgramsProgramB, sample::kProgramsProgramBWords);
    Copy(base, sample::kProgramsDefinition, sample::kProgramsDefinitionWords);
    Copy(base, sample::kProgramsConstants, sample::kProgramsConstantValues);
    Copy(base, sample::kProgramsPixelConstant, sample::kProgramsPixelConstantValue);
    Copy(base, sample::kProgramsVertices, sample::kProgramsVertexValues);

    Call(ctx, base, sub_005366A0, 0x00023830, sample::kProgramsDeclaration, sample::kProgramsProgramA,
         kShaderA, 0);
    const uint32_t made_a = ctx.eax;
    Call(ctx, base, sub_005366A0, 0x00023840, sample::kProgramsDeclaration, sample::kProgramsProgramB,
         kShaderB, 0);
    const uint32_t made_b = ctx.eax;
    Call(ctx, base, sub_FFFF000E, 0x00023850, sample::kProgramsDefinition, kPixelShader);
    const uint32_t made_pixel = ctx.eax;
    Print(ctx, base, 0x00023860, kShadersFormat, Read32(base, kShaderA), Read32(base, kShaderB),
          Read32(base, kPixelShader), created, made_a, made_b, made_pixel);
    for (;;) {
        Push(ctx, base, 0x00023870);
        sub_00023900(ctx, base);
    }
}

// One frame: clear, the quads drawn with program A set by handle, the last quad with program B
// from the chip's program store, present.
GUEST_FUNCTION(00023900) {
    Push(ctx, base, ctx.ebx);
    Call(ctx, base, sub_0053B9F0, 0x00023910, 0, 0, kClearTargetAndDepth, sample::kProgramsClearColour,
         0x3F800000, 0);
    Call(ctx, base, sub_00539710, 0x00023918, sample::kProgramsViewport);
    Call(ctx, base, sub_00536930, 0x00023920, Read32(base, kShaderA));
    ctx.ecx = sample::kProgramsFirstConstant;
    ctx.edx = sample::kProgramsConstants;
    Call(ctx, base, sub_00536C00, 0x00023930,
         uint32_t(sizeof sample::kProgramsConstantValues / sizeof(uint32_t)));
    ctx.eax = Read32(base, kPixelShader);
    Push(ctx, base, 0x00023938);
    sub_00538690(ctx, base);
    ctx.eax = 1;
    ctx.ecx = sample::kProgramsPixelConstantIndex;
    Call(ctx, base, sub_005388A0, 0x00023940, sample::kProgramsPixelConstant);
    const uint32_t handle_quads = sample::kProgramsQuads - 1;
    Call(ctx, base, sub_0053A600, 0x00023950, kTriangleList, handle_quads * kQuadVertices,
         sample::kProgramsVertices, sample::kProgramsStride);

    Call(ctx, base, sub_FFFF001B, 0x00023960, Read32(base, kShaderB), 0);
    // Shader A's declaration with the store's program from slot 0: program B.
    ctx.eax = Read32(base, kShaderA);
    ctx.ebx = 0;
    Push(ctx, base, 0x00023968);
    sub_00536210(ctx, base);
    Call(ctx, base, sub_0053A600, 0x00023970, kTriangleList, kQuadVertices,
         sample::kProgramsVertices + handle_quads * kQuadVertices * sample::kProgramsStride,
         sample::kProgramsStride);
    Call(ctx, base, sub_0053D700, 0x00023980);

    const uint32_t frames = Read32(base, kFrames) + 1;
    Write32(base, kFrames, frames);
    if (frames == sample::kProgramsReportFrames) Print(ctx, base, 0x00023990, kFramesFormat, frames);
    ctx.ebx = sample::Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// The scenes' driver asks for the show: its thread starts when the sample is to draw it.
void SampleStartPrograms(X86Context& ctx, uint8_t* base);
void SampleStartPrograms(X86Context& ctx, uint8_t* base) {
    sample::StartShow(ctx, base, sample::kProgramsShow, sample::kProgramsThread, 0x00020070);
}

namespace {

const dispatch::Entry kProgramsFunctions[] = {
    {0x00023800, &sub_00023800},
    {0x00023900, &sub_00023900},
};

const bool g_registered =
    (dispatch::RegisterTable(kProgramsFunctions, sizeof(kProgramsFunctions) / sizeof(kProgramsFunctions[0])),
     true);

}  // namespace
