/*
 * Each BODY line below defines the host function for one guest address, which counts the call in
 * g_calls and runs that address's action from g_action, or with none set only pops the return
 * address; Reset empties both maps between tests.
 */
#include "tests/runtime/game/game_bodies.h"

#include <mutex>

#include "runtime/game/hooks.h"

namespace game_bodies {

std::map<uint32_t, int> g_calls;
std::map<uint32_t, Body> g_action;

void Reset() {
    g_calls.clear();
    g_action.clear();
}

namespace {

// Bodies may run on several guest threads at once.
std::mutex g_lock;

// The action is copied out under the lock and run after the lock is released, so an action may
// call another body without blocking on the non-recursive mutex.
void Run(uint32_t address, X86Context& ctx, uint8_t* base) {
    Body action;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        ++g_calls[address];
        auto it = g_action.find(address);
        if (it != g_action.end()) action = it->second;
    }
    if (action) action(ctx, base);
    else ctx.esp += 4;
}

}  // namespace
}  // namespace game_bodies

#define BODY(address) \
    void __imp__sub_##address(X86Context& ctx, uint8_t* base) { game_bodies::Run(0x##address##u, ctx, base); }
BODY(00236030)
BODY(0020C200)
BODY(002401F0)
BODY(00240570)
BODY(0020C3B0)
BODY(0020C870)
BODY(003F9CB0)
BODY(003D3D00)
BODY(002EDDD0)
BODY(FFFF0000)
BODY(FFFF0001)
BODY(FFFF0002)
BODY(0003CE30)
BODY(00046490)
BODY(0007FAB0)
BODY(000780E0)
BODY(003F0270)
BODY(003EE100)
#undef BODY
