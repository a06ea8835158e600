// The overlay's look: Dear ImGui style and font, scaled with the window height.
#pragma once

struct ImGuiStyle;

namespace app {

// DejaVu Sans, embedded at build time (see runtime/shell/CMakeLists.txt and FONT-LICENSE.txt).
// The font atlas borrows these bytes, so they live for the whole run.
extern const unsigned char kHudFont[];
extern const int kHudFontSize;

// Sets the overlay style, keeps it as the base style for HudFontResize and adds the font.
// Main thread, right after the overlay context was created.
void HudFont();

// Scales font and sizes with the overlay's display height; called at the start of every overlay
// frame under app::UiLock. Only a change of pixel size touches the style.
void HudFontResize();

// Font size in pixels for a display height: height / 67.5 rounded, at least 13.
int HudFontPixels(float display_height);

// Writes the overlay's sizes and colours into a style (the rest keeps its values).
void ApplyHudStyle(ImGuiStyle& style);

}  // namespace app
