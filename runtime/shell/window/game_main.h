// The game program shell's public services: command-line values, the window and its display
// mode, the overlay lock, requests to the main thread, keys and mouse, message boxes, desktop
// and display-mode queries, the window's Vulkan hooks and the frame pacer. Every service may be
// called from any thread; window changes SDL allows only on the main thread are posted there.
#pragma once

#include "runtime/shell/window/display_modes.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;

namespace app {

// Folder of the running executable (the working folder when /proc/self/exe cannot be read).
std::filesystem::path ExeDir();

int Instance();
int PortArg();
const std::string& JoinArg();
SDL_Window* Window();

// The recursive lock around the overlay's Dear ImGui state.
std::recursive_mutex& UiLock();

// Requests carried out by the main thread; dropped until the shell's user event exists.
void ApplyDisplay();
void OpenGameWindow(bool apply);
void Post(unsigned msg);
void Quit();

// No splash window and no hand-over between instances on this platform.
bool OpenSplash();
bool StartHandover();
bool HandingOver();
void SplashFirstFrame();
void CloseSplash();
void FinishHandover();

// Whether the key or mouse button with this Windows virtual-key code is held now.
bool KeyDown(int vk);
// Mouse position in window points and the window size; true only while the mouse is inside the
// game window. Nothing is written when the window lacks the mouse focus.
bool Cursor(float& x, float& y, float& w, float& h);

void SetTitle(const std::wstring& title);
bool Background();
bool Focused();
void HoldMouse(bool on);

// Message box with the game's caption: an error (ask false, result false) or a No/Yes
// question (ask true; true only for Yes).
bool Alert(const std::wstring& text, bool ask);

// Desktop size: width in the low and height in the high 32 bits; 1280 x 720 while unknown.
uint64_t Desktop();
// Full-screen sizes of the window's display, largest first, without duplicates.
std::vector<Mode> DisplayModes();

// The window's Vulkan hooks, for the renderer.
std::vector<const char*> VulkanExtensions();
bool VulkanSurface(void* instance, void* surface_out);
void PixelSize(unsigned& w, unsigned& h);
void UiNewFrame();

// Keeps the frame-rate cap; called once per presented frame with the number of vertical blanks
// the game asks per frame.
void Pace(unsigned n);
// The developer tools' share of a presented frame (the stick watch, and the camera probe with
// port 0's last polled pad); called once per frame by the presenting thread, beside Pace.
void FrameTools();

}  // namespace app
