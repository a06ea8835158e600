// The pads as the game last polled them, after the title's pad hook: the presenting thread hands
// port 0's to the camera probe once per frame.
#pragma once

#include "core/input/input.h"

namespace app {

// Keeps the port's pad; called by the pad hook on the polling thread.
void NotePolledPad(int port, const input::Pad& pad);
// The port's pad at its last poll; a zeroed pad before the first.
input::Pad LastPolledPad(int port);

}  // namespace app
