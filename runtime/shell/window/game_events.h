// The event loop's translation of one SDL event into Windows vocabulary: virtual keys for the
// input layer, message numbers for the overlay's message hook, the shell's own keys, and the
// requests other threads post to the main thread. Main thread only.
#pragma once

#include <SDL3/SDL_events.h>

namespace app::shell {

// Carries out one event the event loop read.
void Handle(const SDL_Event& event);

// Registers a keyboard or mouse with the input layer under the name SDL gives it.
void AddKeyboard(SDL_KeyboardID id);
void AddMouse(SDL_MouseID id);

}  // namespace app::shell
