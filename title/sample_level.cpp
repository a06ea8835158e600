// The play level: level 1 in single player, Varrow on the ground with a third-person camera, a
// second viewport in a corner, a worn item on his head and a held item in his hand. Like the
// scenes in sample_game.cpp the functions sit at the game build's addresses and work on its data
// there; each frame reads port 0, turns player 1 from the right stick, moves Varrow with the left
// one, runs the cameras, draws through the game's Direct3D functions and presents.
//
// The level runs on a thread of its own that the scenes' driver starts when VARROW_SAMPLE_LEVEL
// is set: the other runs of the sample keep to their scenes and open no device.
#include <cmath>
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "core/features/warp.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "runtime/game/hooks.h"
#include "runtime/game/povcam/povcam.h"
#include "runtime/system/services/syshle.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/guest_print.h"
#include "title/sample_layout.h"
#include "title/sample_shows.h"
#include "title/sample_states.h"

using sample::Call;
using sample::LookAt;
using sample::Print;
using sample::Pop;
using sample::Push;
using sample::Read32;
using sample::Read8;
using sample::Write32;
using sample::Write8;

// The level's own functions besides its start, and the right stick's study; the game functions
// the runtime replaces come from runtime/game/hooks.h, runtime/d3d/gfxhle/replaced/replaced.h
// and syshle.h.
void sub_00020700(X86Context& ctx, uint8_t* base);
void sub_00020800(X86Context& ctx, uint8_t* base);
void sub_00020900(X86Context& ctx, uint8_t* base);
void SampleSticksFrame(X86Context& ctx, uint8_t* base);  // the right stick's study

static_assert(sample::kSceneLevel == 0x00020600 && sample::kLevelFrame == 0x00020700 &&
                  sample::kLevelTurnStep == 0x00020800 && sample::kLevelDrawScene == 0x00020900,
              "sample_program.py moved a level function: rename it here");

