// The game window's Vulkan surface on an X connection of the renderer's own. The event loop waits
// on SDL's connection: a surface on that same connection wakes it for every reply to the
// renderer's questions of each frame, and the two threads take turns at the connection's lock
// while a picture goes out; on a connection of its own the renderer's traffic leaves the event
// loop asleep.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;
struct xcb_connection_t;

namespace app {

class X11Surface {
public:
  // SDL's instance extensions, with the one this surface needs when the video driver is X11 and
  // the Vulkan loader offers it.
  static void AddExtension(std::vector<const char*>& extensions);

  // Makes the surface of an X11 window on the renderer's connection to the window's display
  // (opened on first use and kept for later surfaces); false when the window is no X11 window,
  // the instance cannot make such surfaces, or the connection cannot open or does not know the
  // window (said once in the log): the caller then makes the surface on SDL's connection.
  bool Make(SDL_Window* window, void* instance, void* surface_out);

private:
  // The connection to the display named by DISPLAY: the open one while it is sound and on that
  // display, else a new one; null when none opens.
  xcb_connection_t* Connection();
  void SayOnce(const char* why);

  std::mutex lock_;
  xcb_connection_t* connection_ = nullptr;
  std::string display_;  // the DISPLAY connection_ was opened for
  // Connections replaced by a newer one: a surface made on them may still be in use.
  std::vector<xcb_connection_t*> replaced_;
  bool said_ = false;
};

}  // namespace app
