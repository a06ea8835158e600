// The shell's focus flag for tests that build the sound layer without the shell: the test
// decides whether the game window counts as unfocused.
#pragma once

namespace sound_kit {
void SetBackground(bool background);
}  // namespace sound_kit
