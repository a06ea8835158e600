#include "core/features/warp.h"

#include <atomic>

namespace warp {
namespace {
std::atomic<int> g_level{-1};
std::atomic<bool> g_multiplayer{false};
}  // namespace

int CurrentLevel() { return g_level.load(); }
bool Multiplayer() { return g_multiplayer.load(); }
void SetLevel(int level) { g_level.store(level); }
void SetMultiplayer(bool on) { g_multiplayer.store(on); }

}  // namespace warp
