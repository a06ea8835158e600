// The developer tools ticked once per presented frame.
#include "runtime/game/camprobe.h"
#include "runtime/game/stickmon.h"
#include "runtime/shell/game_main.h"
#include "runtime/shell/polled_pads.h"

namespace app {

void FrameTools() {
    stickmon::Tick();
    camprobe::Tick(LastPolledPad(0));
}

}  // namespace app