namespace {

// The records' fields, as the game lays them out.
constexpr uint32_t kPosition = 0x78, kSpeed = 0x110, kFacing = 0x114;
constexpr uint32_t kFlags1 = 0x38C, kFlags2 = 0x390;
constexpr uint32_t kViewport = 0x2A8, kCamPlayer = 0x3E0;
constexpr uint32_t kTurnLimits = 0x0, kYaw = 0x4, kYawRate = 0x8, kYaw2 = 0x10;
constexpr uint32_t kPitch = 0x40, kPitchRate = 0x44, kPitch2 = 0x4C;
constexpr uint32_t kLowest = 0x18, kHighest = 0x1C;
// A model record: +2 model id, +8 colour, +0xC half size, +0x10 its bone record (+0x14 the
// bone matrices), +0x20 its vertices.
constexpr uint32_t kModelId = 2, kColour = 8, kHalf = 0xC, kBoneRecord = 0x10, kVertices = 0x20;
constexpr uint32_t kModelBytes = 0x40, kBoxVertices = 36, kVertexBytes = 16;
constexpr uint32_t kBody = sample::kLevelModels, kWorn = kBody + kModelBytes, kHeld = kWorn + kModelBytes;
constexpr uint32_t kDevice = sample::kLevelWords, kPadHandle = kDevice + 4, kFrames = kDevice + 8;
constexpr uint32_t kProjection = sample::kLevelMatrices, kGroundWorld = kProjection + 64;
constexpr uint32_t kGround = sample::kLevelVertices + 3 * 0x400;

constexpr int kLevel = 1;
constexpr uint32_t kTriangleList = 5;
constexpr uint32_t kXyzDiffuse = 0x42;
constexpr uint32_t kTransformView = 0, kTransformProjection = 1, kTransformWorld = 6;
constexpr uint32_t kWornModelId = 29;
// Colours of the sample's models: the body's is shared by nothing else in the picture.
constexpr uint32_t kBodyColour = 0xFFD02020, kWornColour = 0xFF20C020, kHeldColour = 0xFF2040F0;
constexpr uint32_t kGroundColour = 0xFF808080, kSkyColour = 0xFF302818;
constexpr float kRadians = 0.0174532925f;

constexpr auto GetF = sample::ReadFloat;
constexpr auto PutF = sample::WriteFloat;

// A 4 x 4 matrix row by row: rotation about y by facing (degrees), then a translation.
void Place(uint8_t* base, uint32_t at, float facing, float x, float y, float z) {
    const float c = std::cos(facing * kRadians), s = std::sin(facing * kRadians);
    const float m[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, z, 1};
    std::memcpy(base + at, m, sizeof m);
}

// A box of half size h around the origin (or a flat square when flat), in one colour.
void Box(uint8_t* base, uint32_t out, float h, uint32_t colour, bool flat) {
    static const int kFaces[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
        {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},     {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}};
    static const int kCorners[6] = {0, 1, 2, 0, 2, 3};
    uint32_t at = out;
    for (int f = 0; f < (flat ? 1 : 6); ++f) {
        for (int c : kCorners) {
            const int* p = kFaces[flat ? 2 : f][c];
            PutF(base, at, float(p[0]) * h);
            PutF(base, at + 4, flat ? 0.0f : float(p[1]) * h);
            PutF(base, at + 8, float(p[2]) * h);
            Write32(base, at + 12, colour);
            at += kVertexBytes;
        }
    }
}

void Model(uint8_t* base, uint32_t record, uint16_t id, uint32_t colour, float half, int index) {
    sample::Write16(base, record + kModelId, id);
    Write32(base, record + kColour, colour);
    PutF(base, record + kHalf, half);
    Write32(base, record + kBoneRecord + 4, sample::kLevelBones + 64 * uint32_t(index));
    Write32(base, record + kVertices, sample::kLevelVertices + 0x400 * uint32_t(index));
    Box(base, Read32(base, record + kVertices), half, colour, false);
}

// The models' bones follow Varrow: the body at his feet, the worn item on his head, the held
// item in his hand in front of him near his eyes.
void PoseBones(uint8_t* base, uint32_t player) {
    const float x = GetF(base, player + kPosition), y = GetF(base, player + kPosition + 4);
    const float z = GetF(base, player + kPosition + 8), facing = GetF(base, player + kFacing);
    const float s = std::sin(facing * kRadians), c = std::cos(facing * kRadians);
    Place(base, sample::kLevelBones, facing, x, y + 40.0f, z);
    Place(base, sample::kLevelBones + 64, facing, x, y + 86.0f, z);
    Place(base, sample::kLevelBones + 128, facing, x + 24.0f * s, y + 70.0f, z + 24.0f * c);
}

// The body of both model draws, with the return addresses of its two calls.
void DrawModel(X86Context& ctx, uint8_t* base, uint32_t transform_return, uint32_t draw_return) {
    const uint32_t record = Read32(base, ctx.esp + 4);
    const uint32_t bones = Read32(base, Read32(base, ctx.esp + 16) + 4);
    ctx.eax = kTransformWorld;
    ctx.edx = bones;
    Push(ctx, base, transform_return);
    sub_00539600(ctx, base);
    Call(ctx, base, sub_0053A600, draw_return, kTriangleList, kBoxVertices, Read32(base, record + kVertices),
         kVertexBytes);
    ctx.esp += 4;  // ret
}

}  // namespace

// ---- The game's functions ----

// The player update (cdecl; the player record in esi): the left stick's speed along the
// facing, which follows player 1's turn; the game sets its flag bits each frame.
GUEST_FUNCTION(0003CE30) {
    const uint32_t player = ctx.esi;
    const float stick = float(int16_t(sample::Read16(base, sample::kLevelPad + 16))) / 32768.0f;
    const float speed = std::fabs(stick) < 0.25f ? 0.0f : stick * 3.0f;
    PutF(base, player + kSpeed, speed);
    if (speed != 0.0f) {
        const float facing = GetF(base, sample::kLevelTurn + kYaw);
        PutF(base, player + kFacing, facing);
        PutF(base, player + kPosition, GetF(base, player + kPosition) + std::sin(facing * kRadians) * speed);
        PutF(base, player + kPosition + 8, GetF(base, player + kPosition + 8) + std::cos(facing * kRadians) * speed);
    }
    Write32(base, player + kFlags1, Read32(base, player + kFlags1) | 1);
    Write32(base, player + kFlags2, Read32(base, player + kFlags2) | 1);
    ctx.esp += 4;  // ret
}

