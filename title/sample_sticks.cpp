// The right stick's study in the play level: each frame the stick of port 0 goes into player 1's
// actions record, and a function of its own reads it back from there and turns player 1's look,
// two floats reached through a word of the actions record. The functions sit at the game
// build's addresses like the level's own.
#include <cmath>
#include <cstring>

#include "core/dispatch/dispatch.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"
#include "title/sample_layout.h"

using sample::Push;
using sample::Read16;
using sample::Read32;
using sample::Write32;

namespace {

// The actions record's stick values: x and y now, and the previous frame's.
constexpr uint32_t kStickX = 0x14, kStickY = 0x18, kLastX = 0x118, kLastY = 0x11C;
// XINPUT_STATE of port 0 as the level polls it: the right stick's x and y.
constexpr uint32_t kPadRightX = 18, kPadRightY = 20;
constexpr float kYawPerFrame = 3.0f, kPitchPerFrame = 2.0f, kPitchLimit = 80.0f;

float GetF(const uint8_t* base, uint32_t at) {
    float f;
    std::memcpy(&f, base + at, 4);
    return f;
}
void PutF(uint8_t* base, uint32_t at, float f) { std::memcpy(base + at, &f, 4); }

float Axis(const uint8_t* base, uint32_t at) { return float(int16_t(Read16(base, at))) / 32768.0f; }

}  // namespace

// Player 1's look (cdecl: actions record): reads the stick where the game keeps it and turns the
// yaw and pitch of the record its look word points at, filling that word at the first call.
GUEST_FUNCTION(00025100) {
    const uint32_t actions = Read32(base, ctx.esp + 4);
    const uint32_t word = actions + (sample::kActionsLook - sample::kPlayerActions);
    if (Read32(base, word) == 0) Write32(base, word, sample::kLookRecord);
    const uint32_t look = Read32(base, word);
    const uint32_t yaw = look + (sample::kLookYaw - sample::kLookRecord);
    const uint32_t pitch = look + (sample::kLookPitch - sample::kLookRecord);
    PutF(base, yaw, GetF(base, yaw) + GetF(base, actions + kStickX) * kYawPerFrame);
    PutF(base, pitch, std::fmin(std::fmax(GetF(base, pitch) + GetF(base, actions + kStickY) * kPitchPerFrame,
                                          -kPitchLimit),
                                kPitchLimit));
    ctx.esp += 4;  // ret
}

// The stick into the actions record (cdecl: actions record), then the look.
GUEST_FUNCTION(00025000) {
    const uint32_t actions = Read32(base, ctx.esp + 4);
    PutF(base, actions + kLastX, GetF(base, actions + kStickX));
    PutF(base, actions + kLastY, GetF(base, actions + kStickY));
    PutF(base, actions + kStickX, Axis(base, sample::kLevelPad + kPadRightX));
    PutF(base, actions + kStickY, Axis(base, sample::kLevelPad + kPadRightY));
    Push(ctx, base, actions);
    Push(ctx, base, 0x00025040);
    sub_00025100(ctx, base);
    ctx.esp += 4;
    ctx.esp += 4;  // ret
}

// One frame's share of the play level, called by its frame function.
void SampleSticksFrame(X86Context& ctx, uint8_t* base);
void SampleSticksFrame(X86Context& ctx, uint8_t* base) {
    Push(ctx, base, sample::kPlayerActions);
    Push(ctx, base, 0x00020718);
    sub_00025000(ctx, base);
    ctx.esp += 4;
}

namespace {

static_assert(sample::kStickWrite == 0x00025000 && sample::kStickLook == 0x00025100,
              "sample_program.py moved a stick function: rename it here");

const dispatch::Entry kStickFunctions[] = {{0x00025000, &sub_00025000}, {0x00025100, &sub_00025100}};

const bool g_registered =
    (dispatch::RegisterTable(kStickFunctions, sizeof(kStickFunctions) / sizeof(kStickFunctions[0])), true);

}  // namespace
