/*
 * Replaces the game's overlay-quad function so the vignette can be dropped. When the vignette is
 * switched off by `g_on` or by XBE_VIGNETTE, the hook takes the record address from entry 1 of
 * `kernel::Args` and checks it against the vignette record's signature. A matching call returns at
 * once without drawing. Every other call, and every call while the vignette is on, runs the game's
 * own body.
 */
#include "runtime/d3d/shading/vignette.h"

#include <cstdlib>
#include <cstring>

#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace vignette {

bool g_on = true;

// The lambda runs once, so changing XBE_VIGNETTE after the first call has no effect.
bool EnvironmentOff() {
    static const bool off = [] {
        const char* text = std::getenv("XBE_VIGNETTE");
        return text != nullptr && text[0] == '0';
    }();
    return off;
}

namespace {

// The game's record of its full-screen vignette overlay: the fields that tell it from every
// other overlay it draws.
constexpr uint32_t kRecordBytes = 116;

float Float(const uint8_t* base, uint32_t at) {
    const uint32_t bits = kernel::Get32(base, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool IsVignette(const uint8_t* base, uint32_t o) {
    // A null or uncommitted record is rejected before any field is read.
    if (o == 0 || !mem::IsCommitted(o, kRecordBytes)) return false;
    if (kernel::Get32(base, o + 104) != 2) return false;
    if (int32_t(kernel::Get32(base, o + 108)) != -2) return false;
    if (kernel::Get32(base, o + 112) != 254) return false;
    if (Float(base, o + 44) != 0.0f || Float(base, o + 48) != 0.0f) return false;
    if (Float(base, o + 52) != 320.0f || Float(base, o + 56) != 240.0f) return false;
    const uint32_t colour = kernel::Get32(base, o + 76);
    // Only the three upper bytes of the colour word are compared, and they must be equal; the
    // lowest byte may hold anything.
    const uint32_t b1 = colour >> 8 & 0xFF, b2 = colour >> 16 & 0xFF, b3 = colour >> 24;
    return b1 == b2 && b2 == b3;
}

}  // namespace

}  // namespace vignette

void sub_0015CAF0(X86Context& ctx, uint8_t* base) {
    if (!vignette::g_on || vignette::EnvironmentOff()) {
        const uint32_t o = kernel::Args(ctx, base)[1];
        if (vignette::IsVignette(base, o)) {
            // The game's body is skipped, so the hook pops the return address as a `ret` would;
            // under cdecl the caller removes the argument itself.
            ctx.esp += 4;  // cdecl: only the return address
            return;
        }
    }
    __imp__sub_0015CAF0(ctx, base);
}
