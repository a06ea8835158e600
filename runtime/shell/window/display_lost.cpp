#include "runtime/shell/window/display_lost.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>

#include "core/logx/logx.h"
#include "runtime/system/boot/boot_exit.h"

namespace app {
namespace {

// Xlib's fatal I/O error handler, int (*)(Display*): only the pointer is passed along, so the
// display's type is not needed here and neither are Xlib's headers.
using IoErrorHandler = int (*)(void* display);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler handler);

// Called by whichever thread's Xlib call found the connection gone; it must not return (Xlib
// would exit()). The first caller stops the program; any other waits for that stop.
int DisplayLost(void*) {
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true)) {
        for (;;) pause();
    }
    logx::Write(3, "X11: the connection to the X server was lost, the game ends");
    kernel::Shutdown(1);
}

}  // namespace

void LeaveOrderlyWhenTheDisplayIsLost() {
    // SDL loads Xlib itself; a library not loaded means another video driver.
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    const auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"));
    if (set != nullptr)
        set(DisplayLost);
    else
        logx::Write(2, "X11: no XSetIOErrorHandler in Xlib; a lost X server ends the game "
                       "without its orderly stop");
    dlclose(xlib);  // only drops the reference taken above: SDL keeps Xlib loaded
}

}  // namespace app
