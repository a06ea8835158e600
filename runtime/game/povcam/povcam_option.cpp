// The first-person camera's settings and constants, apart from its hooks so the settings loader
// links without them.
#include "runtime/game/povcam/povcam.h"

namespace povcam {

bool g_allow_toggle = true;
int g_look_speed = 120;

float g_eye_height = 78.5f;
float g_forward_offset = 14.0f;
float g_item_forward = 22.0f;
float g_item_down = 12.0f;
float g_pitch_limit = 80.0f;

}  // namespace povcam
