// The ten-fold damage of the player character's hits in single player, and a trace of every hit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/features/warp.h"
#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "core/mem/mem.h"
#include "runtime/game/gameplay.h"
#include "runtime/game/hooks.h"

namespace gameplay {
namespace {

// Guest address of the word that holds the player character's object; the hooks treat 0 there as
// no player.
constexpr uint32_t kPlayer = 0x84A5F8;
constexpr uint32_t kType = 0x68;
constexpr uint32_t kEnergy = 0x3AE;
// Ceiling for raised damage: 2500 becomes 25000, but 4000 would become 40000 and is held to 30000.
constexpr int64_t kMaxDamage = 30000;

// Reads the environment once, on the first call, so later changes to XBE_TRACE_HITS have no
// effect.
bool TracingHits() {
    static const bool on = std::getenv("XBE_TRACE_HITS") != nullptr;
    return on;
}

// Both readers check the guest page first, so tracing a stale or bad object gives 0 or -1 instead
// of faulting.
uint32_t Type(const uint8_t* base, uint32_t object) {
    return mem::IsCommitted(object + kType, 4) ? kernel::Get32(base, object + kType) : 0;
}

bool EnergyReadable(uint32_t object) { return object != 0 && mem::IsCommitted(object + kEnergy, 2); }

int Energy(const uint8_t* base, uint32_t object) {
    return EnergyReadable(object) ? kernel::GetSigned16(base, object + kEnergy) : -1;
}

}  // namespace
}  // namespace gameplay

void VarrowHitDamage(X86Context& ctx, uint8_t* base) {
    using namespace gameplay;
    if (!g_bat_10x_damage || warp::Multiplayer()) return;
    const uint32_t player = kernel::Get32(base, kPlayer);
    // Only the player's hits count: the stack word at esp + 0x4C must be the player, and the
    // target in esi must not be the player itself.
    if (player == 0 || kernel::Get32(base, ctx.esp + 0x4C) != player || ctx.esi == player) return;
    const int32_t damage = int32_t(kernel::Get32(base, ctx.esp + 0x28));
    // Zero and negative values pass through unchanged; this includes words of 0x80000000 and up,
    // which read as negative.
    if (damage < 1) return;
    // The product in 64 bits: a large hit must reach the cap, not wrap below it.
    const int32_t raised = int32_t(std::min<int64_t>(int64_t(damage) * 10, kMaxDamage));
    // Written back into the same stack slot, so the game code after the hook uses the raised
    // value.
    kernel::Put32(base, ctx.esp + 0x28, uint32_t(raised));
    if (TracingHits())
        logx::Write(4, "gameplay: Varrow's hit on %08X (type %X, energy %d): %d damage, 10x %d", ctx.esi,
                    Type(base, ctx.esi), Energy(base, ctx.esi), damage, raised);
}

void sub_002EDDD0(X86Context& ctx, uint8_t* base) {
    using namespace gameplay;
    if (!TracingHits()) {
        __imp__sub_002EDDD0(ctx, base);
        return;
    }
    // Taken before the call, because the call may change eax.
    const uint32_t victim = ctx.eax;
    const kernel::Args args(ctx, base);
    const uint32_t from = args[0];
    const uint32_t attacker = args[1];
    const uint32_t player = kernel::Get32(base, kPlayer);
    // Energy is read before and after the game's body. A victim without readable energy is still
    // logged, with type 0 and -999 for both energies.
    if (EnergyReadable(victim)) {
        const int before = Energy(base, victim);
        __imp__sub_002EDDD0(ctx, base);
        logx::Write(4, "hit: from %08X attacker %08X (Varrow %08X) victim %08X type %X: energy %d -> %d",
                    from, attacker, player, victim, Type(base, victim), before, Energy(base, victim));
        return;
    }
    __imp__sub_002EDDD0(ctx, base);
    logx::Write(4, "hit: from %08X attacker %08X (Varrow %08X) victim %08X type %X: energy %d -> %d", from,
                attacker, player, victim, 0u, -999, -999);
}
