#include <cstring>

#include "core/dispatch/dispatch.h"
#include "core/kernel/guest.h"
#include "core/mem/mem.h"

namespace kernel {

uint32_t CallGuest(X86Context& context, uint32_t address, const uint32_t* words, uint32_t count) {
    uint8_t* base = g_base ? g_base : mem::Base();
    const uint32_t saved_esp = context.esp;
    // Arguments right to left, so words[0] ends up just above the return address.
    for (uint32_t i = count; i-- > 0;) {
        context.esp -= 4;
        std::memcpy(base + context.esp, &words[i], 4);
    }
    context.esp -= 4;
    const uint32_t return_address = kCallGuestReturn;
    std::memcpy(base + context.esp, &return_address, 4);
    dispatch::Call(context, base, address);
    // stdcall callees popped 4 + 4 x count, cdecl ones 4: the caller's esp is the same either way.
    context.esp = saved_esp;
    return context.eax;
}

}  // namespace kernel
