#pragma once
// The end of the game when the connection to the X server is lost (the server ended or was
// killed). Xlib's own answer is to call exit(), which runs the static destructors while the
// guest threads still draw through the state they free; the game leaves through the orderly
// stop instead.

namespace app {

// When SDL's video runs on X11 (Xlib is loaded), makes a lost X server connection log one line
// and end the program through kernel::Shutdown(1). Does nothing on any other video driver.
void LeaveOrderlyWhenTheDisplayIsLost();

}  // namespace app
