// The stick watch, a developer tool: while XBE_STICK_MON is set, F11 starts and stops a watch on
// player 1's right-stick values in the game's actions record. Every host instruction that
// touches them stops once in a signal handler that notes where it stands, whether it read or
// wrote, which values it touched, how often and its callers; stopping the watch logs these
// places by the game program's own function symbols, so that the converted functions that
// read the stick can be found.
#pragma once

namespace stickmon {

// Called once per presented frame, always from the same thread.
void Tick();

}  // namespace stickmon
