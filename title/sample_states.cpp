#include "title/sample_states.h"

#include "runtime/d3d/gfxhle/replaced/replaced.h"
#include "title/guest_code.h"
#include "title/guest_ops.h"

namespace sample {
namespace {

constexpr uint32_t kPut = 0x00547540, kPutLimit = 0x00547544;

}  // namespace

void PushCommands(X86Context& ctx, uint8_t* base, const uint32_t* words, uint32_t count,
                  uint32_t return_address) {
    uint32_t put = Read32(base, kPut);
    if (put + 4 * count > Read32(base, kPutLimit)) {
        Push(ctx, base, return_address);
        sub_FFFF001C(ctx, base);
        put = ctx.eax;
    }
    for (uint32_t i = 0; i < count; ++i) Write32(base, put + 4 * i, words[i]);
    Write32(base, kPut, put + 4 * count);
}

void DefaultStates(X86Context& ctx, uint8_t* base, uint32_t return_address) {
    static const uint32_t kStates[][2] = {
        {0x358, 0x01010101}, {0x38C, 0x1B02}, {0x390, 0x1B02}, {0x3A0, 0x900}, {0x39C, 0x405},
        {0x308, 0},          {0x30C, 0},      {0x35C, 0},      {0x354, 0x203}, {0x300, 0},
        {0x33C, 0x207},      {0x304, 0},      {0x344, 1},      {0x348, 0},     {0x350, 0x8006},
    };
    for (const auto& state : kStates) {
        const uint32_t words[2] = {1u << 18 | state[0], state[1]};
        PushCommands(ctx, base, words, 2, return_address);
    }
}

}  // namespace sample
