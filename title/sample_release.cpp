// The game's resource release, which the Direct3D layer calls by address whenever a binding
// gives up a resource (a texture, a stream's buffer, a render target): the header in esi, no
// stack arguments. It drops one internal use when the header has any, else one reference.
// The sample frees nothing: its resources live as long as the program.
#include "core/dispatch/dispatch.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"

namespace {

constexpr uint32_t kUseMask = 0x00780000, kOneUse = 0x00080000, kRefMask = 0xFFFF;

}  // namespace

GUEST_FUNCTION(0053B7D0) {
    const uint32_t header = ctx.esi;
    if (header != 0) {
        const uint32_t common = sample::Read32(base, header);
        if ((common & kUseMask) != 0) sample::Write32(base, header, common - kOneUse);
        else if ((common & kRefMask) != 0) sample::Write32(base, header, common - 1);
    }
    ctx.esp += 4;  // ret
}

namespace {

const dispatch::Entry kRelease[] = {{0x0053B7D0, &sub_0053B7D0}};
const bool g_registered = (dispatch::RegisterTable(kRelease, 1), true);

}  // namespace
