// The developer tools ticked once per presented frame.
#include "runtime/game/devtools/camprobe.h"
#include "runtime/game/devtools/stickmon.h"
#include "runtime/shell/input/polled_pads.h"
#include "runtime/shell/window/game_main.h"

namespace app {

void FrameTools() {
    stickmon::Tick();
    camprobe::Tick(LastPolledPad(0));
}

}  // namespace app