// The camera (cdecl: camera record): behind and above the player, along player 1's turn; the
// second viewport's camera looks down from high above. Its view goes into the view table.
GUEST_FUNCTION(00046490) {
    const uint32_t cam = Read32(base, ctx.esp + 4);
    const uint32_t player = Read32(base, cam + kCamPlayer);
    const uint8_t viewport = Read8(base, cam + kViewport);
    const uint32_t table = Read32(base, sample::kViewTables + 4 * uint32_t(int32_t(int8_t(Read8(base, sample::kViewIndex)))));
    const float yaw = GetF(base, sample::kLevelTurn + kYaw) * kRadians;
    const float pitch = GetF(base, sample::kLevelTurn + kPitch) * kRadians;
    const float p[3] = {GetF(base, player + kPosition), GetF(base, player + kPosition + 4),
                        GetF(base, player + kPosition + 8)};
    const float at[3] = {p[0], p[1] + 60.0f, p[2]};
    float eye[3];
    if (viewport == 0) {
        const float back = 160.0f * std::cos(pitch);
        eye[0] = p[0] - std::sin(yaw) * back;
        eye[1] = p[1] + 100.0f - 160.0f * std::sin(pitch);
        eye[2] = p[2] - std::cos(yaw) * back;
    } else {
        eye[0] = p[0] + 1.0f;
        eye[1] = p[1] + 600.0f;
        eye[2] = p[2] - 20.0f;
    }
    if (table != 0) LookAt(base, table + 64 * uint32_t(viewport), eye, at);
    ctx.esp += 4;  // ret
}

// The object draw (cdecl: flags; the object in esi): Varrow's body, then his attachments, the
// worn item and the item in his hand.
GUEST_FUNCTION(0007FAB0) {
    Call(ctx, base, sub_003F0270, 0x0007FAC8, kBody, 0, 0, kBody + kBoneRecord);
    ctx.esp += 16;
    Call(ctx, base, sub_000780E0, 0x0007FAE0, kWorn, ctx.esi, 0);
    ctx.esp += 12;
    Push(ctx, base, 0);
    Push(ctx, base, ctx.esi);
    Push(ctx, base, kHeld);
    Push(ctx, base, 0x00077F60);  // the draw of items held in the hand
    sub_000780E0(ctx, base);
    ctx.esp += 12;
    ctx.esp += 4;  // ret
}

// The attachment draw (cdecl: model record, object, word): the model through the second model
// draw.
GUEST_FUNCTION(000780E0) {
    const uint32_t record = Read32(base, ctx.esp + 4);
    Call(ctx, base, sub_003EE100, 0x00078120, record, 0, 0, record + kBoneRecord);
    ctx.esp += 16;
    ctx.esp += 4;  // ret
}

// The model draws (cdecl: model record, two words, bone record): the model's box placed by its
// first bone matrix.
GUEST_FUNCTION(003F0270) { DrawModel(ctx, base, 0x003F0290, 0x003F02B0); }

GUEST_FUNCTION(003EE100) { DrawModel(ctx, base, 0x003EE120, 0x003EE140); }

// ---- The level ----

