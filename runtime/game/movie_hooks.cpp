// Frame pacing of the game's movie player: a frame step is held back while the player's own
// wait test says wait (and the advance after it skipped once), and the frame-time word is kept
// at or above its floor.
#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"
#include "runtime/game/hooks.h"

namespace movie {
namespace {

constexpr uint32_t kWaitTest = 0xFFFF0003;
constexpr uint32_t kRate = 0x134;
constexpr uint32_t kFloor = 0x13C;

std::mutex g_held_lock;
std::unordered_set<uint32_t> g_held;

}  // namespace
}  // namespace movie

void sub_FFFF0000(X86Context& ctx, uint8_t* base) {
    using namespace movie;
    const uint32_t m = kernel::Args(ctx, base)[1];
    if (m != 0 && kernel::CallGuest(ctx, kWaitTest, &m, 1) != 0) {
        {
            std::lock_guard<std::mutex> hold(g_held_lock);
            g_held.insert(m);
        }
        kernel::ReturnStdcall(ctx, 0, 1);
        return;
    }
    __imp__sub_FFFF0000(ctx, base);
}

void sub_FFFF0001(X86Context& ctx, uint8_t* base) {
    using namespace movie;
    const uint32_t m = kernel::Args(ctx, base)[1];
    // The player record's pointer comes from the game: a record outside guest memory is left to
    // the game's own body.
    if (m != 0 && m <= 0xFFFFFFFF - kFloor - 4 && mem::IsCommitted(m + kRate, 4) &&
        mem::IsCommitted(m + kFloor, 4)) {
        const uint32_t f = uint32_t(uint64_t(kernel::Get32(base, m + kRate)) * 1000 >> 32);
        if (f > kernel::Get32(base, m + kFloor)) kernel::Put32(base, m + kFloor, f);
    }
    __imp__sub_FFFF0001(ctx, base);
}

void sub_FFFF0002(X86Context& ctx, uint8_t* base) {
    using namespace movie;
    const uint32_t m = kernel::Args(ctx, base)[1];
    {
        std::lock_guard<std::mutex> hold(g_held_lock);
        if (g_held.erase(m) != 0) {
            ctx.esp += 8;
            return;
        }
    }
    __imp__sub_FFFF0002(ctx, base);
}
