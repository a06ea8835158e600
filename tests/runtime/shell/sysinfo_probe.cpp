// Writes the system description into <folder>/system.log the way the game program does at
// start (after SDL video started and the desktop size was stored), for sysinfo_test.py.
#include "core/logx/logx.h"
#include "runtime/shell/title/sysinfo.h"
#include "runtime/shell/window/shell_state.h"

#include <SDL3/SDL.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!logx::Init(argv[1], "system", false)) return 2;
  if (!SDL_Init(SDL_INIT_VIDEO)) return 3;
  app::shell::RefreshDesktop();
  app::LogSystem();
  // No SDL_Quit: it would unload the X libraries whose leftovers the leak checker then cannot
  // name; the game program never quits SDL either.
  return 0;
}
