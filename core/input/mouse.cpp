#include "core/input/mouse.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mouse {
namespace {

std::atomic<int64_t> g_menu_ns{INT64_MIN};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void InMenu() { g_menu_ns.store(NowNs()); }

bool MenuShown() {
    const int64_t last = g_menu_ns.load();
    return last != INT64_MIN && NowNs() - last < 200'000'000;
}

}  // namespace mouse
