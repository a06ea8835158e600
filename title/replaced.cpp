// Game functions that the runtime replaces or calls by guest address. The sample has no game
// code for them: each body stops the program through the trap routine, naming the address,
// so a call that no replacement takes over is never silent. A replacement defining
// sub_<address> takes the place of the weak alias, both for direct calls and for calls by
// address through the dispatcher.
#include "core/dispatch/dispatch.h"
#include "core/logx/logx.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"

namespace {

[[noreturn]] void NoBody(X86Context& ctx, uint8_t* base, uint32_t address) {
    logx::Write(3, "sample: no code for the game function at %08X", address);
    x86_trap(ctx, sample::Read32(base, ctx.esp), "the sample title has no code for this function");
}

}  // namespace

#define X(address) \
    GUEST_FUNCTION(address) { NoBody(ctx, base, 0x##address##u); }
#include "title/replaced_addresses.inc"
#undef X

namespace {

const dispatch::Entry kReplaced[] = {
#define X(address) {0x##address##u, &sub_##address},
#include "title/replaced_addresses.inc"
#undef X
};

const bool g_registered =
    (dispatch::RegisterTable(kReplaced, sizeof(kReplaced) / sizeof(kReplaced[0])), true);

}  // namespace
