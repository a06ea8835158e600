/*
 * Backs app::Background with an atomic flag that tests set through sound_kit::SetBackground.
 */
#include "tests/runtime/sound/background_kit.h"

#include <atomic>

#include "runtime/shell/window/game_main.h"

namespace {
std::atomic<bool> g_background{false};
}  // namespace

namespace sound_kit {
void SetBackground(bool background) { g_background.store(background); }
}  // namespace sound_kit

namespace app {
bool Background() { return g_background.load(); }
}  // namespace app
