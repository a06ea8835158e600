// The game's display options: the frame rate the game logic runs at, the console's own timing,
// and the picture aspect the game is told to draw for.
#pragma once

namespace display {

// Option targets: "frame_rate" (30, 60, 120, 180 or 240) and "console_timing".
extern int g_frame_rate;
extern bool g_console_timing;

// Applies the options above; called once by the title's init hook, after the settings loaded.
void Init();

// The title record's aspect hook: the width / height of the picture the game should draw for.
void Aspect(float aspect);
// The last aspect handed to Aspect; 4:3 until then.
float CurrentAspect();

}  // namespace display
