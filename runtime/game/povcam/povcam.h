// The first-person camera of the single-player levels: the left trigger toggles it; while it is
// on, the game's own camera still runs and its view matrix is then replaced by one from Varrow's
// eyes, his body and worn items are hidden while the game draws them, items in his hand are
// moved into view, and the look speed scales the game's turning. The game-function overrides
// are declared in runtime/game/hooks.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/input/input.h"

namespace povcam {

// Settings: "povcam_toggle" (the view may be used at all) and "povcam_look_speed" (turn speed
// in percent; above 300 counts as 300).
extern bool g_allow_toggle;
extern int g_look_speed;

// The eye above the feet and ahead of them along the view's heading, how far a held item is
// moved along the view and down, and the pitch limit in degrees.
extern float g_eye_height;
extern float g_forward_offset;
extern float g_item_forward;
extern float g_item_down;
extern float g_pitch_limit;

// The view is on. Written by the controller poller and the game thread alike.
extern std::atomic<bool> g_active;

// The input layer's pad hook: the left trigger toggles the view in gameplay, where the game never
// sees the trigger.
void Pad(int port, input::Pad& pad);

// A cutscene plays or one of the game's busy flags is set.
bool Paused();
// A single-player level is being played (not a menu level, not loading).
bool IsInGameplay();
// The view is on and the game is not paused.
bool Viewing();

// The view the camera wrote this frame, for the draws: eye, unit forward vector and matrix
// (row by row).
void NoteView(const float eye[3], const float fwd[3], const float matrix[16]);
// A standing player (speed of 0.01 or less) faces the view's yaw (degrees).
void UpdateFacing(uint32_t player, float degrees);

// Around the game's turn code for an actions record (who) and its turn record (turn).
void BoostTurn(uint32_t who, uint32_t turn);
bool BeginTurn(uint32_t who, uint32_t turn, float saved[2]);
void EndTurn(uint32_t turn, const float saved[2]);
float PitchTurn(uint32_t turn);
void NotePitch(uint32_t who, uint32_t turn, float x);

// The right-handed look-at view from eye along the unit forward vector f with up (0, 1, 0), row
// by row; false (matrix untouched) when f is too close to vertical.
bool LookAt(const float eye[3], const float f[3], float matrix[16]);

}  // namespace povcam
