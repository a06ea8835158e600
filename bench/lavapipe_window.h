#pragma once
// The window the benchmarks of the Vulkan backend draw in: Mesa's software GPU, an X server of
// the program's own, a 640 x 480 window with the overlay's context, and the display settings
// the backend reads when it is made.

namespace bench_window {

// Points the Vulkan loader at lavapipe, keeps the shader record in a fresh folder of its own,
// starts the X server and opens the window named title. False when a step fails; Close still
// undoes the steps that were taken.
bool Open(const char* title);

// Ends the overlay's context, stops the X server and removes the shader record's folder. The
// backend must be gone first.
void Close();

}  // namespace bench_window
