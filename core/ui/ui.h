// The in-game overlay: a Dear ImGui window the player opens from the game's pause menu, the
// frame-rate display, and the overlay's Windows-style message hook through which the shell's
// event loop hands it window and key messages.
#pragma once

namespace ui {

// Option targets: "fps_overlay" (frame rate drawn in a corner) and "fps_in_title".
extern bool g_fps_overlay;
extern bool g_fps_title;

// The overlay's tabs.
enum class Tab : int { kSettings = 0, kInfo = 1 };

// Opens the overlay on a tab, for a controller port (-1: no particular port).
void Show(Tab tab, int port);
// Closes it.
void Close();
// Whether the overlay is open.
bool Open();
// The controller port it was last opened for (-1: no particular port).
int Port();

// The message hook: true when the overlay consumed the message (keys while it is open).
// With the environment variable XBE_TRACE_UI set, every message is logged.
bool Message(void* window, unsigned msg, unsigned long wparam, long lparam, long* result);

// Builds the overlay's frame; called by the renderer between ImGui::NewFrame and
// ImGui::Render with the rate of pictures shown per second.
void Draw(double picture_rate);

}  // namespace ui
