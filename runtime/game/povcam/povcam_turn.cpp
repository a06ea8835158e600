// Around the game's turn code for player 1: the look speed scales the turn, the pitch limits
// open while the first-person view turns, and the pitch input is noted for the next frame.
#include <cmath>

#include "runtime/game/povcam/povcam.h"
#include "runtime/game/povcam/povcam_state.h"

namespace povcam {
namespace {

constexpr uint32_t kTurnBytes = 0x50;
constexpr uint32_t kLimits = 0x0, kYaw = 0x4, kYawRate = 0x8, kYaw2 = 0x10;
constexpr uint32_t kPitch = 0x40, kPitchRate = 0x44, kPitch2 = 0x4C;
constexpr uint32_t kLimitsBytes = 32, kLowest = 0x18, kHighest = 0x1C;
constexpr float kOpen = 1000.0f;

// The turn functions act for player 1 only, while the view is on and the game runs.
bool Acting(uint32_t who, uint32_t turn) {
    return g_active.load(std::memory_order_relaxed) && !Paused() && who == kPlayerActions &&
           turn != 0 && Readable(turn, kTurnBytes);
}

// The turn record's limits record, 0 when it cannot be read.
uint32_t Limits(const uint8_t* base, uint32_t turn) {
    const uint32_t limits = kernel::Get32(base, turn + kLimits);
    return Readable(limits, kLimitsBytes) ? limits : 0;
}

float Wrap360(float degrees) {
    float w = std::fmod(degrees, 360.0f);
    if (w < 0.0f) w += 360.0f;
    if (w >= 360.0f) w = 0.0f;
    return w;
}

void AddFloat(uint8_t* base, uint32_t at, float by) { PutFloat(base, at, GetFloat(base, at) + by); }

}  // namespace

void BoostTurn(uint32_t who, uint32_t turn) {
    if (!Acting(who, turn) || g_look_speed == 100) return;
    uint8_t* base = mem::Base();
    for (uint32_t at : {kYaw, kYawRate, kPitch, kPitchRate})
        if (!std::isfinite(GetFloat(base, turn + at))) return;
    const uint32_t limits = Limits(base, turn);
    if (limits == 0) return;
    const float k = float(g_look_speed < 300 ? g_look_speed : 300) / 100.0f - 1.0f;
    const float d = GetFloat(base, turn + kYawRate) * k;
    AddFloat(base, turn + kYawRate, d);
    PutFloat(base, turn + kYaw, Wrap360(GetFloat(base, turn + kYaw) - d));
    AddFloat(base, turn + kYaw2, -d);
    const float e = GetFloat(base, turn + kPitchRate) * k;
    AddFloat(base, turn + kPitchRate, e);
    const float pitch = GetFloat(base, turn + kPitch);
    float next = pitch - e;
    const float lowest = GetFloat(base, limits + kLowest), highest = GetFloat(base, limits + kHighest);
    // A pitch already beyond a limit is not pulled back.
    if (lowest <= highest) next = std::fmin(std::fmax(next, std::fmin(pitch, lowest)), std::fmax(pitch, highest));
    AddFloat(base, turn + kPitch2, next - pitch);
    PutFloat(base, turn + kPitch, next);
}

bool BeginTurn(uint32_t who, uint32_t turn, float saved[2]) {
    if (!Acting(who, turn)) return false;
    uint8_t* base = mem::Base();
    const uint32_t limits = Limits(base, turn);
    if (limits == 0) return false;
    saved[0] = GetFloat(base, limits + kLowest);
    saved[1] = GetFloat(base, limits + kHighest);
    if (!(saved[0] <= saved[1])) return false;
    PutFloat(base, limits + kLowest, -kOpen);
    PutFloat(base, limits + kHighest, kOpen);
    return true;
}

void EndTurn(uint32_t turn, const float saved[2]) {
    // The turn record may have gone between BeginTurn and here: write only into live memory.
    if (!Readable(turn, kTurnBytes)) return;
    uint8_t* base = mem::Base();
    const uint32_t limits = Limits(base, turn);
    if (limits == 0) return;
    PutFloat(base, limits + kLowest, saved[0]);
    PutFloat(base, limits + kHighest, saved[1]);
    const float pitch = GetFloat(base, turn + kPitch);
    const float clamped = std::fmin(std::fmax(pitch, saved[0]), saved[1]);
    AddFloat(base, turn + kPitch2, clamped - pitch);
    PutFloat(base, turn + kPitch, clamped);
}

float PitchTurn(uint32_t turn) {
    if (!Readable(turn, 0x48)) return 0.0f;
    return GetFloat(mem::Base(), turn + kPitchRate);
}

void NotePitch(uint32_t who, uint32_t turn, float x) {
    if (!Acting(who, turn)) return;
    const float c = x - (GetFloat(mem::Base(), turn + kPitchRate) - x);
    if (std::isfinite(c) && std::fabs(c) > std::fabs(s_pitch_frame.load(std::memory_order_relaxed)))
        s_pitch_frame.store(c, std::memory_order_relaxed);
}

}  // namespace povcam