// The level's thread (stdcall: context): loads (busy and loading bytes set meanwhile), then
// plays frames until the program ends.
GUEST_FUNCTION(00020600) {
    Write8(base, sample::kBusyFlag, 1);
    Write8(base, sample::kLoadingFlag, 1);
    warp::SetMultiplayer(false);
    warp::SetLevel(kLevel);
    Print(ctx, base, 0x00020620, sample::kGameTextLevelLoading, kLevel);
    Call(ctx, base, sub_00558BA7, 0x00020630, 0, 0);
    Call(ctx, base, sub_0055BD96, 0x00020640, syshle::kGamepadType, 0, 0, 0);
    Write32(base, kPadHandle, ctx.eax);

    const uint32_t params = sample::kLevelParams;
    const uint32_t words[] = {640, 480, 0x07, 1, 0, 0, 0, 0, 1, 0x2A, 0, 0, 1};
    for (uint32_t i = 0; i < 13; ++i) Write32(base, params + 4 * i, words[i]);
    ctx.ecx = kDevice;
    Call(ctx, base, sub_0053D8B0, 0x00020660, params);
    const uint32_t created = ctx.eax;
    sample::DefaultStates(ctx, base, 0x00020664);

    // Varrow, his models, the ground, the cameras and player 1's turn.
    const uint32_t player = Read32(base, sample::kPlayer);
    PutF(base, player + kPosition, 0.0f);
    PutF(base, player + kPosition + 4, 0.0f);
    PutF(base, player + kPosition + 8, 0.0f);
    Model(base, kBody, 1, kBodyColour, 40.0f, 0);
    Model(base, kWorn, kWornModelId, kWornColour, 8.0f, 1);
    Model(base, kHeld, 7, kHeldColour, 6.0f, 2);
    Box(base, kGround, 2000.0f, kGroundColour, true);
    Place(base, kGroundWorld, 0.0f, 0.0f, 0.0f, 0.0f);
    const float f = 1.0f / std::tan(0.5f), aspect = 640.0f / 480.0f, n = 1.0f, far_z = 5000.0f;
    const float projection[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, far_z / (n - far_z), -1,
                                  0, 0, n * far_z / (n - far_z), 0};
    std::memcpy(base + kProjection, projection, sizeof projection);
    const float viewports[12] = {0, 0, 640, 480, 0, 1, 480, 20, 140, 105, 0, 1};
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t at = sample::kLevelViewports + 4 * i;
        if (i == 4 || i == 5 || i == 10 || i == 11) PutF(base, at, viewports[i]);
        else Write32(base, at, uint32_t(viewports[i]));
    }
    Write32(base, sample::kLevelCamera + kCamPlayer, player);
    Write32(base, sample::kLevelCamera2 + kCamPlayer, player);
    Write8(base, sample::kLevelCamera2 + kViewport, 1);
    Write8(base, sample::kViewIndex, 0);
    Write32(base, sample::kViewTables, sample::kLevelViews);
    Write32(base, sample::kLevelTurn + kTurnLimits, sample::kLevelLimits);
    PutF(base, sample::kLevelLimits + kLowest, -40.0f);
    PutF(base, sample::kLevelLimits + kHighest, 40.0f);

    Write8(base, sample::kLoadingFlag, 0);
    Write8(base, sample::kBusyFlag, 0);
    Print(ctx, base, 0x00020680, sample::kGameTextLevelPlays, kLevel, created, Read32(base, kPadHandle));
    for (;;) {
        Push(ctx, base, 0x00020690);
        sub_00020700(ctx, base);
    }
}

