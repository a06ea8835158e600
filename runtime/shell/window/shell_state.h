// The game program shell's state, shared by the app:: services (game_main.cpp) and by the
// start-up and event loop that fill it in. Start-up writes the command-line values, the window
// and the user event type once, before any other thread exists; the event loop keeps the focus
// flag and the desktop size current. Everything else only reads.
#pragma once

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_video.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace app::shell {

// "--instance" (0..8), "--port" (0..65535), "--join": 0 and empty mean not given.
extern int g_instance;
extern int g_port;
extern std::string g_join;

// The game window (null until created) and the type of the shell's registered user event
// (0 until registered: requests posted before then are dropped).
extern std::atomic<SDL_Window*> g_window;
extern std::atomic<uint32_t> g_user;

// True while the window has lost the input focus.
extern std::atomic<bool> g_background;
// Desktop size, width in the high and height in the low 32 bits; 0 = unknown.
extern std::atomic<uint64_t> g_desktop;

// Codes of the shell's user event (event.user.code). 0 to 2 are the requests of the app::
// services; 3 and 4 carry window calls that SDL allows on the main thread only.
enum UserCode : int32_t {
  kPostMessage = 0,   // data1: Windows message number for the overlay's message hook
  kApplyDisplay = 1,  // ApplyNow()
  kOpenWindow = 2,    // data1: apply flag; ApplyNow() when set, then show and raise
  kSetTitle = 3,      // data1: std::string* (UTF-8 title), owned by the event
  kHoldMouse = 4,     // data1: relative mouse mode on (non-null) or off
};

// Pushes the shell's user event; false (nothing pushed) while g_user is 0 or SDL refuses.
bool PushUser(int32_t code, void* data1);

// Carries out a user event of codes 1 to 4 on the main thread; false for other codes (code 0
// is the event loop's: it calls the overlay's message hook).
bool RunWindowRequest(const SDL_UserEvent& event);

// Applies the display mode from the settings to the window. Main thread only.
void ApplyNow();

// The window's display, or the primary display while there is no window.
SDL_DisplayID WindowDisplay();

// Stores the desktop size of the window's display (the primary display while there is no
// window) in g_desktop; nothing when SDL gives no mode. Main thread.
void RefreshDesktop();

}  // namespace app::shell
