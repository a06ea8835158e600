// Replaced functions the layer does not carry out: the game calls them and the layer has no
// counterpart for what they do on the console. Each pops its stack arguments, answers the value
// the game goes on with, and says once in the log that it was called, so that a scene that looks
// wrong can be traced to one of them.
#include <atomic>

#include "core/kernel/guest.h"
#include "core/logx/logx.h"
#include "runtime/d3d/gfxhle/replaced/replaced.h"

namespace {

// Answers result, pops args stack words and logs the first call of the function.
void Unsupported(X86Context& ctx, std::atomic<bool>& logged, const char* name, uint32_t result,
                 uint32_t args) {
    if (!logged.exchange(true))
        logx::Write(2, "d3d: %s is not supported: it answers %u and does nothing", name, result);
    kernel::ReturnStdcall(ctx, result, args);
}

}  // namespace

#define D3D_UNSUPPORTED(address, result, args)                                   \
    void sub_##address(X86Context& ctx, uint8_t*) {                             \
        static std::atomic<bool> logged{false};                                 \
        Unsupported(ctx, logged, "sub_" #address, result, args);                \
    }

D3D_UNSUPPORTED(FFFF001D, 1, 0)
D3D_UNSUPPORTED(0053C190, 0, 2)
D3D_UNSUPPORTED(0053C450, 0, 0)
D3D_UNSUPPORTED(FFFF0014, 0, 0)
D3D_UNSUPPORTED(FFFF001E, 0, 1)
D3D_UNSUPPORTED(FFFF003B, 0, 1)
D3D_UNSUPPORTED(FFFF0011, 0, 1)
D3D_UNSUPPORTED(FFFF0040, 0, 2)