// One frame: the pad, the turn, the player update, the cameras, the draws and the present.
GUEST_FUNCTION(00020700) {
    Push(ctx, base, ctx.esi);
    Call(ctx, base, sub_0055BDF8, 0x00020710, Read32(base, kPadHandle), sample::kLevelPad);
    if (ctx.eax != 0) std::memset(base + sample::kLevelPad, 0, 24);
    SampleSticksFrame(ctx, base);  // title/sample_sticks.cpp
    Call(ctx, base, sub_00020800, 0x00020720, sample::kPlayerActions, sample::kLevelTurn);
    ctx.esp += 8;
    ctx.esi = Read32(base, sample::kPlayer);
    Push(ctx, base, 0x00020730);
    sub_0003CE30(ctx, base);
    Call(ctx, base, sub_00046490, 0x00020740, sample::kLevelCamera);
    ctx.esp += 4;
    Call(ctx, base, sub_00046490, 0x00020748, sample::kLevelCamera2);
    ctx.esp += 4;
    // A clear covers the viewport set last, which the previous frame left at the second one.
    Call(ctx, base, sub_00539710, 0x00020750, sample::kLevelViewports);
    Call(ctx, base, sub_0053B9F0, 0x00020760, 0, 0, 0xF3, kSkyColour, 0x3F800000, 0);
    for (uint32_t viewport : {0u, 1u}) {
        Call(ctx, base, sub_00020900, 0x00020770, viewport);
        ctx.esp += 4;
    }
    Call(ctx, base, sub_0053D700, 0x00020780);
    const uint32_t frames = Read32(base, kFrames) + 1;
    Write32(base, kFrames, frames);
    if (frames % 600 == 0) Print(ctx, base, 0x000207A0, sample::kGameTextLevelFrames, frames);
    ctx.esi = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// Player 1's turn (cdecl: actions record, turn record): rates from the right stick, around the
// game's own turn the first-person camera's turn functions, as the game build calls them.
GUEST_FUNCTION(00020800) {
    const uint32_t who = Read32(base, ctx.esp + 4), turn = Read32(base, ctx.esp + 8);
    const float rx = float(int16_t(sample::Read16(base, sample::kLevelPad + 18))) / 32768.0f;
    const float ry = float(int16_t(sample::Read16(base, sample::kLevelPad + 20))) / 32768.0f;
    float saved[2] = {};
    const bool opened = povcam::BeginTurn(who, turn, saved);
    PutF(base, turn + kYawRate, rx * 3.0f);
    PutF(base, turn + kPitchRate, ry * 2.0f);
    povcam::NotePitch(who, turn, ry * 2.0f);
    povcam::BoostTurn(who, turn);
    // The game's own turn: the yaw wraps, the pitch stays within the limits.
    const float rate = GetF(base, turn + kYawRate);
    PutF(base, turn + kYaw, std::fmod(GetF(base, turn + kYaw) + rate + 360.0f, 360.0f));
    PutF(base, turn + kYaw2, GetF(base, turn + kYaw2) + rate);
    const uint32_t limits = Read32(base, turn + kTurnLimits);
    const float pitch = std::fmin(std::fmax(GetF(base, turn + kPitch) + GetF(base, turn + kPitchRate),
                                            GetF(base, limits + kLowest)),
                                  GetF(base, limits + kHighest));
    PutF(base, turn + kPitch2, GetF(base, turn + kPitch2) + pitch - GetF(base, turn + kPitch));
    PutF(base, turn + kPitch, pitch);
    if (opened) povcam::EndTurn(turn, saved);
    ctx.esp += 4;  // ret
}

// The scene with one viewport's view (cdecl: viewport): the ground, then Varrow's draw.
GUEST_FUNCTION(00020900) {
    const uint32_t viewport = Read32(base, ctx.esp + 4);
    Push(ctx, base, ctx.esi);
    Call(ctx, base, sub_00539710, 0x00020910, sample::kLevelViewports + 24 * viewport);
    const uint32_t table = Read32(base, sample::kViewTables + 4 * uint32_t(int32_t(int8_t(Read8(base, sample::kViewIndex)))));
    ctx.eax = kTransformView;
    ctx.edx = table + 64 * viewport;
    Push(ctx, base, 0x00020920);
    sub_00539600(ctx, base);
    ctx.eax = kTransformProjection;
    ctx.edx = kProjection;
    Push(ctx, base, 0x00020928);
    sub_00539600(ctx, base);
    Call(ctx, base, sub_00536930, 0x00020938, kXyzDiffuse);
    ctx.eax = kTransformWorld;
    ctx.edx = kGroundWorld;
    Push(ctx, base, 0x00020940);
    sub_00539600(ctx, base);
    Call(ctx, base, sub_0053A600, 0x00020950, kTriangleList, 6, kGround, kVertexBytes);
    PoseBones(base, Read32(base, sample::kPlayer));
    ctx.esi = Read32(base, sample::kPlayer);
    Push(ctx, base, 0);
    Push(ctx, base, 0x0007F797);  // the player's own draw
    sub_0007FAB0(ctx, base);
    ctx.esp += 4;
    ctx.esi = Pop(ctx, base);
    ctx.esp += 4;  // ret
}

// The scenes' driver asks for the level: its thread starts when the sample is to play it.
void SampleStartLevel(X86Context& ctx, uint8_t* base);
void SampleStartLevel(X86Context& ctx, uint8_t* base) {
    sample::StartShow(ctx, base, sample::kLevelShow, sample::kSceneLevel, 0x00020068);
}

namespace {

const dispatch::Entry kLevelFunctions[] = {
    {0x0003CE30, &sub_0003CE30}, {0x00046490, &sub_00046490}, {0x0007FAB0, &sub_0007FAB0},
    {0x000780E0, &sub_000780E0}, {0x003F0270, &sub_003F0270}, {0x003EE100, &sub_003EE100},
    {0x00020600, &sub_00020600}, {0x00020700, &sub_00020700}, {0x00020800, &sub_00020800},
    {0x00020900, &sub_00020900},
};

const bool g_registered =
    (dispatch::RegisterTable(kLevelFunctions, sizeof(kLevelFunctions) / sizeof(kLevelFunctions[0])), true);

}  // namespace
