// The renderer's watch over the guest's real draws (not the draws of an in-between picture):
// while performance logging is on, each one is counted with the vertices it draws into the
// performance record, and the "perf:" report gives both per frame. It sees the state the game
// set, before a sprite substitution changes a copy.
#include "core/gpu/draws/draw_facts.h"
#include "core/gpu/records/perf.h"
#include "core/gpu/records/perf_switch.h"

namespace gpu {

void WatchDraw(const State&, uint32_t, uint32_t count, const uint8_t*) {
    if (!diag::Perf()) return;
    g_perf.watched_draws.fetch_add(1, std::memory_order_relaxed);
    g_perf.watched_vertices.fetch_add(count, std::memory_order_relaxed);
}

}  // namespace gpu
